#include "platform/platform_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "platform/system_error.h"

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

// The errno for a Windows error code: EACCES where access is denied, EIO
// for the rest.
int ErrnoOf(DWORD error) { return error == ERROR_ACCESS_DENIED ? EACCES : EIO; }

}  // namespace

int StreamOnDescriptor(int descriptor, const char* mode, std::FILE** stream) {
    *stream = nullptr;
    const int copy = _dup(descriptor);
    if (copy < 0) return LastSystemError();
    // Text or binary translation belongs to the descriptor on Windows.
    _setmode(copy, std::strchr(mode, 'b') != nullptr ? _O_BINARY : _O_TEXT);
    *stream = _fdopen(copy, mode);
    if (*stream != nullptr) return 0;
    const int error = LastSystemError();
    _close(copy);
    return error;
}

int DuplicateStream(std::FILE* stream, const char* mode, std::FILE** copy) {
    std::fflush(stream);
    return StreamOnDescriptor(_fileno(stream), mode, copy);
}

bool IsSameFile(std::FILE* stream, const char* path) {
    BY_HANDLE_FILE_INFORMATION open_file;
    if (!IdentityOf(stream, &open_file)) return false;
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

bool NamesDescriptorOf(std::FILE*, const char*) { return false; }

bool IsNullDevice(const char* path) {
    std::string name = Utf8FromPath(PathFromUtf8(path).filename());
    for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return name == "NUL";
}

bool TextStreamsEndLinesWithCrLf() { return true; }

bool IsRegularStream(std::FILE* stream) {
    return GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)))) == FILE_TYPE_DISK;
}

bool RegularFileSize(std::FILE* stream, std::uint64_t* size) {
    struct _stat64 file {};
    if (_fstat64(_fileno(stream), &file) != 0 || (file.st_mode & _S_IFMT) != _S_IFREG) return false;
    *size = static_cast<std::uint64_t>(file.st_size);
    return true;
}

// The C runtime's limit of open streams, less room for the run's others.
std::size_t InputFilesToHold() {
    constexpr int KEPT_FREE = 32;
    const int streams = _getmaxstdio();
    return streams > KEPT_FREE ? static_cast<std::size_t>(streams - KEPT_FREE) : 0;
}

// Windows has no file without a name: the named temporary file serves.
int CreateUnnamedFile(const char*, int* descriptor) {
    *descriptor = -1;
    return ENOSYS;
}

// The descriptor's handle shares no deletion: while it is open, no other
// process can remove the file, which holds it.
int CreateNewFile(const char* path, int* descriptor) {
    *descriptor = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    return *descriptor >= 0 ? 0 : LastSystemError();
}

int LinkFile(int, const char*) { return ENOSYS; }

// Windows keeps no permission bits beyond read-only, which a file that is
// being replaced cannot have, and no owner that a program may set.
int TakeAttributes(int, const char*) { return 0; }

// No comparison here: every output replaces the file it names.
bool RenewIfSameBytes(int, const char*, std::uint64_t) { return false; }

int EmptyFile(int descriptor) {
    if (_chsize_s(descriptor, 0) != 0 || _lseeki64(descriptor, 0, SEEK_SET) != 0) return LastSystemError();
    return 0;
}

void CloseDescriptor(int descriptor) { _close(descriptor); }

int RenameOver(int descriptor, const char* from, const char* to) {
    _close(descriptor);
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0 ? 0 : ErrnoOf(GetLastError());
}

int RemoveFileNow(const char* path) {
    if (DeleteFileA(path) != 0) return 0;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? 0 : ErrnoOf(error);
}

// A file that a process holds open cannot be deleted: DeleteFile fails on it.
void RemoveUnheldFiles(const char* folder, bool (*chosen)(const char* name)) {
    const std::string prefix = std::string(folder) + "\\";
    WIN32_FIND_DATAA entry;
    const HANDLE entries = FindFirstFileA((prefix + "*").c_str(), &entry);
    if (entries == INVALID_HANDLE_VALUE) return;
    do {
        if ((entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
            chosen(entry.cFileName))
            DeleteFileA((prefix + entry.cFileName).c_str());
    } while (FindNextFileA(entries, &entry) != 0);
    FindClose(entries);
}

// No gathered write here: a piece at a time, through the descriptor, which
// turns line ends into CR LF where it is open in text mode.
int WritePieces(std::FILE* stream, const WritePiece* pieces, std::size_t count) {
    const int descriptor = _fileno(stream);
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t done = 0; done < pieces[i].size;) {
            const auto part = static_cast<unsigned>(std::min<std::size_t>(pieces[i].size - done, 1u << 30));
            errno = 0;
            const int wrote = _write(descriptor, pieces[i].bytes + done, part);
            if (wrote <= 0) return LastSystemError();
            done += static_cast<std::size_t>(wrote);
        }
    }
    return 0;
}

int ReadAt(std::FILE* stream, std::uint64_t offset, void* buffer, std::size_t count, std::size_t* got,
           std::size_t known_end) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    *got = 0;
    while (*got < count) {
        OVERLAPPED at{};
        const std::uint64_t position = offset + *got;
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(count - *got, 1u << 30));
        DWORD part = 0;
        if (ReadFile(handle, static_cast<char*>(buffer) + *got, wanted, &part, &at) == 0)
            return GetLastError() == ERROR_HANDLE_EOF ? 0 : EIO;
        if (part == 0) break;
        *got += part;
        if (*got == known_end) break;
    }
    return 0;
}
