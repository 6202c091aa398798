#include "output_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>

#include "options.h"
#include "platform_files.h"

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

TemporarySlot temporary_slots[TEMPORARY_SLOTS];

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

// A name in `folder` that no file is likely to have: ".NAME.kestrin-XXXXXXXX".
std::string TemporaryName(const fs::path& target, std::mt19937_64& random) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".kestrin-%08llx", static_cast<unsigned long long>(random() & 0xFFFFFFFFu));
    // Appended piece by piece: g++ 12 warns falsely about chains of string +.
    std::string name_text = ".";
    name_text += Utf8FromPath(target.filename());
    name_text += suffix;
    const fs::path name = PathFromUtf8(name_text);
    return Utf8FromPath(target.parent_path() / name);
}

std::FILE* OpenTemporary(OutputFile* output, const fs::path& target, bool binary, int permissions) {
    std::mt19937_64 random(std::random_device{}() ^
                           static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        output->temporary = TemporaryName(target, random);
        // Remembered before it exists: a signal in between finds nothing to remove.
        const bool remembered = Remember(output->temporary);
        std::FILE* stream = CreateNewFile(output->temporary.c_str(), binary, permissions);
        if (stream != nullptr) return stream;
        const int error = errno;
        if (remembered) Forget(output->temporary);
        output->temporary.clear();
        if (error != EEXIST) {
            errno = error;
            return nullptr;
        }
    }
    errno = EEXIST;
    return nullptr;
}

}  // namespace

OutputFile::~OutputFile() { OutputDiscard(this); }

std::FILE* OutputOpen(OutputFile* output, const std::string& path, std::FILE* standard_output, bool binary) {
    const char* mode = binary ? "wb" : "w";
    output->path = path;
    output->target = path;
    output->temporary.clear();
    output->emptied_later = false;
    if (IsStandardStream(path)) return DuplicateStream(standard_output, mode);

    std::error_code error;
    const fs::file_status status = fs::status(PathFromUtf8(path), error);
    const bool exists = fs::is_regular_file(status);
    const bool replaceable = exists || status.type() == fs::file_type::not_found;
    if (!replaceable) return std::fopen(path.c_str(), mode);  // a device, a pipe, or a folder that fails here

    const fs::path target = FinalTarget(PathFromUtf8(path));
    output->target = Utf8FromPath(target);
    std::FILE* stream = OpenTemporary(output, target, binary, exists ? PermissionBits(output->target.c_str()) : -1);
    // A folder that takes no new file may still let an existing one be
    // written: opened for update, it is emptied only once every output is open.
    if (stream == nullptr && exists) {
        stream = std::fopen(path.c_str(), binary ? "r+b" : "r+");
        output->emptied_later = stream != nullptr;
        if (stream == nullptr) stream = std::fopen(path.c_str(), mode);
    }
    return stream;
}

int OutputBegin(OutputFile* output, std::FILE* stream) {
    return output->emptied_later ? TruncateStream(stream) : 0;
}

const std::string& OutputWritten(const OutputFile& output) {
    return output.temporary.empty() ? output.path : output.temporary;
}

int OutputCommit(OutputFile* output) {
    if (output->temporary.empty()) return 0;
    const int error = RenameOver(output->temporary.c_str(), output->target.c_str());
    if (error != 0) {
        OutputDiscard(output);
        return error;
    }
    Forget(output->temporary);
    output->temporary.clear();
    return 0;
}

void OutputDiscard(OutputFile* output) {
    if (output->temporary.empty()) return;
    RemoveFileNow(output->temporary.c_str());
    Forget(output->temporary);
    output->temporary.clear();
}

bool OutputsCollide(const std::string& one, const std::string& other, std::FILE* standard_output) {
    if (IsStandardStream(one) || IsStandardStream(other)) {
        if (IsStandardStream(one) && IsStandardStream(other)) return true;
        return IsSameFile(standard_output, (IsStandardStream(one) ? other : one).c_str());
    }
    std::error_code error;
    if (fs::equivalent(PathFromUtf8(one), PathFromUtf8(other), error)) return true;  // hard links, symlinks, spellings
    // Names not taken yet: the same name once symlinks and dots are resolved.
    const fs::path first = fs::weakly_canonical(fs::absolute(FinalTarget(PathFromUtf8(one))), error);
    const fs::path second = fs::weakly_canonical(fs::absolute(FinalTarget(PathFromUtf8(other))), error);
    return !error && first == second;
}

void OutputRemoveTemporaries() {
    for (TemporarySlot& slot : temporary_slots) {
        if (slot.used.load()) RemoveFileNow(slot.path);
    }
}
