#include "sources/inputs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/platform_files.h"
#include "sources/input_format.h"
#include "records/made_records.h"
#include "text/numbers.h"
#include "text/quoted_name.h"
#include "platform/system_error.h"

namespace {

// A binary file is read through the stream's buffer, in blocks of this size.
constexpr std::size_t BINARY_BUFFER = 64 * 1024;

// KeepInMemory reads to the end: no bound.
constexpr std::uint64_t TO_THE_END = UINT64_MAX;

// Reads `stream` into input->text, to be read from memory: to its end, or
// `most` bytes at most; with `append`, after what the text holds. Memory for what an input holds is the input's
// failure, told with its name, as the image's pages are; other allocations
// fail the run as std::bad_alloc.
int KeepInMemory(Input* input, std::FILE* stream, std::uint64_t most, bool append = false) {
    char block[BINARY_BUFFER];
    std::string& text = input->text;
    int error = 0;
    try {
        if (!append) text.clear();
        while (text.size() < most) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof block, most - text.size()));
            const std::size_t got = std::fread(block, 1, want, stream);
            // Grown twice as large each time, as a string grows, but to `most`
            // at once from past half of it: never larger than `most`, and the
            // last growth copies half of it at most.
            if (text.size() + got > text.capacity()) {
                std::uint64_t grown = std::max<std::uint64_t>(2 * std::uint64_t{text.capacity()}, text.size() + got);
                if (grown > most / 2) grown = most;
                text.reserve(static_cast<std::size_t>(grown));
            }
            text.append(block, got);
            if (got < want) break;
        }
        if (std::ferror(stream) != 0) error = LastSystemError();
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
    }
    input->in_memory = error == 0;
    return error;
}

// Reads standard input `in` into input->text, `most` bytes at most.
int KeepStandardInput(Input* input, std::FILE* in, std::uint64_t most) {
    errno = 0;
    std::FILE* stream = nullptr;
    if (const int error = DuplicateStream(in, "rb", &stream); error != 0) return error;
    const int error = KeepInMemory(input, stream, most);
    std::fclose(stream);
    return error;
}

// Opens the named HEX input, once for the run. With `keep`, a pipe or a
// device is read whole into memory, so that it can be read again.
int OpenNamedHex(Input* input, bool keep) {
    errno = 0;
    std::FILE* const file = std::fopen(input->argument.path.c_str(), "rb");
    if (file == nullptr) return LastSystemError();
    if (keep && !IsRegularStream(file)) {
        const int error = KeepInMemory(input, file, TO_THE_END);
        std::fclose(file);
        return error;
    }
    // The reader brings its own buffer, as do the threads.
    std::setvbuf(file, nullptr, _IONBF, 0);
    input->opened = file;
    return 0;
}

// Goes back to the start of the file opened for the input. Returns 0, or
// the errno of the failure.
int Rewind(std::FILE* file) {
    errno = 0;
    return std::fseek(file, 0, SEEK_SET) == 0 ? 0 : LastSystemError();
}

// Opens the named binary input, once for the run: a regular file is read
// through its stream; a pipe, a device or a file whose size says 0 (one of
// /proc, say), whose size only reading tells, is read into memory, no
// further than one byte past the `room` at its address.
int OpenNamedBinary(Input* input, std::uint64_t room) {
    errno = 0;
    std::FILE* const file = std::fopen(input->argument.path.c_str(), "rb");
    if (file == nullptr) return LastSystemError();
    std::setvbuf(file, nullptr, _IOFBF, BINARY_BUFFER);
    std::uint64_t size = 0;
    if (!RegularFileSize(file, &size) || size == 0) {
        const int error = KeepInMemory(input, file, room + 1);
        std::fclose(file);
        return error;
    }
    input->file.reset(file);
    input->opened = file;
    input->size = size;
    return 0;
}

// Starts a binary input's records from its first byte.
int OpenBinary(Input* input) {
    input->binary.address = input->argument.address;
    input->binary.offset = 0;
    input->binary.base = 0;
    HexRecordOpenMemory(input->record.get(), nullptr, 0);
    if (input->in_memory) {
        input->size = input->text.size();
        return 0;
    }
    return input->file ? Rewind(input->file.get()) : EBADF;  // EBADF: the file was closed
}

