// A tick source that tests move by hand: Sleep and the queue's waits for timers move its time on
// instead of waiting. Install it with ScopedTickSource for the length of a test.
#pragma once

#include <atomic>

#include "platform/Thread.h"

namespace qab {

class ManualTickSource : public TickSource {
 public:
  explicit ManualTickSource(DWORD start = 0) : m_dwNow(start) {}
  DWORD GetTickCount() override { return m_dwNow.load(); }
  void Sleep(DWORD ms) override { m_dwNow.fetch_add(ms); }
  void WaitFor(std::condition_variable&, std::unique_lock<std::mutex>&, DWORD ms) override {
    m_dwNow.fetch_add(ms);
  }
  void Advance(DWORD ms) { m_dwNow.fetch_add(ms); }

 private:
  std::atomic<DWORD> m_dwNow;
};

// Makes source the process's tick source until the end of the scope.
class ScopedTickSource {
 public:
  explicit ScopedTickSource(TickSource& source) : m_pBefore(SetTickSource(&source)) {}
  ~ScopedTickSource() { SetTickSource(m_pBefore); }
  ScopedTickSource(const ScopedTickSource&) = delete;
  ScopedTickSource& operator=(const ScopedTickSource&) = delete;

 private:
  TickSource* m_pBefore;
};

}  // namespace qab
