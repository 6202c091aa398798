#include "run_command.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#endif

namespace {

std::string Quoted(const std::string& text) {
#ifdef _WIN32
    return "\"" + text + "\"";
#else
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
#endif
}

std::optional<std::string> ReadIfPresent(const std::filesystem::path& path) {
    if (!std::filesystem::is_regular_file(path)) return std::nullopt;
    return ReadFile(path);
}

// Standard output and error are text streams: on Windows each line ends in
// CR LF. Gives the text with plain LF line ends, so that expectations are the
// same everywhere, after checking that the platform's line end was used.
std::string FromTextStream(std::string text) {
#ifdef _WIN32
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) plain += "<LF without CR>";
        plain += text[i];
    }
    return plain;
#else
    return text;
#endif
}

// Runs a command line given in UTF-8: on Windows through the wide API, so
// that arguments outside the ANSI code page arrive whole.
int RunShell(const std::string& command) {
#ifdef _WIN32
    const int size = MultiByteToWideChar(CP_UTF8, 0, command.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, command.c_str(), -1, wide.data(), size);
    return _wsystem(wide.c_str());
#else
    return std::system(command.c_str());
#endif
}

// The built command, or the one KESTRIN_COMMAND names (a copy elsewhere, say).
std::string CommandPath() {
    const char* chosen = std::getenv("KESTRIN_COMMAND");
    return chosen != nullptr && *chosen != '\0' ? chosen : KESTRIN_PATH;
}

#ifndef _WIN32
// Runs the script file with the arguments in `work`, with $KESTRIN naming
// the command; `what` names the script in the error when the shell does not
// exit normally.
int RunShellScript(const std::filesystem::path& work, const std::filesystem::path& file,
                   const std::vector<std::string>& arguments, const std::string& what) {
    // Appended piece by piece: g++ 12 under the sanitizers takes a chain of
    // + on strings for an overlapping copy.
    std::string command = "cd ";
    for (const std::string& piece : {Quoted(work.string()), std::string(" && KESTRIN="), Quoted(CommandPath()),
                                     std::string(" sh "), Quoted(file.string())})
        command += piece;
    for (const std::string& argument : arguments) {
        command += ' ';
        command += Quoted(argument);
    }
    const int raw = std::system(command.c_str());
    if (!WIFEXITED(raw)) throw std::runtime_error("the script did not exit normally: " + what);
    return WEXITSTATUS(raw);
}
#endif

}  // namespace

std::vector<std::string> CommandFolder::Names() const {
    std::vector<std::string> names;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(work()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> CommandFolder::Take(const std::string& name) const {
    return ReadIfPresent(work() / Utf8Path(name));
}

CommandRun CommandFolder::Run(const std::vector<std::string>& arguments, const std::string& standard_input) const {
    const std::filesystem::path out = folder_ / "stdout.txt";
    const std::filesystem::path err = folder_ / "stderr.txt";
    // Appended piece by piece: g++ 12 warns falsely about chains of string +.
#ifdef _WIN32
    std::string command = "cd /d ";
#else
    std::string command = "cd ";
#endif
    command += Quoted(work().string());
    command += " && ";
    command += Quoted(CommandPath());
    for (const std::string& argument : arguments) {
        command += ' ';
        command += Quoted(argument);
    }
    if (!standard_input.empty()) {
        command += " <";
        command += Quoted(standard_input);
    }
    command += " >";
    command += Quoted(out.string());
    command += " 2>";
    command += Quoted(err.string());
#ifdef _WIN32
    // cmd.exe drops the first and the last quote of a command that starts with one.
    command = "\"" + command + "\"";
#endif

    int raw = RunShell(command);
    CommandRun run;
#ifdef _WIN32
    // Under wine, cmd.exe now and then fails to start the command line at
    // all, before any redirection: it is run again, since kestrin never ran.
    if (!std::filesystem::exists(out)) raw = RunShell(command);
    run.status = raw;
#else
    if (!WIFEXITED(raw)) throw std::runtime_error("kestrin did not exit normally: " + command);
    run.status = WEXITSTATUS(raw);
#endif
    run.out = FromTextStream(ReadFile(out));
    run.err = FromTextStream(ReadFile(err));
    run.out_hex = ReadIfPresent(work() / "out.hex");
    run.out_bin = ReadIfPresent(work() / "out.bin");
    return run;
}

#ifndef _WIN32
int CommandFolder::RunScript(const std::string& script) const {
    const std::filesystem::path file = folder_ / "script.sh";
    WriteFile(file, script);
    return RunShellScript(work(), file, {}, script);
}

int CommandFolder::RunScriptFile(const std::string& name, const std::vector<std::string>& arguments) const {
    return RunShellScript(work(), std::filesystem::path(KESTRIN_TEST_SCRIPTS) / name, arguments, name);
}
#endif

CommandRun RunKestrinOn(const std::string& input) {
    CommandFolder folder;
    folder.Put("in.hex", input);
    return folder.Run({"in.hex"});
}
