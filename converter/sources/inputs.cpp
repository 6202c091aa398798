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

// Reads all of `stream` into input->text, to be read from memory. Memory
// for what an input holds is the input's failure, told with its name, as the
// image's pages are; other allocations fail the run as std::bad_alloc.
int KeepInMemory(Input* input, std::FILE* stream) {
    char block[BINARY_BUFFER];
    std::size_t got;
    int error = 0;
    try {
        input->text.clear();
        while ((got = std::fread(block, 1, sizeof block, stream)) != 0) input->text.append(block, got);
        if (std::ferror(stream) != 0) error = LastSystemError();
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
    }
    input->in_memory = error == 0;
    return error;
}

// Reads all of standard input `in` into input->text.
int KeepStandardInput(Input* input, std::FILE* in) {
    errno = 0;
    std::FILE* stream = nullptr;
    if (const int error = DuplicateStream(in, "rb", &stream); error != 0) return error;
    const int error = KeepInMemory(input, stream);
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
        const int error = KeepInMemory(input, file);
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

// A binary file is read through its stream; standard input, a pipe or a
// device, whose size is known only once read, is read whole into memory.
int OpenBinary(Input* input) {
    input->binary.address = input->argument.address;
    input->binary.offset = 0;
    input->binary.base = 0;
    HexRecordOpenMemory(input->record.get(), nullptr, 0);
    if (input->in_memory) {
        input->size = input->text.size();
        return 0;
    }
    if (input->file) return Rewind(input->file.get());
    errno = 0;
    std::FILE* file = std::fopen(input->argument.path.c_str(), "rb");
    if (file == nullptr) return LastSystemError();
    std::setvbuf(file, nullptr, _IOFBF, BINARY_BUFFER);
    std::uint64_t size = 0;
    if (!RegularFileSize(file, &size)) {
        const int error = KeepInMemory(input, file);
        std::fclose(file);
        input->size = input->text.size();
        return error;
    }
    input->file.reset(file);
    input->opened = file;
    input->size = size;
    return 0;
}

int OpenHex(Input* input, bool strict, std::FILE* in) {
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
        if (const int error = Rewind(input->opened); error != 0) return error;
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
int OpenFirst(Input* input, const InputArgument& named, unsigned record_size, bool strict, bool keep, std::FILE* in) {
    input->argument = named;
    const bool standard = IsStandardStream(named.path);
    input->name = InputName(named);
    input->binary.record_size = record_size;
    input->record = std::make_unique<HexRecord>();
    // A binary from standard input is read whole, to know its size; and to
    // be read again, standard input.
    if (standard && (keep || named.binary)) {
        if (const int error = KeepStandardInput(input, in); error != 0) return error;
    }
    if (named.binary) return OpenBinary(input);
    if (!standard) {
        if (const int error = OpenNamedHex(input, keep); error != 0) return error;
    }
    return OpenHex(input, strict, in);
}

}  // namespace

Problem InputOpen(Input* input, const InputArgument& named, unsigned record_size, bool strict, bool keep,
                  std::FILE* in) {
    const int error = OpenFirst(input, named, record_size, strict, keep, in);
    return error == 0 ? Problem{} : SystemProblem(input->name, "", error);
}

void InputClose(Input* input) {
    HexRecordClose(input->record.get());
    input->file.reset();
    input->opened = nullptr;
}

Problem InputReopen(Input* input, bool strict) {
    const int error = input->argument.binary ? OpenBinary(input) : OpenHex(input, strict, nullptr);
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
