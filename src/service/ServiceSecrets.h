// The secrets of the bundled service: random bytes, feed keys derived from the service's secret,
// and the cookie file that hands a session to a client (sessions themselves: SignedTokens.h).
// No function here logs or prints a token, key or secret.
#pragma once

#include <cstddef>
#include <string>

namespace qab {

// The name of the session cookie.
extern const char* const SESSION_COOKIE_NAME;

// Bytes of a random service secret.
constexpr size_t SERVICE_SECRET_BYTES = 32;

// n bytes from the system's random source (getrandom). False, with out empty, when it fails.
bool RandomBytes(size_t n, std::string& out);

// bytes as small hex digits, two per byte.
std::string HexText(const std::string& bytes);

// The feed key of user: HMAC-SHA256 of the user name keyed with secret, as 64 hex digits. The key is
// the user's cache pass phrase, so it stays the same as long as the secret does. "" when OpenSSL
// fails.
std::string DeriveFeedKey(const std::string& secret, const std::string& user);

// Writes path as a Netscape cookie file holding the session cookie with token for every host of
// domain (".domain", subdomains included, path "/", not only for secure connections, no expiry),
// readable by its owner only. The file is written anew in path's folder (created exclusively,
// mode 0600) and renamed over path, so that whatever stood at path (and its owner and mode) is
// replaced, never written through. False, with error naming the file, when it cannot be written,
// or when path is a symbolic link or anything but a regular file (nothing is written then).
bool WriteSessionCookieFile(const std::string& path, const std::string& domain,
                            const std::string& token, std::string& error);

}  // namespace qab
