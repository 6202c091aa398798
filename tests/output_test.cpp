// Outputs whole or untouched, end to end: replacement through a temporary
// file, runs stopped or run at once, outputs that are one file, symlinks,
// closed or broken standard streams, and an input replaced during a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/file.h>
#endif

#include "hexrecord/hexrecord.h"
#include "run_command.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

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

#ifndef _WIN32
// An output whose file already holds exactly its bytes keeps that file, its
// time set to the run's, as a build tool must see it; bytes that differ,
// even only the last record's, replace it.
TEST(Outputs, ThatAlreadyHoldTheirBytesAreKeptWithTheRunsTime) {
    const std::string changed = CanonicalLine(0, 0x10, Bytes(0x40, 16));  // R1's place and size, other bytes
    const struct {
        const char* input;
        bool kept;
        std::string out_hex;
        std::string out_bin;
    } cases[] = {
        {"in.hex", true, Lines({R0, R1, END}), Counting(0, 32)},
        {"changed.hex", false, Lines({R0, changed, END}), Counting(0, 16) + Counting(0x40, 16)},
    };
    for (const auto& c : cases) {
        CommandFolder folder;
        folder.Put("in.hex", Lines({R0, R1, END}));
        folder.Put("changed.hex", Lines({R0, changed, END}));
        ASSERT_EQ(folder.RunScriptFile("kept_with_the_runs_time.sh", {c.input}), 0) << c.input;
        EXPECT_EQ(folder.Take("kept").has_value(), c.kept) << c.input;
        EXPECT_EQ(folder.Take("time"), "new\n") << c.input;
        EXPECT_EQ(folder.Take("out.hex"), c.out_hex) << c.input;
        EXPECT_EQ(folder.Take("out.bin"), c.out_bin) << c.input;
        for (const std::string& name : folder.Names()) EXPECT_NE(name.rfind(".kestrin-", 0), 0u) << name;
    }
}

// An earlier out.bin of up to 1 MiB is compared from its first byte to its
// last; one of 1 MiB and one byte is replaced unread, and an empty one is kept.
TEST(Outputs, AreComparedWithTheEarlierFileUpTo1MiBToTheLastByte) {
    constexpr unsigned MIB = 1024 * 1024;
    constexpr long SAME = -1;
    const struct {
        unsigned size;
        long differs_at;  // the one byte of the earlier file that differs, or SAME
        bool kept;
    } cases[] = {
        {MIB, SAME, true},
        {MIB, MIB - 1, false},
        {MIB, 0, false},
        {MIB + 1, SAME, false},
        {0, SAME, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + ", differs at " + std::to_string(c.differs_at));
        const std::string image = c.size == 0 ? "" : Counting(0, 32) + std::string(c.size - 32, '\xFF');
        std::string earlier = image;
        if (c.differs_at != SAME) earlier[static_cast<std::size_t>(c.differs_at)] ^= 0x55;
        CommandFolder folder;
        folder.Put("in.hex", Lines({R0, R1, END}));
        folder.Put("out.bin", earlier);
        ASSERT_EQ(folder.RunScriptFile("compared_with_the_earlier_bin.sh", {std::to_string(c.size)}), 0);
        EXPECT_EQ(folder.Take("kept").has_value(), c.kept);
        EXPECT_EQ(folder.Take("time"), "new\n");
        EXPECT_EQ(folder.Take("out.bin"), image);
    }
}

// A file that has other names is replaced though it holds the output's
// bytes, as a hard link always is: kept, its time renewed would be theirs
// too (a tree copied as hard links, a cache that links its files).
TEST(Outputs, WhoseFileHasOtherNamesReplaceItThoughItHoldsTheirBytes) {
    CommandFolder folder;
    folder.Put("in.hex", Lines({R0, R1, END}));
    ASSERT_EQ(folder.RunScriptFile("outputs_with_other_names.sh"), 0);
    EXPECT_EQ(folder.Take("links"), "1\n1\n1\n1\n");
    EXPECT_EQ(folder.Take("time"), "old\n");
    EXPECT_EQ(folder.Take("out.hex"), Lines({R0, R1, END}));
    EXPECT_EQ(folder.Take("out.bin"), Counting(0, 32));
}
#endif

