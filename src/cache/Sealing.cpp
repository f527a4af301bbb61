// Sealing and opening of cache bodies on OpenSSL's EVP interfaces.
#include "cache/Sealing.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Random.h"
#include "platform/Thread.h"

namespace qab {
namespace {

constexpr int kSaltLength = 8;
constexpr int kTagLength = 16;
constexpr int kKeyLength = 24;
// Input goes to the cipher and the digest in pieces of this size; the output is the same as for
// one piece.
constexpr int32_t kPieceLength = 4096;
// Bytes of one cipher block: the feedback unit of the mode.
constexpr int32_t kBlockLength = 8;

struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

// Key, IV, salt copy and digest result of one call; wiped on every path out.
struct Secrets {
  unsigned char key[EVP_MAX_KEY_LENGTH];
  unsigned char iv[EVP_MAX_IV_LENGTH];
  unsigned char salt[kSaltLength];
  unsigned char digest[EVP_MAX_MD_SIZE];
  Secrets() { std::memset(this, 0, sizeof(*this)); }
  ~Secrets() { OPENSSL_cleanse(this, sizeof(*this)); }
  Secrets(const Secrets&) = delete;
  Secrets& operator=(const Secrets&) = delete;
};

void PutBigEndian32(uint32_t value, unsigned char* p) {
  p[0] = static_cast<unsigned char>(value >> 24);
  p[1] = static_cast<unsigned char>(value >> 16);
  p[2] = static_cast<unsigned char>(value >> 8);
  p[3] = static_cast<unsigned char>(value);
}

class SystemSaltSource : public SaltSource {
 public:
  uint32_t NowSeconds() override { return static_cast<uint32_t>(std::time(nullptr)); }
  bool RandomBytes(unsigned char* p, size_t n) override { return GetSystemRandomBytes(p, n); }
};

// Bytes 0 to 3 are the time, so that a salt still tells when it was made; bytes 4 to 7 are random,
// so that sealings in the same second, in one process or many, never share a key and IV.
bool MakeSalt(SaltSource& source, unsigned char salt[kSaltLength]) {
  PutBigEndian32(source.NowSeconds(), salt);
  return source.RandomBytes(salt + 4, kSaltLength - 4);
}

// Sets the length to 0 and the first output byte to 0, as far as they can be written: a
// capacity of 0 has no first byte.
void ClearOutputs(unsigned char* out, int32_t* outLength, int32_t capacity) {
  if (outLength != nullptr) *outLength = 0;
  if (out != nullptr && capacity > 0) out[0] = 0;
}

int Fail(int code, unsigned char* out, int32_t* outLength, int32_t capacity) {
  ClearOutputs(out, outLength, capacity);
  return code;
}

bool DeriveKey(const unsigned char* salt, const unsigned char* passPhrase, int32_t passPhraseLength,
               Secrets& s) {
  int n = EVP_BytesToKey(EVP_des_ede3_cfb(), EVP_md5(), salt, passPhrase, passPhraseLength, 1,
                         s.key, s.iv);
  return n == kKeyLength;
}

bool ArgumentsUsable(const unsigned char* in, int32_t inLength, const unsigned char* out,
                     const int32_t* outLength, const unsigned char* passPhrase,
                     int32_t passPhraseLength) {
  return in != nullptr && out != nullptr && outLength != nullptr && passPhrase != nullptr &&
         inLength >= 0 && passPhraseLength >= 0;
}

// Deciphers cipherText[begin, end) into dest[0, end - begin). In 64-bit cipher feedback each
// 8-byte block of plain text depends only on its ciphertext block and the one before it, so a
// piece starts from the IV (at offset 0) or from the last ciphertext block before its first whole
// block; a piece that begins inside a block deciphers that block into a scratch block and keeps
// its tail. *written counts the bytes of dest written, for the wipe after a failure.
bool DecipherPiece(const Secrets& s, const unsigned char* cipherText, int32_t begin, int32_t end,
                   unsigned char* dest, int32_t* written) {
  *written = 0;
  if (begin >= end) return true;
  const int32_t blockStart = begin - begin % kBlockLength;
  const unsigned char* iv = blockStart == 0 ? s.iv : cipherText + blockStart - kBlockLength;
  CipherContext cipher(EVP_CIPHER_CTX_new());
  if (!cipher || EVP_DecryptInit_ex(cipher.get(), EVP_des_ede3_cfb(), nullptr, s.key, iv) != 1) {
    return false;
  }
  int32_t done = blockStart;
  if (begin > blockStart) {
    unsigned char block[kBlockLength];
    const int n = static_cast<int>(std::min(end, blockStart + kBlockLength) - blockStart);
    int produced = 0;
    const bool ok =
        EVP_DecryptUpdate(cipher.get(), block, &produced, cipherText + blockStart, n) == 1 &&
        produced == n;
    if (ok) {
      std::memcpy(dest, block + (begin - blockStart), static_cast<size_t>(n - (begin - blockStart)));
      *written = n - (begin - blockStart);
    }
    OPENSSL_cleanse(block, sizeof(block));
    if (!ok) return false;
    done = blockStart + n;
  }
  while (done < end) {
    const int piece = static_cast<int>(std::min(end - done, kPieceLength));
    int produced = 0;
    if (EVP_DecryptUpdate(cipher.get(), dest + (done - begin), &produced, cipherText + done,
                          piece) != 1) {
      return false;
    }
    *written += produced;
    done += piece;
    if (produced != piece) return false;
  }
  int tail = 0;
  // In this mode the final step adds nothing; anything it would add is a failure.
  return EVP_DecryptFinal_ex(cipher.get(), dest + (done - begin), &tail) == 1 && tail == 0;
}

// Checks the tag with checkTag on this thread and deciphers the whole ciphertext into out, in
// pieces on several threads when options and the length allow it. One piece is deciphered into out
// after the tag matched. Several are each deciphered on a thread of their own into a buffer of
// their own while this thread checks the tag, and reach out only once it matched; each such buffer
// is wiped before it is freed. So out receives nothing of a refused input, and after a failure
// every byte written to out is wiped. True when the tag matched and every piece was deciphered.
template <typename CheckTag>
bool CheckAndDecipher(const Secrets& s, const unsigned char* cipherText, int32_t textLength,
                      unsigned char* out, const OpenOptions& options, CheckTag checkTag) {
  const int32_t minPiece = std::max<int32_t>(1, options.nMinPieceLength);
  const int64_t count64 = std::min<int64_t>(std::max(1, options.nThreads), textLength / minPiece);
  const int count = static_cast<int>(std::max<int64_t>(1, count64));
  if (count == 1) {
    if (!checkTag()) return false;
    int32_t written = 0;
    if (DecipherPiece(s, cipherText, 0, textLength, out, &written)) return true;
    if (written > 0) OPENSSL_cleanse(out, static_cast<size_t>(written));
    return false;
  }
  std::vector<int32_t> bounds(static_cast<size_t>(count) + 1);
  for (int j = 0; j <= count; ++j) {
    bounds[j] = static_cast<int32_t>(static_cast<int64_t>(textLength) * j / count);
  }
  std::vector<int32_t> written(static_cast<size_t>(count), 0);  // bytes of out, per piece
  std::vector<char> ok(static_cast<size_t>(count), 0);
  std::mutex mutex;
  std::condition_variable decided;
  enum { kPending, kMatched, kRefused } verdict = kPending;
  auto awaitMatch = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    decided.wait(lock, [&] { return verdict != kPending; });
    return verdict == kMatched;
  };
  auto run = [&](int j) {
    const int32_t begin = bounds[j];
    const int32_t end = bounds[j + 1];
    const size_t length = static_cast<size_t>(end - begin);
    std::unique_ptr<unsigned char[]> own(new (std::nothrow) unsigned char[length > 0 ? length : 1]);
    int32_t ownWritten = 0;
    const bool deciphered = own && DecipherPiece(s, cipherText, begin, end, own.get(), &ownWritten);
    if (awaitMatch()) {
      if (deciphered) {
        std::memcpy(out + begin, own.get(), length);
        written[j] = end - begin;
        ok[j] = 1;
      } else if (!own) {
        // Without a buffer of its own the piece goes straight into out, now that the tag matched.
        ok[j] = DecipherPiece(s, cipherText, begin, end, out + begin, &written[j]) ? 1 : 0;
      }
    }
    if (ownWritten > 0) OPENSSL_cleanse(own.get(), static_cast<size_t>(ownWritten));
  };
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(count));
  std::vector<int> left;  // pieces whose thread could not be started
  for (int j = 0; j < count; ++j) {
    try {
      threads.emplace_back(run, j);
    } catch (const std::system_error&) {
      left.push_back(j);
    }
  }
  const bool matched = checkTag();
  {
    std::lock_guard<std::mutex> lock(mutex);
    verdict = matched ? kMatched : kRefused;
  }
  decided.notify_all();
  // A piece that got no thread is deciphered here, into out, once the tag matched.
  for (int j : left) {
    if (matched) {
      ok[j] = DecipherPiece(s, cipherText, bounds[j], bounds[j + 1], out + bounds[j], &written[j])
                  ? 1
                  : 0;
    }
  }
  for (std::thread& t : threads) t.join();
  if (!matched) return false;
  bool all = true;
  for (int j = 0; j < count; ++j) all = all && ok[j] != 0;
  if (!all) {
    for (int j = 0; j < count; ++j) {
      if (written[j] > 0) OPENSSL_cleanse(out + bounds[j], static_cast<size_t>(written[j]));
    }
  }
  return all;
}

}  // namespace

