// The cache key holder, and the address book's sealing of cache bodies through it.
#include "cache/CacheKeyHolder.h"

#include <openssl/crypto.h>

#include <cstring>
#include <memory>
#include <new>

#include "addressbook/QAddressBook.h"
#include "cache/Sealing.h"

namespace qab {
namespace {

// A heap buffer that is wiped before it is freed, since it holds plain text of the cache.
struct WipedBuffer {
  explicit WipedBuffer(size_t n) : size(n), data(new (std::nothrow) unsigned char[n > 0 ? n : 1]) {}
  ~WipedBuffer() {
    if (data) OPENSSL_cleanse(data.get(), size);
  }
  size_t size;
  std::unique_ptr<unsigned char[]> data;
};

const unsigned char* Bytes(const char* p) { return reinterpret_cast<const unsigned char*>(p); }

}  // namespace

CacheKeyHolder::CacheKeyHolder(const char* passPhrase) {
  std::memset(m_szPassPhrase, 0, sizeof(m_szPassPhrase));
  size_t n = 0;
  if (passPhrase != nullptr) {
    while (n < kBufferSize - 1 && passPhrase[n] != '\0') ++n;
    std::memcpy(m_szPassPhrase, passPhrase, n);
  }
  m_nPassPhraseLength = static_cast<int32_t>(n);
}

CacheKeyHolder::~CacheKeyHolder() { OPENSSL_cleanse(m_szPassPhrase, sizeof(m_szPassPhrase)); }

bool CacheKeyHolder::Encrypt(std::string text, unsigned char* out, int32_t& outLength) const {
  outLength = 0;
  if (out == nullptr || text.size() > static_cast<size_t>(INT32_MAX - SEAL_OVERHEAD - 1)) {
    return false;
  }
  const auto inLength = static_cast<int32_t>(text.size() + 1);
  WipedBuffer copy(static_cast<size_t>(inLength));
  WipedBuffer sealed(static_cast<size_t>(SealedSize(inLength)));
  if (!copy.data || !sealed.data) return false;
  std::memcpy(copy.data.get(), text.c_str(), static_cast<size_t>(inLength));
  OPENSSL_cleanse(text.data(), text.size());

  int32_t sealedLength = static_cast<int32_t>(sealed.size);
  if (SealWithPassPhrase(copy.data.get(), inLength, sealed.data.get(), &sealedLength,
                         Bytes(m_szPassPhrase), m_nPassPhraseLength) != SEAL_OK) {
    return false;
  }
  std::memcpy(out, sealed.data.get(), static_cast<size_t>(sealedLength));
  outLength = sealedLength;
  return true;
}

bool CacheKeyHolder::Decrypt(const unsigned char* data, int32_t length, std::string& text) const {
  text.clear();
  if (data == nullptr || length < 0) return false;
  // The body is opened straight into text, which is what it becomes: no buffer of plain text is
  // left behind. An opening that fails has wiped what it wrote.
  try {
    text.resize(static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    return false;
  }
  int32_t openedLength = length;
  if (OpenWithPassPhrase(data, length, reinterpret_cast<unsigned char*>(&text[0]), &openedLength,
                         Bytes(m_szPassPhrase), m_nPassPhraseLength) != SEAL_OK) {
    text.clear();
    return false;
  }
  const void* zero = std::memchr(text.data(), 0, static_cast<size_t>(openedLength));
  text.resize(zero ? static_cast<size_t>(static_cast<const char*>(zero) - text.data())
                   : static_cast<size_t>(openedLength));
  return true;
}

CacheKeyHolder& KeyHolderOf(QAddressBook& book) {
  if (!book.m_pKeyHolder) {
    book.m_pKeyHolder = std::make_unique<CacheKeyHolder>(book.m_strFeedKey.c_str());
  }
  return *book.m_pKeyHolder;
}

bool QAddressBook::EncryptCacheBody(std::string text, unsigned char* out, int32_t& outLength) {
  return KeyHolderOf(*this).Encrypt(std::move(text), out, outLength);
}

bool QAddressBook::DecryptCacheBody(const unsigned char* data, int32_t length, std::string& text) {
  return KeyHolderOf(*this).Decrypt(data, length, text);
}

}  // namespace qab
