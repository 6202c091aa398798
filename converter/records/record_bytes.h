// Copying a record's data bytes, the one small copy in the record loop.
#ifndef KESTRIN_RECORD_BYTES_H
#define KESTRIN_RECORD_BYTES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// Copies a record's bytes (at most 255). GCC turns a memcpy whose length it
// knows to be that small into `rep movsb`, which costs more than the usual 16
// or 32 bytes themselves; fixed-size pieces, the last one overlapping, do not.
inline void CopyRecordBytes(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
    if (count >= 16) {
        std::size_t done = 0;
        for (; done + 16 <= count; done += 16) std::memcpy(to + done, from + done, 16);
        if (done < count) std::memcpy(to + count - 16, from + count - 16, 16);
    } else if (count >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + count - 8, from + count - 8, 8);
    } else {
        for (std::size_t i = 0; i < count; ++i) to[i] = from[i];
    }
}

#endif
