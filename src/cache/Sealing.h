// Sealing of cache bodies with a pass phrase: triple DES in 64-bit cipher feedback mode with a
// keyed MD5 tag. Pure functions over caller buffers, callable from any thread; no state is kept
// between calls. Opening a large body may run parts of it on threads of its own, which have ended
// when it returns.
//
// Sealed layout for an input of n bytes (n + 24 bytes in all):
//   8 bytes   salt: seconds since 1970 (32 bits, most significant byte first), then four bytes of
//             the system's random source, so that no two sealings share a key and IV; readers
//             take the salt as it stands
//   n bytes   ciphertext; key and IV come from EVP_BytesToKey (DES-EDE3-CFB, MD5, count 1) over
//             the salt and the pass phrase
//   16 bytes  tag: MD5 over the salt, the ciphertext and the pass phrase bytes
#pragma once

#include <cstddef>
#include <cstdint>

namespace qab {

// Where the salt of a sealing comes from. Tests give their own to see or fix the salt.
class SaltSource {
 public:
  virtual ~SaltSource() = default;
  // Seconds since 1970-01-01 00:00 UTC.
  virtual uint32_t NowSeconds() = 0;
  // Fills p[0, n) with random bytes. False when the source fails; the sealing then fails.
  virtual bool RandomBytes(unsigned char* p, size_t n) = 0;
};

// The C library's time and the system's random source; lives as long as the process. Callable
// from any thread.
SaltSource& GetSystemSaltSource();

// Result codes of the sealing functions.
constexpr int SEAL_OK = 0;
constexpr int SEAL_BAD_ARGUMENT = -1;  // null pointer, negative length or short capacity
constexpr int SEAL_REFUSED = -2;       // sealing: key derivation failed; opening: tag mismatch
constexpr int SEAL_KEY_FAILED = -4;    // opening: key derivation failed

// Longest pass phrase the functions take, in bytes.
constexpr int32_t MAX_PASS_PHRASE_LENGTH = 4096;

// Bytes of salt and tag a sealed text adds to its input.
constexpr int32_t SEAL_OVERHEAD = 24;

// The sealed length of an input of n bytes: n + 24. n must be at most INT32_MAX - 24.
int32_t SealedSize(int32_t n);

// Seals in[0, inLength) into out with a fresh salt: bytes 0 to 3 the seconds of saltSource (the
// system's by default), most significant first, bytes 4 to 7 its random bytes. *outLength holds
// out's capacity on entry. On success returns 0 and sets *outLength to inLength + 24. On failure
// returns -1 (null in, out, outLength or passPhrase, a negative length, or a capacity below
// inLength + 24) or -2 (a pass phrase longer than 4096 bytes, a failed key derivation, or a random
// source that failed); then *outLength is 0 and out[0] is 0 (as far as out and outLength are
// usable). in and out must not overlap.
int SealWithPassPhrase(const unsigned char* in, int32_t inLength, unsigned char* out,
                       int32_t* outLength, const unsigned char* passPhrase,
                       int32_t passPhraseLength);
int SealWithPassPhrase(const unsigned char* in, int32_t inLength, unsigned char* out,
                       int32_t* outLength, const unsigned char* passPhrase,
                       int32_t passPhraseLength, SaltSource& saltSource);

// As SealWithPassPhrase, with the eight salt bytes given by the caller (tests and tools that need
// a known salt).
int SealWithSalt(const unsigned char* in, int32_t inLength, unsigned char* out, int32_t* outLength,
                 const unsigned char* passPhrase, int32_t passPhraseLength,
                 const unsigned char salt[8]);

// How an opening deciphers. The tag is always checked on the caller's thread, over the whole
// input, and out receives plain text only after it matched. The ciphertext is deciphered in up to
// nThreads pieces of at least nMinPieceLength bytes each (so a body shorter than twice that stays
// on the caller's thread, deciphered after the tag check), each starting from the ciphertext block
// before it. Two or more pieces run on threads of their own while the caller's thread checks the
// tag, each into a buffer of its own that is copied into out once the tag matched and wiped before
// it is freed. The result, the output and the wipe after a failure are those of a single-thread
// opening.
struct OpenOptions {
  int nThreads = 1;
  int32_t nMinPieceLength = 128 * 1024;
};

// Most threads an opening uses by default.
constexpr unsigned kMaxOpenThreads = 8;

// As many threads as the process has processors to run on, at most kMaxOpenThreads, pieces of at
// least 128 KiB.
OpenOptions DefaultOpenOptions();

// Opens the sealed text in[0, inLength) into out. *outLength holds out's capacity on entry. Out
// receives plain text only after the tag matched, so nothing of a refused input.
// On success returns 0 and sets *outLength to inLength - 24. On failure returns -1 (the argument
// faults of sealing, an input shorter than 24 bytes, or a capacity below inLength - 24), -2 (the
// tag does not match: another pass phrase or a changed byte) or -4 (a pass phrase longer than
// 4096 bytes, or a failed key derivation); then *outLength is 0 and out[0] is 0 (as far as out and
// outLength are usable). in and out must not overlap.
int OpenWithPassPhrase(const unsigned char* in, int32_t inLength, unsigned char* out,
                       int32_t* outLength, const unsigned char* passPhrase,
                       int32_t passPhraseLength);
// As above, deciphering as options say (the form above uses DefaultOpenOptions()).
int OpenWithPassPhrase(const unsigned char* in, int32_t inLength, unsigned char* out,
                       int32_t* outLength, const unsigned char* passPhrase,
                       int32_t passPhraseLength, const OpenOptions& options);

}  // namespace qab
