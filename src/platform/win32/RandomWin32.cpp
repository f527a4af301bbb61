// The system's random source through BCryptGenRandom with the system's preferred generator.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <bcrypt.h>

#include <climits>

#include "platform/Random.h"

namespace qab {

bool GetSystemRandomBytes(unsigned char* p, size_t n) {
  // One call fills at most ULONG_MAX bytes; a larger request is served in parts.
  size_t done = 0;
  while (done < n) {
    const size_t part = n - done < ULONG_MAX ? n - done : ULONG_MAX;
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, p + done, static_cast<ULONG>(part),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      return false;
    done += part;
  }
  return true;
}

}  // namespace qab
