// The threads of a build, waiting between its steps.
#include "addressbook/Parts.h"

#include <system_error>

namespace qab {

// Clamps the count to 1 through kMaxBuildThreads, so 0 gives 1 and 20 gives 8; part 0 gets no
// thread.
PartThreads::PartThreads(unsigned parts)
    : m_nParts(std::max(1u, std::min(parts, kMaxBuildThreads))) {
  m_threads.reserve(m_nParts - 1);
  for (unsigned p = 1; p < m_nParts; ++p) {
    try {
      m_threads.emplace_back([this, p] { Serve(p); });
    } catch (const std::system_error&) {
      break;  // the parts left run on the caller's thread
    }
  }
}

namespace {

// How long a thread watches for its next round before it sleeps: about a tenth of a millisecond.
constexpr int kWatchSteps = 2000;

inline void Pause() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

PartThreads::~PartThreads() {
  {
    // Setting the flag under the mutex keeps a thread from missing the wake-up between testing its
    // condition and falling asleep.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStop.store(true);
  }
  m_wake.notify_all();
  for (std::thread& t : m_threads) t.join();
}

// Only the pointer to work is kept, so the work must live until Wait returns.
void PartThreads::Start(const void* work, Call call) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pWork = work;
    m_call = call;
    // Counts started threads, not parts: with 8 parts and 5 threads it is 5, and Run does parts 6
    // and 7 itself.
    m_nBusy.store(static_cast<unsigned>(m_threads.size()));
    m_nRound.fetch_add(1, std::memory_order_release);
  }
  m_wake.notify_all();
}

void PartThreads::Wait() {
  for (int i = 0; i < kWatchSteps; ++i) {
    // Acquire pairs with the decrement in Serve, making the parts' writes visible here.
    if (m_nBusy.load(std::memory_order_acquire) == 0) return;
    Pause();
  }
  std::unique_lock<std::mutex> lock(m_mutex);
  m_done.wait(lock, [this] { return m_nBusy.load() == 0; });
}

void PartThreads::Serve(unsigned part) {
  uint64_t served = 0;
  for (;;) {
    bool bReady = false;
    for (int i = 0; i < kWatchSteps && !bReady; ++i) {
      bReady = m_nRound.load(std::memory_order_acquire) != served || m_bStop.load();
      if (!bReady) Pause();
    }
    const void* work;
    Call call;
    {
      // Taken even after a successful watch, because m_pWork and m_call are plain fields.
      std::unique_lock<std::mutex> lock(m_mutex);
      if (!bReady) {
        m_wake.wait(lock, [&] { return m_bStop.load() || m_nRound.load() != served; });
      }
      if (m_bStop.load()) return;
      served = m_nRound.load();
      work = m_pWork;
      call = m_call;
    }
    call(work, part);
    // fetch_sub returns the old value, so 1 marks the last thread to finish.
    if (m_nBusy.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_done.notify_one();
    }
  }
}

}  // namespace qab
