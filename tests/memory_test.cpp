// Running out of memory at any allocation: the run says so and fails; it
// never crashes, and never leaves a half-written output in place.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "command/command.h"
#include "test_support.h"

namespace {

// How many more allocations succeed before one fails, and every one after
// it; -1: all do. The threads of a large input's copy allocate too.
std::atomic<long> allocations_left = -1;
std::atomic<long> allocations_made = 0;

void* Allocate(std::size_t size) {
    ++allocations_made;
    long left = allocations_left.load();
    while (left > 0 && !allocations_left.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0) throw std::bad_alloc();
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

}  // namespace

// Every form of allocation goes through Allocate, and every release to free.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept { return operator new(size, nothrow); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace {

struct Outcome {
    int status;
    std::string err;
};

// Runs the command in this process, the allocation after `left` more failing.
Outcome RunWithMemory(const std::vector<std::string>& arguments, long left) {
    std::vector<const char*> argv{"kestrin"};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    allocations_left = left;
    const int status = RunKestrin(static_cast<int>(argv.size()), argv.data(), stdin, out, err);
    allocations_left = -1;
    std::string text(4096, '\0');
    std::rewind(err);
    text.resize(std::fread(text.data(), 1, text.size(), err));
    std::fclose(out);
    std::fclose(err);
    return {status, text};
}

TEST(Memory, EveryAllocationThatFailsIsToldAndLeavesTheOutputsAlone) {
    TempFolder folder;
    const std::string in = (folder / "in.hex").string();
    const std::string hex = (folder / "out.hex").string();
    const std::string bin = (folder / "out.bin").string();
    WriteFile(in, Lines({LINEAR_0800, R0, R1, END}));
    const std::vector<std::string> arguments{"-x", "--info", in, "--hex", hex, "--bin", bin};
    ASSERT_EQ(RunWithMemory(arguments, -1).status, 0);
    const std::string hex_bytes = ReadFile(hex);
    const std::string bin_bytes = ReadFile(bin);
    int failed = 0;
    for (long left = 0;; ++left) {
        SCOPED_TRACE("allocation " + std::to_string(left));
        WriteFile(hex, "earlier");
        WriteFile(bin, "earlier");
        allocations_left = -1;
        const Outcome run = RunWithMemory(arguments, left);
        if (run.status == 0 && run.err.empty()) {
            // Every allocation of a run that succeeds went through: the last step.
            EXPECT_EQ(ReadFile(hex), hex_bytes);
            EXPECT_EQ(ReadFile(bin), bin_bytes);
            break;
        }
        ++failed;
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("memory"), std::string::npos) << run.err;
        // Each output is the earlier file, or the whole new one where it
        // was delivered before the allocation that failed.
        const std::string hex_now = ReadFile(hex);
        const std::string bin_now = ReadFile(bin);
        EXPECT_TRUE(hex_now == "earlier" || hex_now == hex_bytes) << hex_now;
        EXPECT_TRUE(bin_now == "earlier" || bin_now == bin_bytes) << bin_now;
    }
    EXPECT_GT(failed, 10);
}

// A large input is copied on several threads where the process may use two
// processors or more: memory that runs out there, on any thread, leaves the
// copy to one thread, which fails as above, or gives the whole outputs.
TEST(Memory, RunningOutOnTheThreadsGivesTheWholeOutputsOrAFailure) {
    TempFolder folder;
    const std::string in = (folder / "in.hex").string();
    const std::string hex = (folder / "out.hex").string();
    const std::string bin = (folder / "out.bin").string();
    std::string records;
    for (unsigned pass = 0; pass < 12; ++pass) {  // 2.1 MiB: past the threads' least input
        for (unsigned address = 0; address < 0x10000; address += 16)
            records += CanonicalLine(HEX_RECORD_DATA, address, Bytes((address + pass) & 0xFF, 16)) + "\n";
    }
    WriteFile(in, records + END + "\n");
    const std::vector<std::string> arguments{in, "--hex", hex, "--bin", bin};
    allocations_made = 0;
    ASSERT_EQ(RunWithMemory(arguments, -1).status, 0);
    const long total = allocations_made;
    const std::string hex_bytes = ReadFile(hex);
    const std::string bin_bytes = ReadFile(bin);
    for (long left = 0; left < total; ++left) {
        SCOPED_TRACE("allocation " + std::to_string(left));
        WriteFile(hex, "earlier");
        WriteFile(bin, "earlier");
        const Outcome run = RunWithMemory(arguments, left);
        const std::string hex_now = ReadFile(hex);
        const std::string bin_now = ReadFile(bin);
        if (run.status == 0) {
            EXPECT_EQ(run.err, "");
            EXPECT_TRUE(hex_now == hex_bytes);
            EXPECT_TRUE(bin_now == bin_bytes);
            continue;
        }
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("memory"), std::string::npos) << run.err;
        EXPECT_TRUE(hex_now == "earlier" || hex_now == hex_bytes);
        EXPECT_TRUE(bin_now == "earlier" || bin_now == bin_bytes);
    }
}

}  // namespace
