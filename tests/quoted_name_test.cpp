// File names as messages print them.
#include <gtest/gtest.h>

#include <string>

#include "text/quoted_name.h"

namespace {

struct QuotedCase {
    std::string name;
    std::string quoted;
};

// As `ls --quoting-style=shell-escape` prints them, but for "it's\n",
// which it starts with an extra ''.
const QuotedCase QUOTED[] = {
    {"fw.hex", "fw.hex"},
    {"build/fw-1.0_rc+2,v@3:4%.hex", "build/fw-1.0_rc+2,v@3:4%.hex"},
    {"fw@2.bin", "fw@2.bin"},
    {"a*b#c~[d]{e}(f)!g;h&i|j<k>l=m?n^o`p", "a*b#c~[d]{e}(f)!g;h&i|j<k>l=m?n^o`p"},
    {"\xC3\xA9t\xC3\xA9.hex", "\xC3\xA9t\xC3\xA9.hex"},  // UTF-8
    {"", "''"},
    {"my file.hex", "'my file.hex'"},
    {"a  b", "'a  b'"},
    {"$x", "'$x'"},
    {"a\\b", "'a\\b'"},
    {"a\"b", "'a\"b'"},
    {"it's.hex", "\"it's.hex\""},
    {"it's a.hex", "\"it's a.hex\""},
    {"'", "\"'\""},
    {"it's*x", "'it'\\''s*x'"},
    {"it's $x.hex", "'it'\\''s $x.hex'"},
    {"a\nb", "'a'$'\\n''b'"},
    {"a\n", "'a'$'\\n'"},
    {"\n", "''$'\\n'"},
    {"tab\tx", "'tab'$'\\t''x'"},
    {"x\a\b\v\f\ry", "'x'$'\\a\\b\\v\\f\\r''y'"},
    {"a\x1B\x1B" "b", "'a'$'\\033\\033''b'"},
    {"a\x01" "b\x7F", "'a'$'\\001''b'$'\\177'"},
    {"a'\nb", "'a'\\'''$'\\n''b'"},
    {"it's\n", "'it'\\''s'$'\\n'"},
};

TEST(QuotedName, QuotesOnlyNamesThatNeedIt) {
    for (const QuotedCase& c : QUOTED) EXPECT_EQ(QuotedName(c.name), c.quoted) << c.name;
}

}  // namespace