OpenOptions DefaultOpenOptions() {
  OpenOptions options;
  // The processors the process may run on: more threads than those only take turns on them.
  options.nThreads = static_cast<int>(std::min(GetUsableProcessorCount(), kMaxOpenThreads));
  return options;
}

SaltSource& GetSystemSaltSource() {
  static SystemSaltSource source;
  return source;
}

int32_t SealedSize(int32_t n) { return n + SEAL_OVERHEAD; }

int SealWithSalt(const unsigned char* in, int32_t inLength, unsigned char* out, int32_t* outLength,
                 const unsigned char* passPhrase, int32_t passPhraseLength,
                 const unsigned char salt[8]) {
  if (!ArgumentsUsable(in, inLength, out, outLength, passPhrase, passPhraseLength) ||
      salt == nullptr) {
    return Fail(SEAL_BAD_ARGUMENT, out, outLength, outLength != nullptr ? *outLength : 0);
  }
  const int32_t capacity = *outLength;
  if (static_cast<int64_t>(capacity) < static_cast<int64_t>(inLength) + SEAL_OVERHEAD) {
    return Fail(SEAL_BAD_ARGUMENT, out, outLength, capacity);
  }
  ClearOutputs(out, outLength, capacity);

  Secrets s;
  std::memcpy(s.salt, salt, kSaltLength);
  if (passPhraseLength > MAX_PASS_PHRASE_LENGTH ||
      !DeriveKey(s.salt, passPhrase, passPhraseLength, s)) {
    return Fail(SEAL_REFUSED, out, outLength, capacity);
  }

  CipherContext cipher(EVP_CIPHER_CTX_new());
  DigestContext digest(EVP_MD_CTX_new());
  if (!cipher || !digest ||
      EVP_EncryptInit_ex(cipher.get(), EVP_des_ede3_cfb(), nullptr, s.key, s.iv) != 1 ||
      EVP_DigestInit_ex(digest.get(), EVP_md5(), nullptr) != 1) {
    return Fail(SEAL_REFUSED, out, outLength, capacity);
  }

  std::memcpy(out, s.salt, kSaltLength);
  bool ok = EVP_DigestUpdate(digest.get(), s.salt, kSaltLength) == 1;
  int32_t written = kSaltLength;
  for (int32_t done = 0; ok && done < inLength;) {
    int piece = static_cast<int>(inLength - done < kPieceLength ? inLength - done : kPieceLength);
    int produced = 0;
    ok = EVP_EncryptUpdate(cipher.get(), out + written, &produced, in + done, piece) == 1 &&
         EVP_DigestUpdate(digest.get(), out + written, produced) == 1;
    done += piece;
    written += produced;
  }
  int tail = 0;
  ok = ok && EVP_EncryptFinal_ex(cipher.get(), out + written, &tail) == 1 &&
       EVP_DigestUpdate(digest.get(), out + written, tail) == 1;
  written += tail;
  unsigned int digestLength = 0;
  ok = ok && written == inLength + kSaltLength &&
       EVP_DigestUpdate(digest.get(), passPhrase, passPhraseLength) == 1 &&
       EVP_DigestFinal_ex(digest.get(), s.digest, &digestLength) == 1 && digestLength == kTagLength;
  if (!ok) return Fail(SEAL_REFUSED, out, outLength, capacity);
  std::memcpy(out + written, s.digest, kTagLength);
  *outLength = inLength + SEAL_OVERHEAD;
  return SEAL_OK;
}

