// The outputs as a list: a writer of a test's own, added to the options'
// list, is opened, written, replaced and refused as the command's own two
// are, with no change to the stages.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "command/command.h"
#include "outputs/output_list.h"
#include "test_support.h"

namespace {

// What the recording writer was given, and how often.
struct Given {
    int calls = 0;
    ImageRange range{};
    bool over_max_size = false;
};
// WriteRecorded is a plain function with no object to keep state in, so it leaves what it saw here
// for the tests to read. RunWithRecording clears it before each run.
Given given;

// Writes the range it was given and the image's bytes in it, as text.
int WriteRecorded(const OutputContent& content, std::FILE* stream) {
    ++given.calls;
    given.range = content.range;
    given.over_max_size = content.over_max_size;
    // The end of the range is exclusive, so the difference is the number of bytes: 0x104 - 0x100
    // gives 4.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(content.range.end - content.range.start));
    ImageCopy(*content.image, content.range.start, bytes.size(), bytes.data());
    // The casts match %llX, which takes an unsigned long long whatever integer type the range
    // uses.
    std::fprintf(stream, "%llX-%llX:", static_cast<unsigned long long>(content.range.start),
                 static_cast<unsigned long long>(content.range.end));
    for (const std::uint8_t byte : bytes) std::fprintf(stream, " %02X", byte);
    return std::fputc('\n', stream) == EOF ? 1 : 0;
}

// The list of outputs is given the address of this object, so it has to outlive the run; at
// namespace scope it does.
const OutputWriter RECORDING{false, true, WriteRecorded};

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Runs the command in this process with the recording writer's output at `recorded` after the two of the options.
Outcome RunWithRecording(std::vector<std::string> arguments, const std::string& recorded) {
    // These pointers lead into the strings of `arguments`, which is the function's own copy and
    // lives until it returns, so they stay valid through parsing and the run.
    std::vector<const char*> argv{"kestrin"};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    Options options = ParseOptions(static_cast<int>(argv.size()), argv.data());
    // Added after parsing, so the parser knows no such option; "--recorded" is only the name that
    // messages use for this output.
    options.more_outputs.push_back({recorded, &RECORDING, "--recorded"});
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    // Without this, the calls of an earlier test would be counted in this one.
    given = {};
    const int status = RunParsed(options, stdin, out, err);
    // Rewinds before reading, which C requires when a stream turns from writing to reading, and
    // cuts the text to what was read. At most 4096 bytes are returned. The stream is closed here,
    // so each can be read only once.
    const auto read = [](std::FILE* stream) {
        std::string text(4096, '\0');
        std::rewind(stream);
        text.resize(std::fread(text.data(), 1, text.size(), stream));
        std::fclose(stream);
        return text;
    };
    return {status, read(out), read(err)};
}

TEST(OutputList, TakesAWriterOfItsOwnBesideTheDefaultOnes) {
    TempFolder folder;
    const std::string in = (folder / "in.hex").string();
    const std::string hex = (folder / "out.hex").string();
    const std::string bin = (folder / "out.bin").string();
    const std::string recorded = (folder / "recorded.txt").string();
    WriteFile(in, Lines({DEADBEEF, END}));
    // Earlier text in the file shows that the output replaces it and does not append to it.
    WriteFile(recorded, "earlier");
    // The start skips the fill that would otherwise come before the data at 0x100, so the binary
    // is just the four bytes and the range ends at 0x104.
    const Outcome run = RunWithRecording({in, "--hex", hex, "--bin", bin, "--start", "0x100"}, recorded);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(given.calls, 1);
    EXPECT_EQ(given.range.start, 0x100u);
    EXPECT_EQ(given.range.end, 0x104u);
    EXPECT_EQ(ReadFile(recorded), std::string("100-104: DE AD BE EF") + LINE_END);
    EXPECT_EQ(ReadFile(hex), Lines({DEADBEEF, END}));
    EXPECT_EQ(ReadFile(bin), "\xDE\xAD\xBE\xEF");
}

// With --no-partial one bad record holds back all the outputs: the writer is not called, its
// existing file keeps its text, and the HEX file is not created.
TEST(OutputList, LeavesAWriterOfItsOwnAloneOnAFailedRunAsTheOthers) {
    TempFolder folder;
    const std::string in = (folder / "in.hex").string();
    const std::string recorded = (folder / "recorded.txt").string();
    WriteFile(in, Lines({R0, R2_BAD, END}));
    WriteFile(recorded, "earlier");
    const Outcome run = RunWithRecording({in, "--no-partial", "--hex", (folder / "h").string(), "--bin",
                                      (folder / "b").string()},
                                     recorded);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(given.calls, 0);
    EXPECT_EQ(ReadFile(recorded), "earlier");
    EXPECT_FALSE(std::filesystem::exists(folder / "h"));
}

TEST(OutputList, RefusesAWriterOfItsOwnOnTheFileOfAnother) {
    TempFolder folder;
    const std::string in = (folder / "in.hex").string();
    const std::string bin = (folder / "out.bin").string();
    WriteFile(in, TWO_RECORDS);
    const Outcome run = RunWithRecording({in, "--hex", (folder / "out.hex").string(), "--bin", bin}, bin);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("kestrin: ", 0), 0u) << run.err;
    // Only the beginning and end of the message are compared, because the paths between them lie
    // in a temporary folder whose name varies.
    EXPECT_TRUE(run.err.ends_with(" are the same file; name two different outputs with --bin and --recorded\n"))
        << run.err;
    EXPECT_EQ(given.calls, 0);
}

TEST(OutputList, TellsAWriterBoundByMaxSizeThatTheImageIsOverIt) {
    TempFolder folder;
    const std::string in = (folder / "in.hex").string();
    const std::string recorded = (folder / "recorded.txt").string();
    WriteFile(in, Lines({DEADBEEF, END}));
    // The four bytes lie at 0x100 and no --start is given, so the image spans 0x104 = 260 bytes
    // from address 0, well over 16.
    const Outcome run = RunWithRecording({in, "--max-size", "16", "--hex", (folder / "out.hex").string(), "--bin",
                                      (folder / "out.bin").string()},
                                     recorded);
    EXPECT_EQ(run.status, 1);
    // The writer is still called when the image is too large, and learns of it from this flag.
    EXPECT_TRUE(given.over_max_size);
    EXPECT_EQ(ReadFile(folder / "out.bin"), "");
    // Said once, before the first output it binds.
    EXPECT_EQ(run.err.find("over --max-size"), run.err.rfind("over --max-size")) << run.err;
    // Needed beside the comparison above, which also holds when the text is absent, since both
    // searches then return npos.
    EXPECT_NE(run.err.find("over --max-size"), std::string::npos) << run.err;
}

}  // namespace
