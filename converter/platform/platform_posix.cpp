#include "platform/platform_files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/system_error.h"

namespace {

// Files left free of the inputs: the outputs, their temporary files, the
// standard streams, a reading stream or two, and whatever the process
// started with.
constexpr rlim_t FILES_KEPT_FREE = 32;

bool SameIdentity(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Reads up to `count` bytes at `offset` of the file open as `descriptor`,
// as ReadAt does.
int ReadFully(int descriptor, std::uint64_t offset, void* buffer, std::size_t count, std::size_t* got,
              std::size_t known_end = SIZE_MAX) {
    *got = 0;
    while (*got < count) {
        const ssize_t part = pread(descriptor, static_cast<char*>(buffer) + *got, count - *got,
                                   static_cast<off_t>(offset + *got));
        if (part < 0 && errno == EINTR) continue;
        if (part < 0) return LastSystemError();
        if (part == 0) break;
        *got += static_cast<std::size_t>(part);
        if (*got == known_end) break;
    }
    return 0;
}

// Whether the two files hold the same `size` bytes. Read, not mapped: a
// mapped file that another process cuts short would end the run with SIGBUS.
bool SameBytes(int one, int other, std::uint64_t size) {
    constexpr std::size_t BLOCK = 16 * 1024;
    unsigned char first[BLOCK];
    unsigned char second[BLOCK];
    for (std::uint64_t offset = 0; offset < size; offset += BLOCK) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(BLOCK, size - offset));
        std::size_t got_first = 0;
        std::size_t got_second = 0;
        if (ReadFully(one, offset, first, count, &got_first) != 0 || got_first != count ||
            ReadFully(other, offset, second, count, &got_second) != 0 || got_second != count ||
            std::memcmp(first, second, count) != 0)
            return false;
    }
    return true;
}

// Takes the lock that holds a temporary file. False only where another
// process holds it: a file system without locks leaves every file unheld,
// and RemoveUnheldFiles then removes none.
bool Hold(int descriptor) {
    while (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) return errno != EWOULDBLOCK;
    }
    return true;
}

}  // namespace

int StreamOnDescriptor(int descriptor, const char* mode, std::FILE** stream) {
    *stream = nullptr;
    const int copy = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return LastSystemError();
    *stream = fdopen(copy, mode);
    if (*stream != nullptr) return 0;
    const int error = LastSystemError();
    close(copy);
    return error;
}

int DuplicateStream(std::FILE* stream, const char* mode, std::FILE** copy) {
    std::fflush(stream);
    return StreamOnDescriptor(fileno(stream), mode, copy);
}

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

bool NamesDescriptorOf(std::FILE* stream, const char* path) {
    namespace fs = std::filesystem;
    const std::string name = std::to_string(fileno(stream));
    std::error_code error;
    fs::path hop = path;
    for (int hops = 0; hops < 40; ++hops) {
        // /dev/fd is a symlink to /proc/self/fd on Linux, and a file system of its own on macOS and the BSDs.
        const fs::path folder = hop.parent_path().empty() ? fs::path(".") : hop.parent_path();
        if (hop.filename() == name && fs::equivalent(folder, "/dev/fd", error)) return true;
        if (!fs::is_symlink(hop, error)) return false;
        const fs::path next = fs::read_symlink(hop, error);
        if (error) return false;
        hop = next.is_absolute() ? next : folder / next;
    }
    return false;
}

bool IsNullDevice(const char* path) {
    struct stat named {};
    struct stat null {};
    return stat(path, &named) == 0 && S_ISCHR(named.st_mode) && stat("/dev/null", &null) == 0 &&
           named.st_rdev == null.st_rdev;
}

bool TextStreamsEndLinesWithCrLf() { return false; }

bool IsRegularStream(std::FILE* stream) {
    struct stat file {};
    return fstat(fileno(stream), &file) == 0 && S_ISREG(file.st_mode);
}

bool RegularFileSize(std::FILE* stream, std::uint64_t* size) {
    struct stat file {};
    if (fstat(fileno(stream), &file) != 0 || !S_ISREG(file.st_mode)) return false;
    *size = static_cast<std::uint64_t>(file.st_size);
    return true;
}

std::size_t InputFilesToHold() {
    rlimit files {};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    return files.rlim_cur > FILES_KEPT_FREE ? static_cast<std::size_t>(files.rlim_cur - FILES_KEPT_FREE) : 0;
}

int CreateUnnamedFile(const char* folder, int* descriptor) {
#ifdef O_TMPFILE
    *descriptor = open(folder, O_RDWR | O_TMPFILE | O_CLOEXEC, 0666);
    if (*descriptor < 0) return LastSystemError();
    Hold(*descriptor);  // no other process can open it yet: held before it has a name
    return 0;
#else
    (void)folder;
    *descriptor = -1;
    return EOPNOTSUPP;
#endif
}

