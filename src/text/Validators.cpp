// The checking validators on the regular-expression engine.
#include "text/Validators.h"

#include <algorithm>

#include "text/Regexp.h"

namespace qab {

namespace {

// The text must fit the length rule and the (anchored) pattern as a whole.
bool Check(const std::string& text, size_t maxLength, const char* pattern) {
  if (text.size() > maxLength) return false;
  // The pattern sees the text only up to a NUL; whatever follows it would pass unchecked.
  if (text.find('\0') != std::string::npos) return false;
  Regexp re(pattern);
  if (!re.IsCompiled()) return false;
  return re.Match(text.c_str());
}

}  // namespace

bool IsValidBlindedId(std::string text) {
  if (text.size() != 24) return false;
  return Check(text, 24, "^[a-zA-Z0-9^_]+\\-\\-$");
}

bool IsValidUserId(std::string text) {
  // 0x91 is the left single quotation mark of the code page, not the ASCII apostrophe.
  return Check(text, 255, "^([a-zA-Z0-9$%\x91_@{}~`!#(),+=;^ ]|\\-)+$");
}

bool IsValidHostName(std::string text) {
  return Check(text, 1023, "^[a-zA-Z0-9]+(\\.[a-zA-Z0-9]+)*$");
}

bool IsValidHttpUrl(std::string text) {
  return Check(text, 1023, "^http(s?)://[a-zA-Z0-9]+(\\.[a-zA-Z0-9]+)*((/[^/]+)*|/)$");
}

bool IsValidVersion(std::string text) {
  if (!Check(text, 15, "^[0-9]+(\\.[0-9]+)*$")) return false;
  return std::count(text.begin(), text.end(), '.') <= 3;
}

}  // namespace qab
