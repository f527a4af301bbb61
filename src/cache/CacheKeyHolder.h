// The key holder that seals and opens cache bodies with the pass phrase the feed delivered. One per
// address book, made on the first cache write or read and kept unchanged until the address book
// goes. Used only on the loader thread.
#pragma once

#include <cstdint>
#include <string>

namespace qab {

class QAddressBook;

class CacheKeyHolder {
 public:
  // Keeps at most the first 127 bytes of passPhrase (up to its first zero byte); null gives the
  // empty pass phrase.
  explicit CacheKeyHolder(const char* passPhrase);
  // Wipes the pass phrase.
  ~CacheKeyHolder();
  CacheKeyHolder(const CacheKeyHolder&) = delete;
  CacheKeyHolder& operator=(const CacheKeyHolder&) = delete;

  // Seals text followed by one zero byte into out, which must hold at least text.size() + 25
  // bytes. True on success, with outLength the sealed length; false otherwise, with outLength 0.
  bool Encrypt(std::string text, unsigned char* out, int32_t& outLength) const;

  // Opens length sealed bytes of data. True on success, with text the opened bytes up to their
  // first zero byte; false otherwise (another pass phrase, a changed or short input), with text
  // empty.
  bool Decrypt(const unsigned char* data, int32_t length, std::string& text) const;

 private:
  static constexpr size_t kBufferSize = 128;
  char m_szPassPhrase[kBufferSize];
  int32_t m_nPassPhraseLength;
};

// The key holder of book, made from its m_strFeedKey of this moment on first use and kept, so that
// every later sealing and opening of book uses that same pass phrase. Loader thread only.
CacheKeyHolder& KeyHolderOf(QAddressBook& book);

}  // namespace qab
