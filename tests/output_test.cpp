// Outputs whole or untouched, end to end: replacement through a temporary
// file, runs stopped or run at once, outputs that are one file, symlinks,
// closed or broken standard streams, and an input replaced during a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hexrecord/hexrecord.h"
#include "run_command.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string END = ":00000001FF";
const std::string R0 = ":10000000000102030405060708090A0B0C0D0E0F78";  // bytes 0x00..0x0F at 0x0000
const std::string R1 = ":10001000101112131415161718191A1B1C1D1E1F68";  // bytes 0x10..0x1F at 0x0010
const std::string R_BAD = ":10002000202122232425262728292A2B2C2D2E2F59";

TEST(Outputs, ReplaceTheEarlierFilesAndLeaveNoTemporaryFile) {
    CommandFolder folder;
    folder.Put("in.hex", Lines({R0, R1, END}));
    folder.Put("out.hex", "earlier out.hex");
    folder.Put("out.bin", "earlier out.bin");
    const CommandRun run = folder.Run({"in.hex"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out_hex, Lines({R0, R1, END}));
    EXPECT_EQ(run.out_bin, Counting(0, 32));
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"in.hex", "out.bin", "out.hex"}));
}

TEST(Outputs, ThatAreOneFileAreRefused) {
    const struct {
        std::vector<std::string> arguments;
        std::string err;
    } cases[] = {
        {{"in.hex", "--hex", "x.out", "--bin", "x.out"},
         "kestrin: x.out and x.out are the same file; name two different outputs with --hex and --bin\n"},
        {{"in.hex", "--hex", "x.out", "--bin", "./x.out"},
         "kestrin: x.out and ./x.out are the same file; name two different outputs with --hex and --bin\n"},
        {{"in.hex", "--hex", "out.bin"},
         "kestrin: out.bin and out.bin are the same file; name two different outputs with --hex and --bin\n"},
        {{"in.hex", "--hex", "-", "--bin", "-"},
         "kestrin: --hex and --bin are both standard output; name two different outputs with --hex and --bin\n"},
    };
    for (const auto& c : cases) {
        CommandFolder folder;
        folder.Put("in.hex", Lines({R0, END}));
        folder.Put("out.bin", "earlier out.bin");
        const CommandRun run = folder.Run(c.arguments);
        EXPECT_EQ(run.status, 1) << c.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out_bin, "earlier out.bin");
        EXPECT_EQ(folder.Names(), (std::vector<std::string>{"in.hex", "out.bin"}));
    }
}

#ifndef _WIN32

TEST(Outputs, KeepThePermissionBitsOfTheFilesTheyReplace) {
    CommandFolder folder;
    folder.Put("in.hex", Lines({R0, END}));
    folder.Put("out.hex", "earlier");
    fs::permissions(folder.work() / "out.hex", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_EQ(folder.Run({"in.hex"}).status, 0);
    EXPECT_EQ(fs::status(folder.work() / "out.hex").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(Outputs, LinkedToEachOtherAreRefused) {
    for (const bool hard : {true, false}) {
        CommandFolder folder;
        folder.Put("in.hex", Lines({R0, END}));
        folder.Put("out.hex", "earlier");
        if (hard) {
            fs::create_hard_link(folder.work() / "out.hex", folder.work() / "out.bin");
        } else {
            fs::create_symlink("out.hex", folder.work() / "out.bin");
        }
        const CommandRun run = folder.Run({"in.hex"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "kestrin: out.hex and out.bin are the same file; name two different outputs with --hex "
                           "and --bin\n");
        EXPECT_EQ(run.out_hex, "earlier");
    }
}

TEST(Outputs, ThroughSymlinksAreWrittenToTheirTargets) {
    CommandFolder folder;
    folder.Put("in.hex", Lines({R0, END}));
    fs::create_directory(folder.work() / "elsewhere");
    folder.Put("elsewhere/target.hex", "earlier");
    fs::create_symlink("elsewhere/target.hex", folder.work() / "out.hex");
    fs::create_symlink("elsewhere/new.bin", folder.work() / "out.bin");  // a target not there yet
    const CommandRun run = folder.Run({"in.hex"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(folder.work() / "out.hex"));
    EXPECT_TRUE(fs::is_symlink(folder.work() / "out.bin"));
    EXPECT_EQ(folder.Take("elsewhere/target.hex"), Lines({R0, END}));
    EXPECT_EQ(folder.Take("elsewhere/new.bin"), Counting(0, 16));
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"elsewhere", "in.hex", "out.bin", "out.hex"}));
}

// A script that stops a run while it waits for input: standard input is a
// FIFO fed part of a file, and `signal` comes once both outputs' temporary
// files are open (each is open twice: kept, and written through a stream).
// The run's status goes to "status".
std::string StoppedRunScript(const std::string& signal, const std::string& outputs) {
    return R"sh(
        mkfifo fifo
        "$KESTRIN" - )sh" +
           outputs + R"sh( <fifo 2>/dev/null &
        pid=$!
        exec 3>fifo
        cat part.hex >&3
        for i in $(seq 200); do
            [ "$(ls -l /proc/$pid/fd 2>/dev/null | grep -c -e '(deleted)' -e '/\.kestrin-')" -ge 4 ] && break
            sleep 0.05
        done
        kill -)sh" +
           signal + R"sh( $pid
        wait $pid
        echo $? >status
        exec 3>&-
        rm fifo part.hex
    )sh";
}

