// What the command needs of the platform's files beyond the standard
// library: standard streams of its own, telling whether two names are one
// file, creating temporary files with or without a name, renaming over a
// file, and removing the temporary files that no process holds. platform_posix.cpp and platform_windows.cpp define these
// functions in the order declared here. A function that can fail returns 0,
// or the errno of the failure.
#ifndef KESTRIN_PLATFORM_FILES_H
#define KESTRIN_PLATFORM_FILES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

// The path that a file name in UTF-8 (the command line's, on every
// platform) names: std::filesystem would read a narrow name in the locale's
// code page.
inline std::filesystem::path PathFromUtf8(const std::string& name) {
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

// The name of `path` in UTF-8, as PathFromUtf8 takes it.
inline std::string Utf8FromPath(const std::filesystem::path& path) {
    const std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
}

// Sets *stream to a new stream on the file open as `descriptor`, opened
// with the fopen `mode` ("b" in it makes it binary on every platform),
// writing or reading at the descriptor's position, which it shares. Closing
// it leaves `descriptor` open. Returns 0, or the errno of the failure
// (*stream is then null).
int StreamOnDescriptor(int descriptor, const char* mode, std::FILE** stream);

// The same, *copy, on the file behind `stream` (standard input or output,
// say), once what `stream` holds is flushed. Returns 0, or the errno of the
// failure (*copy is then null).
int DuplicateStream(std::FILE* stream, const char* mode, std::FILE** copy);

// Whether `stream` reads or writes the file at `path`.
bool IsSameFile(std::FILE* stream, const char* path);

// Whether two open streams read or write one file.
bool IsSameOpenFile(std::FILE* one, std::FILE* other);

// Whether `path` names the descriptor of `stream` through the folder of
// the process's own descriptors (/dev/fd/1, /proc/self/fd/1, /dev/stdout,
// or a symlink to one of them for standard output), whatever file it is
// open on. None does on Windows.
bool NamesDescriptorOf(std::FILE* stream, const char* path);

// Whether `path` is the null device: on POSIX any name of /dev/null's
// device number, on Windows NUL (in any case, in any folder).
bool IsNullDevice(const char* path);

// Whether the stream is on a regular file (not a device, pipe or terminal).
bool IsRegularStream(std::FILE* stream);

// Whether a text stream writes "\n" as CR LF: on Windows.
bool TextStreamsEndLinesWithCrLf();

// Whether the stream is on a regular file, and if it is, sets *size to the
// file's size as it is now.
bool RegularFileSize(std::FILE* stream, std::uint64_t* size);

// How many files the inputs may hold open at once: what the process may
// open, less room for the outputs, their temporary files, the standard
// streams and the files the run opens for a while.
std::size_t InputFilesToHold();

// The temporary files below are held while open: on POSIX by a lock
// (flock) taken before any other process may find the file by its name, on
// Windows by the handle itself, which lets no other process remove it.
// RemoveUnheldFiles removes those whose process is gone.

// Creates a file without a name in `folder` for writing (Linux: O_TMPFILE),
// held, which vanishes when closed unless LinkFile names it, and sets
// *descriptor to its descriptor. Returns 0, or the errno of the failure,
// also where the platform or the folder's file system has no such files
// (*descriptor is then -1).
int CreateUnnamedFile(const char* folder, int* descriptor);

// Creates the file at `path`, which must not exist yet, for writing, held,
// and sets *descriptor to its descriptor. Returns 0, or the errno of the
// failure (EEXIST when the name is taken, or when another process removed
// the file before it was held; *descriptor is then -1).
int CreateNewFile(const char* path, int* descriptor);

// Gives the file that CreateUnnamedFile made the name `path`, which must
// not be taken. Returns 0, or the errno of the failure (EEXIST when taken).
int LinkFile(int descriptor, const char* path);

// Gives the file open as `descriptor` the permission bits of the file at
// `like`, and its owner and group where the process may set them, as a file
// taking its place should. Returns 0, or the errno of the failure.
int TakeAttributes(int descriptor, const char* like);

// Whether the regular file at `path`, a file of no other name, holds exactly
// the bytes of the file open as `descriptor` (created by CreateUnnamedFile or
// CreateNewFile), at most `limit` of them; if it does, its modification time
// is set to now, as a file written now would have it, and the result is
// true. Anything that fails, and a platform that cannot compare cheaply,
// gives false.
bool RenewIfSameBytes(int descriptor, const char* path, std::uint64_t limit);

// Empties the file open as `descriptor` and goes to its start. Returns 0,
// or the errno of the failure.
int EmptyFile(int descriptor);

// Closes `descriptor`. Returns nothing: the streams on it, closed first,
// have reported any failure to write.
void CloseDescriptor(int descriptor);

// Renames `from`, the file open as `descriptor`, over `to`, replacing the
// file `to` names in one step, and closes `descriptor`: on POSIX after the
// rename, so that the file is held as long as it has its temporary name, on
// Windows before it, since Windows renames no open file. Returns 0, or the
// errno of the failure.
int RenameOver(int descriptor, const char* from, const char* to);

// Removes the file. Returns 0 once it is gone (also when there was none),
// or the errno of the failure. Safe in a signal handler: errno stays as it was.
int RemoveFileNow(const char* path);

// Removes every regular file in `folder` whose name `chosen` takes and
// that no process holds (see CreateNewFile), in one pass over the folder.
// Returns nothing: a file that cannot be removed stays.
void RemoveUnheldFiles(const char* folder, bool (*chosen)(const char* name));

// Bytes to write: `size` of them at `bytes`.
struct WritePiece {
    const char* bytes;
    std::size_t size;
};

// Writes the `count` pieces, in order, to the file behind `stream` at its
// position, in as few system calls as the platform allows (one writev for
// many pieces), past anything the stream holds unwritten, so that it must
// hold nothing: an unbuffered stream, or one just flushed. A text stream
// on Windows writes each "\n" as CR LF. Returns 0, or the errno of the
// failure; what was written before it stays.
int WritePieces(std::FILE* stream, const WritePiece* pieces, std::size_t count);

// Reads up to `count` bytes at `offset` of the file behind `stream` into
// `buffer`, without using or moving the stream's position where the
// platform allows (on Windows the handle's position moves: seek the stream
// before reading it), and sets *got to the bytes read, fewer than `count`
// only at the end of the file. A read that stops short with exactly
// `known_end` bytes, the size the file was last found to have, ends there
// without another read to find the end. Returns 0, or the errno of the
// failure. Safe to call from several threads at once.
int ReadAt(std::FILE* stream, std::uint64_t offset, void* buffer, std::size_t count, std::size_t* got,
           std::size_t known_end = SIZE_MAX);

#endif
