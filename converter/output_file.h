// One output of the command, whole or untouched.
//
// An output that is a regular file, or a name not taken yet, is written to a
// temporary file in the same folder as the file it replaces (a symlink's
// target: the symlink stays) and renamed over it only once complete. A run
// that is stopped or fails to write leaves the earlier file as it was, and
// two runs at once each leave a whole file. The replaced file's permission
// bits carry over. Devices, pipes and standard output are written in place;
// so is a file whose folder does not let a temporary file be created,
// which then cannot keep its earlier contents if a write fails.
#ifndef KESTRIN_OUTPUT_FILE_H
#define KESTRIN_OUTPUT_FILE_H

#include <cstdio>
#include <string>

struct OutputFile {
    std::string path;       // as named: a path, or "-" for standard output
    std::string target;     // the file that the rename replaces: `path`, or a symlink's final target
    std::string temporary;  // the file written until it is complete; empty when written in place
    bool emptied_later = false;  // a regular file written in place: emptied by OutputBegin, not on opening

    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // discards an output not committed: close its stream first
};

// Opens the output `path` for writing, as text or binary, standard output
// being `standard_output`. Returns the stream, which the caller closes, or
// null with errno set.
std::FILE* OutputOpen(OutputFile* output, const std::string& path, std::FILE* standard_output, bool binary);

// Once every output is open, before the first byte: empties an existing
// file that is written in place, so that a run that fails to open its
// outputs leaves all of them as they were. Returns 0, or the errno of the
// failure.
int OutputBegin(OutputFile* output, std::FILE* stream);

// The file the output's bytes go to now: the temporary file, or the output
// itself. Reopening it starts the output again.
const std::string& OutputWritten(const OutputFile& output);

// Once the stream is closed with every byte written: renames the temporary
// file over the target. Returns 0, or the errno of the failure (the
// temporary file is then removed).
int OutputCommit(OutputFile* output);

// Removes the temporary file: the target stays as it was.
void OutputDiscard(OutputFile* output);

// Whether two outputs, either of which may not exist yet, would write one
// file; standard output is `standard_output`.
bool OutputsCollide(const std::string& one, const std::string& other, std::FILE* standard_output);

// Removes the temporary files of every output not yet committed or
// discarded. Safe in a signal handler.
void OutputRemoveTemporaries();

#endif
