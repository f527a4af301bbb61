// Reading UTF-8: one code point at a time, and whether a text is well-formed. Used by the book
// readers, which turn UTF-8 into the code page, and by the WebSocket reader, which takes only
// well-formed text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qab {

// The code point that starts at text[at] in value, with at moved past it. False, with at and
// value unchanged, when none starts there: at is at or past the end, or the bytes are not
// well-formed (a stray or missing continuation byte, an over-long form, a surrogate, or a value
// beyond U+10FFFF).
bool NextUtf8CodePoint(std::string_view text, size_t& at, uint32_t& value);

// True when text is well-formed UTF-8 throughout (the empty text is).
bool IsValidUtf8(std::string_view text);

}  // namespace qab
