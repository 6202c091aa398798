#include "hexrecord/hexrecord.h"

const char* HexRecordFaultText(HexRecordFault fault) {
    switch (fault) {
        case HEX_RECORD_FAULT_NONE: return "no fault";
        case HEX_RECORD_FAULT_NO_END_OF_FILE: return "no end-of-file record before the end of input";
        case HEX_RECORD_FAULT_INPUT_ENDS_IN_RECORD: return "input ends inside a record";
        case HEX_RECORD_FAULT_NOT_HEX_DIGIT: return "not a hexadecimal digit where a field was expected";
        case HEX_RECORD_FAULT_ZERO_LENGTH: return "zero-length record that is not the end-of-file record";
        case HEX_RECORD_FAULT_CHECKSUM: return "checksum mismatch";
        case HEX_RECORD_FAULT_READ_ERROR: return "read error";
    }
    return "unknown fault";
}
