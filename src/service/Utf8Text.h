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

}  // namespace qab
