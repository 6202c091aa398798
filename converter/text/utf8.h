// Reading UTF-8 text, as names and messages hold it.
#ifndef KESTRIN_UTF8_H
#define KESTRIN_UTF8_H

#include <cstddef>
#include <string>

// The length of the UTF-8 sequence at text[at], or 0 where the bytes there
// are not one (a stray byte of another encoding).
std::size_t Utf8Length(const std::string& text, std::size_t at);

#endif
