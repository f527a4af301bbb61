// The last-modified stamp of a served book: a validator of what the feed carries, so that it
// changes whenever the content does and stays while it is the same, across restarts and between
// instances that serve the same book with the same secret.
#pragma once

#include <cstdint>
#include <string>

namespace qab {

// The first 31 bits of SHA-256 over the feed key, a line feed and the feed lines, as a number from
// 1 to 2^31 - 1: positive, since the control sends a negative stamp back as 0 and 0 means it has
// no cache; 32-bit, since the control keeps it in a signed 32-bit field. It is no time (a page that
// shows it as one shows a date that means nothing). Two different contents share a stamp once in
// about 2^31 changes.
int32_t BookStampOf(const std::string& feedKey, const std::string& lines);

}  // namespace qab
