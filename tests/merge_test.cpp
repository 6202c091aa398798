// Several inputs merged into one image, end to end: HEX files, standard
// input and binary files, disjoint and overlapping under each policy, bases
// and start addresses between inputs, and out.hex of every accepted merge
// read back to the same out.bin.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "hexrecord/hexrecord.h"
#include "run_command.h"
#include "test_support.h"

namespace {

// The four data bytes hold the address with its highest byte first: 0, 0, 1, 0 is 0x00000100, the
// 256 that the JSON report in MergeInfo shows.
const std::string START_0100 = CanonicalLine(HEX_RECORD_START_LINEAR_ADDRESS, 0, {0, 0, 1, 0});
const std::string START_0200 = CanonicalLine(HEX_RECORD_START_LINEAR_ADDRESS, 0, {0, 0, 2, 0});
// Ends the messages about overlapping data and differing start addresses, the two conflicts a
// policy can settle. The messages about a second 64 KiB window end with advice on --extended
// instead. The line feed belongs to the constant, so it must come last in an expected message.
const std::string HINT = " (--overlap=first or --overlap=last chooses)\n";

// 16 bytes 0x20..0x2F at 0x0008: over the second half of R0.
const std::string OVER_R0 = CanonicalLine(HEX_RECORD_DATA, 0x0008, Bytes(0x20, 16));

// Bytes 01..06 at 0xFFFD: under a segment base, the last three wrap to the segment's start.
const std::string WRAPS_IN_SEGMENT = ":06FFFD00010203040506E9";

// One merge and everything it must leave behind. A refused merge has expected outputs too: the
// records accepted up to the fault and the end-of-file record, with the offending record left out
// whole, even where just some of its bytes overlap.
struct MergeCase {
    const char* name;
    // Name and bytes of each file. The one fed through standard input has to be listed here as
    // well, since standard_input gives no more than its name.
    std::vector<std::pair<std::string, std::string>> files;  // put into the working folder
    std::vector<std::string> arguments;
    std::string standard_input;  // a file's name, or empty
    int status;
    // Compared whole, so an accepted merge with an empty string here must print no warning either.
    std::string err;
    // Data stands in the order of the inputs, not of the addresses: with middle.hex first, its
    // bytes at 0x0004 come before those at 0x0000. A record that loses bytes to another input is
    // written as the pieces that remain.
    std::vector<std::string> out_hex;  // its lines, the end-of-file record included
    // In the default mode the image begins at the base of its 64 KiB window, so R1 alone is
    // preceded by 16 fill bytes. With -x it begins at the lowest data: data at 0x20 and at 0x10000
    // gives 16 bytes, a fill of 0x10000 - 0x30, then 16 more.
    std::string out_bin;
};

// Bytes 0x08..0x17 at 0x0008: the second half of R0 again, then 8 bytes of its own.
const std::string SAME_AS_R0 = CanonicalLine(HEX_RECORD_DATA, 0x0008, Bytes(0x08, 16));
// The same but for its last byte over R0, at 0x000F.
const std::string ALMOST_R0 =
    CanonicalLine(HEX_RECORD_DATA, 0x0008, {8, 9, 10, 11, 12, 13, 14, 0x99, 16, 17, 18, 19, 20, 21, 22, 23});
// Its bytes left once R0's are taken out.
const std::string PAST_R0 = CanonicalLine(HEX_RECORD_DATA, 0x0010, Bytes(0x10, 8));

// R0 covers 0x00 to 0x0F and R2 covers 0x20 to 0x2F, so a merge of both leaves a gap of 16 bytes,
// which shows as Fill(16) in out.bin and as no record at all in out.hex. Defined ahead of CASES,
// which copies it during initialization.
const std::vector<std::pair<std::string, std::string>> BOOT_AND_APP = {{"boot.hex", Lines({R0, END})},
                                                                       {"app.hex", Lines({R2, END})}};

const MergeCase CASES[] = {
    {"two disjoint inputs", BOOT_AND_APP, {"boot.hex", "app.hex"}, "", 0, "", {R0, R2, END},
     Counting(0, 16) + Fill(16) + Counting(0x20, 16)},
    {"a binary input between two HEX inputs",
     {{"boot.hex", Lines({R0, END})}, {"mid.bin", Counting(0x10, 16)}, {"app.hex", Lines({R2, END})}},
     {"boot.hex", "--binary", "mid.bin@0x10", "app.hex"}, "", 0, "", {R0, R1, R2, END}, Counting(0, 0x30)},
    {"standard input among the inputs", BOOT_AND_APP, {"boot.hex", "-"}, "app.hex", 0, "", {R0, R2, END},
     Counting(0, 16) + Fill(16) + Counting(0x20, 16)},
    {"overlap refused", {{"boot.hex", Lines({R0, END})}, {"over.hex", Lines({R1, OVER_R0, END})}},
     {"boot.hex", "over.hex"}, "", 1, "over.hex:2:1: data at 0x00000008 overlaps boot.hex:1:1" + HINT,
     {R0, R1, END}, Counting(0, 0x20)},
    // The bytes left reach the window's last address: one record, not split before it.
    {"overlap at the top of the window, the earlier byte kept",
     {{"boot.hex", Lines({CanonicalLine(HEX_RECORD_DATA, 0xFFF0, {0xAA}), END})},
      {"over.hex", Lines({CanonicalLine(HEX_RECORD_DATA, 0xFFF0, Bytes(0x20, 16)), END})}},
     {"boot.hex", "over.hex", "--overlap=first"}, "", 0, "",
     {CanonicalLine(HEX_RECORD_DATA, 0xFFF0, {0xAA}), CanonicalLine(HEX_RECORD_DATA, 0xFFF1, Bytes(0x21, 15)), END},
     Fill(0xFFF0) + "\xAA" + Counting(0x21, 15)},
    {"overlap, the earlier bytes kept", {{"boot.hex", Lines({R0, END})}, {"over.hex", Lines({OVER_R0, END})}},
     {"boot.hex", "over.hex", "--overlap=first"}, "", 0, "",
     {R0, CanonicalLine(HEX_RECORD_DATA, 0x0010, Bytes(0x28, 8)), END}, Counting(0, 16) + Counting(0x28, 8)},
    {"overlap, the later bytes kept", {{"boot.hex", Lines({R0, END})}, {"over.hex", Lines({OVER_R0, END})}},
     {"boot.hex", "over.hex", "--overlap", "last"}, "", 0, "",
     {CanonicalLine(HEX_RECORD_DATA, 0, Bytes(0, 8)), OVER_R0, END}, Counting(0, 8) + Counting(0x20, 16)},
    // The strict rule of overlaps holds inside one input: between inputs the policy decides.
    {"overlap under the strict rules, the later bytes kept",
     {{"boot.hex", Lines({R0, END})}, {"over.hex", Lines({OVER_R0, END})}},
     {"--strict", "boot.hex", "over.hex", "--overlap=last"}, "", 0, "",
     {CanonicalLine(HEX_RECORD_DATA, 0, Bytes(0, 8)), OVER_R0, END}, Counting(0, 8) + Counting(0x20, 16)},
    {"the later bytes kept, from standard input",
     {{"boot.hex", Lines({R0, END})}, {"over.hex", Lines({OVER_R0, END})}},
     {"boot.hex", "-", "--overlap=last"}, "over.hex", 0, "",
     {CanonicalLine(HEX_RECORD_DATA, 0, Bytes(0, 8)), OVER_R0, END}, Counting(0, 8) + Counting(0x20, 16)},
    {"three inputs, the last one's bytes kept over both others",
     {{"a.hex", Lines({R0, END})},
      {"b.hex", Lines({R1, END})},
      {"c.hex", Lines({CanonicalLine(HEX_RECORD_DATA, 0x000C, Bytes(0x80, 8)), END})}},
     {"a.hex", "b.hex", "c.hex", "--overlap=last"}, "", 0, "",
     {CanonicalLine(HEX_RECORD_DATA, 0, Bytes(0, 12)), CanonicalLine(HEX_RECORD_DATA, 0x14, Bytes(0x14, 12)),
      CanonicalLine(HEX_RECORD_DATA, 0x000C, Bytes(0x80, 8)), END},
     Counting(0, 12) + Counting(0x80, 8) + Counting(0x14, 12)},
    // Bytes the same as the earlier input's are no fault, and out.hex holds them once, as the first policy writes them.
    {"the same bytes over an earlier input's", {{"boot.hex", Lines({R0, END})}, {"same.hex", Lines({SAME_AS_R0, END})}},
     {"boot.hex", "same.hex"}, "", 0, "", {R0, PAST_R0, END}, Counting(0, 0x18)},
    {"the same bytes, the earlier bytes kept",
     {{"boot.hex", Lines({R0, END})}, {"same.hex", Lines({SAME_AS_R0, END})}},
     {"boot.hex", "same.hex", "--overlap=first"}, "", 0, "", {R0, PAST_R0, END}, Counting(0, 0x18)},
    {"the same bytes, the later bytes kept", {{"boot.hex", Lines({R0, END})}, {"same.hex", Lines({SAME_AS_R0, END})}},
     {"boot.hex", "same.hex", "--overlap=last"}, "", 0, "", {R0, PAST_R0, END}, Counting(0, 0x18)},
    // A run that cannot read its inputs again compares from the first input on.
    {"the same bytes from standard input", {{"boot.hex", Lines({R0, END})}, {"same.hex", Lines({SAME_AS_R0, END})}},
     {"boot.hex", "-"}, "same.hex", 0, "", {R0, PAST_R0, END}, Counting(0, 0x18)},
    {"the same bytes from a binary input", {{"boot.hex", Lines({R0, END})}, {"same.bin", Counting(0x08, 16)}},
     {"boot.hex", "--binary", "same.bin@8"}, "", 0, "", {R0, PAST_R0, END}, Counting(0, 0x18)},
    // A whole input again: nothing of it is written twice.
    {"an input given twice", {{"boot.hex", Lines({R0, R2, START_0100, END})}}, {"boot.hex", "boot.hex"}, "", 0, "",
     {R0, R2, START_0100, END}, Counting(0, 16) + Fill(16) + Counting(0x20, 16)},
    {"one byte of the overlap differs", {{"boot.hex", Lines({R0, END})}, {"over.hex", Lines({R2, ALMOST_R0, END})}},
     {"boot.hex", "over.hex"}, "", 1, "over.hex:2:1: data at 0x0000000F overlaps boot.hex:1:1" + HINT, {R0, R2, END},
     Counting(0, 16) + Fill(16) + Counting(0x20, 16)},
    {"one byte of the overlap differs, the earlier bytes kept",
     {{"boot.hex", Lines({R0, END})}, {"over.hex", Lines({ALMOST_R0, END})}}, {"boot.hex", "over.hex", "--overlap=first"},
     "", 0, "", {R0, PAST_R0, END}, Counting(0, 0x18)},
    {"one byte of the overlap differs, the later bytes kept",
     {{"boot.hex", Lines({R0, END})}, {"over.hex", Lines({ALMOST_R0, END})}}, {"boot.hex", "over.hex", "--overlap=last"},
     "", 0, "", {CanonicalLine(HEX_RECORD_DATA, 0, Bytes(0, 8)), ALMOST_R0, END},
     Counting(0, 15) + "\x99" + Counting(0x10, 8)},
    // Where the later bytes replace others, out.hex is written again: the
    // earlier input's records are cut where the later input holds data, and
    // its bytes that are the same come from the later input.
    {"the same bytes beside other bytes, the later bytes kept",
     {{"boot.hex", Lines({R0, R2, END})}, {"over.hex", Lines({OVER_R0, R2, END})}},
     {"boot.hex", "over.hex", "--overlap=last"}, "", 0, "",
     {CanonicalLine(HEX_RECORD_DATA, 0, Bytes(0, 8)), OVER_R0, R2, END},
     Counting(0, 8) + Counting(0x20, 16) + Fill(8) + Counting(0x20, 16)},
    {"earlier bytes kept in the middle of a record",
     {{"middle.hex", Lines({CanonicalLine(HEX_RECORD_DATA, 0x0004, Bytes(0x44, 4)), END})},
      {"over.hex", Lines({CanonicalLine(HEX_RECORD_DATA, 0, Bytes(0x80, 12)), END})}},
     {"middle.hex", "over.hex", "--overlap=first"}, "", 0, "",
     {CanonicalLine(HEX_RECORD_DATA, 0x0004, Bytes(0x44, 4)), CanonicalLine(HEX_RECORD_DATA, 0, Bytes(0x80, 4)),
      CanonicalLine(HEX_RECORD_DATA, 0x0008, Bytes(0x88, 4)), END},
     Counting(0x80, 4) + Counting(0x44, 4) + Counting(0x88, 4)},
    {"a binary input over a HEX input", {{"boot.hex", Lines({R0, END})}, {"over.bin", Counting(0x60, 8)}},
     {"boot.hex", "--binary", "over.bin@12"}, "", 1, "over.bin+0x0: data at 0x0000000C overlaps boot.hex:1:1" + HINT,
     {R0, END}, Counting(0, 16)},
    // The binary's record from 0x08: its ninth byte is the first over R1.
    {"a binary input over a HEX input from a byte inside a record",
     {{"boot.hex", Lines({R1, END})}, {"over.bin", Counting(0x60, 16)}},
     {"boot.hex", "--binary", "over.bin@8"}, "", 1, "over.bin+0x8: data at 0x00000010 overlaps boot.hex:1:1" + HINT,
     {R1, END}, Fill(16) + Counting(0x10, 16)},
    {"a HEX input over a binary input", {{"fw.bin", Counting(0, 16)}, {"over.hex", Lines({R2, OVER_R0, END})}},
     {"--binary", "fw.bin", "over.hex"}, "", 1, "over.hex:2:1: data at 0x00000008 overlaps fw.bin+0x8" + HINT,
     {R0, R2, END}, Counting(0, 16) + Fill(16) + Counting(0x20, 16)},
    {"a linear base the next input does not inherit",
     {{"high.hex", Lines({LINEAR_0001, R0, END})}, {"app.hex", Lines({R2, END})}}, {"-x", "high.hex", "app.hex"},
     "", 0, "", {LINEAR_0001, R0, LINEAR_0000, R2, END},
     Counting(0x20, 16) + Fill(0x10000 - 0x30) + Counting(0, 16)},
    {"a segment base the next input does not inherit",
     {{"high.hex", Lines({SEGMENT_1000, R0, END})}, {"app.hex", Lines({R2, END})}}, {"-x", "high.hex", "app.hex"},
     "", 0, "", {SEGMENT_1000, R0, LINEAR_0000, R2, END},
     Counting(0x20, 16) + Fill(0x10000 - 0x30) + Counting(0, 16)},
    {"one window shared by the inputs in the default mode",
     {{"boot.hex", Lines({R0, END})}, {"high.hex", Lines({LINEAR_0001, R2, END})}}, {"boot.hex", "high.hex"}, "", 1,
     "high.hex:2:1: data in a second 64 KiB window: base 0x00010000, earlier data under 0x00000000 (--extended "
     "converts the whole address space)\n",
     {R0, LINEAR_0001, END}, Counting(0, 16)},
    {"a binary input in a second window in the default mode",
     {{"high.hex", Lines({LINEAR_0001, R2, END})}, {"fw.bin", Counting(0, 16)}},
     {"high.hex", "--binary", "fw.bin@0x100"}, "", 1,
     "fw.bin+0x0: data in a second 64 KiB window: base 0x00000000, earlier data under 0x00010000 (--extended "
     "converts the whole address space)\n",
     {LINEAR_0001, R2, LINEAR_0000, END}, Fill(0x20) + Counting(0x20, 16)},
    {"equal start addresses written once",
     {{"boot.hex", Lines({R0, START_0100, END})}, {"app.hex", Lines({START_0100, R2, END})}},
     {"boot.hex", "app.hex"}, "", 0, "", {R0, R2, START_0100, END}, Counting(0, 16) + Fill(16) + Counting(0x20, 16)},
    {"different start addresses refused",
     {{"boot.hex", Lines({R0, START_0100, END})}, {"app.hex", Lines({R2, START_0200, END})}},
     {"boot.hex", "app.hex"}, "", 1, "app.hex:2:1: start address 0x00000200 differs from boot.hex:2:1" + HINT,
     {R0, R2, START_0100, END}, Counting(0, 16) + Fill(16) + Counting(0x20, 16)},
    {"different start addresses, the earlier kept",
     {{"boot.hex", Lines({R0, START_0100, END})}, {"app.hex", Lines({R2, START_0200, END})}},
     {"boot.hex", "app.hex", "--overlap=first"}, "", 0, "", {R0, R2, START_0100, END},
     Counting(0, 16) + Fill(16) + Counting(0x20, 16)},
    {"different start addresses, the later kept",
     {{"boot.hex", Lines({R0, START_0100, END})}, {"app.hex", Lines({R2, START_0200, END})}},
     {"boot.hex", "app.hex", "--overlap=last"}, "", 0, "", {R0, R2, START_0200, END},
     Counting(0, 16) + Fill(16) + Counting(0x20, 16)},
    // --set-start: one start linear address record just before the end-of-file record, and no input's.
    {"a start address set over inputs' that differ",
     {{"boot.hex", Lines({R0, START_0100, END})}, {"app.hex", Lines({R2, START_0200, END})}},
     {"boot.hex", "app.hex", "--set-start", "0x08000000"}, "", 0, "", {R0, R2, ":0400000508000000EF", END},
     Counting(0, 16) + Fill(16) + Counting(0x20, 16)},
    {"a start address set where no input has one", BOOT_AND_APP, {"--set-start=0xFFFFFFFF", "boot.hex", "app.hex"},
     "", 0, "", {R0, R2, ":04000005FFFFFFFFFB", END}, Counting(0, 16) + Fill(16) + Counting(0x20, 16)},
    {"no start address, where inputs' differ",
     {{"boot.hex", Lines({R0, START_0100, END})}, {"app.hex", Lines({R2, START_0200, END})}},
     {"boot.hex", "app.hex", "--set-start", "none"}, "", 0, "", {R0, R2, END},
     Counting(0, 16) + Fill(16) + Counting(0x20, 16)},
    {"a start address set in place of a single input's segment one",
     {{"fw.hex", Lines({":0400000300003800C1", R0, START_0100, END})}}, {"fw.hex", "--set-start", "0x1234"}, "", 0,
     "", {R0, ":0400000500001234B1", END}, Counting(0, 16)},
    {"no start address of a single input", {{"fw.hex", Lines({R0, START_0100, END})}},
     {"fw.hex", "--set-start", "none"}, "", 0, "", {R0, END}, Counting(0, 16)},
    // FILE@+OFFSET, FILE@-OFFSET: every data byte moved, the records made again where they now lie.
    {"a HEX input moved up", {{"fw.hex", Lines({R0, END})}}, {"-x", "fw.hex@+0x08000000"}, "", 0, "",
     {LINEAR_0800, R0, END}, Counting(0, 16)},
    {"a HEX input moved down, its extended address taken", {{"fw.hex", Lines({LINEAR_0801, R1, END})}},
     {"-x", "fw.hex@-0x08010000"}, "", 0, "", {R1, END}, Counting(0x10, 16)},
    {"a HEX input moved across a 64 KiB boundary", {{"fw.hex", Lines({R0, END})}}, {"-x", "fw.hex@+0xFFF8"}, "", 0,
     "", {CanonicalLine(HEX_RECORD_DATA, 0xFFF8, Bytes(0, 8)), LINEAR_0001, CanonicalLine(HEX_RECORD_DATA, 0, Bytes(8, 8)), END},
     Counting(0, 16)},
    {"a record that wraps in its segment, moved",
     {{"fw.hex", Lines({SEGMENT_1000, WRAPS_IN_SEGMENT, END})}}, {"-x", "fw.hex@+0x100000"}, "", 0, "",
     {CanonicalLine(HEX_RECORD_EXTENDED_LINEAR_ADDRESS, 0, {0, 0x11}), CanonicalLine(HEX_RECORD_DATA, 0xFFFD, {1, 2, 3}),
      CanonicalLine(HEX_RECORD_DATA, 0, {4, 5, 6}), END},
     Counting(4, 3) + Fill(0xFFFA) + Counting(1, 3)},
    {"a HEX input moved in the 16-bit window, its start address not", {{"fw.hex", Lines({R0, START_0100, END})}},
     {"fw.hex@+0x100"}, "", 0, "", {CanonicalLine(HEX_RECORD_DATA, 0x100, Bytes(0, 16)), START_0100, END},
     Fill(0x100) + Counting(0, 16)},
    {"standard input moved", {{"fw.hex", Lines({R1, END})}}, {"-@-16"}, "fw.hex", 0, "",
     {CanonicalLine(HEX_RECORD_DATA, 0, Bytes(0x10, 16)), END},
     Counting(0x10, 16)},
    {"a moved input over an earlier one", {{"boot.hex", Lines({R0, END})}, {"app.hex", Lines({R2, END})}},
     {"-x", "boot.hex", "app.hex@-0x18"}, "", 1, "app.hex:1:1: data at 0x00000008 overlaps boot.hex:1:1" + HINT,
     {R0, END}, Counting(0, 16)},
    {"a moved input over an earlier one, the earlier bytes kept",
     {{"boot.hex", Lines({R0, END})}, {"app.hex", Lines({R2, END})}}, {"-x", "boot.hex", "app.hex@-0x18", "--overlap=first"},
     "", 0, "", {R0, CanonicalLine(HEX_RECORD_DATA, 0x10, Bytes(0x28, 8)), END}, Counting(0, 16) + Counting(0x28, 8)},
    {"a HEX input moved past the 16-bit window", {{"fw.hex", Lines({R0, R1, END})}}, {"fw.hex@+0xFFE8"}, "", 1,
     "fw.hex:2:1: data at 0x00000010 moved by +0xFFE8 runs past address 0xFFFF (--extended converts the whole "
     "address space)\n",
     {CanonicalLine(HEX_RECORD_DATA, 0xFFE8, Bytes(0, 16)), END}, Fill(0xFFE8) + Counting(0, 16)},
    {"a HEX input moved below 0", {{"fw.hex", Lines({R1, R0, END})}}, {"-x", "fw.hex@-0x10"}, "", 1,
     "fw.hex:2:1: data at 0x00000000 moved by -0x10 runs below address 0\n",
     {CanonicalLine(HEX_RECORD_DATA, 0, Bytes(0x10, 16)), END}, Counting(0x10, 16)},
    {"a HEX input moved past 0xFFFFFFFF",
     {{"fw.hex", Lines({LINEAR_FFFF, CanonicalLine(HEX_RECORD_DATA, 0xFFE0, Bytes(0, 16)),
                        CanonicalLine(HEX_RECORD_DATA, 0xFFF0, Bytes(0, 16)), END})}},
     {"-x", "fw.hex@+8"}, "", 1, "fw.hex:3:1: data at 0xFFFFFFF0 moved by +0x8 runs past address 0xFFFFFFFF\n",
     {LINEAR_FFFF, CanonicalLine(HEX_RECORD_DATA, 0xFFE8, Bytes(0, 16)), END}, Counting(0, 16)},
    // A name with @ in it, but no @+ or @- and a number at its last: the file's own.
    {"a HEX input whose name has an @", {{"fw@2.hex", Lines({R0, END})}}, {"fw@2.hex"}, "", 0, "", {R0, END},
     Counting(0, 16)},
    {"a HEX input whose name has @- and no number", {{"fw@-old.hex", Lines({R0, END})}}, {"fw@-old.hex"}, "", 0, "",
     {R0, END}, Counting(0, 16)},
    {"a HEX input whose name ends in @+ and a number", {{"fw@+8", Lines({R0, END})}}, {"fw@+8@+0"}, "", 0, "",
     {R0, END}, Counting(0, 16)},
    {"a binary input alone", {{"fw.bin", Counting(0, 0x30)}}, {"--binary", "fw.bin"}, "", 0, "", {R0, R1, R2, END},
     Counting(0, 0x30)},
    {"a binary input across a 64 KiB boundary", {{"fw.bin", Counting(0x40, 16)}},
     {"-x", "--binary", "fw.bin@0x1FFF8"}, "", 0, "",
     {LINEAR_0001, CanonicalLine(HEX_RECORD_DATA, 0xFFF8, Bytes(0x40, 8)), ":020000040002F8",
      CanonicalLine(HEX_RECORD_DATA, 0, Bytes(0x48, 8)), END},
     Counting(0x40, 16)},
    {"a binary input in records of a chosen size", {{"fw.bin", Counting(0, 10)}},
     {"--binary", "fw.bin@0x100", "--record-size", "4"}, "", 0, "",
     {CanonicalLine(HEX_RECORD_DATA, 0x100, Bytes(0, 4)), CanonicalLine(HEX_RECORD_DATA, 0x104, Bytes(4, 4)),
      CanonicalLine(HEX_RECORD_DATA, 0x108, Bytes(8, 2)), END},
     Fill(0x100) + Counting(0, 10)},
    {"a binary input from standard input", {{"boot.hex", Lines({R0, END})}, {"mid.bin", Counting(0x10, 16)}},
     {"boot.hex", "--binary", "-@0x10"}, "mid.bin", 0, "", {R0, R1, END}, Counting(0, 0x20)},
    {"a binary input whose name has an @", {{"fw@2.bin", Counting(0, 16)}}, {"--binary", "fw@2.bin@0"}, "", 0, "",
     {R0, END}, Counting(0, 16)},
    // The record's six bytes wrap inside its segment: two pieces, at its end and at its start.
    {"a record that wraps inside its segment, after another input",
     {{"a.hex", Lines({R0, END})}, {"b.hex", Lines({SEGMENT_1000, WRAPS_IN_SEGMENT, END})}}, {"-x", "a.hex", "b.hex"},
     "", 0, "", {R0, SEGMENT_1000, WRAPS_IN_SEGMENT, END},
     Counting(0, 16) + Fill(0x10000 - 16) + Counting(4, 3) + Fill(0xFFFA) + Counting(1, 3)},
};

// Holds no state of its own: each case gets its files from a CommandFolder made inside the test
// body.
class Merges : public testing::TestWithParam<MergeCase> {};

// Runs one row of CASES twice at most: first the merge itself, checked for status, messages and
// both files, then, if it was accepted, its out.hex as the only input of a second run that has to
// produce the same binary.
TEST_P(Merges, LeaveTheExpectedStatusMessagesAndFiles) {
    const MergeCase& c = GetParam();
    CommandFolder folder;
    for (const auto& [name, bytes] : c.files) folder.Put(name, bytes);
    const CommandRun run = folder.Run(c.arguments, c.standard_input);
    EXPECT_EQ(run.status, c.status);
    // Standard output stays empty on success because both results go to files; a refused merge
    // prints BAD_FILE there, while the details go to standard error.
    EXPECT_EQ(run.out, c.status == 0 ? "" : BAD_FILE);
    EXPECT_EQ(run.err, c.err);
    std::string out_hex;
    // Joined line by line because Lines is given a braced list, while the row holds a vector.
    for (const std::string& line : c.out_hex) out_hex += Lines({line});
    EXPECT_EQ(run.out_hex, out_hex);
    EXPECT_EQ(run.out_bin, c.out_bin);
    // A refused merge leaves just a part of the image, so the round trip is asked of accepted ones
    // alone.
    if (c.status != 0) return;

    // out.hex means the same image: read back alone, in the same mode, it gives out.bin.
    folder.Put("back.hex", out_hex);
    // back.hex holds the expected text, which is also what the command wrote if the comparison
    // above passed. Both outputs get new names, apart from those of the first run.
    std::vector<std::string> back = {"back.hex", "--hex", "back.out.hex", "--bin", "back.bin"};
    // Looks at the first argument only, and relies on each row having at least one.
    const bool extended = c.arguments.front() == "-x";
    // Without -x the second run would refuse data in more than one 64 KiB window, and would start
    // the binary at the window's base rather than at the lowest data.
    if (extended) back.push_back("-x");
    const CommandRun again = folder.Run(back);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(folder.Take("back.bin"), c.out_bin);
}

// GoogleTest accepts only letters, digits and underscores in these names and wants each to be
// unique, so the readable names pass through TestName, and two rows must not end up with the same
// result.
INSTANTIATE_TEST_SUITE_P(Inputs, Merges, testing::ValuesIn(CASES),
                         [](const auto& info) { return TestName(info.param.name); });

// Inputs large enough for several threads: the threads copy each, keep the
// start address back, and where one overlaps, the fault names the earlier
// record as the one-thread loop does.
TEST(LargeMerges, AreCopiedAsSmallOnesAre) {
    constexpr unsigned RECORDS = 25000;  // 1.1 MB of lines
    const std::string base_0010 = CanonicalLine(HEX_RECORD_EXTENDED_LINEAR_ADDRESS, 0, {0, 0x10});
    std::string high = base_0010 + "\n";
    std::string low;
    std::string merged = Lines({base_0010});
    std::string low_lines;
    for (unsigned n = 0; n < RECORDS; ++n) {
        const std::string line = CanonicalLine(HEX_RECORD_DATA, n * 16 % 0x10000, Bytes(n, 16));
        if (n * 16 >= 0x10000 && n * 16 % 0x10000 == 0) {
            const std::string base = CanonicalLine(HEX_RECORD_EXTENDED_LINEAR_ADDRESS, 0, {0, 0x10 + n * 16 / 0x10000});
            high += base + "\n";
            merged += Lines({base});
            const std::string low_base = CanonicalLine(HEX_RECORD_EXTENDED_LINEAR_ADDRESS, 0, {0, n * 16 / 0x10000});
            low += low_base + "\n";
            low_lines += Lines({low_base});
        }
        high += line + "\n";
        low += line + "\n";
        merged += Lines({line});
        low_lines += Lines({line});
    }
    CommandFolder folder;
    folder.Put("high.hex", high + START_0100 + "\n" + END + "\n");
    folder.Put("low.hex", low + START_0100 + "\n" + END + "\n");
    const CommandRun run = folder.Run({"-x", "high.hex", "low.hex", "--max-size", "2M"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Compared whole: a failure's difference of megabytes would take long to print.
    EXPECT_TRUE(run.out_hex == merged + Lines({LINEAR_0000}) + low_lines + Lines({START_0100, END}));

    // Record 1234 of high.hex, on line 1236, at 0x00104D20.
    folder.Put("over.hex", Lines({base_0010, CanonicalLine(HEX_RECORD_DATA, 0x4D28, Bytes(7, 4)), END}));
    const CommandRun over = folder.Run({"-x", "high.hex", "over.hex", "--max-size", "2M"});
    EXPECT_EQ(over.status, 1);
    EXPECT_EQ(over.err, "over.hex:2:1: data at 0x00104D28 overlaps high.hex:1236:1" + HINT);

    // The same input twice: the second's records are left to the one-thread
    // loop, which writes none of its data again, only its extended
    // addresses; one byte that differs is a fault at it.
    std::string bases;
    for (std::size_t at = 0; (at = high.find(":02000004", at)) != std::string::npos; at = high.find('\n', at))
        bases += Lines({high.substr(at, LINEAR_0000.size())});
    const CommandRun twice = folder.Run({"-x", "high.hex", "high.hex", "--max-size", "2M"});
    EXPECT_EQ(twice.status, 0) << twice.err;
    EXPECT_TRUE(twice.out_hex == merged + Lines({LINEAR_0000}) + bases + Lines({START_0100, END}));
    folder.Put("other.hex", Lines({base_0010, CanonicalLine(HEX_RECORD_DATA, 0x4D20, {0xD2, 0xD3, 0xD4, 0x99}), END}));
    const CommandRun other = folder.Run({"-x", "high.hex", "other.hex", "--max-size", "2M"});
    EXPECT_EQ(other.status, 1);
    EXPECT_EQ(other.err, "other.hex:2:1: data at 0x00104D23 overlaps high.hex:1236:1" + HINT);
}

// A single input large enough for the threads, under --set-start: they
// keep its start address back, and out.hex ends with the one set.
TEST(LargeMerges, SetTheStartAddressOfASingleInput) {
    std::string text = START_0100 + "\n";
    std::string lines;
    for (unsigned n = 0; n < 0x1000; ++n) {
        const std::string line = CanonicalLine(HEX_RECORD_DATA, n * 16, Bytes(n, 16));
        for (unsigned k = 0; k < 6; ++k) text += line + "\n";  // 1.3 MB
        for (unsigned k = 0; k < 6; ++k) lines += Lines({line});
    }
    CommandFolder folder;
    folder.Put("fw.hex", text + END + "\n");
    const CommandRun run = folder.Run({"fw.hex", "--set-start", "0x8000"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out_hex == lines + Lines({CanonicalLine(HEX_RECORD_START_LINEAR_ADDRESS, 0, {0, 0, 0x80, 0}), END}));
}

#ifndef _WIN32
// --overlap=last keeps standard input in memory, to read it again: more of
// it than memory holds is refused, and no output is written. The command
// runs with less address space than 400 MB of input needs, unless it cannot
// start at all with so little (under a sanitizer).
TEST(MergeLast, RefusesStandardInputLargerThanMemoryHolds) {
    CommandFolder folder;
    folder.Put("boot.hex", Lines({R0, END}));
    const int status = folder.RunScript(R"sh(
        ulimit -v 300000
        "$KESTRIN" --version >/dev/null 2>&1 || exit 77
        head -c 400M /dev/zero | "$KESTRIN" boot.hex - --overlap=last >out 2>err
        echo $? >status
    )sh");
    if (status == 77) GTEST_SKIP() << "the command cannot start in 300 MB of address space";
    ASSERT_EQ(status, 0);
    EXPECT_EQ(folder.Take("status"), "1\n");
    EXPECT_EQ(folder.Take("out"), "");
    EXPECT_EQ(folder.Take("err"), "kestrin: <stdin>: Cannot allocate memory\n");
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"boot.hex", "err", "out", "status"}));
}
#endif

#ifndef _WIN32
// More inputs than the process may hold open at once: each is checked as
// the run starts, and those past what it may hold are opened again by name
// as the merge reaches them, also where a run reads every input twice
// (--overlap=last) and where a message names a record of the last one.
TEST(ManyInputs, MergeBeyondTheOpenFileLimit) {
    constexpr unsigned INPUTS = 120;
    CommandFolder folder;
    std::string names;
    std::string lines;
    std::string image;
    for (unsigned n = 0; n < INPUTS; ++n) {
        const std::string line = CanonicalLine(HEX_RECORD_DATA, n * 16, Bytes(n, 16));
        char name[16];
        std::snprintf(name, sizeof name, "p%03u.hex", n);
        folder.Put(name, Lines({line, END}));
        names += std::string(" ") + name;
        lines += Lines({line});
        image += Counting(n, 16);
    }
    folder.Put("over.hex", Lines({OVER_R0, END}));
    const std::string script = "ulimit -n 48 || exit 77\n"
                               "\"$KESTRIN\"" + names + " >out 2>err; echo $? >status; mv out.hex merged.hex\n"
                               "\"$KESTRIN\" --overlap=last" + names + " over.hex >>out 2>>err; echo $? >>status\n"
                               "\"$KESTRIN\" --crc crc32@0x778" + names + " >>out 2>>err; echo $? >>status\n"
                               "\"$KESTRIN\"" + names + " missing.hex >>out 2>>err; echo $? >>status\n";
    const int status = folder.RunScript(script);
    if (status == 77) GTEST_SKIP() << "the open-file limit cannot be lowered";
    ASSERT_EQ(status, 0);
    EXPECT_EQ(folder.Take("status"), "0\n0\n1\n1\n");
    EXPECT_EQ(folder.Take("out"), "");
    EXPECT_EQ(folder.Take("err"),
              "kestrin: crc at 0x00000778 overlaps p119.hex:1:1 (--overlap=last writes the stamp over it)\n"
              "kestrin: missing.hex: No such file or directory\n");
    EXPECT_TRUE(folder.Take("merged.hex") == lines + Lines({END}));
    // The last run, refused as it starts, leaves the second's outputs: over.hex's bytes over 0x08..0x17.
    image.replace(8, 16, Counting(0x20, 16));
    EXPECT_TRUE(folder.Take("out.bin") == image);
    const std::string later = lines.substr(2 * lines.find('\n') + 2);  // from p002 on
    EXPECT_EQ(folder.Take("out.hex"), Lines({CanonicalLine(HEX_RECORD_DATA, 0, Bytes(0, 8)),
                                             CanonicalLine(HEX_RECORD_DATA, 0x18, Bytes(9, 8))}) +
                                          later + Lines({OVER_R0, END}));
}
#endif

// --overlap=last leaves out of out.hex the bytes a later input replaces,
// also where out.hex cannot be started again (standard output), and where
// an input can be read only once (a pipe).
TEST(MergeLast, WritesOutHexOnceWhereItCannotStartAgain) {
    // R0 loses 0x08 to 0x0F to the later input and keeps its first 8 bytes. Used for piped.hex;
    // the run to standard output spells out the same records with plain line feeds.
    const std::string kept = Lines({CanonicalLine(HEX_RECORD_DATA, 0, Bytes(0, 8)), OVER_R0, END});
    CommandFolder folder;
    folder.Put("boot.hex", Lines({R0, END}));
    folder.Put("over.hex", Lines({OVER_R0, END}));
    // With HEX on standard output, nothing written can be taken back, so the command must know
    // which bytes of boot.hex will be replaced before it writes them.
    const CommandRun run = folder.Run({"boot.hex", "over.hex", "--overlap=last", "--hex", "-"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Standard output's line ends read as LF on every platform.
    EXPECT_EQ(run.out, CanonicalLine(HEX_RECORD_DATA, 0, Bytes(0, 8)) + "\n" + OVER_R0 + "\n" + END + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out_bin, Counting(0, 8) + Counting(0x20, 16));
#ifndef _WIN32
    // The writer runs in the background because opening a named pipe waits for the other end: in
    // the foreground, cat would block and the command would never start.
    ASSERT_EQ(folder.RunScript(R"sh(
        mkfifo pipe.hex
        cat over.hex >pipe.hex &
        "$KESTRIN" boot.hex pipe.hex --overlap=last --hex piped.hex --bin piped.bin >out 2>err
        echo $? >status
    )sh"),
              0);
    // The error text is read only if the comparison fails; the script's redirection has created
    // the file by then.
    EXPECT_EQ(folder.Take("status"), "0\n") << *folder.Take("err");
    EXPECT_EQ(folder.Take("piped.hex"), kept);
    EXPECT_EQ(folder.Take("piped.bin"), Counting(0, 8) + Counting(0x20, 16));
#endif
}

TEST(MergeCheck, ReportsEveryInputsFaultsUnderItsOwnName) {
    CommandFolder folder;
    folder.Put("boot.hex", Lines({":10000000000102030405060708090A0B0C0D0E0F79", R0, END}));
    folder.Put("app.hex", Lines({OVER_R0, R2, END}));
    const CommandRun run = folder.Run({"--check", "boot.hex", "app.hex"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, BAD_FILE);
    // The checksum makes the record's bytes add up to zero in 8 bits: 0x10 for the length and 0x78
    // for the data give 0x88, so 0x78 is needed. Column 42 is its first digit, after the colon, 8
    // header digits and 32 data digits.
    EXPECT_EQ(run.err,
              "boot.hex:1:42: checksum mismatch: record says 79, computed 78\n"
              "app.hex:1:1: data at 0x00000008 overlaps boot.hex:2:1" + HINT);
    // A check leaves no output files at all, unlike a refused merge, which writes what it had
    // accepted.
    EXPECT_EQ(run.out_hex, std::nullopt);
    EXPECT_EQ(run.out_bin, std::nullopt);
}

TEST(MergeInfo, ListsEachInputsData) {
    CommandFolder folder;
    folder.Put("boot.hex", Lines({R0, START_0100, END}));
    folder.Put("fw.bin", Counting(0x20, 16));
    // The binary file lands at 0x20, leaving a gap after R0. It counts as one data record but adds
    // no end-of-file record. Ranges exclude their end, as in [32,48], and the image's size of 48
    // includes the 16 bytes of the gap, while data_bytes is 32.
    const CommandRun run = folder.Run({"--check", "--info=json", "boot.hex", "--binary", "fw.bin@0x20"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "{\"records\":{\"data\":2,\"end_of_file\":1,\"extended_segment_address\":0,\"start_segment_address\":0,"
              "\"extended_linear_address\":0,\"start_linear_address\":1,\"other\":0},\"ranges\":[[0,16],[32,48]],"
              "\"data_bytes\":32,\"start_address\":256,\"inputs\":[{\"name\":\"boot.hex\",\"ranges\":[[0,16]],"
              "\"data_bytes\":16},{\"name\":\"fw.bin\",\"ranges\":[[32,48]],\"data_bytes\":16}],"
              "\"image\":{\"start\":0,\"end\":48,\"size\":48,\"crc32\":"
              "1148153718}}\n");
}

// --info gives the start address that out.hex holds: the one set, or none.
TEST(MergeInfo, GivesTheStartAddressSet) {
    CommandFolder folder;
    folder.Put("boot.hex", Lines({R0, START_0100, END}));
    folder.Put("app.hex", Lines({R2, START_0200, END}));
    for (const auto& [arguments, line] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"boot.hex", "app.hex", "--set-start", "0x10000"}, "start address: 0x00010000 (type 05)\n"},
             {{"boot.hex", "app.hex", "--set-start", "none"}, "start address: none\n"},
             {{"--check", "boot.hex", "--set-start", "0x10000"}, "start address: 0x00010000 (type 05)\n"},
             {{"boot.hex", "--set-start", "none"}, "start address: none\n"}}) {
        std::vector<std::string> with_info = arguments;
        with_info.push_back("--info");
        const CommandRun run = folder.Run(with_info);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
    }
    const CommandRun json = folder.Run({"--check", "--info=json", "boot.hex", "app.hex", "--set-start", "4096"});
    EXPECT_NE(json.out.find(",\"start_address\":4096,"), std::string::npos) << json.out;
}

// The bytes given by more than one input, the same each time, are counted
// once each; in JSON beside the data bytes.
TEST(MergeInfo, CountsTheRedundantBytes) {
    CommandFolder folder;
    folder.Put("boot.hex", Lines({R0, END}));
    folder.Put("same.hex", Lines({SAME_AS_R0, END}));
    const CommandRun text = folder.Run({"--check", "--info", "boot.hex", "same.hex", "boot.hex", "--overlap=last"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out,
              "records: 3 data, 3 end-of-file\n"
              "ranges: 0x00000000-0x00000018 (24 bytes)\n"
              "data bytes: 24\n"
              "redundant: 24 bytes given by more than one input\n"
              "start address: none\n"
              "inputs:\n"
              "  boot.hex: 16 data bytes, 0x00000000-0x00000010\n"
              "  same.hex: 16 data bytes, 0x00000008-0x00000018\n"
              "  boot.hex: 16 data bytes, 0x00000000-0x00000010\n"
              "out.bin: 0x00000000-0x00000018, 24 bytes, CRC-32 0x"
              "8295A696\n");
    const CommandRun json = folder.Run({"--check", "--info=json", "boot.hex", "same.hex"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find(",\"data_bytes\":24,\"redundant_bytes\":8,\"start_address\":null,"), std::string::npos)
        << json.out;
}

// --info of several inputs: each one's records counted into the whole, and
// the start address that out.hex holds, as one file of the same records
// would give it.
TEST(MergeInfo, CountsEveryInputsRecordsAndGivesTheStartAddressOfOutHex) {
    const std::string start_1000 = CanonicalLine(HEX_RECORD_START_LINEAR_ADDRESS, 0, {0, 0, 0x10, 0});
    const std::string start_2000 = CanonicalLine(HEX_RECORD_START_LINEAR_ADDRESS, 0, {0, 0, 0x20, 0});
    const std::string start_segment = ":0400000300003800C1";  // CS:IP 0000:3800
    const std::string segment_0000 = CanonicalLine(HEX_RECORD_EXTENDED_SEGMENT_ADDRESS, 0, {0, 0});
    const std::string other = ":0200001055AAEF";  // type 0x10
    const std::string ranges_and_inputs =
        "ranges:\n"
        "  0x00000000-0x00000010 (16 bytes)\n"
        "  0x00000020-0x00000030 (16 bytes)\n"
        "data bytes: 32\n";
    const std::string each_input =
        "inputs:\n"
        "  a.hex: 16 data bytes, 0x00000000-0x00000010\n"
        "  b.hex: 16 data bytes, 0x00000020-0x00000030\n"
        "out.bin: 0x00000000-0x00000030, 48 bytes, CRC-32 0x446F6F76\n";
    const struct {
        const char* name;
        std::string a;
        std::string b;
        std::vector<std::string> arguments;
        std::string out;
        std::vector<std::string> out_hex;
    } cases[] = {
        {"a record of every type", Lines({segment_0000, R0, start_segment, END}), Lines({LINEAR_0000, R2, other, END}),
         {"--info", "a.hex", "b.hex"},
         "records: 2 data, 2 end-of-file, 1 extended segment address, 1 start segment address, 1 extended linear "
         "address, 1 other\n" +
             ranges_and_inputs + "start address: 0x00003800 (type 03)\n" + each_input,
         {segment_0000, R0, LINEAR_0000, LINEAR_0000, R2, other, start_segment, END}},
        // Under --overlap=first, a later start address of the same input replaces the earlier.
        {"two start addresses in one input", Lines({R0, start_1000, start_2000, END}), Lines({R2, END}),
         {"--info", "a.hex", "b.hex", "--overlap=first"},
         "records: 2 data, 2 end-of-file, 2 start linear address\n" + ranges_and_inputs +
             "start address: 0x00002000 (type 05)\n" + each_input,
         {R0, R2, start_2000, END}},
        // The later input's start record has two bytes, not four: no address to give.
        {"a start record without an address kept over one with", Lines({R0, start_1000, END}),
         Lines({":020000052000D9", R2, END}), {"--info", "a.hex", "b.hex", "--overlap=last"},
         "records: 2 data, 2 end-of-file, 2 start linear address\n" + ranges_and_inputs + "start address: none\n" +
             each_input,
         {R0, R2, ":020000052000D9", END}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandFolder folder;
        folder.Put("a.hex", c.a);
        folder.Put("b.hex", c.b);
        const CommandRun run = folder.Run(c.arguments);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
        std::string out_hex;
        for (const std::string& line : c.out_hex) out_hex += Lines({line});
        EXPECT_EQ(run.out_hex, out_hex);
        EXPECT_EQ(run.out_bin, Counting(0, 16) + Fill(16) + Counting(0x20, 16));
    }
}

}  // namespace
