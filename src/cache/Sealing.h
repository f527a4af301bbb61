// Sealing of cache bodies with a pass phrase: triple DES in 64-bit cipher feedback mode with a
// keyed MD5 tag. Pure functions over caller buffers, callable from any thread; no state is kept
// between calls.
//
// Sealed layout for an input of n bytes (n + 24 bytes in all):
//   8 bytes   salt: seconds since 1970 (32 bits), then milliseconds since the process started
//             (32 bits), each most significant byte first
//   n bytes   ciphertext; key and IV come from EVP_BytesToKey (DES-EDE3-CFB, MD5, count 1) over
//             the salt and the pass phrase
//   16 bytes  tag: MD5 over the salt, the ciphertext and the pass phrase bytes
#pragma once

#include <cstdint>

namespace qab {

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

// Seals in[0, inLength) into out with a salt made from the clock. *outLength holds out's capacity
// on entry. On success returns 0 and sets *outLength to inLength + 24. On failure returns -1
// (null in, out, outLength or passPhrase, a negative length, or a capacity below inLength + 24) or
// -2 (a pass phrase longer than 4096 bytes, or a failed key derivation); then *outLength is 0 and
// out[0] is 0 (as far as out and outLength are usable). in and out must not overlap.
int SealWithPassPhrase(const unsigned char* in, int32_t inLength, unsigned char* out,
                       int32_t* outLength, const unsigned char* passPhrase,
                       int32_t passPhraseLength);

// As SealWithPassPhrase, with the eight salt bytes given by the caller (tests and tools that need
// a known salt).
int SealWithSalt(const unsigned char* in, int32_t inLength, unsigned char* out, int32_t* outLength,
                 const unsigned char* passPhrase, int32_t passPhraseLength,
                 const unsigned char salt[8]);

// Opens the sealed text in[0, inLength) into out. *outLength holds out's capacity on entry. The
// tag is checked before anything is decrypted, so out receives no plain text of a refused input.
// On success returns 0 and sets *outLength to inLength - 24. On failure returns -1 (the argument
// faults of sealing, an input shorter than 24 bytes, or a capacity below inLength - 24), -2 (the
// tag does not match: another pass phrase or a changed byte) or -4 (a pass phrase longer than
// 4096 bytes, or a failed key derivation); then *outLength is 0 and out[0] is 0 (as far as out and
// outLength are usable). in and out must not overlap.
int OpenWithPassPhrase(const unsigned char* in, int32_t inLength, unsigned char* out,
                       int32_t* outLength, const unsigned char* passPhrase,
                       int32_t passPhraseLength);

}  // namespace qab
