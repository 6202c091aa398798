#include "text/quoted_name.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// What makes a name quoted.
bool NeedsQuoting(unsigned char c) {
    return IsControl(c) || c == ' ' || c == '\'' || c == '"' || c == '$' || c == '\\';
}

// What a shell takes literally inside double quotes as well as unquoted: a
// name of these, blanks and single quotes is put in double quotes.
bool FitsDoubleQuotes(unsigned char c) {
    constexpr std::string_view OTHERS = " '%+,-./:@]_";
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80 ||
           OTHERS.find(static_cast<char>(c)) != std::string_view::npos;
}

// One control character inside $'...'.
std::string Escape(unsigned char c) {
    switch (c) {
        case '\a': return "\\a";
        case '\b': return "\\b";
        case '\t': return "\\t";
        case '\n': return "\\n";
        case '\v': return "\\v";
        case '\f': return "\\f";
        case '\r': return "\\r";
        default: {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned>(c));
            return octal;
        }
    }
}

}  // namespace

std::string QuotedName(const std::string& name) {
    const auto all = [&name](bool (*test)(unsigned char)) {
        return std::all_of(name.begin(), name.end(), [test](char c) { return test(static_cast<unsigned char>(c)); });
    };
    if (!name.empty() && all([](unsigned char c) { return !NeedsQuoting(c); })) return name;
    if (name.find('\'') != std::string::npos && all(FitsDoubleQuotes)) return '"' + name + '"';
    // In single quotes, where a single quote is '\'' and a run of control
    // characters is closed off in $'...'.
    std::string quoted = "'";
    bool escaping = false;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsControl(c) != escaping) {
            quoted += escaping ? "''" : "'$'";
            escaping = !escaping;
        }
        if (escaping) {
            quoted += Escape(c);
        } else if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += ch;
        }
    }
    return quoted + '\'';
}
