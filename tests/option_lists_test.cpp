// The options are listed in four places: `kestrin --help`, the manual page,
// README's table of options and the bash completion. Each must name the
// options that --help names, with the same values and defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run_command.h"

namespace {

const std::filesystem::path SOURCE = Utf8Path(KESTRIN_SOURCE);

// One option as a list gives it: its names ("-x, --extended"), its value
// (none; a placeholder, "ADDR"; or fixed values, "=first|last", in brackets
// where the value may be left out: "[=json|svg]"), and its default value.
struct Option {
    std::string names;
    std::string value;
    std::string fallback;  // empty where the list gives no default
};

// The options of one list, by long name.
using OptionList = std::map<std::string, Option>;

std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Text without Markdown's code marks and with its escaped bars plain.
std::string PlainMarkdown(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '`'), text.end());
    return std::regex_replace(text, std::regex(R"re(\\\|)re"), "|");
}

// The default a description gives: "(default 0xFF)", "(default: the highest
// data end)", "Default: 0; with ..."; else empty.
std::string DefaultIn(const std::string& description) {
    static const std::regex DEFAULT(R"re(\(default:? ([^;)]+)|Default: ([^;]+?)(;|\.( |$)))re");
    std::smatch found;
    if (!std::regex_search(description, found, DEFAULT)) return {};
    return Trimmed(found[1].matched ? found[1].str() : found[2].str());
}

// Adds the option that `heading` ("-x, --extended", "--start ADDR",
// "--info[=json|svg]") and `description` give. A heading that names no
// option fails the test.
void Add(OptionList* list, const std::string& heading, const std::string& description) {
    static const std::regex HEADING(R"re(((?:-[A-Za-z], )?(--[a-z-]+))( [^ ].*|\[=.*\]|=.*)?)re");
    std::smatch parts;
    const std::string trimmed = Trimmed(heading);
    ASSERT_TRUE(std::regex_match(trimmed, parts, HEADING)) << "not an option: " << heading;
    (*list)[parts[2]] = {parts[1], Trimmed(parts[3]), DefaultIn(description)};
}

// A list as lines that a failed comparison shows side by side.
std::string Listed(const OptionList& list) {
    std::string text;
    for (const auto& [name, option] : list) {
        const bool attached = option.value.empty() || option.value[0] == '=' || option.value[0] == '[';
        text += option.names + (attached ? "" : " ") + option.value;
        if (!option.fallback.empty()) text += "  (default " + option.fallback + ")";
        text += "\n";
    }
    return text;
}

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// --help: an option's heading starts a line, indented by two spaces, and its
// description follows it after two spaces or more, or on the lines below,
// indented further.
OptionList HelpOptions(const std::string& help) {
    OptionList list;
    const std::vector<std::string> lines = LinesOf(help);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        if (!lines[n].starts_with("  -")) continue;
        const std::string entry = lines[n].substr(2);
        const std::size_t gap = entry.find("  ");
        std::string description = gap == std::string::npos ? "" : entry.substr(gap);
        while (n + 1 < lines.size() && lines[n + 1].starts_with("   ")) description += " " + Trimmed(lines[++n]);
        Add(&list, entry.substr(0, gap), std::regex_replace(description, std::regex(" +"), " "));
    }
    return list;
}

