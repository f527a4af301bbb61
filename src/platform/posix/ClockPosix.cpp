// The system's wall clock through clock_gettime(CLOCK_REALTIME).
#include <time.h>

#include "platform/Clock.h"

namespace qab {
namespace {

class SystemClock : public Clock {
 public:
  int64_t NowSeconds() const override {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec);
  }
};

}  // namespace

Clock& GetSystemClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace qab
