// A small JSON reader for the tests: objects, arrays, strings without
// escapes, non-negative integers and null; anything else fails.
#ifndef KESTRIN_JSON_READER_H
#define KESTRIN_JSON_READER_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Recursive descent over one text: Document starts Value, which picks the parser by the next
// character, and each parser moves the shared position at_ past what it reads. A false result goes
// straight up without restoring at_ or the half-filled Json, which Document then drops.
struct Json {
    enum Kind { NUL, NUMBER, STRING, ARRAY, OBJECT } kind = NUL;
    std::uint64_t number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members;
};

class JsonReader {
public:
    // Keeps only a view, so the text must outlive the reader.
    explicit JsonReader(std::string_view text) : text_(text) {}

    // The one value that makes up all of the text, or none.
    std::optional<Json> Document() {
        Json value;
        if (!Value(&value, 0)) return std::nullopt;
        Blanks();
        if (at_ != text_.size()) return std::nullopt;
        return value;
    }

private:
    void Blanks() {
        while (at_ < text_.size() && std::strchr(" \t\r\n", text_[at_]) != nullptr) ++at_;
    }

    bool Take(char c) {
        Blanks();
        if (at_ >= text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }

    bool String(std::string* out) {
        if (!Take('"')) return false;
        const std::size_t end = text_.find('"', at_);
        if (end == std::string_view::npos) return false;
        *out = std::string(text_.substr(at_, end - at_));
        at_ = end + 1;
        // Refusing backslashes also makes the plain search for the closing quote right: at an
        // escaped quote the piece cut off ends in a backslash and fails.
        return std::none_of(out->begin(), out->end(), [](char c) { return c == '\\' || c < ' '; });
    }

    bool Number(Json* out) {
        const std::size_t first = at_;
        out->kind = Json::NUMBER;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            const auto digit = static_cast<std::uint64_t>(text_[at_++] - '0');
            // Tests before multiplying, so the sum can't wrap: after 1844674407370955161 a 5 still
            // fits, giving UINT64_MAX, but a 6 fails.
            if (out->number > (UINT64_MAX - digit) / 10) return false;
            out->number = out->number * 10 + digit;
        }
        const std::size_t digits = at_ - first;
        // No digits means some other character stood here, such as a minus sign; 0 passes, 01
        // doesn't.
        return digits > 0 && (digits == 1 || text_[first] != '0');
    }

    template <typename Item>
    bool List(char close, Item item) {
        // Only an empty list may close here; after a comma an item must follow, so [1,] fails.
        if (Take(close)) return true;
        do {
            if (!item()) return false;
        } while (Take(','));
        return Take(close);
    }

    bool Value(Json* out, int depth) {
        // Bounds the recursion: the outermost value has depth 0, and one inside 17 nested lists
        // fails.
        if (depth > 16) return false;
        Blanks();
        if (text_.substr(at_, 4) == "null") {
            at_ += 4;
            return true;
        }
        if (at_ < text_.size() && text_[at_] == '"') {
            out->kind = Json::STRING;
            return String(&out->text);
        }
        if (Take('[')) {
            out->kind = Json::ARRAY;
            return List(']', [&] { return Value(&out->items.emplace_back(), depth + 1); });
        }
        if (Take('{')) {
            out->kind = Json::OBJECT;
            return List('}', [&] {
                std::string key;
                // A repeated key fails instead of replacing the earlier value.
                if (!String(&key) || !Take(':') || out->members.count(key) != 0) return false;
                return Value(&out->members[key], depth + 1);
            });
        }
        return Number(out);
    }

    std::string_view text_;
    std::size_t at_ = 0;
};


#endif
