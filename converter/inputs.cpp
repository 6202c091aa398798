#include "inputs.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <new>

#include "platform_files.h"
#include "system_error.h"

namespace {

// A binary file is read through the stream's buffer, in blocks of this size.
constexpr std::size_t BINARY_BUFFER = 64 * 1024;

int OpenBinary(Input* input) {
    errno = 0;
    std::FILE* file = std::fopen(input->spec.path.c_str(), "rb");
    if (file == nullptr) return LastSystemError();
    std::setvbuf(file, nullptr, _IOFBF, BINARY_BUFFER);
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(PathFromUtf8(input->spec.path), error);
    if (error) {
        std::fclose(file);
        return error.value();
    }
    // The record owns the stream, as a reader owns its file.
    HexRecordOpenMemory(input->record.get(), nullptr, 0);
    input->record->stream = file;
    input->size = static_cast<std::uint64_t>(size);
    input->binary.address = input->spec.address;
    input->binary.offset = 0;
    input->binary.base = 0;
    return 0;
}

// Reads all of standard input into input->text.
int KeepInMemory(Input* input, std::FILE* in) {
    std::FILE* stream = DuplicateStream(in, "rb");
    if (stream == nullptr) return LastSystemError();
    char block[BINARY_BUFFER];
    std::size_t got;
    int error = 0;
    try {
        while ((got = std::fread(block, 1, sizeof block, stream)) != 0) input->text.append(block, got);
        if (std::ferror(stream) != 0) error = LastSystemError();
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
    }
    std::fclose(stream);
    input->in_memory = error == 0;
    return error;
}

int OpenHex(Input* input, bool strict, std::FILE* in) {
    HexRecord* record = input->record.get();
    errno = 0;
    int opened = 0;
    if (input->in_memory) {
        opened = HexRecordOpenMemory(record, input->text.data(), input->text.size());
    } else if (IsStandardStream(input->spec.path)) {
        opened = HexRecordOpenReadStream(record, DuplicateStream(in, "rb"));
    } else {
        opened = HexRecordOpenRead(record, input->spec.path.c_str());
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
    const auto upper = static_cast<std::uint32_t>(binary.address >> 16);
    if (upper != binary.base) {
        binary.base = upper;
        record->type = HEX_RECORD_EXTENDED_LINEAR_ADDRESS;
        record->address = 0;
        record->length = 2;
        record->data[0] = static_cast<std::uint8_t>(upper >> 8);
        record->data[1] = static_cast<std::uint8_t>(upper);
        return record->length;
    }
    const std::uint64_t to_boundary = 0x10000 - (binary.address & 0xFFFF);
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>({binary.record_size, left, to_boundary}));
    errno = 0;
    if (std::fread(record->data, 1, length, record->stream) != length) {
        record->system_error = LastSystemError();
        record->fault = HEX_RECORD_FAULT_READ_ERROR;
        return HEX_RECORD_ERROR;
    }
    record->type = HEX_RECORD_DATA;
    record->address = static_cast<std::uint16_t>(binary.address);
    record->length = static_cast<std::uint8_t>(length);
    binary.address += length;
    binary.offset += length;
    return record->length;
}

}  // namespace

RecordHandle NewRecord() { return RecordHandle(new (std::nothrow) HexRecord()); }

int InputOpen(Input* input, const InputSpec& spec, unsigned record_size, bool strict, bool keep, std::FILE* in) {
    input->spec = spec;
    const bool standard = !spec.binary && IsStandardStream(spec.path);
    input->name = standard ? STANDARD_INPUT_NAME : spec.path;
    input->binary.record_size = record_size;
    input->record = NewRecord();
    if (!input->record) return ENOMEM;
    if (standard && keep) {
        if (const int error = KeepInMemory(input, in); error != 0) return error;
    }
    return spec.binary ? OpenBinary(input) : OpenHex(input, strict, in);
}

int InputReopen(Input* input, bool strict) {
    HexRecordClose(input->record.get());
    return input->spec.binary ? OpenBinary(input) : OpenHex(input, strict, nullptr);
}

int InputRead(Input* input) {
    return input->spec.binary ? ReadBinary(input) : HexRecordRead(input->record.get());
}

std::string InputPlace(const Input& input, std::size_t byte) {
    char place[48];
    if (input.spec.binary) {
        std::snprintf(place, sizeof place, "+0x%llX",
                      static_cast<unsigned long long>(input.record->mark_offset + byte));
    } else {
        std::snprintf(place, sizeof place, ":%llu:%llu", static_cast<unsigned long long>(input.record->mark_line),
                      static_cast<unsigned long long>(input.record->mark_column));
    }
    return input.name + place;
}
