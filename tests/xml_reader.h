// A small XML reader for the tests: the declaration, comments, elements
// with attributes, and text with the five entity references and character
// references. It refuses what a browser's XML parser refuses that the tests
// could meet: bytes that are not UTF-8, control characters, a raw '<' or '&'
// in text or a value, an unquoted or repeated attribute, an end tag that
// does not match, anything but blanks around the root. Namespaces are left
// to the caller, as attributes.
#ifndef KESTRIN_XML_READER_H
#define KESTRIN_XML_READER_H

#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct XmlElement {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::string text;  // the text directly inside it, references replaced
    std::vector<XmlElement> children;

    // An attribute's value, or "" where there is none.
    std::string Attribute(const std::string& key) const {
        const auto found = attributes.find(key);
        return found == attributes.end() ? std::string() : found->second;
    }
};

// Every element in `root`'s tree (itself included) with that name, and with
// that class attribute unless `class_name` is null, in document order.
inline void FindElements(const XmlElement& root, const std::string& name, const char* class_name,
                         std::vector<const XmlElement*>* found) {
    if (root.name == name && (class_name == nullptr || root.Attribute("class") == class_name)) found->push_back(&root);
    for (const XmlElement& child : root.children) FindElements(child, name, class_name, found);
}

inline std::vector<const XmlElement*> FindElements(const XmlElement& root, const std::string& name,
                                                   const char* class_name = nullptr) {
    std::vector<const XmlElement*> found;
    FindElements(root, name, class_name, &found);
    return found;
}

class XmlReader {
public:
    explicit XmlReader(std::string_view text) : text_(text) {}

    // The root element that makes up all of the text, or none.
    std::optional<XmlElement> Document() {
        if (!Utf8()) return std::nullopt;
        if (Ahead("<?xml")) {
            const std::size_t end = text_.find("?>", at_);
            if (end == std::string_view::npos) return std::nullopt;
            at_ = end + 2;
        }
        XmlElement root;
        if (!Misc() || !Element(&root, 0) || !Misc() || at_ != text_.size()) return std::nullopt;
        return root;
    }

private:
    // Whether the whole text is UTF-8 without control characters other than
    // tab and line ends.
    bool Utf8() const {
        for (std::size_t at = 0; at < text_.size();) {
            const auto lead = static_cast<unsigned char>(text_[at]);
            std::size_t length = 1;
            if (lead >= 0xC2 && lead < 0xE0) {
                length = 2;
            } else if (lead >= 0xE0 && lead < 0xF0) {
                length = 3;
            } else if (lead >= 0xF0 && lead < 0xF5) {
                length = 4;
            } else if (lead >= 0x80 || (lead < 0x20 && std::strchr("\t\r\n", lead) == nullptr)) {
                return false;
            }
            if (at + length > text_.size()) return false;
            for (std::size_t i = 1; i < length; ++i) {
                if ((static_cast<unsigned char>(text_[at + i]) & 0xC0) != 0x80) return false;
            }
            at += length;
        }
        return true;
    }

    bool Ahead(std::string_view what) const { return text_.substr(at_, what.size()) == what; }

    void Blanks() {
        while (at_ < text_.size() && std::strchr(" \t\r\n", text_[at_]) != nullptr) ++at_;
    }

    // Blanks and comments, between elements outside the root.
    bool Misc() {
        for (Blanks(); Ahead("<!--"); Blanks()) {
            if (!Comment()) return false;
        }
        return true;
    }

    bool Comment() {
        const std::size_t end = text_.find("-->", at_ + 4);
        if (end == std::string_view::npos) return false;
        at_ = end + 3;
        return true;
    }

    bool Name(std::string* name) {
        const std::size_t first = at_;
        while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) != 0 ||
                                      std::strchr("-_:.", text_[at_]) != nullptr))
            ++at_;
        *name = std::string(text_.substr(first, at_ - first));
        return !name->empty() && std::isdigit(static_cast<unsigned char>((*name)[0])) == 0;
    }

    static void AppendUtf8(std::uint32_t code, std::string* out) {
        if (code < 0x80) {
            *out += static_cast<char>(code);
        } else if (code < 0x800) {
            *out += static_cast<char>(0xC0 | code >> 6);
            *out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *out += static_cast<char>(0xE0 | code >> 12);
            *out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | code >> 18);
            *out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            *out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // A reference after its '&', appended to `out` as what it stands for.
    bool Reference(std::string* out) {
        const std::size_t end = text_.find(';', at_);
        if (end == std::string_view::npos) return false;
        const std::string_view name = text_.substr(at_, end - at_);
        at_ = end + 1;
        static const std::map<std::string_view, char> ENTITIES = {
            {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        if (const auto found = ENTITIES.find(name); found != ENTITIES.end()) {
            *out += found->second;
            return true;
        }
        if (name.size() < 2 || name[0] != '#') return false;
        const bool hex = name[1] == 'x';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        std::uint32_t code = 0;
        for (const char c : digits) {
            const char* const set = hex ? "0123456789abcdefABCDEF" : "0123456789";
            if (std::strchr(set, c) == nullptr || code > 0x10FFFF) return false;
            const auto digit = static_cast<std::uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
            code = code * (hex ? 16 : 10) + digit;
        }
        const bool allowed = code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code < 0xD800) ||
                             (code >= 0xE000 && code < 0xFFFE) || (code >= 0x10000 && code <= 0x10FFFF);
        if (digits.empty() || !allowed) return false;
        AppendUtf8(code, out);
        return true;
    }

    // Characters up to one of `stops`, references replaced. A raw '<' is
    // no character.
    bool Characters(const char* stops, std::string* out) {
        while (at_ < text_.size() && std::strchr(stops, text_[at_]) == nullptr) {
            const char c = text_[at_++];
            if (c == '<') return false;
            if (c == '&') {
                if (!Reference(out)) return false;
            } else {
                *out += c;
            }
        }
        return at_ < text_.size();
    }

    bool Element(XmlElement* element, int depth) {
        if (depth > 32 || !Ahead("<")) return false;
        ++at_;
        if (!Name(&element->name)) return false;
        for (;;) {
            const std::size_t before = at_;
            Blanks();
            if (Ahead("/>")) {
                at_ += 2;
                return true;
            }
            if (Ahead(">")) {
                ++at_;
                break;
            }
            std::string key;
            if (at_ == before || !Name(&key) || !Ahead("=")) return false;
            ++at_;
            if (at_ >= text_.size() || (text_[at_] != '"' && text_[at_] != '\'')) return false;
            const char quote[2] = {text_[at_++], '\0'};
            std::string value;
            if (!Characters(quote, &value) || element->attributes.count(key) != 0) return false;
            ++at_;  // the closing quote
            element->attributes[key] = value;
        }
        for (;;) {
            if (!Characters("<", &element->text)) return false;
            if (Ahead("<!--")) {
                if (!Comment()) return false;
            } else if (Ahead("</")) {
                at_ += 2;
                std::string name;
                if (!Name(&name) || name != element->name) return false;
                Blanks();
                if (!Ahead(">")) return false;
                ++at_;
                return true;
            } else if (!Element(&element->children.emplace_back(), depth + 1)) {
                return false;
            }
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

#endif