// --no-partial: a bad input, of any kind of fault, replaces neither output
// and leaves no file of its own; a good one replaces both as always.
TEST(Outputs, OfABadInputWithNoPartialAreTheEarlierOnes) {
    const std::string linear_0800 = ":020000040800F2";
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string input;
        int status;
        std::string err;
    } cases[] = {
        {"a good input", {"in.hex"}, Lines({R0, R1, END}), 0, ""},
        {"a checksum", {"in.hex"}, Lines({R0, R2_BAD, END}), 1,
         "in.hex:2:42: checksum mismatch: record says 59, computed 58\n"},
        {"no end-of-file record", {"in.hex"}, Lines({R0}), 1, "in.hex:2:1: no end-of-file record before the end of input\n"},
        {"the image rules", {"in.hex"}, Lines({R0, LINEAR_0001, R1, END}), 1,
         "in.hex:3:1: data in a second 64 KiB window: base 0x00010000, earlier data under 0x00000000 (--extended "
         "converts the whole address space)\n"},
        {"an image over --max-size", {"-x", "in.hex"}, Lines({R0, linear_0800, R0, END}), 1,
         "kestrin: out.bin: image would span 0x00000000-0x08000010 (134217744 bytes), over --max-size 64 MiB; "
         "choose a part with --start and --end\n"},
        // The file's text as a binary input: other bytes than its records' (the same bytes would be no fault).
        {"an overlap between inputs", {"in.hex", "--binary", "in.hex"}, Lines({R0, END}), 1,
         "in.hex+0x0: data at 0x00000000 overlaps in.hex:1:1 (--overlap=first or --overlap=last chooses)\n"},
    };
    for (const auto& c : cases) {
        for (const bool earlier : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (earlier ? ", earlier outputs" : ", no earlier outputs"));
            CommandFolder folder;
            folder.Put("in.hex", c.input);
            if (earlier) {
                folder.Put("out.hex", "earlier out.hex");
                folder.Put("out.bin", "earlier out.bin");
            }
            std::vector<std::string> arguments = c.arguments;
            arguments.push_back("--no-partial");
            const CommandRun run = folder.Run(arguments);
            EXPECT_EQ(run.status, c.status);
            EXPECT_EQ(run.err, c.err);
            if (c.status == 0) {
                EXPECT_EQ(run.out_hex, Lines({R0, R1, END}));
                EXPECT_EQ(run.out_bin, Counting(0, 32));
                continue;
            }
            const bool fault = c.err.rfind("kestrin: ", 0) != 0;
            EXPECT_EQ(run.out, fault ? BAD_FILE : "");
            EXPECT_EQ(run.out_hex, earlier ? std::optional<std::string>("earlier out.hex") : std::nullopt);
            EXPECT_EQ(run.out_bin, earlier ? std::optional<std::string>("earlier out.bin") : std::nullopt);
            const std::vector<std::string> names =
                earlier ? std::vector<std::string>{"in.hex", "out.bin", "out.hex"} : std::vector<std::string>{"in.hex"};
            EXPECT_EQ(folder.Names(), names);
        }
    }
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
#ifndef _WIN32
        {{"in.hex", "--hex", "/dev/stdout", "--bin", "-"},
         "kestrin: /dev/stdout and standard output are the same file; name two different outputs with --hex and "
         "--bin\n"},
        // A device other than the null device is one file for both.
        {{"in.hex", "--hex", "/dev/zero", "--bin", "/dev/zero"},
         "kestrin: /dev/zero and /dev/zero are the same file; name two different outputs with --hex and --bin\n"},
#endif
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

// Names that the folder's file system takes for one file, as one that
// folds case takes FW.OUT and fw.out (Windows, macOS), are one output,
// refused before either is written, whether a file has either name yet or
// not; where it keeps them apart, they are two outputs.
TEST(Outputs, WhoseNamesTheFileSystemTakesForOneFileAreRefused) {
    const struct {
        const char* hex;
        const char* bin;
        const char* earlier;  // a file there before the run, or null
    } cases[] = {
        {"FW.OUT", "fw.out", nullptr},
        {"FW.OUT", "fw.out", "FW.OUT"},
        {"FW.OUT", "fw.out", "fw.out"},
        {"Fw.Hex", "fW.hEX", nullptr},
        {"\xC3\x84.out", "\xC3\xA4.out", nullptr},  // A and a with a diaeresis
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.hex) + " " + c.bin + (c.earlier != nullptr ? std::string(", earlier ") + c.earlier : ""));
        CommandFolder folder;
        folder.Put(c.hex, "");
        const bool folds = fs::exists(folder.work() / Utf8Path(c.bin));
        fs::remove(folder.work() / Utf8Path(c.hex));
        folder.Put("in.hex", Lines({R0, END}));
        if (c.earlier != nullptr) folder.Put(c.earlier, "earlier");
        const CommandRun run = folder.Run({"in.hex", "--hex", c.hex, "--bin", c.bin});
        std::vector<std::string> names{"in.hex"};
        if (folds) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, std::string("kestrin: ") + c.hex + " and " + c.bin +
                                   " are the same file; name two different outputs with --hex and --bin\n");
            if (c.earlier != nullptr) {
                names.push_back(c.earlier);
                EXPECT_EQ(folder.Take(c.earlier), "earlier");
            }
        } else {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(folder.Take(c.hex), Lines({R0, END}));
            EXPECT_EQ(folder.Take(c.bin), Counting(0, 16));
            names = {c.hex, c.bin, "in.hex"};
        }
        std::vector<std::string> found = folder.Names();
        for (std::string& name : names) name = Utf8Path(name).filename().string();
        std::sort(names.begin(), names.end());
        EXPECT_EQ(found, names);
    }
}

