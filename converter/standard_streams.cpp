/*
 * Opens a second stream on an already open file, and tells whether a stream and a path lead to the
 * same file, with one version of each function for Windows and one for POSIX. A duplicated
 * descriptor shares its file position with the first, which is why DuplicateStream flushes before
 * it duplicates.
 */
#include "standard_streams.h"

#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32

std::FILE* DuplicateStream(std::FILE* stream, const char* mode) {
    std::fflush(stream);
    const int descriptor = _dup(_fileno(stream));
    if (descriptor < 0) return nullptr;
    // Text or binary translation belongs to the descriptor on Windows.
    _setmode(descriptor, std::strchr(mode, 'b') != nullptr ? _O_BINARY : _O_TEXT);
    std::FILE* copy = _fdopen(descriptor, mode);
    // Until _fdopen succeeds no stream owns the descriptor, so it would leak if it were not closed
    // here.
    if (copy == nullptr) _close(descriptor);
    return copy;
}

namespace {

bool FileIdentity(HANDLE handle, BY_HANDLE_FILE_INFORMATION* identity) {
    return handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, identity) != 0;
}

}  // namespace

bool IsSameFile(std::FILE* stream, const char* path) {
    BY_HANDLE_FILE_INFORMATION open_file;
    if (!FileIdentity(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))), &open_file)) return false;
    // Access 0 asks for attributes only, and the full sharing flags let the open succeed beside
    // other users of the file. Backup semantics are what allow a directory to be opened.
    const HANDLE named = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION named_file;
    const bool known = FileIdentity(named, &named_file);
    if (named != INVALID_HANDLE_VALUE) CloseHandle(named);
    return known && open_file.dwVolumeSerialNumber == named_file.dwVolumeSerialNumber &&
           open_file.nFileIndexHigh == named_file.nFileIndexHigh && open_file.nFileIndexLow == named_file.nFileIndexLow;
}

#else

std::FILE* DuplicateStream(std::FILE* stream, const char* mode) {
    // Text still buffered in `stream` would otherwise land after what the copy writes.
    std::fflush(stream);
    const int descriptor = dup(fileno(stream));
    if (descriptor < 0) return nullptr;
    std::FILE* copy = fdopen(descriptor, mode);
    if (copy == nullptr) close(descriptor);
    return copy;
}

bool IsSameFile(std::FILE* stream, const char* path) {
    struct stat open_file {};
    struct stat named_file {};
    // stat follows symbolic links, so a link to the open file counts as the same file. A path that
    // does not exist gives false.
    return fstat(fileno(stream), &open_file) == 0 && stat(path, &named_file) == 0 &&
           open_file.st_dev == named_file.st_dev && open_file.st_ino == named_file.st_ino;
}

#endif
