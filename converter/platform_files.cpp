#include "platform_files.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <cstring>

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

std::FILE* StreamOnDescriptor(int descriptor, const char* mode) {
    const int copy = _dup(descriptor);
    if (copy < 0) return nullptr;
    // Text or binary translation belongs to the descriptor on Windows.
    _setmode(copy, std::strchr(mode, 'b') != nullptr ? _O_BINARY : _O_TEXT);
    std::FILE* stream = _fdopen(copy, mode);
    if (stream == nullptr) _close(copy);
    return stream;
}

std::FILE* DuplicateStream(std::FILE* stream, const char* mode) {
    std::fflush(stream);
    return StreamOnDescriptor(_fileno(stream), mode);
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
    if (_chsize_s(descriptor, 0) != 0 || _lseeki64(descriptor, 0, SEEK_SET) != 0) return errno != 0 ? errno : EIO;
    return 0;
}

void CloseDescriptor(int descriptor) { _close(descriptor); }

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

std::FILE* StreamOnDescriptor(int descriptor, const char* mode) {
    const int copy = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return nullptr;
    std::FILE* stream = fdopen(copy, mode);
    if (stream == nullptr) close(copy);
    return stream;
}

std::FILE* DuplicateStream(std::FILE* stream, const char* mode) {
    std::fflush(stream);
    return StreamOnDescriptor(fileno(stream), mode);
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

int CreateUnnamedFile(const char* folder) {
#ifdef O_TMPFILE
    return open(folder, O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
#else
    (void)folder;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

int CreateNewFile(const char* path) { return open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }

int LinkFile(int descriptor, const char* path) {
#ifdef __linux__
    // Through /proc, any user may link a file it holds open; AT_EMPTY_PATH
    // serves where /proc is not mounted, for a process allowed to use it.
    char open_file[32];
    std::snprintf(open_file, sizeof open_file, "/proc/self/fd/%d", descriptor);
    if (linkat(AT_FDCWD, open_file, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return errno;
    return linkat(descriptor, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0 ? 0 : errno;
#else
    (void)descriptor;
    (void)path;
    return EOPNOTSUPP;
#endif
}

int TakeAttributes(int descriptor, const char* like) {
    struct stat earlier {};
    struct stat now {};
    if (stat(like, &earlier) != 0 || fstat(descriptor, &now) != 0) return errno;
    // Only a privileged process may give a file away: others keep their own.
    if ((now.st_uid != earlier.st_uid || now.st_gid != earlier.st_gid) &&
        fchown(descriptor, earlier.st_uid, earlier.st_gid) != 0 && errno != EPERM)
        return errno;
    // Set after the owner, which clears the set-user-ID bits, and exactly, whatever the umask.
    return fchmod(descriptor, earlier.st_mode & 07777) == 0 ? 0 : errno;
}

int EmptyFile(int descriptor) {
    return ftruncate(descriptor, 0) == 0 && lseek(descriptor, 0, SEEK_SET) == 0 ? 0 : errno;
}

void CloseDescriptor(int descriptor) { close(descriptor); }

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

int RenameOver(const char* from, const char* to) { return std::rename(from, to) == 0 ? 0 : errno; }

bool RemoveFileNow(const char* path) {
    const int saved = errno;
    const bool removed = unlink(path) == 0 || errno == ENOENT;
    errno = saved;
    return removed;
}

namespace {

void (*signal_cleanup)() = nullptr;

constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Runs with every cleanup signal blocked, so that a second one (timeout
// signals the command, then its process group) cannot cut the cleanup short.
extern "C" void CleanUpAndEnd(int signal) {
    signal_cleanup();
    // Raised again with the default action, the signal is delivered once
    // the handler returns and ends the process as it would have.
    struct sigaction end {};
    end.sa_handler = SIG_DFL;
    sigemptyset(&end.sa_mask);
    sigaction(signal, &end, nullptr);
    raise(signal);
}

}  // namespace

void PrepareProcess(void (*on_signal)()) {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) == -1 && errno == EBADF)
            open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);  // takes the lowest free descriptor
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    signal_cleanup = on_signal;
    struct sigaction cleanup {};
    cleanup.sa_handler = CleanUpAndEnd;
    sigemptyset(&cleanup.sa_mask);
    for (const int signal : CLEANUP_SIGNALS) sigaddset(&cleanup.sa_mask, signal);
    for (const int signal : CLEANUP_SIGNALS) {
        struct sigaction current {};
        sigaction(signal, nullptr, &current);
        if (current.sa_handler == SIG_IGN) continue;  // left ignored, as the caller wanted (nohup, say)
        sigaction(signal, &cleanup, nullptr);
    }
}

#endif
