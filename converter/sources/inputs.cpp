#include "sources/inputs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/platform_files.h"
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
// `most` bytes at most. Memory for what an input holds is the input's
// failure, told with its name, as the image's pages are; other allocations
// fail the run as std::bad_alloc.
int KeepInMemory(Input* input, std::FILE* stream, std::uint64_t most) {
    char block[BINARY_BUFFER];
    std::string& text = input->text;
    int error = 0;
    try {
        text.clear();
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

// Starts the HEX reader on the input; `again` where it was read before, so
// that its file goes back to its start (a file just opened is there).
int OpenHex(Input* input, bool strict, std::FILE* in, bool again) {
    HexRecord* record = input->record.get();
    errno = 0;
    int opened = 0;
    if (input->in_memory) {
        opened = HexRecordOpenMemory(record, input->text.data(), input->text.size());
    } else if (IsStandardStream(input->argument.path)) {
        std::FILE* stream = nullptr;
        if (const int error = DuplicateStream(in, "rb", &stream); error != 0) return error;
        opened = HexRecordOpenReadStream(record, stream);
    } else if (input->opened == nullptr) {
        return EBADF;  // the file was closed where an open failed
    } else {
        // The reader's own file, handed to it again, stays open.
        if (const int error = again ? Rewind(input->opened) : 0; error != 0) return error;
        opened = HexRecordOpenReadStream(record, input->opened);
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
    return input->argument.binary ? ReadBinary(input) : HexRecordRead(input->record.get());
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