TEST(Outputs, OfARunStoppedMidWayAreTheEarlierOnes) {
    const std::string long_hex = std::string(245, 'h') + ".hex";  // 249 bytes: no room for a longer temporary name
    const std::string long_bin = std::string(245, 'b') + ".bin";
    const struct {
        const char* signal;
        std::string hex;
        std::string bin;
        const char* status;
    } cases[] = {
        {"TERM", "out.hex", "out.bin", "143\n"},
        {"HUP", "out.hex", "out.bin", "129\n"},
        {"TERM", long_hex, long_bin, "143\n"},
    };
    for (const auto& c : cases) {
        CommandFolder folder;
        folder.Put("part.hex", Lines({R0, R1}));
        folder.Put(c.hex, "earlier out.hex");
        folder.Put(c.bin, "earlier out.bin");
        ASSERT_EQ(folder.RunScript(StoppedRunScript(c.signal, "--hex " + c.hex + " --bin " + c.bin)), 0);
        EXPECT_EQ(folder.Take("status"), c.status) << c.signal << " " << c.hex.size();
        EXPECT_EQ(folder.Take(c.hex), "earlier out.hex");
        EXPECT_EQ(folder.Take(c.bin), "earlier out.bin");
        EXPECT_EQ(folder.Names(), (std::vector<std::string>{c.bin, c.hex, "status"}));
    }
}

// SIGKILL leaves no handler a chance: the temporary files must have no name
// to leave behind, on the work folder's file system and on tmpfs.
TEST(Outputs, OfARunKilledAreTheEarlierOnesAndNothingMore) {
    for (const bool tmpfs : {false, true}) {
        CommandFolder folder;
        folder.Put("part.hex", Lines({R0, R1}));
        const std::string script = std::string(tmpfs ? R"sh(
            [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] || exit 77
            dir=$(mktemp -d /dev/shm/kestrin-test-XXXXXX)
        )sh"
                                                      : "dir=outputs; mkdir outputs\n") +
                                   R"sh(
            printf 'earlier out.hex' >"$dir/out.hex"
            printf 'earlier out.bin' >"$dir/out.bin"
        )sh" + StoppedRunScript("KILL", R"(--hex "$dir/out.hex" --bin "$dir/out.bin")") +
                                   R"sh(
            ls -A "$dir" >names
            cat "$dir/out.hex" >hex
            cat "$dir/out.bin" >bin
            rm -r "$dir"
        )sh";
        const int status = folder.RunScript(script);
        if (status == 77) GTEST_SKIP() << "/dev/shm is not tmpfs here";
        ASSERT_EQ(status, 0);
        EXPECT_EQ(folder.Take("status"), "137\n") << (tmpfs ? "tmpfs" : "work folder");
        EXPECT_EQ(folder.Take("names"), "out.bin\nout.hex\n");
        EXPECT_EQ(folder.Take("hex"), "earlier out.hex");
        EXPECT_EQ(folder.Take("bin"), "earlier out.bin");
    }
}