// Starts the S-record source on the input: on its text in memory, or on
// `file` after the bytes `taken` from it.
void OpenSRecords(Input* input, std::FILE* file, std::string taken, bool strict) {
    if (!input->srec) input->srec = std::make_unique<SRecordSource>();
    SRecordReader* reader = &input->srec->reader;
    if (input->in_memory) {
        SRecordOpenMemory(reader, input->text.data(), input->text.size());
    } else {
        SRecordOpenFile(reader, file, std::move(taken));
    }
    SRecordSourceStart(input->srec.get(), input->binary.record_size, strict);
}

// Hands the HEX reader a stream of which the bytes `taken` were read to
// tell its format: a record mark alone goes back to the stream; after text
// before it, the whole input is read into memory, for the reader to count
// its lines. Returns 0, or -1 with errno set.
int OpenIntelStream(Input* input, std::FILE* stream, std::string taken) {
    HexRecord* record = input->record.get();
    if (taken.size() <= 1) {
        if (!taken.empty()) std::ungetc(static_cast<unsigned char>(taken[0]), stream);
        return HexRecordOpenReadStream(record, stream);
    }
    input->text = std::move(taken);
    const int error = KeepInMemory(input, stream, TO_THE_END, true);
    std::fclose(stream);
    if (input->opened == stream) input->opened = nullptr;  // read from memory from now on
    if (error != 0) {
        errno = error;
        return -1;
    }
    return HexRecordOpenMemory(record, input->text.data(), input->text.size());
}

// Starts the HEX reader on the input, or the S-record source where its
// first record is an S-record; `again` where it was read before, so that
// its file goes back to its start (a file just opened is there).
int OpenHex(Input* input, bool strict, std::FILE* in, bool again) {
    HexRecord* record = input->record.get();
    errno = 0;
    int opened = 0;
    if (input->in_memory) {
        if (!again && FormatOfMemory(input->text.data(), input->text.size()) == InputFormat::S_RECORDS)
            input->srec = std::make_unique<SRecordSource>();
        if (input->srec) {
            OpenSRecords(input, nullptr, {}, strict);
            return 0;
        }
        opened = HexRecordOpenMemory(record, input->text.data(), input->text.size());
    } else if (IsStandardStream(input->argument.path)) {
        std::FILE* stream = nullptr;
        if (const int error = DuplicateStream(in, "rb", &stream); error != 0) return error;
        std::string taken;
        if (FormatOfStream(stream, &taken) == InputFormat::S_RECORDS) {
            input->file.reset(stream);
            OpenSRecords(input, stream, std::move(taken), strict);
            return 0;
        }
        opened = OpenIntelStream(input, stream, std::move(taken));
    } else if (input->opened == nullptr) {
        return EBADF;  // the file was closed where an open failed
    } else if (again) {
        // The reader's own file, handed to it again, stays open.
        if (const int error = Rewind(input->opened); error != 0) return error;
        if (input->srec) {
            OpenSRecords(input, input->opened, {}, strict);
            return 0;
        }
        opened = HexRecordOpenReadStream(record, input->opened);
    } else {
        std::string taken;
        const InputFormat format =
            IsRegularStream(input->opened) ? FormatOfFile(input->opened) : FormatOfStream(input->opened, &taken);
        if (format == InputFormat::S_RECORDS) {
            input->file.reset(input->opened);
            OpenSRecords(input, input->opened, std::move(taken), strict);
            return 0;
        }
        opened = OpenIntelStream(input, input->opened, std::move(taken));
    }
    if (opened != 0) {
        input->opened = nullptr;  // a failed open closes the file
        return LastSystemError();
    }
    HexRecordSetStrict(record, strict);
    return 0;
}

