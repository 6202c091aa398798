/*
 * Carries out the command's file operations with C runtime descriptors and Win32 handles. A
 * function given a stream goes down to its descriptor, and on to the handle where Win32 has to
 * answer. Two files count as one when their volume serial number and file index agree. Creating,
 * emptying, renaming and reading report a failure as an errno value, returned or left in errno;
 * Win32 codes are reduced to EACCES or EIO for it.
 */
#include "platform_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace {

bool IdentityOf(HANDLE handle, BY_HANDLE_FILE_INFORMATION* identity) {
    return handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, identity) != 0;
}

bool IdentityOf(std::FILE* stream, BY_HANDLE_FILE_INFORMATION* identity) {
    return IdentityOf(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))), identity);
}

bool SameIdentity(const BY_HANDLE_FILE_INFORMATION& one, const BY_HANDLE_FILE_INFORMATION& other) {
    return one.dwVolumeSerialNumber == other.dwVolumeSerialNumber && one.nFileIndexHigh == other.nFileIndexHigh &&
           one.nFileIndexLow == other.nFileIndexLow;
}

}  // namespace

std::FILE* StreamOnDescriptor(int descriptor, const char* mode) {
    const int copy = _dup(descriptor);
    if (copy < 0) return nullptr;
    // Text or binary translation belongs to the descriptor on Windows.
    _setmode(copy, std::strchr(mode, 'b') != nullptr ? _O_BINARY : _O_TEXT);
    std::FILE* stream = _fdopen(copy, mode);
    // Once _fdopen succeeds, closing the stream closes the copy; until then the copy must be
    // closed here or it leaks.
    if (stream == nullptr) _close(copy);
    return stream;
}

std::FILE* DuplicateStream(std::FILE* stream, const char* mode) {
    // Both streams share one file position, so bytes still buffered here could otherwise land
    // after what the new stream writes.
    std::fflush(stream);
    return StreamOnDescriptor(_fileno(stream), mode);
}

bool IsSameFile(std::FILE* stream, const char* path) {
    BY_HANDLE_FILE_INFORMATION open_file;
    if (!IdentityOf(stream, &open_file)) return false;
    // No access rights are needed to read the identity, and sharing everything keeps other handles
    // from getting in the way. Backup semantics let a directory be opened too.
    const HANDLE named = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION named_file;
    const bool known = IdentityOf(named, &named_file);
    if (named != INVALID_HANDLE_VALUE) CloseHandle(named);
    return known && SameIdentity(open_file, named_file);
}

bool IsSameOpenFile(std::FILE* one, std::FILE* other) {
    BY_HANDLE_FILE_INFORMATION first;
    BY_HANDLE_FILE_INFORMATION second;
    return IdentityOf(one, &first) && IdentityOf(other, &second) && SameIdentity(first, second);
}

bool IsRegularStream(std::FILE* stream) {
    return GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)))) == FILE_TYPE_DISK;
}

// Windows has no file without a name: the named temporary file serves.
int CreateUnnamedFile(const char*) {
    errno = ENOSYS;
    return -1;
}

int CreateNewFile(const char* path) {
    return _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}

int LinkFile(int, const char*) { return ENOSYS; }

// Windows keeps no permission bits beyond read-only, which a file that is
// being replaced cannot have, and no owner that a program may set.
int TakeAttributes(int, const char*) { return 0; }

int EmptyFile(int descriptor) {
    // Changing the size leaves the position where it was: without the seek, the next write would
    // leave a gap of zeros before it.
    if (_chsize_s(descriptor, 0) != 0 || _lseeki64(descriptor, 0, SEEK_SET) != 0) return errno != 0 ? errno : EIO;
    return 0;
}

void CloseDescriptor(int descriptor) { _close(descriptor); }

int RenameOver(const char* from, const char* to) {
    // Without MOVEFILE_COPY_ALLOWED, a move to another volume fails instead of turning into a
    // copy.
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0) return 0;
    return GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
}

bool RemoveFileNow(const char* path) { return DeleteFileA(path) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND; }

long long ReadAt(std::FILE* stream, std::uint64_t offset, void* buffer, std::size_t count) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    std::size_t done = 0;
    while (done < count) {
        OVERLAPPED at{};
        const std::uint64_t position = offset + done;
        // The position is split into 32-bit halves: 5 GiB gives OffsetHigh 1 and Offset
        // 0x40000000.
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        // ReadFile counts in 32 bits, so a pass asks for at most 1 GiB.
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
        DWORD got = 0;
        if (ReadFile(handle, static_cast<char*>(buffer) + done, wanted, &got, &at) == 0) {
            // Starting at or past the end is no failure: the bytes gathered so far are returned,
            // possibly 0.
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            errno = EIO;
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    return static_cast<long long>(done);
}