int SealWithPassPhrase(const unsigned char* in, int32_t inLength, unsigned char* out,
                       int32_t* outLength, const unsigned char* passPhrase,
                       int32_t passPhraseLength, SaltSource& saltSource) {
  // Argument faults are reported as such even when the random source would fail too.
  if (!ArgumentsUsable(in, inLength, out, outLength, passPhrase, passPhraseLength) ||
      static_cast<int64_t>(*outLength) < static_cast<int64_t>(inLength) + SEAL_OVERHEAD) {
    return Fail(SEAL_BAD_ARGUMENT, out, outLength, outLength != nullptr ? *outLength : 0);
  }
  unsigned char salt[kSaltLength];
  int result = MakeSalt(saltSource, salt)
                   ? SealWithSalt(in, inLength, out, outLength, passPhrase, passPhraseLength, salt)
                   : Fail(SEAL_REFUSED, out, outLength, *outLength);
  OPENSSL_cleanse(salt, sizeof(salt));
  return result;
}

int SealWithPassPhrase(const unsigned char* in, int32_t inLength, unsigned char* out,
                       int32_t* outLength, const unsigned char* passPhrase,
                       int32_t passPhraseLength) {
  return SealWithPassPhrase(in, inLength, out, outLength, passPhrase, passPhraseLength,
                            GetSystemSaltSource());
}

