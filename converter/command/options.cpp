#include "command/options.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>

#include "command/messages.h"
#include "outputs/srec_writer.h"
#include "text/numbers.h"
#include "text/quoted_name.h"

namespace {

constexpr const char* SEE_HELP = "; see 'kestrin --help'";

enum class Name {
    EXTENDED, START, END, FILL, MAX_SIZE, HEX, BIN, CHECK, STRICT, INFO, BINARY, OVERLAP, RECORD_SIZE, NO_PARTIAL,
    MAX_FAULTS, CRC, SET_START, HELP, VERSION, NO_HEX, NO_BIN, LINE_ENDING,
    SREC, SREC_HEADER, SREC_TYPE
};

// Whether an option takes a value: never, always, or only as --name=VALUE.
enum class Value { NONE, REQUIRED, OPTIONAL };

struct OptionName {
    const char* long_name;
    const char* short_name;  // or null
    Name name;
    Value value;
};

constexpr OptionName OPTION_NAMES[] = {
    {"--extended", "-x", Name::EXTENDED, Value::NONE},
    {"--start", nullptr, Name::START, Value::REQUIRED},
    {"--end", nullptr, Name::END, Value::REQUIRED},
    {"--fill", nullptr, Name::FILL, Value::REQUIRED},
    {"--max-size", nullptr, Name::MAX_SIZE, Value::REQUIRED},
    {"--hex", nullptr, Name::HEX, Value::REQUIRED},
    {"--bin", nullptr, Name::BIN, Value::REQUIRED},
    {"--check", nullptr, Name::CHECK, Value::NONE},
    {"--strict", nullptr, Name::STRICT, Value::NONE},
    {"--info", nullptr, Name::INFO, Value::OPTIONAL},
    {"--binary", nullptr, Name::BINARY, Value::REQUIRED},
    {"--overlap", nullptr, Name::OVERLAP, Value::REQUIRED},
    {"--record-size", nullptr, Name::RECORD_SIZE, Value::REQUIRED},
    {"--no-partial", nullptr, Name::NO_PARTIAL, Value::NONE},
    {"--max-faults", nullptr, Name::MAX_FAULTS, Value::REQUIRED},
    {"--crc", nullptr, Name::CRC, Value::REQUIRED},
    {"--no-hex", nullptr, Name::NO_HEX, Value::NONE},
    {"--no-bin", nullptr, Name::NO_BIN, Value::NONE},
    {"--line-ending", nullptr, Name::LINE_ENDING, Value::REQUIRED},
    {"--srec", nullptr, Name::SREC, Value::REQUIRED},
    {"--srec-header", nullptr, Name::SREC_HEADER, Value::REQUIRED},
    {"--srec-type", nullptr, Name::SREC_TYPE, Value::REQUIRED},
    {"--set-start", nullptr, Name::SET_START, Value::REQUIRED},
    {"--help", "-h", Name::HELP, Value::NONE},
    {"--version", nullptr, Name::VERSION, Value::NONE},
};

// The option that `written` names: a short name (one letter of a bundle),
// or a long one or any unambiguous prefix of one (a whole name wins over
// the longer names it begins: --bin). Null, with `error` set, for none or
// several.
const OptionName* FindOption(std::string_view written, bool is_long, std::string* error) {
    std::vector<const OptionName*> found;
    for (const OptionName& option : OPTION_NAMES) {
        const char* name = is_long ? option.long_name : option.short_name;
        if (name == nullptr) continue;
        if (written == name) return &option;
        if (is_long && std::string_view(name).starts_with(written)) found.push_back(&option);
    }
    if (found.size() == 1) return found.front();
    if (found.empty()) {
        *error = "unknown option '" + std::string(written) + "'";
        return nullptr;
    }
    std::sort(found.begin(), found.end(),
              [](const OptionName* a, const OptionName* b) { return std::string_view(a->long_name) < b->long_name; });
    *error = "option '" + std::string(written) + "' is ambiguous; possibilities:";
    for (const OptionName* option : found) *error += " '" + std::string(option->long_name) + "'";
    return nullptr;
}

std::string Hex(std::uint64_t value) { return HexText(value, 1); }

Options Failed(std::string error) {
    Options options;
    options.action = OptionsAction::ERROR;
    options.error = Worded(error + SEE_HELP);
    return options;
}

// Checks what depends on more than one option. Returns an error text, or
// an empty one.
std::string Conflict(const Options& options) {
    const ImageSettings& image = options.image;
    // Without --extended, out.bin is a part of the 16-bit window.
    const std::uint64_t limit = image.extended ? IMAGE_ADDRESS_SPACE : IMAGE_WINDOW_SIZE;
    const char* mode = image.extended ? "" : " without --extended";
    for (const auto& [name, value] : {std::pair{"--start", image.start}, std::pair{"--end", image.end}}) {
        if (value && *value > limit) return std::string(name) + ": " + Hex(*value) + " is past " + Hex(limit) + mode;
    }
    for (const InputArgument& input : options.inputs) {
        if (input.binary && input.address >= limit)
            return "--binary " + QuotedName(input.path) + ": " + Hex(input.address) + " is past " + Hex(limit - 1) +
                   mode + (image.extended ? "" : " (--extended takes the whole address space)");
    }
    for (const StampRequest& stamp : options.stamps) {
        if (stamp.address > limit - StampWidth(stamp.kind))
            return "--crc " + stamp.text + ": the " + std::to_string(StampWidth(stamp.kind)) + " bytes at " +
                   Hex(stamp.address) + " run past " + Hex(limit - 1) + mode;
        if (stamp.range && stamp.range->end > limit)
            return "--crc " + stamp.text + ": the range's end " + Hex(stamp.range->end) + " is past " + Hex(limit) +
                   mode;
    }
    if (options.no_hex && options.hex_named) return "--no-hex leaves out the canonical copy that --hex names";
    for (const OutputRequest& output : options.more_outputs) {
        if (!output.range) continue;
        const std::string named = "--bin " + QuotedName(output.path) + "@" + Hex(output.range->start) + "-" +
                                  Hex(output.range->end);
        if (options.no_bin) return "--no-bin leaves out the image that " + named + " names";
        if (output.range->end > limit) return named + ": " + Hex(output.range->end) + " is past " + Hex(limit) + mode;
        if (output.range->end - output.range->start > options.max_size)
            return named + ": " + ByteCount(output.range->end - output.range->start) + ", over --max-size " +
                   SizeText(options.max_size);
    }
    if (options.no_bin && options.bin_named) return "--no-bin leaves out the image that --bin names";
    const auto standard = [](const InputArgument& input) { return IsStandardStream(input.path); };
    if (std::count_if(options.inputs.begin(), options.inputs.end(), standard) > 1)
        return "standard input ('-') is named twice: it can be read once";
    if (image.start && image.end && *image.start > *image.end)
        return "--start " + Hex(*image.start) + " is after --end " + Hex(*image.end);
    // The summary goes to standard output.
    if (options.info != InfoFormat::NONE && (IsStandardStream(options.hex_path) || IsStandardStream(options.bin_path) ||
                                             IsStandardStream(options.srec_path)))
        return "--info prints to standard output, where an output named - goes too";
    return {};
}

// `FILE[@ADDRESS]`: the last '@' starts the address, so that a name with
// '@' in it takes one at its end. Returns an error text, or an empty one.
std::string ParseBinaryInput(const std::string& value, InputArgument* input) {
    input->binary = true;
    input->path = value;
    input->address = 0;
    const std::size_t at = value.rfind('@');
    if (at == std::string::npos) return {};
    input->path = value.substr(0, at);
    const std::string address = value.substr(at + 1);
    if (input->path.empty()) return "--binary: '" + value + "' names no file";
    const NumberResult number = ParseNumber(address, &input->address);
    if (number == NumberResult::OUT_OF_RANGE) return "--binary: '" + address + "' in '" + value + "' is out of range";
    if (number == NumberResult::NOT_A_NUMBER)
        return "--binary: '" + address + "' in '" + value + "' is not an address (a name with @ in it takes @0 after it)";
    return {};
}

// Whether `text`, after an '@', is meant as a number: digits, or letters
// that ParseNumber would read as one, out of range or not.
bool NumberLike(const std::string& text, std::uint64_t* number) {
    return ParseNumber(text, number) != NumberResult::NOT_A_NUMBER;
}

// Whether `value` ends in '@', a number, '-' and a number: *at is then
// that '@', *dash the dash's place after it.
bool EndsInRange(const std::string& value, std::size_t* at, std::size_t* dash) {
    *at = value.rfind('@');
    if (*at == std::string::npos) return false;
    *dash = value.find('-', *at + 2);
    std::uint64_t number = 0;
    return *dash != std::string::npos && NumberLike(value.substr(*at + 1, *dash - *at - 1), &number) &&
           NumberLike(value.substr(*dash + 1), &number);
}

// `PATH[@START-END]`: where the value ends in '@' and a range, that is the
// range, and a name that ends so takes a bare '@' after it; any other name
// is the file's, '@' and all, as a name without a range always was. A range
// makes one more output; a path alone names out.bin. Returns an error text,
// or an empty one.
std::string ParseBinaryOutput(const std::string& value, Options* options) {
    std::size_t at = 0;
    std::size_t dash = 0;
    if (!EndsInRange(value, &at, &dash)) {
        const std::string before = value.empty() ? value : value.substr(0, value.size() - 1);
        const bool escaped = !value.empty() && value.back() == '@' && EndsInRange(before, &at, &dash);
        options->bin_path = escaped ? before : value;
        options->bin_named = true;
        return options->bin_path.empty() ? "--bin: '" + value + "' names no file" : std::string();
    }
    const std::string path = value.substr(0, at);
    if (path.empty()) return "--bin: '" + value + "' names no file";
    ImageRange given{0, 0};
    for (const auto& [text, number] : {std::pair{value.substr(at + 1, dash - at - 1), &given.start},
                                       std::pair{value.substr(dash + 1), &given.end}}) {
        if (ParseNumber(text, number) == NumberResult::OUT_OF_RANGE)
            return "--bin: '" + text + "' in '" + value + "' is out of range";
    }
    if (given.start > given.end)
        return "--bin " + value + ": the range's start " + Hex(given.start) + " is after its end " + Hex(given.end);
    options->more_outputs.push_back({path, &MEMORY_IMAGE, "--bin", given});
    return {};
}

// A HEX input, `FILE[@+OFFSET|@-OFFSET]`: where the last '@' starts a sign
// and a number, that is the move, so that a name that ends so takes @+0
// after it. Any other name is the file's, '@' and all. Returns an error
// text, or an empty one.
std::string ParseHexInput(const std::string& value, InputArgument* input) {
    input->path = value;
    const std::size_t at = value.rfind('@');
    if (at == std::string::npos || at + 1 == value.size() || (value[at + 1] != '+' && value[at + 1] != '-')) return {};
    const std::string move = value.substr(at + 1);
    std::uint64_t offset = 0;
    if (!NumberLike(move.substr(1), &offset)) return {};
    input->path = value.substr(0, at);
    if (input->path.empty()) return "'" + value + "' names no file";
    if (ParseNumber(move.substr(1), &offset) == NumberResult::OUT_OF_RANGE || offset > 0xFFFFFFFF)
        return "'" + move + "' in '" + value + "' moves past 0xFFFFFFFF";
    input->move = move[0] == '-' ? -static_cast<std::int64_t>(offset) : static_cast<std::int64_t>(offset);
    return {};
}

// An address of --crc `value`, `text` in it. Returns an error text, or an empty one.
std::string ParseStampAddress(const std::string& text, const std::string& value, std::uint64_t* number) {
    const NumberResult result = ParseNumber(text, number);
    if (result == NumberResult::NOT_A_NUMBER) return "--crc: '" + text + "' in '" + value + "' is not an address";
    if (result == NumberResult::OUT_OF_RANGE) return "--crc: '" + text + "' in '" + value + "' is out of range";
    return {};
}

// `KIND@ADDRESS[:START-END]`. Returns an error text, or an empty one.
std::string ParseStamp(const std::string& value, StampRequest* stamp) {
    stamp->text = value;
    const std::size_t at = value.find('@');
    const std::string kind = value.substr(0, at);
    const std::optional<StampKind> named = StampKindNamed(kind);
    if (!named) return "--crc: '" + kind + "' is not a kind (" + STAMP_KIND_NAMES + ")";
    stamp->kind = *named;
    if (at == std::string::npos) return "--crc: '" + value + "' gives no address (KIND@ADDRESS[:START-END])";
    const std::size_t colon = value.find(':', at);
    const std::string address = value.substr(at + 1, colon == std::string::npos ? std::string::npos : colon - at - 1);
    if (std::string problem = ParseStampAddress(address, value, &stamp->address); !problem.empty()) return problem;
    if (colon == std::string::npos) return {};
    const std::string range = value.substr(colon + 1);
    const std::size_t dash = range.find('-');
    if (dash == std::string::npos) return "--crc: '" + range + "' in '" + value + "' is not a range (START-END)";
    ImageRange given{0, 0};
    if (std::string problem = ParseStampAddress(range.substr(0, dash), value, &given.start); !problem.empty())
        return problem;
    if (std::string problem = ParseStampAddress(range.substr(dash + 1), value, &given.end); !problem.empty())
        return problem;
    if (given.start > given.end)
        return "--crc " + value + ": the range's start " + Hex(given.start) + " is after its end " + Hex(given.end);
    stamp->range = given;
    return {};
}

// The command line, read one option or input at a time.
struct CommandLine {
    int argc;
    const char* const* argv;
    int next = 1;                // the argument read next
    std::string_view bundle;     // short options not yet read of the argument read last
    bool options_end = false;    // after "--", every argument is an input
};

// One option with its value, as the command line writes it; or, without
// an option, an input named by `value`.
struct Argument {
    const OptionName* option = nullptr;
    std::string name;  // as the messages name it: the long or short name
    std::optional<std::string> value;
};

// Recognises the next option or input of `line` into *argument. Returns
// false at the end of the command line, or with *error set.
bool Recognise(CommandLine* line, Argument* argument, std::string* error) {
    *argument = {};
    std::string written;
    std::optional<std::string> value;
    bool is_long = false;
    if (!line->bundle.empty()) {
        written = {'-', line->bundle.front()};
        line->bundle.remove_prefix(1);
    } else {
        if (line->next == line->argc) return false;
        const std::string_view text = line->argv[line->next++];
        // -@+OFFSET is standard input, moved.
        if (line->options_end || text.size() < 2 || text[0] != '-' || text[1] == '@') {
            argument->value = std::string(text);
            return true;
        }
        if (text == "--") {
            line->options_end = true;
            return Recognise(line, argument, error);
        }
        // --name or --name=VALUE; or short options, bundled or not: -xh is -x -h.
        is_long = text.starts_with("--");
        if (is_long) {
            const std::size_t equals = text.find('=');
            written = std::string(text.substr(0, equals));
            if (equals != std::string_view::npos) value = std::string(text.substr(equals + 1));
        } else {
            written = {'-', text[1]};
            line->bundle = text.substr(2);
        }
    }
    const OptionName* option = FindOption(written, is_long, error);
    if (option == nullptr) return false;
    const std::string name = is_long ? option->long_name : option->short_name;
    if (option->value == Value::NONE && value) {
        *error = "option '" + name + "' takes no value";
        return false;
    }
    if (option->value == Value::REQUIRED && !value && line->next < line->argc) value = line->argv[line->next++];
    if (option->value == Value::REQUIRED && (!value || value->empty())) {
        *error = "option '" + name + "' needs a value";
        return false;
    }
    *argument = {option, name, value};
    return true;
}

// Applies one option with its value, or takes an input. Returns an error
// text, or an empty one.
std::string Apply(const Argument& argument, Options* options) {
    if (argument.option == nullptr) {
        InputArgument input;
        if (const std::string problem = ParseHexInput(*argument.value, &input); !problem.empty()) return problem;
        options->inputs.push_back(input);
        return {};
    }
    const OptionName& option = *argument.option;
    const std::string& name = argument.name;
    const std::optional<std::string>& value = argument.value;
    std::uint64_t number = 0;
    const bool numeric = option.name == Name::START || option.name == Name::END ||
                         option.name == Name::FILL || option.name == Name::MAX_SIZE ||
                         option.name == Name::RECORD_SIZE || option.name == Name::MAX_FAULTS;
    if (numeric) {
        const NumberResult result = ParseNumber(*value, &number);
        if (result == NumberResult::NOT_A_NUMBER) return name + ": '" + *value + "' is not a number";
        if (result == NumberResult::OUT_OF_RANGE) return name + ": '" + *value + "' is out of range";
    }
    switch (option.name) {
        case Name::EXTENDED: options->image.extended = true; break;
        case Name::START: options->image.start = number; break;
        case Name::END: options->image.end = number; break;
        case Name::FILL:
            if (number > 0xFF) return "--fill: " + *value + " is not a byte (0 to 0xFF)";
            options->image.fill = static_cast<std::uint8_t>(number);
            break;
        case Name::MAX_SIZE: options->max_size = number; break;
        case Name::HEX:
            options->hex_path = *value;
            options->hex_named = true;
            break;
        case Name::BIN: return ParseBinaryOutput(*value, options);
        case Name::NO_HEX: options->no_hex = true; break;
        case Name::NO_BIN: options->no_bin = true; break;
        case Name::LINE_ENDING:
            if (*value != "lf" && *value != "crlf")
                return "--line-ending: '" + *value + "' is not a line end (lf or crlf)";
            options->crlf = *value == "crlf";
            break;
        case Name::CHECK: options->check = true; break;
        case Name::NO_PARTIAL: options->no_partial = true; break;
        case Name::MAX_FAULTS: options->max_faults = number; break;
        case Name::STRICT: options->image.strict = true; break;
        case Name::INFO:
            if (!value || *value == "text") {
                options->info = InfoFormat::TEXT;
            } else if (*value == "json") {
                options->info = InfoFormat::JSON;
            } else if (*value == "svg") {
                options->info = InfoFormat::SVG;
            } else {
                return "--info: '" + *value + "' is not a format (text, json or svg)";
            }
            break;
        case Name::BINARY: {
            InputArgument input;
            if (const std::string problem = ParseBinaryInput(*value, &input); !problem.empty()) return problem;
            options->inputs.push_back(input);
            break;
        }
        case Name::OVERLAP:
            if (*value == "first") {
                options->overlap = OverlapPolicy::FIRST;
            } else if (*value == "last") {
                options->overlap = OverlapPolicy::LAST;
            } else {
                return "--overlap: '" + *value + "' is not a policy (first or last)";
            }
            break;
        case Name::RECORD_SIZE:
            if (number < 1 || number > HEX_RECORD_MAX_DATA)
                return "--record-size: " + *value + " is not 1 to 255 bytes";
            options->record_size = static_cast<unsigned>(number);
            break;
        case Name::CRC: {
            StampRequest stamp;
            if (const std::string problem = ParseStamp(*value, &stamp); !problem.empty()) return problem;
            options->stamps.push_back(stamp);
            break;
        }
        case Name::SREC: options->srec_path = *value; break;
        case Name::SREC_HEADER:
            if (value->size() > SREC_MAX_HEADER)
                return "--srec-header: " + std::to_string(value->size()) + " bytes, more than an S0 record holds (" +
                       std::to_string(SREC_MAX_HEADER) + ")";
            options->srec_header = *value;
            break;
        case Name::SREC_TYPE:
            if (*value != "1" && *value != "2" && *value != "3")
                return "--srec-type: '" + *value + "' is not a type (1, 2 or 3: S1, S2 or S3 records)";
            options->srec_type = static_cast<unsigned>((*value)[0] - '0');
            break;
        case Name::SET_START: {
            options->set_start = {true, std::nullopt};
            if (*value == "none") break;
            const NumberResult result = ParseNumber(*value, &number);
            if (result == NumberResult::NOT_A_NUMBER) return "--set-start: '" + *value + "' is not an address or none";
            if (result == NumberResult::OUT_OF_RANGE || number > 0xFFFFFFFF)
                return "--set-start: " + *value + " is past 0xFFFFFFFF";
            options->set_start.address = static_cast<std::uint32_t>(number);
            break;
        }
        case Name::HELP: options->action = OptionsAction::HELP; break;
        case Name::VERSION: options->action = OptionsAction::VERSION; break;
    }
    return {};
}

}  // namespace

