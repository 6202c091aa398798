// One output of the command, whole or untouched.
//
// An output that is a regular file, or a name not taken yet, is written to a
// temporary file in the same folder as the file it replaces (a symlink's
// target: the symlink stays) and renamed over it only once complete. On
// Linux the temporary file has no name until it is complete (O_TMPFILE), so
// that even a killed run leaves nothing behind; elsewhere, or where the
// file system has no such files, it is named ".kestrin-" and 12 random hex
// digits, short enough beside any name. A run that is stopped or fails to
// write leaves the earlier file as it was, and two runs at once each leave a
// whole file. A named temporary file is held while its run lives (a lock),
// and a later run removes those that no run holds. The replaced file's
// permission bits, and where the process may set them its owner and group,
// carry over. Devices, pipes, and the files that standard output and
// standard error write (as "-", or named: /dev/stdout) are written in
// place, through those streams where they are the same file.
#ifndef KESTRIN_OUTPUT_FILE_H
#define KESTRIN_OUTPUT_FILE_H

#include <cstdio>
#include <string>

struct OutputFile {
    std::string path;       // as named: a path, or "-" for standard output
    std::string target;     // the file that the rename replaces: `path`, or a symlink's final target
    std::string temporary;  // the temporary file's name; empty while it has none, or when written in place
    int descriptor = -1;    // the temporary file, open until committed or discarded; -1 when written in place
    bool replaces = false;  // the target was a file when the output was opened

    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // discards an output not committed: close its stream first
};

// The streams that an output may turn out to be the same file as.
struct StandardStreams {
    std::FILE* out;
    std::FILE* err;
};

// Opens the output `path` for writing, as text or binary. Returns the
// stream, which the caller closes, or null with errno set.
std::FILE* OutputOpen(OutputFile* output, const std::string& path, const StandardStreams& standard, bool binary);

// Whether the output is written to a temporary file, which OutputRestart
// can start again.
bool OutputRestartable(const OutputFile& output);

// Once the output's stream is closed: empties the temporary file and
// returns a new stream that writes it from its start, or null with errno set.
std::FILE* OutputRestart(OutputFile* output, bool binary);

// Once the output's stream is closed: a new stream that writes the
// temporary file on from where the last one ended, or null with errno set.
std::FILE* OutputContinue(OutputFile* output, bool binary);

// Once the stream is closed with every byte written: renames the temporary
// file over the target. Returns 0, or the errno of the failure (the
// temporary file is then removed).
int OutputCommit(OutputFile* output);

// Removes the temporary file: the target stays as it was.
void OutputDiscard(OutputFile* output);

// Whether the output `path` goes to standard output, `standard_output`:
// named -, or the file it writes (/dev/stdout, a log it appends to). A
// standard output that was closed when the process started is only -, and
// the names of its descriptor (/dev/stdout, /dev/fd/1).
bool OutputIsStandardOutput(const std::string& path, std::FILE* standard_output);

// Whether two outputs, either of which may not exist yet, would write one
// file; standard output is `standard_output`. Names not taken yet that
// differ are asked of the file system where one that folds case, say,
// could take them for one; the null device is never one file for two.
bool OutputsCollide(const std::string& one, const std::string& other, std::FILE* standard_output);

// The folder that the output's temporary file goes in, as a name.
std::string OutputFolder(const OutputFile& output);

// Removes the temporary files that earlier runs left in `folder` (one that
// OutputFolder names): those that no live run holds.
void OutputRemoveAbandoned(const std::string& folder);

// Removes the named temporary files of every output not yet committed or
// discarded. Safe in a signal handler.
void OutputRemoveTemporaries();

#endif
