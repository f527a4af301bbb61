// Book stamps from SHA-256 (OpenSSL).
#include "service/BookStamp.h"

#include <openssl/evp.h>

#include <memory>

namespace qab {

int32_t BookStampOf(const std::string& feedKey, const std::string& lines) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                   &EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const bool bDigested = context != nullptr &&
                         EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1 &&
                         EVP_DigestUpdate(context.get(), feedKey.data(), feedKey.size()) == 1 &&
                         EVP_DigestUpdate(context.get(), "\n", 1) == 1 &&
                         EVP_DigestUpdate(context.get(), lines.data(), lines.size()) == 1 &&
                         EVP_DigestFinal_ex(context.get(), digest, &length) == 1 && length >= 4;
  // Without a digest every content would share one stamp; the length alone still tells most
  // changes apart.
  const uint32_t bits = bDigested ? (static_cast<uint32_t>(digest[0]) << 24 |
                                     static_cast<uint32_t>(digest[1]) << 16 |
                                     static_cast<uint32_t>(digest[2]) << 8 | digest[3])
                                  : static_cast<uint32_t>(lines.size() + feedKey.size());
  const uint32_t value = bits & 0x7FFFFFFFu;
  return static_cast<int32_t>(value == 0 ? 1 : value);
}

}  // namespace qab
