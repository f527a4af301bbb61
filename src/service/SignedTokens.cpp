// Signed tokens on OpenSSL's HMAC.
#include "service/SignedTokens.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <vector>

#include "service/ServiceSecrets.h"

namespace qab {
namespace {

// Longest token looked at: a user name of 127 bytes in hex and the rest.
constexpr size_t MAX_TOKEN_BYTES = 512;

bool Hmac(const std::string& key, const std::string& text, std::string& mac) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(text.data()), text.size(), out,
           &length) == nullptr) {
    mac.clear();
    return false;
  }
  mac.assign(reinterpret_cast<const char*>(out), length);
  return true;
}

// The key of kind: never the secret itself, and another for each kind, so that a token of one kind
// is never one of another, nor a feed key.
bool KindKey(const std::string& secret, TokenKind kind, std::string& key) {
  return Hmac(secret, kind == TokenKind::kSession ? "qaddbook session" : "qaddbook sign-in ticket",
              key);
}

bool FromHex(const std::string& hex, std::string& out) {
  out.clear();
  if (hex.size() % 2 != 0) return false;
  auto digit = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

}  // namespace

bool SignToken(const std::string& secret, TokenKind kind, const std::string& user,
               int64_t expires, std::string& token) {
  token.clear();
  std::string nonce, key, mac;
  if (!RandomBytes(TOKEN_NONCE_BYTES, nonce) || !KindKey(secret, kind, key)) return false;
  const std::string payload =
      HexText(user) + "." + std::to_string(expires) + "." + HexText(nonce);
  if (!Hmac(key, payload, mac)) return false;
  token = payload + "." + HexText(mac);
  return true;
}

bool VerifyToken(const std::string& secret, TokenKind kind, const std::string& token, int64_t now,
                 std::string& user, int64_t* pExpires, std::string* pNonce) {
  user.clear();
  if (token.empty() || token.size() > MAX_TOKEN_BYTES) return false;
  std::vector<std::string> parts(1);
  for (char c : token) {
    if (c == '.') {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  if (parts.size() != 4) return false;
  std::string key, mac, given, name, nonce;
  if (!KindKey(secret, kind, key)) return false;
  const std::string payload = parts[0] + "." + parts[1] + "." + parts[2];
  if (!Hmac(key, payload, mac) || !FromHex(parts[3], given) || given.size() != mac.size() ||
      CRYPTO_memcmp(given.data(), mac.data(), mac.size()) != 0) {
    return false;
  }
  // Signed by us, so the parts have our form; they are checked all the same.
  const std::string& digits = parts[1];
  if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != digits.npos ||
      !FromHex(parts[0], name) || name.empty() || !FromHex(parts[2], nonce)) {
    return false;
  }
  const int64_t expires = std::stoll(digits);
  if (expires <= now) return false;
  user = name;
  if (pExpires != nullptr) *pExpires = expires;
  if (pNonce != nullptr) *pNonce = parts[2];
  return true;
}

}  // namespace qab