int OpenWithPassPhrase(const unsigned char* in, int32_t inLength, unsigned char* out,
                       int32_t* outLength, const unsigned char* passPhrase,
                       int32_t passPhraseLength, const OpenOptions& options) {
  if (!ArgumentsUsable(in, inLength, out, outLength, passPhrase, passPhraseLength)) {
    return Fail(SEAL_BAD_ARGUMENT, out, outLength, outLength != nullptr ? *outLength : 0);
  }
  const int32_t capacity = *outLength;
  if (inLength < SEAL_OVERHEAD || capacity < inLength - SEAL_OVERHEAD) {
    return Fail(SEAL_BAD_ARGUMENT, out, outLength, capacity);
  }
  ClearOutputs(out, outLength, capacity);

  const int32_t textLength = inLength - SEAL_OVERHEAD;
  const unsigned char* cipherText = in + kSaltLength;
  const unsigned char* storedTag = in + kSaltLength + textLength;
  Secrets s;
  std::memcpy(s.salt, in, kSaltLength);
  if (passPhraseLength > MAX_PASS_PHRASE_LENGTH ||
      !DeriveKey(s.salt, passPhrase, passPhraseLength, s)) {
    return Fail(SEAL_KEY_FAILED, out, outLength, capacity);
  }

  // The tag: MD5 over the salt, the ciphertext and the pass phrase. Out receives plain text only
  // after it matched.
  auto checkTag = [&] {
    DigestContext digest(EVP_MD_CTX_new());
    bool ok = digest && EVP_DigestInit_ex(digest.get(), EVP_md5(), nullptr) == 1 &&
              EVP_DigestUpdate(digest.get(), s.salt, kSaltLength) == 1;
    for (int32_t done = 0; ok && done < textLength;) {
      int piece =
          static_cast<int>(textLength - done < kPieceLength ? textLength - done : kPieceLength);
      ok = EVP_DigestUpdate(digest.get(), cipherText + done, piece) == 1;
      done += piece;
    }
    unsigned int digestLength = 0;
    ok = ok && EVP_DigestUpdate(digest.get(), passPhrase, passPhraseLength) == 1 &&
         EVP_DigestFinal_ex(digest.get(), s.digest, &digestLength) == 1 &&
         digestLength == kTagLength;
    return ok && CRYPTO_memcmp(s.digest, storedTag, kTagLength) == 0;
  };
  if (!CheckAndDecipher(s, cipherText, textLength, out, options, checkTag)) {
    return Fail(SEAL_REFUSED, out, outLength, capacity);
  }
  *outLength = textLength;
  return SEAL_OK;
}

int OpenWithPassPhrase(const unsigned char* in, int32_t inLength, unsigned char* out,
                       int32_t* outLength, const unsigned char* passPhrase,
                       int32_t passPhraseLength) {
  return OpenWithPassPhrase(in, inLength, out, outLength, passPhrase, passPhraseLength,
                            DefaultOpenOptions());
}

}  // namespace qab
