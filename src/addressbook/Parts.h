// Work split into parts that run at once on a few threads, for building the ranked search on the
// loader's thread. Each part writes only what it owns; the caller sees every part's result once
// RunParts returns. Internal to the address book.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace qab {

// The most threads a build takes.
constexpr unsigned kMaxBuildThreads = 8;

// Runs work(part) for every part in [0, parts): part 0 on the caller's thread, the others on
// threads of their own (on the caller's thread, after part 0, when no thread can be started).
// Returns once every part has ended.
template <typename Work>
void RunParts(unsigned parts, const Work& work) {
  if (parts == 0) return;
  std::vector<std::thread> threads;
  std::vector<unsigned> leftOver;
  threads.reserve(parts - 1);
  for (unsigned p = 1; p < parts; ++p) {
    try {
      threads.emplace_back([&work, p] { work(p); });
    } catch (const std::system_error&) {
      leftOver.push_back(p);
    }
  }
  work(0u);
  for (unsigned p : leftOver) work(p);
  for (std::thread& t : threads) t.join();
}

// Runs work(i) for every i in [0, count) on up to threads threads, each thread taking the next i
// left until none is.
template <typename Work>
void RunShared(size_t count, unsigned threads, const Work& work) {
  std::atomic<size_t> next{0};
  RunParts(static_cast<unsigned>(std::min<size_t>(std::max(threads, 1u), count)), [&](unsigned) {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) work(i);
  });
}

// The bounds of part p of n items cut into parts pieces of nearly equal size.
inline size_t PartBound(size_t n, unsigned parts, unsigned p) {
  return static_cast<size_t>(static_cast<unsigned long long>(n) * p / parts);
}

}  // namespace qab
