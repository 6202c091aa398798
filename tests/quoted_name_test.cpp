// File names as messages and --info's text print them: the forms, and end
// to end through the command, where a name pasted from a message into a
// shell must be the file's name and nothing more.
#include "text/quoted_name.h"

#include <gtest/gtest.h>

#include <string>

#include "run_command.h"
#include "test_support.h"
#include "text/quoted_name.h"

namespace {

// Pairs raw names with their expected spelling and checks QuotedName against each pair. The single
// test walks the table in order and goes on after a mismatch, so one run shows every wrong name.
struct QuotedCase {
    std::string name;
    std::string quoted;
};

// As `ls --quoting-style=shell-escape` prints them in a UTF-8 locale (ls of
// coreutils 9.1), but where marked: ls starts "it's\n" and "it's\xFF" with an
// extra '', and it leaves some characters unquoted where only their place in
// a shell word makes them special (] { } # ~) and quotes = and ^, which are
// special only at a command's start or to old shells.
const QuotedCase QUOTED[] = {
    {"fw.hex", "fw.hex"},
    {"build/fw-1.0_rc+2,v@3:4%.hex", "build/fw-1.0_rc+2,v@3:4%.hex"},
    {"fw@2.bin", "fw@2.bin"},
    {"a=b^c", "a=b^c"},                                  // ls: 'a=b^c'
    {"\xC3\xA9t\xC3\xA9.hex", "\xC3\xA9t\xC3\xA9.hex"},  // UTF-8
    {"\xE0\xA4\xA8\xE0\xA4\xBE\xE0\xA4\xAE.hex", "\xE0\xA4\xA8\xE0\xA4\xBE\xE0\xA4\xAE.hex"},  // Devanagari, U+0928 on
    {"\xF0\x9F\x98\x80\xC2\xA0x", "\xF0\x9F\x98\x80\xC2\xA0x"},  // U+1F600, a no-break space
    {"", "''"},
    {"my file.hex", "'my file.hex'"},
    {"a  b", "'a  b'"},
    {"$x", "'$x'"},
    {"$(id).hex", "'$(id).hex'"},
    {"a`id`.hex", "'a`id`.hex'"},
    {"a;b", "'a;b'"},
    {"a\\b", "'a\\b'"},
    {"a\"b", "'a\"b'"},
    {"a*b#c~[d]{e}(f)!g;h&i|j<k>l=m?n^o`p", "'a*b#c~[d]{e}(f)!g;h&i|j<k>l=m?n^o`p'"},
    {"a]b", "'a]b'"},    // ls: a]b
    {"a{b}", "'a{b}'"},  // ls: a{b}
    {"a#b", "'a#b'"},    // ls: a#b
    {"a~", "'a~'"},      // ls: a~
    {"#a", "'#a'"},
    {"~a", "'~a'"},
    {"it's.hex", "\"it's.hex\""},
    {"it's a.hex", "\"it's a.hex\""},
    {"it's@x]", "\"it's@x]\""},
    {"it's\xC3\xA9", "\"it's\xC3\xA9\""},
    {"'", "\"'\""},
    {"it's=x", "'it'\\''s=x'"},
    {"it's*x", "'it'\\''s*x'"},
    {"it's $x.hex", "'it'\\''s $x.hex'"},
    {"a\nb", "'a'$'\\n''b'"},
    {"a\n", "'a'$'\\n'"},
    {"\n", "''$'\\n'"},
    {"tab\tx", "'tab'$'\\t''x'"},
    {"x\a\b\v\f\ry", "'x'$'\\a\\b\\v\\f\\r''y'"},
    {"a\x1B[31mred", "'a'$'\\033''[31mred'"},
    {"a\x1B\x1B" "b", "'a'$'\\033\\033''b'"},
    {"a\x01" "b\x7F", "'a'$'\\001''b'$'\\177'"},
    {"a'\nb", "'a'\\'''$'\\n''b'"},
    {"it's\n", "'it'\\''s'$'\\n'"},  // ls: '''it'\''s'$'\n'
    // Bytes that are not UTF-8: a stray byte, an overlong form, a surrogate.
    {"a\xFF" "b", "'a'$'\\377''b'"},
    {"a\xC0\xAF" "b", "'a'$'\\300\\257''b'"},
    {"a\xED\xA0\x80" "b", "'a'$'\\355\\240\\200''b'"},
    // The highest code point, and the first past it.
    {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    {"a\xF4\x90\x80\x80" "b", "'a'$'\\364\\220\\200\\200''b'"},
    {"it's\xFF", "'it'\\''s'$'\\377'"},  // ls: '''it'\''s'$'\377'
    {"\xC3\xA9\xC3", "'\xC3\xA9'$'\\303'"},
    // C1 controls (U+0085, U+009B: CSI) and the line separator U+2028.
    {"a\xC2\x85" "b", "'a'$'\\302\\205''b'"},
    {"a\xC2\x9B" "2J", "'a'$'\\302\\233''2J'"},
    {"a\xE2\x80\xA8" "b", "'a'$'\\342\\200\\250''b'"},
};

// Control bytes leave the plain quotes for a $'...' piece: "a\nb" closes 'a', adds $'\n' and opens
// 'b'. A control byte without a letter escape takes three octal digits, as \001 does.
TEST(QuotedName, QuotesOnlyNamesThatNeedIt) {
    for (const QuotedCase& c : QUOTED) EXPECT_EQ(QuotedName(c.name), c.quoted) << c.name;
}

// Where a name can be a file's.
enum class Held {
    EVERYWHERE,
    POSIX,  // not on Windows: control characters, ; and the like
    BYTES,  // only where a name is any bytes: not on Windows, not on macOS
};

bool HeldHere(Held held) {
#if defined(_WIN32)
    return held == Held::EVERYWHERE;
#elif defined(__APPLE__)
    return held != Held::BYTES;
#else
    (void)held;
    return true;
#endif
}

struct HostileCase {
    std::string name;
    std::string quoted;
    Held held;
};

const HostileCase HOSTILE[] = {
    {"fw-1.0_rc+2,v@4%^=x.hex", "fw-1.0_rc+2,v@4%^=x.hex", Held::EVERYWHERE},
    {"\xC3\xA9t\xC3\xA9.hex", "\xC3\xA9t\xC3\xA9.hex", Held::EVERYWHERE},
    {"my file.hex", "'my file.hex'", Held::EVERYWHERE},
    {"it's.hex", "\"it's.hex\"", Held::EVERYWHERE},
    {"it's $HOME.hex", "'it'\\''s $HOME.hex'", Held::EVERYWHERE},
    {"a`id`.hex", "'a`id`.hex'", Held::EVERYWHERE},
    {"$(id);b&c.hex", "'$(id);b&c.hex'", Held::EVERYWHERE},
    {"a\nout.bin: forged.hex", "'a'$'\\n''out.bin: forged.hex'", Held::POSIX},
    {"a\x1B[2J\x1B[31m.hex", "'a'$'\\033''[2J'$'\\033''[31m.hex'", Held::POSIX},
    {"a|b>c<d*?.hex", "'a|b>c<d*?.hex'", Held::POSIX},
    {"a\xFF.hex", "'a'$'\\377''.hex'", Held::BYTES},
};

// The name written as the file system takes it: UTF-8, or the bytes as they are.
void PutNamed(const CommandFolder& folder, const HostileCase& c, const std::string& bytes) {
    if (c.held == Held::BYTES) {
        WriteFile(folder.work() / c.name, bytes);
    } else {
        folder.Put(c.name, bytes);
    }
}

// A bad input named in the message, an output that cannot be created, and an
// input of a merge in --info's text: each named by the same quoted form.
TEST(QuotedName, NamesFilesAlikeInMessagesAndInfoText) {
    // The --info text of a merge of in.hex (R0) and plain.hex (R1).
    CommandFolder plain;
    plain.Put("in.hex", Lines({R0, END}));
    plain.Put("plain.hex", Lines({R1, END}));
    const CommandRun info = plain.Run({"--check", "--info", "in.hex", "plain.hex"});
    ASSERT_EQ(info.status, 0);
    const std::string::size_type at = info.out.find("\n  in.hex: ");
    ASSERT_NE(at, std::string::npos) << info.out;

    for (const HostileCase& c : HOSTILE) {
        if (!HeldHere(c.held)) continue;
        SCOPED_TRACE(c.quoted);
        CommandFolder folder;
        PutNamed(folder, c, Lines({R2_BAD, END}));
        folder.Put("plain.hex", Lines({R1, END}));
        const CommandRun bad = folder.Run({c.name});
        EXPECT_EQ(bad.status, 1);
        EXPECT_EQ(bad.out, BAD_FILE);
        EXPECT_EQ(bad.err, c.quoted + ":1:42: checksum mismatch: record says 59, computed 58\n");

        if (c.held != Held::BYTES) {
            const std::string output = c.name + "/out.bin";  // in a folder that is not there
            const CommandRun create = folder.Run({"--bin", output, "plain.hex"});
            EXPECT_EQ(create.status, 1);
            EXPECT_EQ(create.err.rfind("kestrin: " + QuotedName(output) + ": cannot create: ", 0), 0u) << create.err;
        }

        PutNamed(folder, c, Lines({R0, END}));
        const CommandRun merged = folder.Run({"--check", "--info", c.name, "plain.hex"});
        EXPECT_EQ(merged.status, 0) << merged.err;
        EXPECT_EQ(merged.out, info.out.substr(0, at) + "\n  " + c.quoted + ": " + info.out.substr(at + 11));
    }
}

#ifndef _WIN32
// What a message prints, pasted into a shell as an argument, is the name:
// nothing runs, nothing is left out.
TEST(QuotedName, ReadsBackInAShellAsTheName) {
    CommandFolder folder;
    std::string script;
    std::string expected;
    for (const QuotedCase& c : QUOTED) {
        script += "printf '%s/' " + QuotedName(c.name) + "\n";
        expected += c.name + "/";
    }
    folder.Put("pasted.sh", script);
    // $'...' is bash's (and ksh's and zsh's), not yet every sh's.
    const int status = folder.RunScript("command -v bash >/dev/null || exit 77\nbash pasted.sh >pasted.txt\n");
    if (status == 77) GTEST_SKIP() << "no bash";
    ASSERT_EQ(status, 0);
    EXPECT_EQ(folder.Take("pasted.txt"), expected);
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"pasted.sh", "pasted.txt"}));
}
#endif

}  // namespace
