// The wall clock, behind an interface so that tests can set the time. Used by the first-run rule
// of the per-user flags.
#pragma once

#include <cstdint>

namespace qab {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since 1970-01-01 00:00 UTC. Callable from any thread.
  virtual int64_t NowSeconds() const = 0;
};

// The system's wall clock; lives as long as the process. Callable from any thread.
Clock& GetSystemClock();

}  // namespace qab
