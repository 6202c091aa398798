// Runs the built kestrin command in a fresh folder and captures everything it
// leaves: exit status, standard output, standard error and both output files.
#ifndef KESTRIN_RUN_COMMAND_H
#define KESTRIN_RUN_COMMAND_H

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

struct CommandRun {
    int status = -1;
    std::string out;  // standard output and error, with LF line ends on every platform
    std::string err;
    std::optional<std::string> out_hex;  // empty unless it is a regular file
    std::optional<std::string> out_bin;
};

// A folder with a working folder "run" inside it, in which the command runs.
class CommandFolder {
public:
    std::filesystem::path work() const { return folder_ / "run"; }
    CommandFolder() { std::filesystem::create_directory(work()); }

    // Puts a file into the working folder; the name is UTF-8.
    void Put(const std::string& name, const std::string& bytes) const { WriteFile(work() / Utf8Path(name), bytes); }

    // Runs kestrin with the arguments in the working folder, with standard
    // input from the file of that name in it, if one is named.
    CommandRun Run(const std::vector<std::string>& arguments, const std::string& standard_input = "") const;

#ifndef _WIN32
    // Runs a POSIX shell script in the working folder, with $KESTRIN naming
    // the command. Returns the shell's exit status.
    int RunScript(const std::string& script) const;

    // Runs the POSIX shell script of that name in tests/scripts alike, with
    // the arguments. Returns the shell's exit status.
    int RunScriptFile(const std::string& name, const std::vector<std::string>& arguments = {}) const;
#endif

    // The names in the working folder, sorted: a file left behind shows here.
    std::vector<std::string> Names() const;

    // The file of that name in the working folder, if it is a regular file.
    std::optional<std::string> Take(const std::string& name) const;  // the name is UTF-8

private:
    TempFolder folder_;
};

// Runs `kestrin in.hex` on the given input in a fresh folder.
CommandRun RunKestrinOn(const std::string& input);

#endif