// The null device may stand for both outputs (and for one beside standard
// output on it): only the conversion's status and messages are kept.
TEST(Outputs, MayBothBeTheNullDevice) {
    const std::vector<std::string> cases[] = {
#ifdef _WIN32
        {"NUL", "NUL"},
        {"nul", "NUL"},
#else
        {"/dev/null", "/dev/null"},
        {"/dev/null", "-"},  // standard output on the null device too
        {"/dev/stdout", "/dev/null"},
#endif
    };
    for (const std::vector<std::string>& c : cases) {
        for (const bool bad : {false, true}) {
            SCOPED_TRACE(c[0] + " " + c[1] + (bad ? ", a bad input" : ""));
            CommandFolder folder;
            folder.Put("in.hex", bad ? Lines({R0, R2_BAD, END}) : Lines({R0, END}));
            const std::vector<std::string> arguments{"in.hex", "--hex", c[0], "--bin", c[1]};
#ifdef _WIN32
            const CommandRun run = folder.Run(arguments);
            const int status = run.status;
            const std::string err = run.out + run.err;  // standard output is a file here, not the null device
#else
            ASSERT_EQ(folder.RunScriptFile("null_device_for_both.sh", arguments), 0);
            const int status = std::stoi(folder.Take("status").value_or("-1"));
            const std::string err = folder.Take("err").value_or("");
            fs::remove(folder.work() / "status");
            fs::remove(folder.work() / "err");
#endif
            EXPECT_EQ(status, bad ? 1 : 0);
            EXPECT_EQ(err, bad ? BAD_FILE + "in.hex:2:42: checksum mismatch: record says 59, computed 58\n" : "");
            EXPECT_EQ(folder.Names(), (std::vector<std::string>{"in.hex"}));
        }
    }
}

// A temporary file of a run that was killed (named, and locked by no one)
// is removed, without a word, by the next run that writes into its folder;
// one whose lock is held, as a live run holds its own, stays, and so do
// other names and the temporary files of folders the run does not write.
TEST(Outputs, RemoveTheTemporaryFilesThatKilledRunsLeft) {
    const std::string held_name = ".kestrin-fedcba987654";
    CommandFolder folder;
    folder.Put("in.hex", Lines({R0, END}));
    folder.Put(".kestrin-0123456789ab", "left by a killed run");
    folder.Put(".kestrin-abcdef012345FW.OUT", "left by a killed run");
    folder.Put(".kestrin-notes", "not a temporary file");
    fs::create_directory(folder.work() / "other");
    folder.Put("other/.kestrin-0123456789ab", "left by a killed run");
    folder.Put(held_name, "");
    // Held open (and on POSIX locked), as by a run still writing it.
    std::FILE* held = std::fopen((folder.work() / held_name).string().c_str(), "r+");
    ASSERT_NE(held, nullptr);
#ifndef _WIN32
    ASSERT_EQ(flock(fileno(held), LOCK_EX | LOCK_NB), 0);
#endif
    const CommandRun run = folder.Run({"in.hex"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out_hex, Lines({R0, END}));
    EXPECT_EQ(run.out_bin, Counting(0, 16));
    EXPECT_EQ(folder.Names(),
              (std::vector<std::string>{held_name, ".kestrin-notes", "in.hex", "other", "out.bin", "out.hex"}));
    EXPECT_TRUE(fs::exists(folder.work() / "other" / ".kestrin-0123456789ab"));
    std::fclose(held);
    // Once its run is over, its file is left like any other.
    EXPECT_EQ(folder.Run({"in.hex", "--bin", "other/out.bin"}).status, 0);
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{".kestrin-notes", "in.hex", "other", "out.bin", "out.hex"}));
    EXPECT_FALSE(fs::exists(folder.work() / "other" / ".kestrin-0123456789ab"));
}

#ifndef _WIN32

