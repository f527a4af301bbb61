// The threads of a build, waiting between its steps.
#include "addressbook/Parts.h"

#include <system_error>

namespace qab {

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

PartThreads::~PartThreads() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStop = true;
  }
  m_wake.notify_all();
  for (std::thread& t : m_threads) t.join();
}

void PartThreads::Start(const void* work, Call call) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pWork = work;
    m_call = call;
    m_nBusy = static_cast<unsigned>(m_threads.size());
    ++m_nRound;
  }
  m_wake.notify_all();
}

void PartThreads::Wait() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_done.wait(lock, [this] { return m_nBusy == 0; });
}

void PartThreads::Serve(unsigned part) {
  uint64_t served = 0;
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_wake.wait(lock, [&] { return m_bStop || m_nRound != served; });
    if (m_bStop) return;
    served = m_nRound;
    const void* work = m_pWork;
    const Call call = m_call;
    lock.unlock();
    call(work, part);
    lock.lock();
    if (--m_nBusy == 0) m_done.notify_one();
  }
}

}  // namespace qab
