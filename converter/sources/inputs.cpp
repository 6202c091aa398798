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

// A HEX input no larger than this, the size of the reader's block, is read
// whole into memory for one reading, at once: one read where the file's
// end is known from its size, in place of the format's look at its start
// and the reader's own reads.
constexpr std::uint64_t READ_WHOLE_UP_TO = 64 * 1024;

// Reads `stream` into input->text, to be read from memory: to its end, or
// `most` bytes at most; with `append`, after what the text holds. Memory
// for what an input holds is the input's failure, told with its name, as
// the image's pages are; other allocations fail the run as std::bad_alloc.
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

// Opens the named input's file, and measures it with one look. Returns 0,
// or the errno of the failure.
int OpenNamed(Input* input) {
    errno = 0;
    std::FILE* const file = std::fopen(input->argument.path.c_str(), "rb");
    if (file == nullptr) return LastSystemError();
    // The readers bring their own buffers, as do the threads.
    std::setvbuf(file, nullptr, _IONBF, 0);
    input->held.reset(file);
    input->opened = file;
    input->regular = RegularFileSize(file, &input->size);
    return 0;
}

// Opens the named HEX input. With `keep`, a pipe or a device is read whole
// into memory, so that it can be read again.
int OpenNamedHex(Input* input, bool keep) {
    if (const int error = OpenNamed(input); error != 0) return error;
    if (keep && !input->regular) {
        const int error = KeepInMemory(input, input->opened, TO_THE_END);
        input->held.reset();
        input->opened = nullptr;
        return error;
    }
    return 0;
}

// Goes back to the start of the file opened for the input. Returns 0, or
// the errno of the failure.
int Rewind(std::FILE* file) {
    errno = 0;
    return std::fseek(file, 0, SEEK_SET) == 0 ? 0 : LastSystemError();
}

// Opens the named binary input: a regular file is read through a stream
// of its own as its records are made; a pipe, a device or a file whose size
// says 0 (one of /proc, say), whose size only reading tells, is read into
// memory, no further than one byte past the `room` at its address.
int OpenNamedBinary(Input* input, std::uint64_t room) {
    if (const int error = OpenNamed(input); error != 0) return error;
    if (!input->regular || input->size == 0) {
        const int error = KeepInMemory(input, input->opened, room + 1);
        input->held.reset();
        input->opened = nullptr;
        input->regular = false;
        return error;
    }
    return 0;
}

// A new stream on the input's open file, reading where the file stands: a
// binary input's own, with a buffer, which closing leaves the file open.
// Returns 0, or the errno of the failure.
int ReadingStream(const Input& input, std::FILE** stream) {
    if (input.opened == nullptr) return EBADF;  // the file was closed where an open failed
    return DuplicateStream(input.opened, "rb", stream);
}

// Opens a file put aside again by its name, once more measured.
int OpenAgainByName(Input* input) {
    if (!input->put_aside || input->opened != nullptr) return 0;
    return OpenNamed(input);
}

// Starts a binary input's records from its first byte.
int OpenBinary(Input* input) {
    input->binary.address = input->argument.address;
    input->binary.offset = 0;
    input->binary.base = 0;
    HexRecordOpenMemory(input->record.get(), nullptr, 0);
    if (input->in_memory) return 0;
    std::FILE* stream = nullptr;
    if (const int error = ReadingStream(*input, &stream); error != 0) return error;
    input->file.reset(stream);
    std::setvbuf(stream, nullptr, _IOFBF, BINARY_BUFFER);
    return input->read_before ? Rewind(stream) : 0;
}

// Starts the S-record source on the input: on its text in memory (where
// it is kept, or `from_text`), or on `file` after the bytes `taken` from it.
void OpenSRecords(Input* input, std::FILE* file, std::string taken, bool strict, bool from_text = false) {
    if (!input->srec) input->srec = std::make_unique<SRecordSource>();
    SRecordReader* reader = &input->srec->reader;
    if (input->in_memory || from_text) {
        SRecordOpenMemory(reader, input->text.data(), input->text.size());
    } else {
        SRecordOpenFile(reader, file, std::move(taken));
    }
    SRecordSourceStart(input->srec.get(), input->binary.record_size, strict);
}

// Hands the HEX reader a stream of which the bytes `taken` were read to
// tell its format: a record mark alone goes back to the stream; after text
// before it, the whole input is read into memory, for the reader to count
// its lines. The stream is the input's held file where `held`, else the
// reader's to close. Returns 0, or -1 with errno set.
int OpenIntelStream(Input* input, std::FILE* stream, std::string taken, bool held) {
    HexRecord* record = input->record.get();
    if (taken.size() <= 1) {
        if (!taken.empty()) std::ungetc(static_cast<unsigned char>(taken[0]), stream);
        return held ? HexRecordOpenReadStreamKept(record, stream) : HexRecordOpenReadStream(record, stream);
    }
    input->text = std::move(taken);
    const int error = KeepInMemory(input, stream, TO_THE_END, true);
    if (held) {
        input->held.reset();  // read from memory from now on
        input->opened = nullptr;
        input->put_aside = false;
    } else {
        std::fclose(stream);
    }
    if (error != 0) {
        errno = error;
        return -1;
    }
    return HexRecordOpenMemory(record, input->text.data(), input->text.size());
}

