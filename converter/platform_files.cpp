#include "platform_files.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <cstring>
#include <initializer_list>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sched.h>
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
    if (copy == nullptr) _close(descriptor);
    return copy;
}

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

bool IsRegularStream(std::FILE* stream) {
    return GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)))) == FILE_TYPE_DISK;
}

int TruncateStream(std::FILE* stream) {
    if (std::fflush(stream) != 0) return errno != 0 ? errno : EIO;
    if (_chsize_s(_fileno(stream), 0) != 0) return errno != 0 ? errno : EIO;
    std::rewind(stream);
    return 0;
}

std::FILE* CreateNewFile(const char* path, bool binary, int) {
    // Windows keeps no permission bits beyond read-only, which a file that
    // is being replaced cannot have.
    const int descriptor =
        _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | (binary ? _O_BINARY : _O_TEXT), _S_IREAD | _S_IWRITE);
    if (descriptor < 0) return nullptr;
    std::FILE* stream = _fdopen(descriptor, binary ? "wb" : "w");
    if (stream == nullptr) _close(descriptor);
    return stream;
}

int PermissionBits(const char*) { return -1; }

int RenameOver(const char* from, const char* to) {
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
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
        DWORD got = 0;
        if (ReadFile(handle, static_cast<char*>(buffer) + done, wanted, &got, &at) == 0) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            errno = EIO;
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    return static_cast<long long>(done);
}

unsigned UsableProcessors() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0 || process == 0)
        return std::max(1u, std::thread::hardware_concurrency());
    unsigned count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
}

// A console program on Windows has no broken-pipe signal, and its Ctrl-C
// handler runs while the files are still open, so they cannot be removed.
void PrepareProcess(void (*)()) {}

#else

std::FILE* DuplicateStream(std::FILE* stream, const char* mode) {
    std::fflush(stream);
    const int descriptor = fcntl(fileno(stream), F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0) return nullptr;
    std::FILE* copy = fdopen(descriptor, mode);
    if (copy == nullptr) close(descriptor);
    return copy;
}

namespace {

bool SameIdentity(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

}  // namespace

bool IsSameFile(std::FILE* stream, const char* path) {
    struct stat open_file {};
    struct stat named_file {};
    return fstat(fileno(stream), &open_file) == 0 && stat(path, &named_file) == 0 &&
           SameIdentity(open_file, named_file);
}

bool IsSameOpenFile(std::FILE* one, std::FILE* other) {
    struct stat first {};
    struct stat second {};
    return fstat(fileno(one), &first) == 0 && fstat(fileno(other), &second) == 0 && SameIdentity(first, second);
}

bool IsRegularStream(std::FILE* stream) {
    struct stat file {};
    return fstat(fileno(stream), &file) == 0 && S_ISREG(file.st_mode);
}

int TruncateStream(std::FILE* stream) {
    if (std::fflush(stream) != 0 || ftruncate(fileno(stream), 0) != 0) return errno != 0 ? errno : EIO;
    std::rewind(stream);
    return 0;
}

std::FILE* CreateNewFile(const char* path, bool binary, int permissions) {
    const int descriptor = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) return nullptr;
    // Set exactly, whatever the umask: the file takes the place of one that had them.
    if (permissions >= 0 && fchmod(descriptor, static_cast<mode_t>(permissions)) != 0) {
        const int error = errno;
        close(descriptor);
        unlink(path);
        errno = error;
        return nullptr;
    }
    std::FILE* stream = fdopen(descriptor, binary ? "wb" : "w");
    if (stream == nullptr) close(descriptor);
    return stream;
}

long long ReadAt(std::FILE* stream, std::uint64_t offset, void* buffer, std::size_t count) {
    const int descriptor = fileno(stream);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = pread(descriptor, static_cast<char*>(buffer) + done, count - done,
                                  static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long long>(done);
}

namespace {

// The CPUs that the cgroup's limit (cgroup v2 cpu.max: "QUOTA PERIOD", or
// "max PERIOD" without a limit) allows, rounded up; 0 without a limit.
unsigned CgroupProcessors() {
    std::ifstream limit("/sys/fs/cgroup/cpu.max");
    std::string quota;
    unsigned long long period = 0;
    if (!(limit >> quota >> period) || period == 0) return 0;
    char* end = nullptr;
    const unsigned long long allowed = std::strtoull(quota.c_str(), &end, 10);
    if (end == quota.c_str() || *end != '\0') return 0;  // "max", or nothing readable
    return static_cast<unsigned>((allowed + period - 1) / period);
}

}  // namespace

unsigned UsableProcessors() {
    unsigned count = std::thread::hardware_concurrency();
#ifdef __linux__
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) count = static_cast<unsigned>(CPU_COUNT(&allowed));
    if (const unsigned limit = CgroupProcessors(); limit != 0) count = std::min(count, limit);
#endif
    return std::max(1u, count);
}

int PermissionBits(const char* path) {
    struct stat file {};
    if (stat(path, &file) != 0) return -1;
    return static_cast<int>(file.st_mode & 07777);
}

int RenameOver(const char* from, const char* to) { return std::rename(from, to) == 0 ? 0 : errno; }

bool RemoveFileNow(const char* path) {
    const int saved = errno;
    const bool removed = unlink(path) == 0 || errno == ENOENT;
    errno = saved;
    return removed;
}

namespace {

void (*signal_cleanup)() = nullptr;

extern "C" void CleanUpAndEnd(int signal) {
    signal_cleanup();
    // The handler was reset to the default action: once it returns, the
    // signal raised again ends the process as it would have.
    raise(signal);
}

}  // namespace

void PrepareProcess(void (*on_signal)()) {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) == -1 && errno == EBADF)
            open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);  // takes the lowest free descriptor
    }
    std::signal(SIGPIPE, SIG_IGN);
    signal_cleanup = on_signal;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        sigaction(signal, nullptr, &current);
        if (current.sa_handler == SIG_IGN) continue;  // left ignored, as the caller wanted (nohup, say)
        struct sigaction cleanup {};
        cleanup.sa_handler = CleanUpAndEnd;
        cleanup.sa_flags = static_cast<int>(SA_RESETHAND);
        sigemptyset(&cleanup.sa_mask);
        sigaction(signal, &cleanup, nullptr);
    }
}

#endif
