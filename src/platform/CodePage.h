// The system ANSI code page: conversion between narrow text and UTF-16, and the code page's case
// mapping. Every narrow text of the system is in this code page; wide text exists only at the
// scripting boundary. Pure functions, callable from any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace qab {

// Narrow text to UTF-16. Every byte maps to one UTF-16 unit; never fails.
std::u16string AnsiToWide(const std::string& text);

// UTF-16 to narrow text. A character the code page cannot hold becomes "?" (one "?" for a whole
// surrogate pair), and so does a lone surrogate.
std::string WideToAnsi(const std::u16string& text);
std::string WideToAnsi(std::u16string_view text);

// The n bytes of text as n UTF-16 units into out, which has room for them.
void AnsiToWide(const char* text, size_t n, char16_t* out);

// The code page's case mapping of one byte: a letter to its small or capital form; every other
// byte, and a letter without a partner in the code page (such as 0xDF), unchanged.
extern const std::array<unsigned char, 256> kAnsiLowerTable;
extern const std::array<unsigned char, 256> kAnsiUpperTable;
inline unsigned char AnsiToLower(unsigned char c) { return kAnsiLowerTable[c]; }
inline unsigned char AnsiToUpper(unsigned char c) { return kAnsiUpperTable[c]; }

// True when the two texts are equal after AnsiToLower of every byte.
bool AnsiEqualNoCase(const std::string& a, const std::string& b);

}  // namespace qab