NumberResult ParseNumber(const std::string& text, std::uint64_t* value) {
    std::size_t at = 0;
    unsigned radix = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        radix = 16;
        at = 2;
    }
    std::uint64_t number = 0;
    std::size_t digits = 0;
    bool past = false;  // past 64 bits: the digits are still read, to tell a number from text
    for (; at < text.size(); ++at, ++digits) {
        const char c = text[at];
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (radix == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (radix == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            break;
        }
        past = past || number > (UINT64_MAX - digit) / radix;
        number = number * radix + digit;
    }
    if (digits == 0) return NumberResult::NOT_A_NUMBER;
    unsigned shift = 0;
    if (at < text.size()) {
        switch (text[at]) {
            case 'K': case 'k': shift = 10; break;
            case 'M': case 'm': shift = 20; break;
            case 'G': case 'g': shift = 30; break;
            default: return NumberResult::NOT_A_NUMBER;
        }
        if (++at != text.size()) return NumberResult::NOT_A_NUMBER;
    }
    if (past || number > UINT64_MAX >> shift) return NumberResult::OUT_OF_RANGE;
    *value = number << shift;
    return NumberResult::NUMBER;
}

namespace {

// Whether out.bin is asked for: not left out, and named, or not replaced by
// outputs of their own ranges.
bool NamesImage(const Options& options) {
    const auto ranged = [](const OutputRequest& output) { return output.range.has_value(); };
    return !options.no_bin &&
           (options.bin_named || std::none_of(options.more_outputs.begin(), options.more_outputs.end(), ranged));
}

}  // namespace