int CreateNewFile(const char* path, int* descriptor) {
    *descriptor = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (*descriptor < 0) return LastSystemError();
    // Between the open and the lock, another run may have taken the file
    // for an abandoned one and removed it: then the name is no longer this
    // file's, and another name is tried.
    struct stat opened {};
    struct stat named {};
    if (Hold(*descriptor) && fstat(*descriptor, &opened) == 0 && stat(path, &named) == 0 &&
        SameIdentity(opened, named))
        return 0;
    close(*descriptor);
    *descriptor = -1;
    return EEXIST;
}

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

bool RenewIfSameBytes(int descriptor, const char* path, std::uint64_t limit) {
    // Whatever took the file's name during the run is opened without waiting
    // (a FIFO would wait for a writer), and not through a symlink, which the
    // rename would replace: anything but a regular file is then replaced.
    const int earlier = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (earlier < 0) return false;
    struct stat earlier_file {};
    struct stat new_file {};
    // A file with other names is replaced, as a hard link always is: its
    // time, renewed, would be theirs too.
    const bool same = fstat(earlier, &earlier_file) == 0 && fstat(descriptor, &new_file) == 0 &&
                      S_ISREG(earlier_file.st_mode) && earlier_file.st_nlink == 1 &&
                      earlier_file.st_size == new_file.st_size &&
                      static_cast<std::uint64_t>(new_file.st_size) <= limit &&
                      SameBytes(earlier, descriptor, static_cast<std::uint64_t>(new_file.st_size)) &&
                      // Permitted to the file's owner and to whoever may write it; anyone else replaces it.
                      futimens(earlier, nullptr) == 0;
    close(earlier);
    return same;
}

int EmptyFile(int descriptor) {
    return ftruncate(descriptor, 0) == 0 && lseek(descriptor, 0, SEEK_SET) == 0 ? 0 : errno;
}

void CloseDescriptor(int descriptor) { close(descriptor); }

int RenameOver(int descriptor, const char* from, const char* to) {
    const int error = std::rename(from, to) == 0 ? 0 : errno;
    close(descriptor);
    return error;
}

int RemoveFileNow(const char* path) {
    const int saved = errno;
    const int error = (unlink(path) == 0 || errno == ENOENT) ? 0 : errno;
    errno = saved;
    return error;
}

void RemoveUnheldFiles(const char* folder, bool (*chosen)(const char* name)) {
    DIR* const entries = opendir(folder);
    if (entries == nullptr) return;
    const int at = dirfd(entries);
    while (const dirent* entry = readdir(entries)) {
        if (!chosen(entry->d_name)) continue;
        // Opened without waiting and not through a symlink: only a regular file is looked at.
        const int file = openat(at, entry->d_name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
        if (file < 0) continue;
        struct stat opened {};
        struct stat named {};
        // Held by this process now, the file is removed only if the name is still its own.
        if (fstat(file, &opened) == 0 && S_ISREG(opened.st_mode) && flock(file, LOCK_EX | LOCK_NB) == 0 &&
            fstatat(at, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameIdentity(opened, named))
            unlinkat(at, entry->d_name, 0);
        close(file);
    }
    closedir(entries);
}

int WritePieces(std::FILE* stream, const WritePiece* pieces, std::size_t count) {
    const int descriptor = fileno(stream);
    std::size_t skip = 0;  // bytes of pieces[0] written already
    while (count > 0) {
        iovec vectors[64];
        const std::size_t batch = std::min<std::size_t>({count, std::size(vectors), IOV_MAX});
        for (std::size_t i = 0; i < batch; ++i) vectors[i] = {const_cast<char*>(pieces[i].bytes), pieces[i].size};
        vectors[0] = {const_cast<char*>(pieces[0].bytes) + skip, pieces[0].size - skip};
        const ssize_t done = writev(descriptor, vectors, static_cast<int>(batch));
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return LastSystemError();
        // On past the pieces written whole: a short write leaves a part of one.
        const std::size_t before = count;
        skip += static_cast<std::size_t>(done);
        while (count > 0 && skip >= pieces->size) {
            skip -= pieces->size;
            ++pieces;
            --count;
        }
        if (done == 0 && count == before) return EIO;  // nothing written, and no error said why
    }
    return 0;
}

int ReadAt(std::FILE* stream, std::uint64_t offset, void* buffer, std::size_t count, std::size_t* got,
           std::size_t known_end) {
    return ReadFully(fileno(stream), offset, buffer, count, got, known_end);
}