// Every bit, none at all, and the set-group-ID bit. The outputs have names
// of their own: the run reads no file that its owner may not read.
TEST(Outputs, KeepThePermissionBitsOfTheFilesTheyReplace) {
    const fs::perms cases[] = {
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
        fs::perms::none,
        fs::perms::set_gid | fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
            fs::perms::others_read | fs::perms::others_exec,  // 2755
    };
    for (const fs::perms perms : cases) {
        SCOPED_TRACE(static_cast<unsigned>(perms));
        CommandFolder folder;
        folder.Put("in.hex", Lines({R0, END}));
        folder.Put("kept.hex", "earlier");
        folder.Put("kept.bin", "earlier");
        fs::permissions(folder.work() / "kept.hex", perms);
        fs::permissions(folder.work() / "kept.bin", perms);
        ASSERT_EQ(folder.Run({"in.hex", "--hex", "kept.hex", "--bin", "kept.bin"}).status, 0);
        EXPECT_EQ(fs::status(folder.work() / "kept.hex").permissions(), perms);
        EXPECT_EQ(fs::status(folder.work() / "kept.bin").permissions(), perms);
    }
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

// Names not taken yet are one file when they come to the same name in the
// same folder once symlinks are followed, whatever the names they start from.
TEST(Outputs, ThroughSymlinksToNamesNotTakenYetAreOneFileOnlyWhereTheTargetsAre) {
    const struct {
        const char* hex_target;
        const char* bin_target;
        bool refused;
    } cases[] = {
        {"elsewhere/new.out", "elsewhere/new.out", true},
        {"elsewhere/new.out", "./elsewhere/../elsewhere/new.out", true},
        {"elsewhere/new.out", "new.out", false},  // the same last name in another folder
        {"elsewhere/new.hex", "elsewhere/new.bin", false},
    };
    for (const auto& c : cases) {
        CommandFolder folder;
        folder.Put("in.hex", Lines({R0, END}));
        fs::create_directory(folder.work() / "elsewhere");
        fs::create_symlink(c.hex_target, folder.work() / "out.hex");
        fs::create_symlink(c.bin_target, folder.work() / "out.bin");
        const CommandRun run = folder.Run({"in.hex"});
        EXPECT_EQ(run.status, c.refused ? 1 : 0) << c.bin_target;
        EXPECT_EQ(run.err, c.refused ? "kestrin: out.hex and out.bin are the same file; name two different outputs "
                                       "with --hex and --bin\n"
                                     : "")
            << c.bin_target;
        EXPECT_EQ(fs::exists(folder.work() / c.hex_target), !c.refused) << c.bin_target;
        EXPECT_EQ(fs::exists(folder.work() / c.bin_target), !c.refused) << c.bin_target;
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

// A chain of symlinks, as long as the system follows in a path, is
// followed to its end, and a relative target is taken from the folder of
// the symlink that names it.
TEST(Outputs, ThroughAChainOfSymlinksOrARelativeOneAreWrittenToTheFinalTarget) {
#ifdef __linux__
    constexpr int CHAIN = 40;  // symlinks in the chain: the most Linux follows
#else
    constexpr int CHAIN = 2;
#endif
    CommandFolder folder;
    folder.Put("in.hex", Lines({R0, END}));
    folder.Put("real.hex", "earlier");
    std::vector<std::string> names = {"dir", "in.hex", "out.hex", "real.hex"};
    std::string link = "out.hex";
    for (int hop = 1; hop < CHAIN; ++hop) {
        const std::string next = "hop" + std::to_string(hop) + ".hex";
        fs::create_symlink(next, folder.work() / link);
        names.push_back(next);
        link = next;
    }
    fs::create_symlink("real.hex", folder.work() / link);
    fs::create_directory(folder.work() / "dir");
    fs::create_symlink("target.bin", folder.work() / "dir" / "link.bin");
    const CommandRun run = folder.Run({"in.hex", "--bin", "dir/link.bin"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(folder.work() / "out.hex"));
    EXPECT_TRUE(fs::is_symlink(folder.work() / link));
    EXPECT_TRUE(fs::is_symlink(folder.work() / "dir" / "link.bin"));
    EXPECT_EQ(folder.Take("real.hex"), Lines({R0, END}));
    EXPECT_EQ(folder.Take("dir/target.bin"), Counting(0, 16));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(folder.Names(), names);
}

// An output's earlier file, equal to the new one, that a FIFO replaces
// while the run goes on is replaced in turn, as any file in its place: the
// run waits for no writer of it (where it waits, it is stopped after 10 s).
// One that is removed meanwhile is written anew.
TEST(Outputs, WhoseFileBecomesAFifoOrGoesDuringTheRunAreWritten) {
    for (const char* becomes : {"fifo", "gone"}) {
        SCOPED_TRACE(becomes);
        CommandFolder folder;
        folder.Put("part.hex", Lines({R0, R1}));
        folder.Put("out.hex", Lines({R0, R1, END}));
        ASSERT_EQ(folder.RunScriptFile("replaced_mid_run.sh", {becomes}), 0);
        EXPECT_EQ(folder.Take("status"), "0\n");
        EXPECT_EQ(folder.Take("err"), "");
        EXPECT_EQ(folder.Take("out.hex"), Lines({R0, R1, END}));
        EXPECT_EQ(folder.Take("out.bin"), Counting(0, 32));
        EXPECT_EQ(folder.Names(), (std::vector<std::string>{"err", "out.bin", "out.hex", "status"}));
    }
}

// A signal that the command was started with ignored (nohup, say) stays
// ignored: the run goes on to the end of its input.
TEST(Outputs, OfARunSentASignalItIgnoresAreWrittenWhole) {
    CommandFolder folder;
    folder.Put("part.hex", Lines({R0, R1}));
    ASSERT_EQ(folder.RunScriptFile("stopped_mid_run.sh", {"HUP", "ignored"}), 0);
    EXPECT_EQ(folder.Take("status"), "0\n");
    EXPECT_EQ(folder.Take("out.hex"), Lines({R0, R1, END}));
    EXPECT_EQ(folder.Take("out.bin"), Counting(0, 32));
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"out.bin", "out.hex", "status"}));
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
        ASSERT_EQ(folder.RunScriptFile("stopped_mid_run.sh", {c.signal, "delivered", "--hex", c.hex, "--bin", c.bin}),
                  0);
        EXPECT_EQ(folder.Take("status"), c.status) << c.signal << " " << c.hex.size();
        EXPECT_EQ(folder.Take(c.hex), "earlier out.hex");
        EXPECT_EQ(folder.Take(c.bin), "earlier out.bin");
        EXPECT_EQ(folder.Names(), (std::vector<std::string>{c.bin, c.hex, "status"}));
    }
}