// Names up to NAME_MAX, new and then replaced: the temporary file's name
// must fit beside each of them.
TEST(Outputs, WithNamesUpTo255BytesAreWrittenAndReplacedWhole) {
    for (const std::size_t length : {237u, 245u, 251u, 255u}) {
        const std::string hex = std::string(length - 4, 'h') + ".hex";
        const std::string bin = std::string(length - 4, 'b') + ".bin";
        CommandFolder folder;
        folder.Put("in.hex", Lines({R0, R1, END}));
        for (const bool replaced : {false, true}) {
            if (replaced) {
                folder.Put(hex, "earlier out.hex");
                folder.Put(bin, "earlier out.bin");
            }
            const CommandRun run = folder.Run({"in.hex", "--hex", hex, "--bin", bin});
            EXPECT_EQ(run.status, 0) << length << (replaced ? " replaced" : " new");
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(folder.Take(hex), Lines({R0, R1, END}));
            EXPECT_EQ(folder.Take(bin), Counting(0, 32));
            EXPECT_EQ(folder.Names(), (std::vector<std::string>{bin, hex, "in.hex"}));
        }
    }
}

// Over a megabyte of 16-byte records covering the 64 KiB space several
// times, with bytes from `seed`: large enough for the threaded copy.
struct LargeInput {
    std::string text;
    std::string image;
};

LargeInput MakeLargeInput(unsigned seed) {
    LargeInput input;
    input.image.assign(0x10000, '\0');
    for (unsigned n = 0; n < 6 * 0x1000; ++n) {
        const unsigned address = n % 0x1000 * 16;
        std::vector<unsigned> data(16);
        for (unsigned i = 0; i < 16; ++i) {
            data[i] = (n * seed + i) & 0xFF;
            input.image[address + i] = static_cast<char>(data[i]);
        }
        input.text += CanonicalLine(HEX_RECORD_DATA, address, data) + "\n";
    }
    input.text += END + "\n";
    return input;
}

TEST(Outputs, OfRunsAtOnceInOneFolderAreEachOneRunsWholeFile) {
    const LargeInput a = MakeLargeInput(7);
    const LargeInput b = MakeLargeInput(13);
    ASSERT_GT(a.text.size(), 1u << 20);
    CommandFolder folder;
    folder.Put("a.hex", a.text);
    folder.Put("b.hex", b.text);
    constexpr int RUNS = 20;
    ASSERT_EQ(folder.RunScript(R"(
        for i in $(seq )" + std::to_string(RUNS) + R"(); do
            "$KESTRIN" a.hex & "$KESTRIN" b.hex & wait
            mv out.hex hex$i; mv out.bin bin$i
        done
    )"),
              0);
    for (int i = 1; i <= RUNS; ++i) {
        const std::optional<std::string> hex = folder.Take("hex" + std::to_string(i));
        const std::optional<std::string> bin = folder.Take("bin" + std::to_string(i));
        EXPECT_TRUE(hex == a.text || hex == b.text) << "run " << i;
        EXPECT_TRUE(bin == a.image || bin == b.image) << "run " << i;
    }
    EXPECT_EQ(folder.Names().size(), 2u + 2u * RUNS);
}

// The threaded copy must read the one file the command opened, while a
// build publishes new versions by renaming them over the input.
TEST(Input, ReplacedDuringThreadedRunsGivesOneFilesImage) {
    const LargeInput a = MakeLargeInput(7);
    const LargeInput b = MakeLargeInput(13);
    CommandFolder folder;
    folder.Put("a.hex", a.text);
    folder.Put("b.hex", b.text);
    constexpr int RUNS = 40;
    ASSERT_EQ(folder.RunScript(R"(
        cp a.hex in.hex
        while :; do cp a.hex next.a; mv next.a in.hex; cp b.hex next.b; mv next.b in.hex; done &
        publisher=$!
        for i in $(seq )" + std::to_string(RUNS) + R"(); do
            "$KESTRIN" in.hex; echo $? >>statuses; mv out.bin bin$i
        done
        kill $publisher; wait $publisher
        exit 0
    )"),
              0);
    std::string all_zero;
    for (int i = 0; i < RUNS; ++i) all_zero += "0\n";
    EXPECT_EQ(folder.Take("statuses"), all_zero);
    for (int i = 1; i <= RUNS; ++i) {
        const std::optional<std::string> bin = folder.Take("bin" + std::to_string(i));
        EXPECT_TRUE(bin == a.image || bin == b.image) << "run " << i;
    }
}

