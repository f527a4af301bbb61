// Session tokens and sign-in tickets that carry their user and expiry, signed with the service's
// secret, so that every instance with the same secret accepts them and none keeps a table. No
// function here logs or prints a token or the secret.
#pragma once

#include <cstdint>
#include <string>

namespace qab {

enum class TokenKind { kSession, kSignInTicket };

// How long a session lasts, in seconds (a sign-in ticket's life is the caller's).
constexpr int64_t SESSION_SECONDS = 30 * 24 * 3600;

// Bytes of the random part of each token, so that two tokens of one user and second differ.
constexpr size_t TOKEN_NONCE_BYTES = 16;

// A token of kind for user that expires at expires (seconds since 1970): "HEXUSER.EXPIRES.NONCE.MAC"
// with the user name and a random nonce in hex and MAC the HMAC-SHA256, under a key derived from
// secret for kind alone, of the three parts before it, in hex. False, with token empty, when no
// random bytes or no HMAC could be had.
bool SignToken(const std::string& secret, TokenKind kind, const std::string& user,
               int64_t expires, std::string& token);

// The user of token when it is one of kind, signed under secret, and not expired at now. False,
// with user empty, otherwise (any other text, another kind, another secret, a changed byte, an
// expiry at or before now). *pExpires, when given, gets the token's expiry; *pNonce its nonce.
bool VerifyToken(const std::string& secret, TokenKind kind, const std::string& token, int64_t now,
                 std::string& user, int64_t* pExpires = nullptr, std::string* pNonce = nullptr);

}  // namespace qab
