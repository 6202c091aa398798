#include "outputs/output_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <random>

#include "platform/platform_files.h"
#include "platform/signals.h"
#include "platform/standard_stream.h"
#include "platform/system_error.h"

namespace {

namespace fs = std::filesystem;

// The temporary files in use, for a signal handler to remove: fixed slots,
// each written before it is marked in use.
constexpr std::size_t TEMPORARY_SLOTS = 4;
constexpr std::size_t TEMPORARY_NAME_BYTES = 4096;

struct TemporarySlot {
    std::atomic<bool> used{false};
    char path[TEMPORARY_NAME_BYTES];
};

// Zeroed at load time: constinit leaves no constructor to run at start-up.
constinit TemporarySlot temporary_slots[TEMPORARY_SLOTS]{};

bool Remember(const std::string& path) {
    if (path.size() >= TEMPORARY_NAME_BYTES) return false;
    for (TemporarySlot& slot : temporary_slots) {
        if (slot.used.load()) continue;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.used.store(true);
        return true;
    }
    return false;
}

void Forget(const std::string& path) {
    for (TemporarySlot& slot : temporary_slots) {
        if (slot.used.load() && path == slot.path) slot.used.store(false);
    }
}

// The largest output compared with the file it would replace. Up to this
// size a comparison costs a small part of the replacement it can save; a
// large file that differs only near its end would pay for all of it and be
// replaced still (measured on ext4: 0.12 ms a MiB to compare, 0.2 to replace).
constexpr std::uint64_t RENEW_LIMIT = 1024 * 1024;

// Follows a chain of symlinks to the name they end at, which may not exist.
fs::path FinalTarget(const fs::path& path) {
    fs::path target = path;
    std::error_code error;
    for (int hops = 0; hops < 40 && fs::is_symlink(target, error); ++hops) {
        const fs::path next = fs::read_symlink(target, error);
        if (error) break;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return target;
}

// Whether a path's last element names an entry of its folder: not empty
// (a path ending in a separator), "." or "..".
bool IsPlainName(const fs::path& name) { return !name.empty() && name != "." && name != ".."; }

// The folder that a temporary file for `target` goes in.
fs::path FolderOf(const std::string& target) {
    const fs::path folder = PathFromUtf8(target).parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

// The name of a temporary file: ".kestrin-" and the low 48 bits of `random`
// in hex, 21 bytes whatever the output's name.
constexpr char TEMPORARY_PREFIX[] = ".kestrin-";
constexpr std::size_t TEMPORARY_DIGITS = 12;

std::string TemporaryName(std::uint64_t random) {
    char name[24];
    std::snprintf(name, sizeof name, "%s%012llx", TEMPORARY_PREFIX,
                  static_cast<unsigned long long>(random & 0xFFFFFFFFFFFFu));
    return name;
}

// Whether a name is one that TemporaryName gives, followed by anything (a
// probe's name, below): the files that an earlier run may have left.
bool IsTemporaryName(const char* name) {
    if (std::strncmp(name, TEMPORARY_PREFIX, sizeof TEMPORARY_PREFIX - 1) != 0) return false;
    const char* digits = name + sizeof TEMPORARY_PREFIX - 1;
    for (std::size_t i = 0; i < TEMPORARY_DIGITS; ++i) {
        if (digits[i] == '\0' || std::strchr("0123456789abcdef", digits[i]) == nullptr) return false;
    }
    return true;
}

// Gives output->temporary a name in `folder` that no file has, a temporary
// name followed by `suffix`, for which `claim` (creating a file of that
// name, or linking one) returns 0; any errno but EEXIST ends the search.
// Returns 0, or that errno.
template <typename Claim>
int ClaimName(OutputFile* output, const fs::path& folder, const std::string& suffix, Claim claim) {
    // Seeded from the clock and where this run's stack lies: a name that
    // another run draws too is only one more attempt, and std::random_device
    // takes 15 us here (a virtual machine's RDSEED), more than the rename.
    const int here = 0;
    std::mt19937_64 random(static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                           reinterpret_cast<std::uintptr_t>(&here));
    for (int attempt = 0; attempt < 100; ++attempt) {
        output->temporary = Utf8FromPath(folder / PathFromUtf8(TemporaryName(random()) + suffix));
        // Remembered before it exists: a signal in between finds nothing to remove.
        const bool remembered = Remember(output->temporary);
        const int error = claim(output->temporary.c_str());
        if (error == 0) return 0;
        if (remembered) Forget(output->temporary);
        output->temporary.clear();
        if (error != EEXIST) return error;
    }
    return EEXIST;
}

// Creates the temporary file for output->target, without a name where the
// file system allows. Returns 0, or the errno of the failure.
int CreateTemporary(OutputFile* output) {
    const fs::path folder = FolderOf(output->target);
    if (CreateUnnamedFile(Utf8FromPath(folder).c_str(), &output->descriptor) == 0) return 0;
    return ClaimName(output, folder, "", [output](const char* name) { return CreateNewFile(name, &output->descriptor); });
}

// Whether two names are the same but for the case of ASCII letters.
bool SameButForAsciiCase(const std::string& one, const std::string& other) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return one.size() == other.size() &&
           std::equal(one.begin(), one.end(), other.begin(), [&](char a, char b) { return lower(a) == lower(b); });
}

// Whether two names in `folder` that are not the same bytes name one file
// there. Only the file system knows (case folded, or not; Unicode forms
// told apart, or not; per folder on Linux and Windows alike), so it is
// asked: a probe file named with the first, after a temporary name, is
// created, and the same with the second looked up. Names too long for that
// are taken for one file where they differ only in ASCII case.
bool NamesOneFileIn(const fs::path& folder, const std::string& one, const std::string& other) {
    constexpr std::size_t NAME_MAX_BYTES = 255;
    if (TemporaryName(0).size() + std::max(one.size(), other.size()) > NAME_MAX_BYTES)
        return SameButForAsciiCase(one, other);
    OutputFile probe;  // removed when it goes
    if (ClaimName(&probe, folder, one, [&probe](const char* name) { return CreateNewFile(name, &probe.descriptor); }) != 0)
        return false;  // nor can the outputs be created there
    const std::string prefix = Utf8FromPath(PathFromUtf8(probe.temporary).filename()).substr(0, TemporaryName(0).size());
    std::error_code error;
    return fs::equivalent(PathFromUtf8(probe.temporary), folder / PathFromUtf8(prefix + other), error);
}

// Whether two different names might be one file on some file system: the
// same but for ASCII case, or either with a byte beyond ASCII. Others are
// two files everywhere, and no file system is asked.
bool MayBeOneName(const std::string& one, const std::string& other) {
    const auto beyond_ascii = [](const std::string& name) {
        return std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    };
    return beyond_ascii(one) || beyond_ascii(other) || SameButForAsciiCase(one, other);
}

// Whether two folders, either of which may not exist, are one.
bool SameFolder(const fs::path& one, const fs::path& other) {
    std::error_code error;
    if (fs::equivalent(one, other, error)) return true;
    const fs::path first = fs::weakly_canonical(fs::absolute(one), error);
    if (error) return false;
    const fs::path second = fs::weakly_canonical(fs::absolute(other), error);
    return !error && first == second;
}

// A new stream on the file that `stream` writes, or null with errno set.
std::FILE* WriteThrough(std::FILE* stream, const char* mode) {
    std::FILE* copy = nullptr;
    if (const int error = DuplicateStream(stream, mode, &copy); error != 0) errno = error;
    return copy;
}

// The stream, unbuffered: its writers hand it large blocks, which a
// stream's own buffer would only split. Null stays null.
std::FILE* Unbuffered(std::FILE* stream) {
    if (stream != nullptr) std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

}  // namespace

OutputFile::~OutputFile() { OutputDiscard(this); }

namespace {

// OutputOpen, with the stream as it comes.
std::FILE* OpenOutput(OutputFile* output, const std::string& path, const StandardStreams& standard, bool binary) {
    const char* mode = binary ? "wb" : "w";
    output->path = path;
    output->target = path;
    output->temporary.clear();
    output->descriptor = -1;
    output->replaces = false;
    // The file that standard output or error writes (/dev/stdout, or a log
    // it appends to): written through that stream, never replaced.
    if (OutputIsStandardOutput(path, standard.out)) return WriteThrough(standard.out, mode);
    if (IsSameFile(standard.err, path.c_str())) return WriteThrough(standard.err, mode);

    std::error_code error;
    const fs::file_status status = fs::status(PathFromUtf8(path), error);
    const bool exists = fs::is_regular_file(status);
    // NUL is no file that std::filesystem finds on Windows.
    const bool replaceable = (exists || status.type() == fs::file_type::not_found) && !IsNullDevice(path.c_str());
    if (!replaceable) return std::fopen(path.c_str(), mode);  // a device, a pipe, or a folder that fails here

    output->target = Utf8FromPath(FinalTarget(PathFromUtf8(path)));
    output->replaces = exists;
    int failed = CreateTemporary(output);
    if (failed == 0 && exists) failed = TakeAttributes(output->descriptor, output->target.c_str());
    std::FILE* stream = nullptr;
    if (failed == 0) failed = StreamOnDescriptor(output->descriptor, mode, &stream);
    if (failed != 0) {
        OutputDiscard(output);
        errno = failed;
    }
    return stream;
}

}  // namespace

std::FILE* OutputOpen(OutputFile* output, const std::string& path, const StandardStreams& standard, bool binary) {
    return Unbuffered(OpenOutput(output, path, standard, binary));
}

bool OutputRestartable(const OutputFile& output) { return output.descriptor >= 0; }

std::FILE* OutputRestart(OutputFile* output, bool binary) {
    if (const int error = EmptyFile(output->descriptor); error != 0) {
        errno = error;
        return nullptr;
    }
    return OutputContinue(output, binary);
}

std::FILE* OutputContinue(OutputFile* output, bool binary) {
    std::FILE* stream = nullptr;
    if (const int error = StreamOnDescriptor(output->descriptor, binary ? "wb" : "w", &stream); error != 0)
        errno = error;
    return Unbuffered(stream);
}

namespace {

// The attributes once more, now that the bytes are in, where the file
// replaced has a set-ID bit: a write by an unprivileged process clears the
// set-group-ID bit given at the start. A file that went, or is no longer
// a file, leaves the attributes taken at the start.
int TakeSetIdBitsAgain(const OutputFile* output) {
    std::error_code error;
    const fs::file_status status = fs::status(PathFromUtf8(output->target), error);
    const fs::perms set_id = fs::perms::set_uid | fs::perms::set_gid;
    if (!fs::is_regular_file(status) || (status.permissions() & set_id) == fs::perms::none) return 0;
    return TakeAttributes(output->descriptor, output->target.c_str());
}

}  // namespace

int OutputCommit(OutputFile* output) {
    if (output->descriptor < 0) return 0;
    // A file that already holds exactly these bytes stays, renewed: a rerun
    // of an unchanged build then frees and writes nothing, where replacing
    // a file costs the file system far more than comparing it.
    if (output->replaces && RenewIfSameBytes(output->descriptor, output->target.c_str(), RENEW_LIMIT)) {
        OutputDiscard(output);
        return 0;
    }
    // A file without a name gets one only now that it is complete: the
    // target's own where no file had it (one call where a temporary name
    // and a rename take two, and none is left behind by a run killed in
    // between), else a temporary one that the rename then replaces.
    if (output->temporary.empty() && !output->replaces &&
        LinkFile(output->descriptor, output->target.c_str()) == 0) {
        CloseDescriptor(output->descriptor);
        output->descriptor = -1;
        return 0;
    }
    int error = output->replaces ? TakeSetIdBitsAgain(output) : 0;
    if (error == 0 && output->temporary.empty())
        error = ClaimName(output, FolderOf(output->target), "",
                          [output](const char* name) { return LinkFile(output->descriptor, name); });
    if (error == 0) {
        error = RenameOver(output->descriptor, output->temporary.c_str(), output->target.c_str());
        output->descriptor = -1;
    }
    if (error != 0) {
        OutputDiscard(output);
        return error;
    }
    Forget(output->temporary);
    output->temporary.clear();
    return 0;
}

void OutputDiscard(OutputFile* output) {
    if (output->descriptor >= 0) CloseDescriptor(output->descriptor);
    output->descriptor = -1;
    if (output->temporary.empty()) return;
    RemoveFileNow(output->temporary.c_str());
    Forget(output->temporary);
    output->temporary.clear();
}

bool OutputIsStandardOutput(const std::string& path, std::FILE* standard_output) {
    if (IsStandardStream(path)) return true;
    // A standard output that was closed is no file: the null device only
    // stands in for it, and is the null device still by its own name.
    if (StandardOutputWasClosed()) return NamesDescriptorOf(standard_output, path.c_str());
    return IsSameFile(standard_output, path.c_str());
}

namespace {

// Whether two named outputs, either of which may not exist yet, are one file.
bool OneFile(const std::string& one, const std::string& other) {
    std::error_code error;
    if (fs::equivalent(PathFromUtf8(one), PathFromUtf8(other), error)) return true;  // hard links, symlinks, spellings
    // Names not taken yet (or devices, which std::filesystem does not
    // compare): the same name in the same folder once symlinks and dots are
    // resolved.
    const fs::path first = FinalTarget(PathFromUtf8(one));
    const fs::path second = FinalTarget(PathFromUtf8(other));
    if (!IsPlainName(first.filename()) || !IsPlainName(second.filename())) {
        const fs::path first_resolved = fs::weakly_canonical(fs::absolute(first), error);
        const fs::path second_resolved = fs::weakly_canonical(fs::absolute(second), error);
        return !error && first_resolved == second_resolved;
    }
    const std::string first_name = Utf8FromPath(first.filename());
    const std::string second_name = Utf8FromPath(second.filename());
    const bool same_name = first_name == second_name;
    // Two last names that no file system takes for one are two files
    // whatever their folders, which would take a system call each to resolve.
    if (!same_name && !MayBeOneName(first_name, second_name)) return false;
    const fs::path folder = FolderOf(Utf8FromPath(first));
    if (!SameFolder(folder, FolderOf(Utf8FromPath(second)))) return false;
    return same_name || NamesOneFileIn(folder, first_name, second_name);
}

}  // namespace

bool OutputsCollide(const std::string& one, const std::string& other, std::FILE* standard_output) {
    // The null device takes any number of outputs: standard output too, where it is that device.
    if (IsStandardStream(one) || IsStandardStream(other)) {
        if (IsStandardStream(one) && IsStandardStream(other)) return true;
        const std::string& named = IsStandardStream(one) ? other : one;
        return OutputIsStandardOutput(named, standard_output) && !IsNullDevice(named.c_str());
    }
    return OneFile(one, other) && !(IsNullDevice(one.c_str()) && IsNullDevice(other.c_str()));
}

std::string OutputFolder(const OutputFile& output) { return Utf8FromPath(FolderOf(output.target)); }

void OutputRemoveAbandoned(const std::string& folder) { RemoveUnheldFiles(folder.c_str(), IsTemporaryName); }

void OutputRemoveTemporaries() {
    for (TemporarySlot& slot : temporary_slots) {
        if (slot.used.load()) RemoveFileNow(slot.path);
    }
}
