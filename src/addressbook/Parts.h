// Work split into parts that run at once on a few threads, for building the ranked search. The
// threads are started once for a whole build and run each of its steps in turn; each part writes
// only what it owns, and the caller sees every part's result once Run returns. Internal to the
// address book.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace qab {

// The most threads a build takes.
constexpr unsigned kMaxBuildThreads = 8;

class PartThreads {
 public:
  // Runs parts parts (1 to kMaxBuildThreads): part 0 on the caller's thread, each other on a
  // thread of its own (on the caller's, after part 0, when no thread can be started).
  explicit PartThreads(unsigned parts);
  ~PartThreads();
  PartThreads(const PartThreads&) = delete;
  PartThreads& operator=(const PartThreads&) = delete;

  unsigned Parts() const { return m_nParts; }

  // Runs work(part) for every part and returns once every part has ended.
  template <typename Work>
  void Run(const Work& work) {
    Start(&work, [](const void* w, unsigned part) { (*static_cast<const Work*>(w))(part); });
    work(0u);
    for (unsigned p = static_cast<unsigned>(m_threads.size()) + 1; p < m_nParts; ++p) work(p);
    Wait();
  }

  // Runs work(i) for every i in [0, count), each part taking the next i left until none is.
  template <typename Work>
  void Share(size_t count, const Work& work) {
    std::atomic<size_t> next{0};
    Run([&](unsigned) {
      for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) work(i);
    });
  }

 private:
  using Call = void (*)(const void* work, unsigned part);
  void Start(const void* work, Call call);
  void Wait();
  void Serve(unsigned part);

  unsigned m_nParts;
  std::vector<std::thread> m_threads;
  // A round is handed out by setting the work, then m_nRound; a thread waits for it first by
  // watching m_nRound a little while (the steps of a build follow each other closely), then on
  // m_wake. The caller waits for m_nBusy to reach 0 the same way, on m_done.
  std::mutex m_mutex;
  std::condition_variable m_wake, m_done;
  const void* m_pWork = nullptr;
  Call m_call = nullptr;
  std::atomic<uint64_t> m_nRound{0};  // the rounds handed out
  std::atomic<unsigned> m_nBusy{0};   // threads still in the current round
  std::atomic<bool> m_bStop{false};
};

// The start of part p of n items cut into parts pieces of nearly equal size (PartBound(n, parts,
// parts) is n).
inline size_t PartBound(size_t n, size_t parts, size_t p) {
  return static_cast<size_t>(static_cast<unsigned long long>(n) * p / parts);
}

// Sorts a short run of n items by key(item), items of one key keeping their order.
template <typename T, typename Key>
void InsertionSort(T* a, size_t n, const Key& key) {
  for (size_t j = 1; j < n; ++j) {
    const T x = a[j];
    size_t i = j;
    while (i > 0 && key(a[i - 1]) > key(x)) {
      a[i] = a[i - 1];
      --i;
    }
    a[i] = x;
  }
}

}  // namespace qab