bool WritesImage(const Options& options) { return NamesImage(options) && OutputWritten(options.bin_path); }

std::vector<OutputRequest> RequestedOutputs(const Options& options) {
    std::vector<OutputRequest> requests;
    if (!options.no_hex) requests.push_back({options.hex_path, &CANONICAL_COPY, "--hex"});
    if (NamesImage(options)) requests.push_back({options.bin_path, &MEMORY_IMAGE, "--bin"});
    if (!options.srec_path.empty()) requests.push_back({options.srec_path, &SREC_OUTPUT, "--srec"});
    requests.insert(requests.end(), options.more_outputs.begin(), options.more_outputs.end());
    return requests;
}

Options ParseOptions(int argc, const char* const* argv) {
    Options options;
    if (argc < 2) {
        options.action = OptionsAction::USAGE;
        return options;
    }
    CommandLine line{argc, argv, 1, {}, false};
    Argument argument;
    std::string error;
    while (Recognise(&line, &argument, &error)) {
        if (const std::string problem = Apply(argument, &options); !problem.empty()) return Failed(problem);
        if (options.action != OptionsAction::CONVERT) return options;
    }
    if (!error.empty()) return Failed(error);
    if (options.inputs.empty()) return Failed("no HEX file given");
    if (const std::string conflict = Conflict(options); !conflict.empty()) return Failed(conflict);
    return options;
}
