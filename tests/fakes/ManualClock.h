// A clock that tests set by hand.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/Clock.h"

namespace qab {

class ManualClock : public Clock {
 public:
  explicit ManualClock(int64_t seconds = 0) : m_nSeconds(seconds) {}
  int64_t NowSeconds() const override { return m_nSeconds.load(); }
  void Set(int64_t seconds) { m_nSeconds.store(seconds); }
  void Advance(int64_t seconds) { m_nSeconds.fetch_add(seconds); }

 private:
  std::atomic<int64_t> m_nSeconds;
};

}  // namespace qab
