// Small text functions of the feed parser that other parts share: Capitalize for names read from
// the feed, and BlindName, which derives a user's cache pass phrase when the feed brings none,
// with its process-wide fallback text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qab {

// A copy of text whose first byte, when it is an ASCII small letter a to z, is made capital. Any
// other text, bytes of 128 and above included, comes back unchanged.
std::string Capitalize(std::string text);

// The 24-byte blinded form of a user name: 22 bytes mapped from the name's bytes, then "--". A
// name shorter than 3 bytes is replaced by the fallback text first. Any thread may call.
std::string BlindName(std::string userName);

// A decimal number read as the C library's atol reads it: leading white space, an optional sign,
// then digits up to the first other byte; 0 without digits. A value beyond the 32-bit range stays
// at its bound instead of overflowing. Used for the numbers of feed headers, versions and cache
// headers.
int32_t ReadDecimalNumber(std::string_view text);

// Replaces the fallback text of BlindName for the whole process. The text must be exactly 18
// ASCII letters and digits; any other text is refused (false) and the current fallback stays. The
// fallback is a key: callers must never log or print it. Any thread may call.
bool SetBlindNameFallback(std::string text);

// Restores the compiled-in fallback text of BlindName.
void ResetBlindNameFallback();

}  // namespace qab
