// The threads of a build: every part of every step runs once, the step's results are all there
// when Run returns, and steps follow each other closely or after a pause.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "addressbook/Parts.h"

namespace qab {
namespace {

TEST(PartThreadsTest, EveryPartOfEveryStepRunsOnceAndIsSeenAfterIt) {
  for (unsigned parts : {1u, 2u, 4u, kMaxBuildThreads}) {
    PartThreads workers(parts);
    ASSERT_EQ(parts, workers.Parts());
    std::vector<uint64_t> sums(parts, 0);
    for (uint64_t step = 1; step <= 500; ++step) {
      // Each part adds to its own slot; the caller reads every slot after the step.
      workers.Run([&](unsigned p) { sums[p] += step; });
      for (unsigned p = 0; p < parts; ++p) ASSERT_EQ(step * (step + 1) / 2, sums[p]);
    }
  }
}

TEST(PartThreadsTest, SharedItemsAreEachTakenOnce) {
  PartThreads workers(4);
  for (size_t count : {size_t{0}, size_t{1}, size_t{3}, size_t{1000}}) {
    std::vector<int> taken(count, 0);
    workers.Share(count, [&](size_t i) { ++taken[i]; });
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(1, taken[i]) << i;
  }
}

// A step that holds its part on the caller's thread until every other part has run: the other
// parts run at once, on threads of their own.
TEST(PartThreadsTest, OtherPartsRunAtOnceOnTheirOwnThreads) {
  PartThreads workers(3);
  for (int step = 0; step < 20; ++step) {
    std::mutex mutex;
    std::condition_variable done;
    int others = 0;
    workers.Run([&](unsigned p) {
      std::unique_lock<std::mutex> lock(mutex);
      if (p == 0) {
        done.wait(lock, [&] { return others == 2; });
      } else {
        ++others;
        done.notify_all();
      }
    });
    EXPECT_EQ(2, others);
  }
}

// Steps where one part works long while the others are done at once: the threads that wait
// longer than they watch go to sleep and are woken by the next step, and the caller by the end
// of the step.
TEST(PartThreadsTest, LongAndShortPartsFollowEachOther) {
  PartThreads workers(3);
  std::vector<uint64_t> results(3, 0);
  for (unsigned step = 0; step < 12; ++step) {
    const unsigned slow = step % 3;
    workers.Run([&](unsigned p) {
      uint64_t x = p + 1;
      // A few milliseconds of work for the slow part, far longer than a thread watches.
      const uint64_t rounds = p == slow ? 4000000 : 10;
      for (uint64_t i = 0; i < rounds; ++i) x = x * 6364136223846793005ull + 1442695040888963407ull;
      results[p] += x | 1;
    });
    for (unsigned p = 0; p < 3; ++p) EXPECT_NE(0u, results[p]);
  }
}

}  // namespace
}  // namespace qab