// From the first rename to the last, SIGTERM and SIGHUP wait: a run sent
// one once out.hex is in place ends with the signal's status (or 0 where it
// was over first) and leaves both outputs new, never a new out.hex beside
// the earlier out.bin. out.bin is 16 MiB, so that writing it takes a while.
TEST(Outputs, OfARunSignalledWhileTheyArePutInPlaceAreAllNew) {
    const std::string linear_00ff = ":0200000400FFFB";
    CommandFolder folder;
    folder.Put("in.hex", Lines({R0, linear_00ff, R0, END}));
    constexpr int RUNS = 20;
    ASSERT_EQ(folder.RunScriptFile("signalled_while_put_in_place.sh", {std::to_string(RUNS)}), 0);
    const std::string states = folder.Take("states").value_or("");
    EXPECT_EQ(std::count(states.begin(), states.end(), '\n'), RUNS);
    std::size_t start = 0;
    for (std::size_t end; (end = states.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = states.substr(start, end - start);
        const std::string outputs = line.substr(line.find(' ') + 1);
        const std::string status = line.substr(0, line.find(' '));
        EXPECT_TRUE(outputs == "new new" || outputs == "earlier earlier") << line;
        EXPECT_TRUE(status == "0" || status == "129" || status == "143") << line;
    }
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"in.hex", "out.bin", "out.hex", "states"}));
}

// SIGKILL leaves no handler a chance: the temporary files must have no name
// to leave behind, on the work folder's file system and on tmpfs.
TEST(Outputs, OfARunKilledAreTheEarlierOnesAndNothingMore) {
    for (const bool tmpfs : {false, true}) {
        CommandFolder folder;
        folder.Put("part.hex", Lines({R0, R1}));
        const int status = folder.RunScriptFile("killed_mid_run.sh", {tmpfs ? "tmpfs" : "folder"});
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
    ASSERT_EQ(folder.RunScriptFile("runs_at_once.sh", {std::to_string(RUNS)}), 0);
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
    ASSERT_EQ(folder.RunScriptFile("input_replaced_during_runs.sh", {std::to_string(RUNS)}), 0);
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
    ASSERT_EQ(folder.RunScriptFile("output_into_the_input.sh"), 0);
    EXPECT_EQ(folder.Take("status"), "1\n1\n");
    EXPECT_EQ(folder.Take("err"),
              "kestrin: in.hex: is the same file as standard output, which would be written\n"
              "kestrin: <stdin>: is the same file as standard output, which would be written\n");
    EXPECT_EQ(folder.Take("in.hex"), Lines({R0}));
}

TEST(StandardStreams, ThatAreClosedAreNotTakenByTheOutputs) {
    CommandFolder folder;
    folder.Put("in.hex", Lines({R0, R2_BAD, END}));
    ASSERT_EQ(folder.RunScriptFile("closed_streams.sh"), 0);
    EXPECT_EQ(folder.Take("status"), "1\n");
    EXPECT_EQ(folder.Take("out.hex"), Lines({R0, END}));
    EXPECT_EQ(folder.Take("out.bin"), Counting(0, 16));
}

// A standard output closed when the run starts takes no output, by any
// name (it is the null device only so that no file takes its place):
// refused, and nothing written; the null device named as such is written.
TEST(StandardStreams, ThatIsClosedTakesNoOutput) {
    CommandFolder folder;
    folder.Put("in.hex", Lines({R0, END}));
    ASSERT_EQ(folder.RunScriptFile("closed_standard_output.sh", {"--hex /dev/stdout", "--hex -", "--bin -",
                                                                  "--bin /dev/fd/1", "--hex /dev/null"}),
              0);
    EXPECT_EQ(folder.Take("status"), "1\n1\n1\n1\n0\n");
    std::string refused;
    for (int i = 0; i < 4; ++i) refused += "kestrin: standard output: Bad file descriptor\n";
    EXPECT_EQ(folder.Take("err"), refused);
    EXPECT_EQ(folder.Take("out.bin"), Counting(0, 16));
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"err", "in.hex", "out.bin", "status"}));
}

