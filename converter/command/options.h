// The command line: arguments to a plain Options struct, or one error line.
//
// GNU conventions, as getopt_long has them: `--name VALUE` and
// `--name=VALUE` (an optional value only attached), any unambiguous prefix of
// a long name, short options bundled (`-xh`), options before or after the
// file, `--` ends the options, `-` names standard input or output.
// Numbers are decimal or 0x hexadecimal, with an optional K, M or G suffix
// (powers of 1024).
#ifndef KESTRIN_OPTIONS_H
#define KESTRIN_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/memory_image.h"
#include "image/stamp.h"
#include "outputs/output_list.h"
#include "placement/overlap_policy.h"
#include "placement/start_choice.h"
#include "platform/standard_stream.h"
#include "sources/input_argument.h"

inline constexpr std::uint64_t DEFAULT_MAX_SIZE = std::uint64_t{64} << 20;

enum class OptionsAction {
    CONVERT,  // convert `input`
    USAGE,    // no argument at all: the usage line
    HELP,
    VERSION,
    ERROR,    // `error` says what is wrong
};

// What --info prints after reading: lines, one JSON object, or an SVG memory map.
enum class InfoFormat { NONE, TEXT, JSON, SVG };

inline constexpr std::uint64_t DEFAULT_MAX_FAULTS = 20;

struct Options {
    OptionsAction action = OptionsAction::CONVERT;
    std::string error;  // one line without its line end, for ERROR
    std::vector<InputArgument> inputs;  // at least one
    std::string hex_path = "out.hex";
    std::string bin_path = "out.bin";
    std::vector<OutputRequest> more_outputs;  // after out.hex and out.bin, in order
    bool no_hex = false;     // --no-hex: no canonical copy
    bool no_bin = false;     // --no-bin: no binary output at all
    bool crlf = false;       // --line-ending crlf: out.hex's lines end with CR LF
    bool hex_named = false;  // --hex names out.hex
    bool bin_named = false;  // --bin PATH without a range names out.bin
    ImageSettings image;
    std::uint64_t max_size = DEFAULT_MAX_SIZE;  // the largest out.bin written
    bool check = false;   // read and verify only, reporting every fault; write no file
    bool no_partial = false;  // a bad input changes no output
    std::uint64_t max_faults = DEFAULT_MAX_FAULTS;  // faults --check shows of each input; 0: all
    InfoFormat info = InfoFormat::NONE;
    OverlapPolicy overlap = OverlapPolicy::REFUSE;
    unsigned record_size = DEFAULT_RECORD_SIZE;  // data bytes per record made from a binary input
    std::vector<StampRequest> stamps;  // --crc, in the order given
    std::string srec_path;  // --srec: the S-record output; empty for none
    std::optional<std::string> srec_header;  // --srec-header; by default the output's file name
    unsigned srec_type = 0;  // --srec-type: 1 to 3; 0 for the smallest that holds every address
    StartChoice set_start;  // --set-start
    // image.strict: the layout and record rules of --strict as well
};

// The outputs a conversion names, in order: the canonical copy at
// `hex_path`, the image at `bin_path`, the S-record output at `srec_path`
// if any, then `more_outputs`; not those that --no-hex and --no-bin leave
// out. OutputsWritten drops the null device.
std::vector<OutputRequest> RequestedOutputs(const Options& options);

// Whether the run writes out.bin, the image in the range of --start and
// --end (not left out, not the null device): the image is built for it, and
// --max-size bounds it.
bool WritesImage(const Options& options);

// Reads `kestrin ARGS...`. --help and --version take effect where they
// stand; an error stops at the first mistake.
Options ParseOptions(int argc, const char* const* argv);

enum class NumberResult {
    NUMBER,
    NOT_A_NUMBER,
    OUT_OF_RANGE,  // well formed, but past 64 bits
};

// A number as the options take it: decimal or 0x hexadecimal, then an
// optional K, M or G. *value is set for a NUMBER only.
NumberResult ParseNumber(const std::string& text, std::uint64_t* value);

#endif