// The next record of a binary file: an extended linear address record where
// the next byte lies under another 64 KiB than the last one, else a data
// record up to the next 64 KiB boundary.
int ReadBinary(Input* input) {
    HexRecord* record = input->record.get();
    BinaryRecords& binary = input->binary;
    record->fault = HEX_RECORD_FAULT_NONE;
    record->mark_offset = binary.offset;
    const std::uint64_t left = input->size - binary.offset;
    if (left == 0) {
        record->type = HEX_RECORD_END_OF_FILE;
        record->length = 0;
        return 0;
    }
    const auto most = static_cast<std::size_t>(std::min<std::uint64_t>(left, binary.record_size));
    const std::size_t length = MakeRecordAt(record, &binary.base, binary.address, most, most);
    if (length == 0) return record->length;  // the extended linear address record
    errno = 0;
    if (input->in_memory) {
        std::memcpy(record->data, input->text.data() + binary.offset, length);
    } else if (std::fread(record->data, 1, length, input->file.get()) != length) {
        record->system_error = LastSystemError();
        record->fault = HEX_RECORD_FAULT_READ_ERROR;
        return HEX_RECORD_ERROR;
    }
    binary.address += length;
    binary.offset += length;
    return record->length;
}

}  // namespace

std::string InputName(const InputArgument& named) {
    return IsStandardStream(named.path) ? STANDARD_INPUT_NAME : QuotedName(named.path);
}


namespace {

// The input's first open, as InputOpen: 0, or the errno of the failure.
int OpenFirst(Input* input, const InputArgument& named, unsigned record_size, std::uint64_t room, bool strict,
              bool keep, std::FILE* in) {
    input->argument = named;
    const bool standard = IsStandardStream(named.path);
    input->name = InputName(named);
    input->binary.record_size = record_size;
    input->record = std::make_unique<HexRecord>();
    // A binary from standard input is read whole (up to one byte past its
    // room), to know its size; and to be read again, standard input.
    if (standard && (keep || named.binary)) {
        const std::uint64_t most = named.binary ? room + 1 : TO_THE_END;
        if (const int error = KeepStandardInput(input, in, most); error != 0) return error;
    }
    if (named.binary) {
        if (!standard) {
            if (const int error = OpenNamedBinary(input, room); error != 0) return error;
        }
        return OpenBinary(input);
    }
    if (!standard) {
        if (const int error = OpenNamedHex(input, keep); error != 0) return error;
    }
    return OpenHex(input, strict, in, false);
}

}  // namespace

Problem InputOpen(Input* input, const InputArgument& named, unsigned record_size, std::uint64_t room, bool strict,
                  bool keep, std::FILE* in) {
    const int error = OpenFirst(input, named, record_size, room, strict, keep, in);
    return error == 0 ? Problem{} : SystemProblem(input->name, "", error);
}

void InputClose(Input* input) {
    HexRecordClose(input->record.get());
    input->file.reset();
    input->opened = nullptr;
}

Problem InputReopen(Input* input, bool strict) {
    const int error = input->argument.binary ? OpenBinary(input) : OpenHex(input, strict, nullptr, true);
    return error == 0 ? Problem{} : SystemProblem(input->name, "", error);
}

bool InputCanBeReadAgain(const Input& input) {
    return input.in_memory || (input.opened != nullptr && IsRegularStream(input.opened));
}

int InputRead(Input* input) {
    if (input->argument.binary) return ReadBinary(input);
    return input->srec ? SRecordSourceRead(input->srec.get(), input->record.get()) : HexRecordRead(input->record.get());
}

std::string LinePlace(const std::string& name, std::uint64_t line, std::uint64_t column) {
    char place[48];
    std::snprintf(place, sizeof place, ":%llu:%llu", static_cast<unsigned long long>(line),
                  static_cast<unsigned long long>(column));
    return name + place;
}

std::string OffsetPlace(const std::string& name, std::uint64_t offset) { return name + "+" + HexText(offset, 1); }

std::string InputPlace(const Input& input, std::size_t byte) {
    const HexRecord& record = *input.record;
    return input.argument.binary ? OffsetPlace(input.name, record.mark_offset + byte)
                                 : LinePlace(input.name, record.mark_line, record.mark_column);
}

std::string InputFault(const Input& input) {
    const HexRecord& record = *input.record;
    if (input.srec) return LinePlace(input.name, record.fault_line, record.fault_column) + ": " + input.srec->reader.reason;
    char reason[HEX_RECORD_MAX_FAULT_MESSAGE];
    HexRecordFaultMessage(&record, reason, sizeof reason);
    const std::string place =
        input.argument.binary ? InputPlace(input) : LinePlace(input.name, record.fault_line, record.fault_column);
    return place + ": " + reason;
}