// Standard error closed, and standard input the input opened for reading and
// writing: no descriptor that takes standard error's place may carry the
// message into the input.
TEST(StandardStreams, ClosedStandardErrorSendsNoMessageIntoTheInput) {
    CommandFolder folder;
    folder.Put("in.hex", Lines({R0}));
    ASSERT_EQ(folder.RunScriptFile("closed_standard_error.sh"), 0);
    EXPECT_EQ(folder.Take("status"), "1\n");
    EXPECT_EQ(folder.Take("out"), BAD_FILE);
    EXPECT_EQ(folder.Take("in.hex"), Lines({R0}));
    EXPECT_EQ(folder.Take("out.hex"), Lines({R0, END}));
    EXPECT_EQ(folder.Take("out.bin"), Counting(0, 16));
}

// Closed standard streams are the null device: standard input reads as an
// empty input, and a summary on standard output is written and lost.
TEST(StandardStreams, ThatAreClosedReadAndWriteAsTheNullDevice) {
    CommandFolder folder;
    folder.Put("in.hex", Lines({R0, END}));
    ASSERT_EQ(folder.RunScriptFile("closed_as_null_device.sh"), 0);
    EXPECT_EQ(folder.Take("status"), "1\n0\n");
    EXPECT_EQ(folder.Take("out"), BAD_FILE);
    EXPECT_EQ(folder.Take("err"), "<stdin>:1:1: no end-of-file record before the end of input\n");
}

// More than a pipe holds goes to standard output, whose reader is gone:
// the writes fail, and the other output is still finished.
TEST(StandardStreams, ABrokenPipeFailsTheRunAfterTheOutputsAreFinished) {
    const LargeInput a = MakeLargeInput(7);
    CommandFolder folder;
    folder.Put("in.hex", a.text);
    folder.Put("bad.hex", Lines({R0, R2_BAD, END}));
    ASSERT_EQ(folder.RunScriptFile("broken_pipe.sh"), 0);
    EXPECT_EQ(folder.Take("status"), "1\n");
    EXPECT_EQ(folder.Take("err"), "kestrin: standard output: write failed: Broken pipe\n");
    EXPECT_EQ(folder.Take("out.bin"), a.image);
    EXPECT_EQ(folder.Take("bad.status"), "1\n");
    EXPECT_EQ(folder.Take("bad.out"), Lines({R0, END}));
    EXPECT_EQ(folder.Take("bad.bin"), Counting(0, 16));
}

