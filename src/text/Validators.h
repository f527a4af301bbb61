// The checking validators: each accepts or refuses a whole outside value (page parameters, the
// feed host, the sign-in answer, the feed and cache versions). Free functions, safe on any thread;
// each compiles its pattern on every call. The text is taken by value; one holding a NUL is
// refused.
#pragma once

#include <string>

namespace qab {

// 22 characters of letters, digits, "^" and "_", then "--" (exactly 24 characters).
bool IsValidBlindedId(std::string text);
// One to 255 characters, each a letter, digit, "-", or one of $%\x91_@{}~`!#(),+=;^ and space.
bool IsValidUserId(std::string text);
// Fewer than 1024 characters: labels of letters and digits joined by single dots.
bool IsValidHostName(std::string text);
// Fewer than 1024 characters: "http://" or "https://", a host as IsValidHostName takes it, then
// nothing, "/", or pieces of "/" followed by one or more characters other than "/".
bool IsValidHttpUrl(std::string text);
// Fewer than 16 characters: one to four decimal numbers joined by single dots.
bool IsValidVersion(std::string text);

}  // namespace qab
