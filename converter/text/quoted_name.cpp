#include "text/quoted_name.h"

#include <cstdio>
#include <string_view>

#include "text/utf8.h"

namespace {

// One character of a name: its bytes, and how it may be printed.
struct Character {
    std::size_t length;
    bool plain;    // as it is, outside quotes
    bool escaped;  // only as escapes in $'...'
    bool literal;  // in double quotes as well as unquoted, a shell takes it as it is
};

Character CharacterAt(const std::string& name, std::size_t at) {
    const char c = name[at];
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
        if (byte < 0x20 || byte == 0x7F) return {1, false, true, false};
        constexpr std::string_view PLAIN = "._-+/=:,@%^";
        constexpr std::string_view LITERAL = " '%+,-./:@]_";
        const bool alphanumeric = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        return {1, alphanumeric || PLAIN.find(c) != std::string_view::npos, false,
                alphanumeric || LITERAL.find(c) != std::string_view::npos};
    }
    const std::size_t length = Utf8Length(name, at);
    if (length == 0) return {1, false, true, false};  // a byte of another encoding
    // The C1 controls (U+0080 to U+009F), which some terminals obey as ESC
    // sequences, and the line and paragraph separators.
    const bool control = (length == 2 && byte == 0xC2 && static_cast<unsigned char>(name[at + 1]) < 0xA0) ||
                         (length == 3 && (name.compare(at, 3, "\xE2\x80\xA8") == 0 || name.compare(at, 3, "\xE2\x80\xA9") == 0));
    return {length, !control, control, !control};
}

// One byte inside $'...'.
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
    bool plain = !name.empty();
    bool literal = true;
    for (std::size_t at = 0; at < name.size();) {
        const Character character = CharacterAt(name, at);
        plain = plain && character.plain;
        literal = literal && character.literal;
        at += character.length;
    }
    if (plain) return name;
    if (literal && name.find('\'') != std::string::npos) return '"' + name + '"';
    // In single quotes, where a single quote is '\'' and a run of characters
    // to escape is closed off in $'...'.
    std::string quoted = "'";
    bool escaping = false;
    for (std::size_t at = 0; at < name.size();) {
        const Character character = CharacterAt(name, at);
        if (character.escaped != escaping) {
            quoted += escaping ? "''" : "'$'";
            escaping = !escaping;
        }
        if (escaping) {
            for (std::size_t n = 0; n < character.length; ++n) quoted += Escape(static_cast<unsigned char>(name[at + n]));
        } else if (name[at] == '\'') {
            quoted += "'\\''";
        } else {
            quoted.append(name, at, character.length);
        }
        at += character.length;
    }
    return quoted + '\'';
}