// An output that is the file behind standard output or error, by any name,
// is written through that stream: appended to a log opened for appending,
// which keeps its inode, its earlier lines and the messages sent to it.
TEST(StandardStreams, NamedAsOutputsAreAppendedTo) {
    const std::string bad_line = "bad.hex:2:42: checksum mismatch: record says 59, computed 58\n";
    // The stream appended to log, "out" or "err", then the command's arguments.
    const struct {
        std::vector<std::string> command;
        std::string log;
        std::string out;
        std::optional<std::string> out_hex;
        std::optional<std::string> out_bin;
        std::string err = "";
    } cases[] = {
        {{"out", "in.hex", "--hex", "/dev/stdout"}, "earlier\n" + Lines({R0, END}), "", std::nullopt, Counting(0, 16)},
        // Standard output holds data: the message goes to standard error, as beside an output named -.
        {{"out", "bad.hex", "--hex", "/dev/stdout"}, "earlier\n" + Lines({R0, END}), "", std::nullopt, Counting(0, 16),
         BAD_FILE + bad_line},
        {{"out", "in.hex", "--hex", "/dev/fd/1"}, "earlier\n" + Lines({R0, END}), "", std::nullopt, Counting(0, 16)},
        {{"out", "in.hex", "--hex", "log"}, "earlier\n" + Lines({R0, END}), "", std::nullopt, Counting(0, 16)},
        {{"err", "in.hex", "--bin", "/proc/self/fd/2"}, "earlier\n" + Counting(0, 16), "", Lines({R0, END}),
         std::nullopt},
        {{"err", "bad.hex", "--bin", "/dev/stderr"}, "earlier\n" + bad_line + Counting(0, 16), BAD_FILE,
         Lines({R0, END}), std::nullopt},
        {{"err", "bad.hex", "--hex", "/dev/stderr"}, "earlier\n" + Lines({R0, END}) + bad_line, BAD_FILE,
         std::nullopt, Counting(0, 16)},
    };
    for (const auto& c : cases) {
        std::string command;
        for (const std::string& word : c.command) command += word + " ";
        CommandFolder folder;
        folder.Put("in.hex", Lines({R0, END}));
        folder.Put("bad.hex", Lines({R0, R2_BAD, END}));
        folder.Put("log", "earlier\n");
        ASSERT_EQ(folder.RunScriptFile("appended_to_log.sh", c.command), 0);
        EXPECT_EQ(folder.Take("status"), c.out.empty() && c.err.empty() ? "0\n" : "1\n") << command;
        EXPECT_EQ(folder.Take("inode"), "kept\n");
        EXPECT_EQ(folder.Take("log"), c.log);
        EXPECT_EQ(folder.Take("out"), c.out);
        EXPECT_EQ(folder.Take("err"), c.err);
        EXPECT_EQ(folder.Take("out.hex"), c.out_hex);
        EXPECT_EQ(folder.Take("out.bin"), c.out_bin);
    }
}

// timeout signals the command, then its process group: a second signal
// during the cleanup must not leave a temporary file. Runs on an endless
// input and on a large one, stopped at all kinds of moments.
TEST(Outputs, OfRunsStoppedByTimeoutLeaveNoTemporaryFile) {
    if (std::system("timeout 1 true") != 0) GTEST_SKIP() << "timeout is not installed";
    const LargeInput a = MakeLargeInput(7);
    CommandFolder folder;
    folder.Put("in.hex", a.text);
    ASSERT_EQ(folder.RunScriptFile("stopped_by_timeout.sh"), 0);
    const std::vector<std::string> names = folder.Names();
    for (const std::string& name : names) EXPECT_TRUE(name == "in.hex" || name == "out.hex" || name == "out.bin") << name;
    const std::optional<std::string> hex = folder.Take("out.hex");
    EXPECT_TRUE(!hex || hex == a.text);
    const std::optional<std::string> bin = folder.Take("out.bin");
    EXPECT_TRUE(!bin || bin == a.image);
}

// Over the file-size limit, a write fails (EFBIG) instead of ending the run:
// reported like any failed write, and the earlier out.hex kept.
TEST(Outputs, OverTheFileSizeLimitAreReportedAndKeepTheEarlierFile) {
    const LargeInput a = MakeLargeInput(7);
    CommandFolder folder;
    folder.Put("in.hex", a.text);
    folder.Put("out.hex", "earlier out.hex");
    ASSERT_EQ(folder.RunScriptFile("over_the_file_size_limit.sh"), 0);
    EXPECT_EQ(folder.Take("status"), "1\n");
    EXPECT_EQ(folder.Take("out"), "");
    EXPECT_EQ(folder.Take("err"), "kestrin: out.hex: write failed: File too large\n");
    EXPECT_EQ(folder.Take("out.hex"), "earlier out.hex");
    EXPECT_EQ(folder.Take("out.bin"), a.image);
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"err", "in.hex", "out", "out.bin", "out.hex", "status"}));
}

// The owner and the group carry over, each alone or both, and the
// permission bits with them. An ordinary user, who may not give a file
// away, replaces another's file with one of its own, with the same bits.
TEST(Outputs, KeepTheOwnerOfTheFilesTheyReplace) {
    CommandFolder folder;
    folder.Put("in.hex", Lines({R0, END}));
    const int status = folder.RunScriptFile("keep_the_owner.sh");
    if (status == 77) GTEST_SKIP() << "only root may give a file to another owner";
    EXPECT_EQ(status, 0) << folder.Take("failed").value_or("");
    EXPECT_EQ(folder.Take("out.hex"), Lines({R0, END}));
    EXPECT_EQ(folder.Take("out.bin"), Counting(0, 16));
}