// Reads a small regular file whole into input->text for one reading, from
// its start: true where it holds no more than its size said, which its
// open found no larger than READ_WHOLE_UP_TO; false, the text empty, for a
// file that grew since, and where the read fails, which the reader's own
// reads then meet and report.
bool ReadWhole(Input* input) {
    if (!input->regular || input->size == 0 || input->size > READ_WHOLE_UP_TO) return false;
    const auto size = static_cast<std::size_t>(input->size);
    std::size_t got = 0;
    try {
        input->text.resize(size + 1);  // a byte past the size tells a file that grew
    } catch (const std::bad_alloc&) {
        return false;
    }
    const bool whole = ReadAt(input->opened, 0, input->text.data(), size + 1, &got, size) == 0 && got <= size;
    input->text.resize(whole ? got : 0);
    return whole;
}

// Starts the HEX reader on the input, or the S-record source where its
// first record is an S-record, from the start of its file where it was
// read before (a file just opened is there).
int OpenHex(Input* input, bool strict) {
    HexRecord* record = input->record.get();
    errno = 0;
    int opened = 0;
    if (input->in_memory) {
        if (!input->read_before && FormatOfMemory(input->text.data(), input->text.size()) == InputFormat::S_RECORDS)
            input->srec = std::make_unique<SRecordSource>();
        if (input->srec) {
            OpenSRecords(input, nullptr, {}, strict);
            return 0;
        }
        opened = HexRecordOpenMemory(record, input->text.data(), input->text.size());
    } else if (input->standard != nullptr) {
        std::FILE* stream = nullptr;
        if (const int error = DuplicateStream(input->standard, "rb", &stream); error != 0) return error;
        std::string taken;
        if (FormatOfStream(stream, &taken) == InputFormat::S_RECORDS) {
            input->file.reset(stream);
            OpenSRecords(input, stream, std::move(taken), strict);
            return 0;
        }
        opened = OpenIntelStream(input, stream, std::move(taken), false);  // a failed open closes the stream
    } else if (input->opened == nullptr) {
        return EBADF;  // the file was closed where an open failed
    } else if (input->read_before) {
        // The file stays the input's, to be read again.
        if (const int moved = Rewind(input->opened); moved != 0) return moved;
        if (input->srec) {
            OpenSRecords(input, input->opened, {}, strict);
            return 0;
        }
        opened = HexRecordOpenReadStreamKept(record, input->opened);
    } else if (ReadWhole(input)) {
        if (FormatOfMemory(input->text.data(), input->text.size()) == InputFormat::S_RECORDS) {
            OpenSRecords(input, nullptr, {}, strict, true);
            return 0;
        }
        opened = HexRecordOpenMemory(record, input->text.data(), input->text.size());
    } else {
        std::string taken;
        const InputFormat format =
            input->regular ? FormatOfFile(input->opened) : FormatOfStream(input->opened, &taken);
        if (format == InputFormat::S_RECORDS) {
            OpenSRecords(input, input->opened, std::move(taken), strict);
            return 0;
        }
        opened = OpenIntelStream(input, input->opened, std::move(taken), true);
    }
    if (opened != 0) return LastSystemError();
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
int OpenFirst(Input* input, const InputArgument& named, unsigned record_size, std::uint64_t room, bool keep,
              std::FILE* in) {
    input->argument = named;
    const bool standard = IsStandardStream(named.path);
    input->name = InputName(named);
    input->binary.record_size = record_size;
    input->record = std::make_unique<HexRecord>();
    // A binary from standard input is read whole (up to one byte past its
    // room), to know its size; and to be read again, standard input.
    if (standard && (keep || named.binary)) {
        const std::uint64_t most = named.binary ? room + 1 : TO_THE_END;
        return KeepStandardInput(input, in, most);
    }
    if (standard) {
        input->standard = in;
        return 0;
    }
    return named.binary ? OpenNamedBinary(input, room) : OpenNamedHex(input, keep);
}

}  // namespace

Problem InputOpen(Input* input, const InputArgument& named, unsigned record_size, std::uint64_t room, bool keep,
                  bool hold, std::FILE* in) {
    const int error = OpenFirst(input, named, record_size, room, keep, in);
    if (error != 0) return SystemProblem(input->name, "", error);
    if (named.binary && input->in_memory) input->size = input->text.size();
    // Only a regular file can be opened again by its name and read the same.
    if (!hold && input->regular) {
        input->held.reset();
        input->opened = nullptr;
        input->put_aside = true;
    }
    return {};
}

Problem InputBegin(Input* input, bool strict) {
    int error = OpenAgainByName(input);
    if (error == 0) error = input->argument.binary ? OpenBinary(input) : OpenHex(input, strict);
    input->read_before = true;
    return error == 0 ? Problem{} : SystemProblem(input->name, "", error);
}

void InputEnd(Input* input) {
    HexRecordClose(input->record.get());
    input->file.reset();
    if (!input->in_memory) std::string().swap(input->text);  // a small file's text, read whole for one reading
    if (input->put_aside) {
        input->held.reset();
        input->opened = nullptr;
    }
}

void InputsClose(std::vector<Input>* inputs) {
    for (auto input = inputs->rbegin(); input != inputs->rend(); ++input) {
        HexRecordClose(input->record.get());
        input->file.reset();
        input->held.reset();
        input->opened = nullptr;
    }
}

bool InputCanBeReadAgain(const Input& input) {
    return input.in_memory || (input.standard == nullptr && input.regular);
}

std::FILE* InputStreamAgain(const Input& input) {
    std::FILE* again = nullptr;
    if (input.opened != nullptr) {
        if (DuplicateStream(input.opened, "rb", &again) != 0) return nullptr;
        if (Rewind(again) != 0) {
            std::fclose(again);
            return nullptr;
        }
        return again;
    }
    if (!input.put_aside) return nullptr;
    again = std::fopen(input.argument.path.c_str(), "rb");
    if (again != nullptr) std::setvbuf(again, nullptr, _IONBF, 0);
    return again;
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
