#include "sources/srecord_source.h"

#include "records/made_records.h"
#include "records/record_bytes.h"

namespace {

// The 32-bit address space: no data byte lies at or past it.
constexpr std::uint64_t ADDRESS_SPACE = std::uint64_t{1} << 32;

void Mark(HexRecord* record, const SRecordLine& line) {
    record->mark_line = line.line;
    record->mark_column = line.column;
    record->mark_offset = line.offset;
}

// The reader's fault, as the record's.
int Failed(const SRecordSource& source, HexRecord* record) {
    const SRecordReader& reader = source.reader;
    record->fault = reader.fault;
    record->fault_line = reader.fault_line;
    record->fault_column = reader.fault_column;
    record->system_error = reader.system_error;
    return HEX_RECORD_ERROR;
}

// A fault of the record just read, at its `S`.
int FailRecord(SRecordSource* source, HexRecord* record, std::string reason) {
    SRecordFail(&source->reader, source->line, HEX_RECORD_FAULT_NOT_HEX_DIGIT, std::move(reason));
    return Failed(*source, record);
}

// Takes the record just read. Returns 1 where it was taken, else its fault.
int Take(SRecordSource* source, HexRecord* record) {
    SRecordLine& line = source->line;
    ++source->types[line.type];
    source->done = line.length;
    switch (line.type) {
        case 0:
            if (!source->header) {
                std::size_t size = line.length;
                while (size != 0 && line.data[size - 1] == 0) --size;
                source->header.emplace(reinterpret_cast<const char*>(line.data), size);
            }
            return 1;
        case 1:
        case 2:
        case 3:
            if (source->counted && source->part) source->data_after_count = true;
            if (source->counted && !source->part) return FailRecord(source, record, "data record after the record count");
            if (line.address + std::uint64_t{line.length} > ADDRESS_SPACE)
                return FailRecord(source, record, "data runs past address 0xFFFFFFFF");
            ++source->data_records;
            source->done = 0;
            return 1;
        case 5:
        case 6:
            source->counted = true;
            if (line.length != 0) return FailRecord(source, record, "record count record with data");
            ++source->count_records;
            source->count_says = line.address;
            source->count_before = source->data_records;
            if (source->part) return 1;
            if (line.address != source->data_records)
                return FailRecord(source, record, "record count says " + std::to_string(line.address) + ", " +
                                                      std::to_string(source->data_records) +
                                                      (source->data_records == 1 ? " data record read" : " data records read"));
            return 1;
        case 7:
        case 8:
        case 9:
            if (line.length != 0) return FailRecord(source, record, "start address record with data");
            source->start = true;
            source->ended = true;
            source->after_start = source->reader.strict && !source->part;
            return 1;
        default:
            if (source->reader.strict) return FailRecord(source, record, "record type other than S0 to S3 and S5 to S9: S4");
            return 1;
    }
}

}  // namespace

void SRecordSourceStart(SRecordSource* source, unsigned record_size, bool strict) {
    SRecordReader reader = std::move(source->reader);
    *source = SRecordSource{};
    source->reader = std::move(reader);
    source->reader.strict = strict;
    source->record_size = record_size;
}

int SRecordSourceRead(SRecordSource* source, HexRecord* record) {
    record->fault = HEX_RECORD_FAULT_NONE;
    const SRecordLine& line = source->line;
    for (;;) {
        if (source->done < line.length) {
            Mark(record, line);
            const std::uint64_t address = std::uint64_t{line.address} + source->done;
            const std::size_t length =
                MakeRecordAt(record, &source->upper, address, line.length - source->done, source->record_size);
            if (length == 0) return record->length;  // the extended linear address record
            CopyRecordBytes(record->data, line.data + source->done, length);
            source->done += length;
            return static_cast<int>(length);
        }
        if (source->start) {
            source->start = false;
            Mark(record, line);
            record->type = HEX_RECORD_START_LINEAR_ADDRESS;
            record->address = 0;
            record->length = 4;
            for (int i = 0; i < 4; ++i) record->data[i] = static_cast<std::uint8_t>(line.address >> (24 - 8 * i));
            return 4;
        }
        // The strict rules read on past the start record, where no record may
        // stand (two files one after the other), nor text.
        if (source->ended && source->after_start) {
            const int read = SRecordRead(&source->reader, &source->line);
            source->done = source->line.length;  // none of its data
            if (read < 0) return Failed(*source, record);
            if (read > 0) return FailRecord(source, record, "record after the start record");
            source->after_start = false;
        }
        if (source->ended) {
            record->type = HEX_RECORD_END_OF_FILE;
            record->length = 0;
            return 0;
        }
        const int read = SRecordRead(&source->reader, &source->line);
        // A part ends at the line that the next part's first record stands on.
        const std::uint64_t at = read < 0 ? source->reader.fault_line_start : source->line.line_start;
        if (read != 0 && at >= source->stop) {
            source->ended = true;
            source->done = source->line.length;  // none of its data
            continue;
        }
        if (read < 0) return Failed(*source, record);
        // The start record may be left out (srec_cat leaves it out where
        // there is no start address): the input's end ends it too.
        if (read == 0) source->ended = true;
        if (read == 0) continue;
        if (const int taken = Take(source, record); taken < 0) return taken;
    }
}
