// What the command needs of the platform's files beyond the standard
// library: standard streams of its own, telling whether two names are one
// file, creating temporary files with or without a name, and renaming over
// a file. platform_posix.cpp and platform_windows.cpp define these
// functions in the order declared here.
#ifndef KESTRIN_PLATFORM_FILES_H
#define KESTRIN_PLATFORM_FILES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

// A file name given as UTF-8 (the command line's, on every platform), as a
// path, and back: std::filesystem would read narrow names in the locale's
// code page.
inline std::filesystem::path PathFromUtf8(const std::string& name) {
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}
inline std::string Utf8FromPath(const std::filesystem::path& path) {
    const std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
}

// A new stream on the file open as `descriptor`, opened with the fopen
// `mode` ("b" in it makes it binary on every platform), writing or reading
// at the descriptor's position, which it shares. Closing it leaves
// `descriptor` open. Null on failure, with errno set.
std::FILE* StreamOnDescriptor(int descriptor, const char* mode);

// The same on the file behind `stream` (standard input or output, say),
// once what `stream` holds is flushed.
std::FILE* DuplicateStream(std::FILE* stream, const char* mode);

// Whether `stream` reads or writes the file at `path`.
bool IsSameFile(std::FILE* stream, const char* path);

// Whether two open streams read or write one file.
bool IsSameOpenFile(std::FILE* one, std::FILE* other);

// Whether the stream is on a regular file (not a device, pipe or terminal).
bool IsRegularStream(std::FILE* stream);

// Creates a file without a name in `folder` for writing (Linux: O_TMPFILE),
// which vanishes when closed unless LinkFile names it. Returns its
// descriptor, or -1 with errno set: where the platform or the folder's file
// system has no such files, too.
int CreateUnnamedFile(const char* folder);

// Creates the file at `path`, which must not exist yet, for writing.
// Returns its descriptor, or -1 with errno set (EEXIST when the name is taken).
int CreateNewFile(const char* path);

// Gives the file that CreateUnnamedFile made the name `path`, which must
// not be taken. Returns 0, or the errno of the failure (EEXIST when taken).
int LinkFile(int descriptor, const char* path);

// Gives the file open as `descriptor` the permission bits of the file at
// `like`, and its owner and group where the process may set them, as a file
// taking its place should. Returns 0, or the errno of the failure.
int TakeAttributes(int descriptor, const char* like);

// Empties the file open as `descriptor` and goes to its start. Returns 0,
// or the errno of the failure.
int EmptyFile(int descriptor);

// Closes `descriptor`. Returns nothing: the streams on it, closed first,
// have reported any failure to write.
void CloseDescriptor(int descriptor);

// Renames `from` over `to`, replacing the file `to` names in one step.
// Returns 0, or the errno of the failure.
int RenameOver(const char* from, const char* to);

// Removes the file; true when it is gone. Safe in a signal handler.
bool RemoveFileNow(const char* path);

// Reads up to `count` bytes at `offset` of the file behind `stream`, without
// using or moving the stream's position where the platform allows (on
// Windows the handle's position moves: seek the stream before reading it).
// Returns the bytes read, fewer only at the end of the file, or -1 with
// errno set. Safe to call from several threads at once.
long long ReadAt(std::FILE* stream, std::uint64_t offset, void* buffer, std::size_t count);

#endif