// An output on standard output that goes into the input would feed the
// reader its own lines: refused, and the input left as it was.
TEST(StandardStreams, IntoTheInputAreRefused) {
    CommandFolder folder;
    folder.Put("in.hex", Lines({R0}));
    ASSERT_EQ(folder.RunScript(R"sh(
        "$KESTRIN" in.hex --hex - >>in.hex 2>err; echo $? >status
        "$KESTRIN" - --bin - <in.hex >>in.hex 2>>err; echo $? >>status
    )sh"),
              0);
    EXPECT_EQ(folder.Take("status"), "1\n1\n");
    EXPECT_EQ(folder.Take("err"),
              "kestrin: in.hex: is the same file as standard output, which would be written\n"
              "kestrin: <stdin>: is the same file as standard output, which would be written\n");
    EXPECT_EQ(folder.Take("in.hex"), Lines({R0}));
}

TEST(StandardStreams, ThatAreClosedAreNotTakenByTheOutputs) {
    CommandFolder folder;
    folder.Put("in.hex", Lines({R0, R_BAD, END}));
    ASSERT_EQ(folder.RunScript(R"("$KESTRIN" in.hex <&- >&- 2>&-; echo $? >status)"), 0);
    EXPECT_EQ(folder.Take("status"), "1\n");
    EXPECT_EQ(folder.Take("out.hex"), Lines({R0, END}));
    EXPECT_EQ(folder.Take("out.bin"), Counting(0, 16));
}

// More than a pipe holds goes to standard output, whose reader is gone:
// the writes fail, and the other output is still finished.
TEST(StandardStreams, ABrokenPipeFailsTheRunAfterTheOutputsAreFinished) {
    const LargeInput a = MakeLargeInput(7);
    CommandFolder folder;
    folder.Put("in.hex", a.text);
    folder.Put("bad.hex", Lines({R0, R_BAD, END}));
    ASSERT_EQ(folder.RunScript(R"(
        { "$KESTRIN" in.hex --hex - 2>err; echo $? >status; } | true
        { "$KESTRIN" bad.hex --hex bad.out --bin bad.bin 2>/dev/null; echo $? >bad.status; } | true
    )"),
              0);
    EXPECT_EQ(folder.Take("status"), "1\n");
    EXPECT_EQ(folder.Take("err"), "kestrin: standard output: write failed: Broken pipe\n");
    EXPECT_EQ(folder.Take("out.bin"), a.image);
    EXPECT_EQ(folder.Take("bad.status"), "1\n");
    EXPECT_EQ(folder.Take("bad.out"), Lines({R0, END}));
    EXPECT_EQ(folder.Take("bad.bin"), Counting(0, 16));
}

#ifdef __linux__
// A failed close of out.hex, which strace brings about: a first traced run
// finds which close is out.hex's (the first of a temporary file: out.hex is
// closed before out.bin), and a second makes that one fail with EIO.
// LeakSanitizer stops the world with ptrace, which fails under strace.
TEST(Outputs, WhoseCloseFailsKeepTheEarlierFile) {
    if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed (Debian package strace) or cannot trace here";
    CommandFolder folder;
    folder.Put("in.hex", Lines({R0, END}));
    ASSERT_EQ(folder.RunScript(R"sh(
        export ASAN_OPTIONS=detect_leaks=0
        trace="strace -f -qq -e trace=close -e signal=none"
        $trace -y -o ../closes "$KESTRIN" in.hex || exit 2
        n=$(grep -n -e '(deleted))' -e '/\.kestrin-' ../closes | head -n 1 | cut -d: -f1)
        [ -n "$n" ] || exit 3
        printf 'earlier out.hex' >out.hex
        $trace -e inject=close:error=EIO:when=$n -o /dev/null "$KESTRIN" in.hex >out 2>err
        echo $? >status
    )sh"),
              0);
    EXPECT_EQ(folder.Take("status"), "1\n");
    EXPECT_EQ(folder.Take("out"), "");
    EXPECT_EQ(folder.Take("err"), "kestrin: out.hex: write failed: Input/output error\n");
    EXPECT_EQ(folder.Take("out.hex"), "earlier out.hex");
    EXPECT_EQ(folder.Take("out.bin"), Counting(0, 16));
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"err", "in.hex", "out", "out.bin", "out.hex", "status"}));
}

TEST(StandardStreams, AFullStandardOutputFailsHelpAndVersion) {
    for (const char* option : {"--help", "--version"}) {
        CommandFolder folder;
        ASSERT_EQ(folder.RunScript(std::string(R"("$KESTRIN" )") + option + " >/dev/full 2>err; echo $? >status"), 0);
        EXPECT_EQ(folder.Take("status"), "1\n") << option;
        EXPECT_EQ(folder.Take("err"), "kestrin: standard output: write failed: No space left on device\n");
    }
}
#endif

#endif

}  // namespace
