// The system's random source through getrandom(2).
#include <errno.h>
#include <sys/random.h>

#include "platform/Random.h"

namespace qab {

bool GetSystemRandomBytes(unsigned char* p, size_t n) {
  // getrandom hands out at most 32 MiB per call and may be interrupted; requests this small are
  // normally served whole, but short results are continued.
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::getrandom(p + done, n - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace qab