#ifdef __linux__
bool StraceWorks() { return std::system("strace -o /dev/null true >/dev/null 2>&1") == 0; }

// A failed close of out.hex: the first of a temporary file, as out.hex is
// closed before out.bin.
TEST(Outputs, WhoseCloseFailsKeepTheEarlierFile) {
    if (!StraceWorks()) GTEST_SKIP() << "strace is not installed (Debian package strace) or cannot trace here";
    CommandFolder folder;
    folder.Put("in.hex", Lines({R0, END}));
    ASSERT_EQ(folder.RunScriptFile("close_fails.sh"), 0);
    EXPECT_EQ(folder.Take("status"), "1\n");
    EXPECT_EQ(folder.Take("out"), "");
    EXPECT_EQ(folder.Take("err"), "kestrin: out.hex: write failed: Input/output error\n");
    EXPECT_EQ(folder.Take("out.hex"), "earlier out.hex");
    EXPECT_EQ(folder.Take("out.bin"), Counting(0, 16));
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"err", "in.hex", "out", "out.bin", "out.hex", "status"}));
}

// Where the file system refuses a file without a name, as strace makes it
// for out.hex's, a named one serves, short enough beside a 255-byte name.
TEST(Outputs, WhoseFolderTakesNoUnnamedFileUseANamedTemporaryFile) {
    if (!StraceWorks()) GTEST_SKIP() << "strace is not installed (Debian package strace) or cannot trace here";
    const std::string hex = std::string(251, 'h') + ".hex";
    CommandFolder folder;
    folder.Put("in.hex", Lines({R0, END}));
    ASSERT_EQ(folder.RunScriptFile("no_unnamed_file.sh", {hex}), 0);
    EXPECT_EQ(folder.Take("status"), "0\n");
    EXPECT_EQ(folder.Take("named"), "1\n");
    EXPECT_EQ(folder.Take("out"), "");
    EXPECT_EQ(folder.Take("err"), "");
    EXPECT_EQ(folder.Take(hex), Lines({R0, END}));
    EXPECT_EQ(folder.Take("out.bin"), Counting(0, 16));
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"err", hex, "in.hex", "named", "out", "out.bin", "status"}));
}

// A new output is linked straight to its own name; where another file takes
// that name meanwhile (as strace makes the link fail), the output is named
// as a temporary file and renamed over it, as over any earlier file.
TEST(Outputs, WhoseNameIsTakenWhileTheyAreWrittenReplaceTheFileThatTookIt) {
    if (!StraceWorks()) GTEST_SKIP() << "strace is not installed (Debian package strace) or cannot trace here";
    CommandFolder folder;
    folder.Put("in.hex", Lines({R0, END}));
    ASSERT_EQ(folder.RunScriptFile("name_taken_meanwhile.sh"), 0);
    EXPECT_EQ(folder.Take("status"), "0\n");
    EXPECT_EQ(folder.Take("renamed"), "1\n");
    EXPECT_EQ(folder.Take("out"), "");
    EXPECT_EQ(folder.Take("err"), "");
    EXPECT_EQ(folder.Take("out.hex"), Lines({R0, END}));
    EXPECT_EQ(folder.Take("out.bin"), Counting(0, 16));
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"err", "in.hex", "out", "out.bin", "out.hex", "renamed", "status"}));
}

// The reason is the first failed write's, not what a later flush says.
TEST(StandardStreams, AFullStandardOutputFailsTheRun) {
    CommandFolder folder;
    folder.Put("bad.hex", Lines({R0, R2_BAD, END}));
    ASSERT_EQ(folder.RunScriptFile("full_standard_output.sh", {"bad.hex"}), 0);
    EXPECT_EQ(folder.Take("status"), "1\n");
    EXPECT_EQ(folder.Take("err"), "bad.hex:2:42: checksum mismatch: record says 59, computed 58\n"
                                  "kestrin: standard output: write failed: No space left on device\n");
    EXPECT_EQ(folder.Take("out.hex"), Lines({R0, END}));
    EXPECT_EQ(folder.Take("out.bin"), Counting(0, 16));
}

TEST(StandardStreams, AFullStandardOutputFailsHelpAndVersion) {
    for (const char* option : {"--help", "--version"}) {
        CommandFolder folder;
        ASSERT_EQ(folder.RunScriptFile("full_standard_output.sh", {option}), 0);
        EXPECT_EQ(folder.Take("status"), "1\n") << option;
        EXPECT_EQ(folder.Take("err"), "kestrin: standard output: write failed: No space left on device\n");
    }
}
#endif

#endif

}  // namespace
