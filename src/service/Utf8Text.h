// UTF-8 text of book files turned into the system code page, for the book readers.
#pragma once

#include <string>
#include <string_view>

namespace qab {

// Converts UTF-8 text to the system code page; a character the code page cannot hold becomes "?".
// False, with out empty, when text is not well-formed UTF-8 (a stray or missing continuation
// byte, an over-long form, a surrogate, or a value beyond U+10FFFF).
bool Utf8ToAnsi(std::string_view text, std::string& out);

// text without a leading UTF-8 byte-order mark.
std::string_view SkipUtf8Bom(std::string_view text);

// The line of text that starts at start, without its line feed, in line; start moves past the
// line feed. False when start is at or past the end of text (a last line feed ends no empty line).
inline bool NextLine(std::string_view text, size_t& start, std::string_view& line) {
  if (start >= text.size()) return false;
  size_t end = text.find('\n', start);
  if (end == std::string_view::npos) end = text.size();
  line = text.substr(start, end - start);
  start = end + 1;
  return true;
}

}  // namespace qab
