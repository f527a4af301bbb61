// Threads with exit codes, waiting for their end, handles closed before or after the end, and the
// tick counter.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <future>
#include <thread>
#include <vector>

#include "platform/ManualTickSource.h"
#include "platform/Thread.h"

namespace qab {
namespace {

// Threads and the test body meet at a pair of promises, so a test sees a thread at a known point
// instead of guessing with sleeps. The worker signals started and blocks on released until the
// test sets release; what it returns is the exit code read back through the handle. A Gate lives
// on the test's stack, so the test must not end while the worker still uses it. The other tests
// need no gate: they check null handles, compare the processor count with affinity masks and run
// the tick functions on a manual source.
struct Gate {
  std::promise<void> started;
  std::promise<void> release;
  // Stays below release: members are initialized in declaration order, and this one takes its
  // future from that promise.
  std::shared_future<void> released{release.get_future().share()};
  DWORD dwResult = 0;
};

// A promise can be set once, so one Gate serves one run of this procedure.
DWORD GatedProc(void* param) {
  auto* gate = static_cast<Gate*>(param);
  gate->started.set_value();
  gate->released.wait();
  return gate->dwResult;
}

TEST(ThreadPosixTest, ExitCodeIsStillActiveUntilTheProcedureReturns) {
  Gate gate;
  gate.dwResult = 1;
  HTHREAD thread = CreateThread(GatedProc, &gate);
  ASSERT_NE(nullptr, thread);
  gate.started.get_future().wait();
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(STILL_ACTIVE, code);
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(thread, 0));
  gate.release.set_value();
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, INFINITE));
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(1u, code);
  EXPECT_TRUE(CloseHandle(thread));
}

TEST(ThreadPosixTest, HandleClosedWhileTheThreadRuns) {
  Gate gate;
  std::promise<void> finished;
  struct Run {
    Gate* gate;
    std::promise<void>* finished;
  } run{&gate, &finished};
  HTHREAD thread = CreateThread(
      [](void* p) -> DWORD {
        auto* r = static_cast<Run*>(p);
        GatedProc(r->gate);
        r->finished->set_value();
        return 0;
      },
      &run);
  ASSERT_NE(nullptr, thread);
  gate.started.get_future().wait();
  EXPECT_TRUE(CloseHandle(thread));
  // The thread goes on without its handle and ends normally.
  gate.release.set_value();
  // With the handle closed, this promise is what tells the test that the thread has passed the
  // gate; returning earlier would destroy gate and run under it.
  finished.get_future().wait();
}

TEST(ThreadPosixTest, HandleClosedAfterTheThreadEnded) {
  Gate quick;
  // Released before the thread exists, so GatedProc goes through its wait without blocking.
  quick.release.set_value();
  quick.dwResult = 42;
  HTHREAD thread = CreateThread(GatedProc, &quick);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, INFINITE));
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(42u, code);
  EXPECT_TRUE(CloseHandle(thread));
}

TEST(ThreadPosixTest, NullHandlesAreRefused) {
  // The 7 is a marker: a refused call must leave the output untouched.
  DWORD code = 7;
  EXPECT_FALSE(GetExitCodeThread(nullptr, &code));
  EXPECT_EQ(7u, code);
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(nullptr, 0));
  EXPECT_EQ(nullptr, CreateThread(nullptr, nullptr));
}

// The count follows the affinity mask: all of it, then one processor or two of it (set on a thread
// of the test's own, so that no other thread's mask changes).
TEST(ThreadPosixTest, UsableProcessorsAreThoseOfTheAffinityMask) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(0, sched_getaffinity(0, sizeof(all), &all));
  EXPECT_EQ(static_cast<unsigned>(CPU_COUNT(&all)), GetUsableProcessorCount());
  std::vector<int> cpus;
  // Takes at most two usable processors; with a mask of one, the loop below runs for n = 1 alone.
  for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c) {
    if (CPU_ISSET(c, &all)) cpus.push_back(c);
  }
  for (size_t n = 1; n <= cpus.size(); ++n) {
    unsigned seen = 0;
    int rc = -1;
    std::thread probe([&] {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (size_t i = 0; i < n; ++i) CPU_SET(cpus[i], &some);
      rc = pthread_setaffinity_np(pthread_self(), sizeof(some), &some);
      seen = GetUsableProcessorCount();
    });
    probe.join();
    ASSERT_EQ(0, rc);
    EXPECT_EQ(n, seen);
  }
}

TEST(ThreadPosixTest, TicksAndSleepComeFromTheInstalledSource) {
  ManualTickSource ticks(0xFFFFFFF0u);
  {
    ScopedTickSource scoped(ticks);
    EXPECT_EQ(0xFFFFFFF0u, GetTickCount());
    Sleep(0x20);
    EXPECT_EQ(0x10u, GetTickCount());  // wrapped
  }
  EXPECT_EQ(&GetSystemTickSource(), &GetTickSource());
  DWORD before = GetTickCount();
  // Unsigned subtraction gives the elapsed ticks even if the counter wraps between the two calls.
  EXPECT_LT(GetTickCount() - before, 60000u);
}

}  // namespace
}  // namespace qab