// A line of the manual page as it reads: a font macro's words joined (the
// alternating ones without blanks), quotes and font changes gone.
std::string RoffText(const std::string& line) {
    std::string text = line;
    if (line.starts_with(".")) {
        std::istringstream words(line.substr(1));
        std::string macro;
        words >> macro;
        const bool alternating = macro.size() == 2 && macro != "TP" && macro != "PP" && macro != "IP" &&
                                 macro != "SH" && macro != "TH" && macro != "br";
        if (macro != "B" && macro != "I" && !alternating) return {};
        std::vector<std::string> arguments;
        std::string rest;
        std::getline(words, rest);
        static const std::regex ARGUMENT(R"re("([^"]*)"|(\S+))re");
        for (auto it = std::sregex_iterator(rest.begin(), rest.end(), ARGUMENT); it != std::sregex_iterator(); ++it)
            arguments.push_back((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
        text.clear();
        for (const std::string& argument : arguments) text += (alternating || text.empty() ? "" : " ") + argument;
    }
    text = std::regex_replace(text, std::regex(R"re(\\f[BIRP])re"), "");
    return std::regex_replace(text, std::regex(R"re(\\-)re"), "-");
}

// The manual page: under OPTIONS, each .TP whose tag names an option, with
// the text up to the next paragraph.
OptionList ManualOptions(const std::string& page) {
    OptionList list;
    const std::vector<std::string> lines = LinesOf(page);
    const auto start = std::find(lines.begin(), lines.end(), ".SH OPTIONS");
    EXPECT_NE(start, lines.end()) << "the manual page has no OPTIONS section";
    for (auto line = start; line != lines.end() && line + 1 != lines.end(); ++line) {
        if (line != start && line->starts_with(".SH")) break;
        if (*line != ".TP") continue;
        const std::string heading = RoffText(*++line);
        std::string description;
        for (auto next = line + 1; next != lines.end() && !next->starts_with(".TP") && !next->starts_with(".PP") &&
                                   !next->starts_with(".SH");
             ++next)
            description += " " + RoffText(*next);
        if (heading.starts_with("-")) Add(&list, heading, description);
    }
    return list;
}

// README: the table whose head is "| option | meaning |".
OptionList ReadmeOptions(const std::string& readme) {
    OptionList list;
    const std::vector<std::string> lines = LinesOf(readme);
    const auto head = std::find(lines.begin(), lines.end(), "| option | meaning |");
    EXPECT_NE(head, lines.end()) << "README has no table of options";
    if (head == lines.end()) return list;
    static const std::regex ROW(R"re(\| ((?:[^|\\]|\\.)*) \| (.*) \|)re");
    for (auto line = head + 2; line != lines.end() && line->starts_with("|"); ++line) {
        std::smatch cells;
        EXPECT_TRUE(std::regex_match(*line, cells, ROW)) << "not a row of two cells: " << *line;
        if (!cells.empty()) Add(&list, PlainMarkdown(cells[1]), PlainMarkdown(cells[2]));
    }
    return list;
}

std::string Joined(std::set<std::string> words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

std::set<std::string> WordsOf(const std::string& text) {
    std::set<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.insert(word);
    return words;
}

// What the bash completion must know of the options, as lines: every word
// it offers for an option, the options whose value may be the next word,
// each option's fixed values, and the options whose value is a file.
struct Completion {
    std::set<std::string> words;
    std::set<std::string> next_word;
    std::map<std::string, std::string> values;
    std::set<std::string> files;

    std::string Text() const {
        std::string text = "options: " + Joined(words) + "\nvalue as the next word: " + Joined(next_word) + "\n";
        for (const auto& [name, fixed] : values) text += name + " values: " + fixed + "\n";
        return text + "a file after: " + Joined(files) + "\n";
    }
};

// What the completion must offer for the options --help gives.
Completion ExpectedCompletion(const OptionList& help) {
    Completion expected;
    for (const auto& [name, option] : help) {
        std::istringstream names(option.names);
        for (std::string each; std::getline(names, each, ',');) {
            each = Trimmed(each);
            if (each != name) expected.words.insert(each);
        }
        const bool fixed = option.value.starts_with("=") || option.value.starts_with("[=");
        const bool optional = option.value.starts_with("[");
        if (!fixed || optional) expected.words.insert(name);
        if (!option.value.empty() && !optional) expected.next_word.insert(name);
        if (option.value.starts_with("PATH") || option.value.starts_with("FILE")) expected.files.insert(name);
        if (!fixed) continue;
        std::string values = option.value.substr(optional ? 2 : 1);
        if (optional) values.pop_back();
        std::replace(values.begin(), values.end(), '|', ' ');
        expected.values[name] = Joined(WordsOf(values));
        for (const std::string& value : WordsOf(values)) expected.words.insert(name + "=" + value);
    }
    return expected;
}

// The options of a "case" pattern: "    --hex | --bin | --binary) ..." gives
// --bin, --binary and --hex.
std::set<std::string> PatternOptions(const std::string& line) {
    return WordsOf(std::regex_replace(line.substr(0, line.find(')')), std::regex(R"re(\|)re"), " "));
}

Completion ScriptCompletion(const std::string& script) {
    Completion found;
    std::smatch match;
    if (std::regex_search(script, match, std::regex(R"re(_kestrin_options='([^']*)')re"))) found.words = WordsOf(match[1]);
    const std::vector<std::string> lines = LinesOf(script);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        if (lines[n].find("case $prev in") != std::string::npos && n + 1 < lines.size())
            found.next_word = PatternOptions(lines[n + 1]);
        static const std::regex FIXED(R"re(\s*(--[a-z-]+)\) .*-W "([^"]*)".*)re");
        if (std::regex_match(lines[n], match, FIXED)) found.values[match[1]] = Joined(WordsOf(match[2]));
        if (lines[n].find("_kestrin_files \"$value\" any") != std::string::npos) found.files = PatternOptions(lines[n]);
    }
    return found;
}

class OptionLists : public ::testing::Test {
protected:
    void SetUp() override {
        const CommandFolder folder;
        const CommandRun run = folder.Run({"--help"});
        ASSERT_EQ(run.status, 0) << run.err;
        help_ = HelpOptions(run.out);
        // What the help text gives beyond doubt, so that a parser that reads
        // nothing does not pass every comparison.
        ASSERT_EQ(help_.count("--extended"), 1u) << run.out;
        ASSERT_EQ(help_["--start"].value, "ADDR");
        ASSERT_EQ(help_["--fill"].fallback, "0xFF");
        ASSERT_EQ(help_["--info"].value, "[=json|svg]");
    }

    OptionList help_;
};

TEST_F(OptionLists, ManualPageListsTheOptionsOfHelp) {
    EXPECT_EQ(Listed(ManualOptions(ReadFile(SOURCE / "converter" / "kestrin.1"))), Listed(help_));
}

TEST_F(OptionLists, ReadmeTableListsTheOptionsOfHelp) {
    EXPECT_EQ(Listed(ReadmeOptions(ReadFile(SOURCE / "README.md"))), Listed(help_));
}

TEST_F(OptionLists, CompletionOffersTheOptionsOfHelp) {
    EXPECT_EQ(ScriptCompletion(ReadFile(SOURCE / "packaging" / "kestrin.bash")).Text(),
              ExpectedCompletion(help_).Text());
}

}  // namespace
