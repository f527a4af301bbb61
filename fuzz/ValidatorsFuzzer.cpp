// Fuzz target of the eight validators. Each runs on the input, and each result is compared with a
// plain, hand-written reading of what the validator accepts or extracts, byte by byte.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "addressbook/QAddressBook.h"
#include "text/Validators.h"

namespace {

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Labels of letters and digits separated by single dots: [a-zA-Z0-9]+(\.[a-zA-Z0-9]+)*
bool IsDottedAlnum(std::string_view s, bool (*isChar)(char)) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '.') {
      if (s[i - 1] == '.') return false;
    } else if (!isChar(s[i])) {
      return false;
    }
  }
  return true;
}

bool RefBlindedId(std::string_view s) {
  if (s.size() != 24 || s.substr(22) != "--") return false;
  for (size_t i = 0; i < 22; ++i) {
    if (!IsAlnum(s[i]) && s[i] != '^' && s[i] != '_') return false;
  }
  return true;
}

bool RefUserId(std::string_view s) {
  if (s.empty() || s.size() >= 256) return false;
  static const char kOthers[] = "$%\x91_@{}~`!#(),+=;^ -";
  for (char c : s) {
    if (!IsAlnum(c) && std::memchr(kOthers, c, sizeof kOthers - 1) == nullptr) return false;
  }
  return true;
}

bool RefHostName(std::string_view s) { return s.size() < 1024 && IsDottedAlnum(s, IsAlnum); }

bool RefHttpUrl(std::string_view s) {
  if (s.size() >= 1024) return false;
  size_t at;
  if (s.substr(0, 7) == "http://") {
    at = 7;
  } else if (s.substr(0, 8) == "https://") {
    at = 8;
  } else {
    return false;
  }
  const size_t slash = s.find('/', at);
  if (!RefHostName(
          s.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at))) {
    return false;
  }
  if (slash == std::string_view::npos) return true;
  const std::string_view path = s.substr(slash);
  if (path == "/") return true;
  // One or more pieces of "/" and at least one other byte.
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '/' && (i + 1 == path.size() || path[i + 1] == '/')) return false;
  }
  return true;
}

bool RefVersion(std::string_view s) {
  size_t dots = 0;
  for (char c : s) dots += c == '.';
  return s.size() < 16 && dots <= 3 && IsDottedAlnum(s, IsDigit);
}

// The leftmost run of one or more bytes for which stop is false.
std::string LeftmostRun(std::string_view s, bool (*stop)(char)) {
  size_t begin = 0;
  while (begin < s.size() && stop(s[begin])) ++begin;
  size_t end = begin;
  while (end < s.size() && !stop(s[end])) ++end;
  return std::string(s.substr(begin, end - begin));
}

std::string RefNameToken(std::string s) {
  for (char& c : s) {
    if (c == '\xa0') c = ' ';
    if (c == '[') c = '<';
    if (c == ']') c = '>';
  }
  return LeftmostRun(s, [](char c) { return std::strchr("<> ,'\"\\@:;", c) != nullptr; });
}

std::string RefDisplayName(std::string s) {
  for (char& c : s) {
    if (c == '\xa0') c = ' ';
  }
  return LeftmostRun(s, [](char c) { return std::strchr("<>,\"", c) != nullptr; });
}

bool IsLocalChar(char c) { return IsAlnum(c) || c == '_' || c == '.' || c == '-'; }
bool IsLabelChar(char c) { return IsAlnum(c) || c == '-'; }

// ([a-zA-Z0-9_.-]+@)(([a-zA-Z0-9-]+\.)+)([a-zA-Z0-9]+), leftmost and greedy: the local part is a
// whole run of its bytes ended by "@"; then as many dotted labels as still leave one letter or
// digit for the last label, which takes the whole run of letters and digits after them.
std::string RefEmailAddress(std::string_view s) {
  for (size_t begin = 0; begin < s.size();) {
    if (!IsLocalChar(s[begin])) {
      ++begin;
      continue;
    }
    size_t at = begin;
    while (at < s.size() && IsLocalChar(s[at])) ++at;
    if (at < s.size() && s[at] == '@') {
      size_t lastLabel = std::string_view::npos;
      size_t p = at + 1;
      for (;;) {
        size_t q = p;
        while (q < s.size() && IsLabelChar(s[q])) ++q;
        if (q == p || q == s.size() || s[q] != '.') break;
        p = q + 1;
        if (p < s.size() && IsAlnum(s[p])) lastLabel = p;
      }
      if (lastLabel != std::string_view::npos) {
        size_t end = lastLabel;
        while (end < s.size() && IsAlnum(s[end])) ++end;
        return std::string(s.substr(begin, end - begin));
      }
    }
    begin = at;
  }
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), data == nullptr ? 0 : size);

  const bool bBlinded = qab::IsValidBlindedId(text);
  const bool bUser = qab::IsValidUserId(text);
  const bool bHost = qab::IsValidHostName(text);
  const bool bUrl = qab::IsValidHttpUrl(text);
  const bool bVersion = qab::IsValidVersion(text);
  qab::QAddressBook book;
  const std::string email = book.ExtractEmailAddress(text);
  const std::string token = book.ExtractNameToken(text);
  const std::string name = book.ExtractDisplayName(text);
  // The compiled patterns are kept: a second call gives the same result.
  FUZZ_CHECK(book.ExtractEmailAddress(text) == email);
  FUZZ_CHECK(book.ExtractNameToken(text) == token);
  FUZZ_CHECK(book.ExtractDisplayName(text) == name);

  // The checking validators refuse a text holding a NUL byte; the extracting ones see the text up
  // to its first NUL.
  const bool bNul = text.find('\0') != std::string::npos;
  FUZZ_CHECK(bBlinded == (!bNul && RefBlindedId(text)));
  FUZZ_CHECK(bUser == (!bNul && RefUserId(text)));
  FUZZ_CHECK(bHost == (!bNul && RefHostName(text)));
  FUZZ_CHECK(bUrl == (!bNul && RefHttpUrl(text)));
  FUZZ_CHECK(bVersion == (!bNul && RefVersion(text)));
  const std::string seen = text.substr(0, text.find('\0'));
  FUZZ_CHECK(email == RefEmailAddress(seen));
  FUZZ_CHECK(token == RefNameToken(seen));
  FUZZ_CHECK(name == RefDisplayName(seen));
  return 0;
}
