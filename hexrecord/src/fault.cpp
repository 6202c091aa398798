/*
 * Turns fault and field codes into English text. The two lookups return string literals, which the
 * caller must not free; the message builder joins them with details from the record, such as both
 * checksums, the system error or the field concerned, and writes the result into the caller's
 * buffer.
 */
#include "hexrecord/hexrecord.h"

#include <cstdio>
#include <cstring>

const char* HexRecordFaultText(HexRecordFault fault) {
    switch (fault) {
        case HEX_RECORD_FAULT_NONE: return "no fault";
        case HEX_RECORD_FAULT_NO_END_OF_FILE: return "no end-of-file record before the end of input";
        case HEX_RECORD_FAULT_INPUT_ENDS_IN_RECORD: return "input ends inside a record";
        case HEX_RECORD_FAULT_NOT_HEX_DIGIT: return "not a hexadecimal digit where a field was expected";
        case HEX_RECORD_FAULT_ZERO_LENGTH: return "zero-length record that is not the end-of-file record";
        case HEX_RECORD_FAULT_CHECKSUM: return "checksum mismatch";
        case HEX_RECORD_FAULT_READ_ERROR: return "read error";
        case HEX_RECORD_FAULT_END_WITH_DATA: return "end-of-file record with data";
        case HEX_RECORD_FAULT_CUT_SHORT: return "record cut short";
        case HEX_RECORD_FAULT_TEXT_OUTSIDE: return "text outside a record";
        case HEX_RECORD_FAULT_SPACE_INSIDE: return "white space inside a record";
        case HEX_RECORD_FAULT_SHORT_FIELD: return "field with fewer digits than its width";
        case HEX_RECORD_FAULT_TEXT_AFTER_END: return "text after the end-of-file record";
    }
    // Reached only by a value that matches no case, such as a stray number cast to the enum, so
    // the result is never null.
    return "unknown fault";
}

const char* HexRecordFieldName(HexRecordField field) {
    switch (field) {
        case HEX_RECORD_FIELD_LENGTH: return "length";
        case HEX_RECORD_FIELD_ADDRESS: return "address";
        case HEX_RECORD_FIELD_TYPE: return "type";
        case HEX_RECORD_FIELD_DATA: return "data";
        case HEX_RECORD_FIELD_CHECKSUM: return "checksum";
    }
    return "field";
}

// Cuts the text to fit `size`, NUL included, but returns the full length it would have had: with
// size 8, "no fault" is stored as "no faul" and 8 is returned. A result of `size` or more
// therefore means the text was cut.
std::size_t HexRecordFaultMessage(const HexRecord* record, char* text, std::size_t size) {
    const char* const fault = HexRecordFaultText(record->fault);
    const char* const field = HexRecordFieldName(record->fault_field);
    int length = 0;
    switch (record->fault) {
        case HEX_RECORD_FAULT_CHECKSUM:
            // The first value is the one stored in the record, the second is worked out from the
            // record now; %02X pads 5 to 05.
            length = std::snprintf(text, size, "%s: record says %02X, computed %02X", fault, record->checksum,
                                   HexRecordChecksum(record));
            break;
        case HEX_RECORD_FAULT_READ_ERROR:
            length = std::snprintf(text, size, "%s: %s", fault, std::strerror(record->system_error));
            break;
        case HEX_RECORD_FAULT_CUT_SHORT:
            length = std::snprintf(text, size, "record cut short before its %s", field);
            break;
        case HEX_RECORD_FAULT_SHORT_FIELD:
            length = std::snprintf(text, size, "%s with fewer digits than its width", field);
            break;
        default:
            length = std::snprintf(text, size, "%s", fault);
            break;
    }
    // snprintf reports an encoding error as a negative number, which would become a huge size if
    // cast.
    return length < 0 ? 0 : static_cast<std::size_t>(length);
}
