// The system ANSI code page through MultiByteToWideChar and CharLowerW/CharUpperW. The tables are
// read from the system once, before any other static object of the program is made, so that
// engine objects made at start-up may use them. A single-byte code page is assumed: every byte is
// one character.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <array>

#include "platform/CodePage.h"

namespace qab {
namespace {

struct CodePageTables {
  std::array<char16_t, 256> wide;  // byte -> UTF-16 unit
  std::array<unsigned char, 256> lower;
  std::array<unsigned char, 256> upper;
};

// The byte whose unit is u, or -1 when the code page has none.
int UnitToByte(const std::array<char16_t, 256>& wide, char16_t u) {
  if (u < 0x80 && wide[u] == u) return u;
  for (int b = 0; b < 256; ++b) {
    if (wide[b] == u) return b;
  }
  return -1;
}

// A byte the system cannot convert keeps its own value as its unit, so that it survives a round
// trip.
CodePageTables ReadTables() {
  CodePageTables t{};
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    wchar_t w = 0;
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, &c, 1, &w, 1) != 1) w = static_cast<wchar_t>(b);
    t.wide[b] = static_cast<char16_t>(w);
  }
  for (int b = 0; b < 256; ++b) {
    const ULONG_PTR unit = t.wide[b];
    const char16_t lower = static_cast<char16_t>(
        reinterpret_cast<ULONG_PTR>(CharLowerW(reinterpret_cast<LPWSTR>(unit))) & 0xFFFF);
    const char16_t upper = static_cast<char16_t>(
        reinterpret_cast<ULONG_PTR>(CharUpperW(reinterpret_cast<LPWSTR>(unit))) & 0xFFFF);
    // A letter whose partner lies outside the code page stays as it is.
    const int lowerByte = UnitToByte(t.wide, lower);
    const int upperByte = UnitToByte(t.wide, upper);
    t.lower[b] = static_cast<unsigned char>(lowerByte >= 0 ? lowerByte : b);
    t.upper[b] = static_cast<unsigned char>(upperByte >= 0 ? upperByte : b);
  }
  return t;
}

__attribute__((init_priority(101))) const CodePageTables kTables = ReadTables();

}  // namespace

__attribute__((init_priority(101))) const std::array<unsigned char, 256> kAnsiLowerTable = kTables.lower;
__attribute__((init_priority(101))) const std::array<unsigned char, 256> kAnsiUpperTable = kTables.upper;

std::u16string AnsiToWide(const std::string& text) {
  std::u16string wide;
  wide.reserve(text.size());
  for (unsigned char c : text) wide.push_back(kTables.wide[c]);
  return wide;
}

void AnsiToWide(const char* text, size_t n, char16_t* out) {
  for (size_t i = 0; i < n; ++i) out[i] = kTables.wide[static_cast<unsigned char>(text[i])];
}

std::string WideToAnsi(const std::u16string& text) { return WideToAnsi(std::u16string_view(text)); }

std::string WideToAnsi(std::u16string_view text) {
  std::string narrow;
  narrow.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      narrow.push_back('?');  // a character outside the code page, whole
      ++i;
      continue;
    }
    if (u >= 0xD800 && u <= 0xDFFF) {
      narrow.push_back('?');  // a lone surrogate
      continue;
    }
    const int b = UnitToByte(kTables.wide, u);
    narrow.push_back(b >= 0 ? static_cast<char>(b) : '?');
  }
  return narrow;
}

bool AnsiEqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  const auto& lower = kAnsiLowerTable;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower[static_cast<unsigned char>(a[i])] != lower[static_cast<unsigned char>(b[i])])
      return false;
  }
  return true;
}

}  // namespace qab
