// The system's wall clock through GetSystemTimeAsFileTime.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/Clock.h"

namespace qab {
namespace {

// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr uint64_t kEpochOffset = 116444736000000000ULL;

class SystemClock : public Clock {
 public:
  int64_t NowSeconds() const override {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return static_cast<int64_t>((ticks - kEpochOffset) / 10000000ULL);
  }
};

}  // namespace

Clock& GetSystemClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace qab
