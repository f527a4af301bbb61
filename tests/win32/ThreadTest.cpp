// Threads on the system's own: the exit code is STILL_ACTIVE until the procedure returns, then its
// result; a wait times out while the thread runs; an installed tick source answers GetTickCount.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/Thread.h"

namespace qab {
namespace {

// A procedure that returns 7 once the test lets it go.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool bOpen = false;
};

DWORD WaitAtGate(void* param) {
  auto* gate = static_cast<Gate*>(param);
  std::unique_lock<std::mutex> lock(gate->mutex);
  gate->cv.wait(lock, [gate] { return gate->bOpen; });
  return 7;
}

TEST(ThreadTest, ExitCodeFollowsTheProcedure) {
  Gate gate;
  HTHREAD thread = CreateThread(WaitAtGate, &gate);
  ASSERT_NE(nullptr, thread);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(STILL_ACTIVE, code);
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(thread, 0));
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.bOpen = true;
  }
  gate.cv.notify_all();
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, INFINITE));
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(7u, code);
  EXPECT_TRUE(CloseHandle(thread));
}

TEST(ThreadTest, NullHandlesAreRefused) {
  DWORD code = 1;
  EXPECT_FALSE(GetExitCodeThread(nullptr, &code));
  EXPECT_EQ(1u, code);
  EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(nullptr, 0));
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_EQ(nullptr, CreateThread(nullptr, nullptr));
}

class FixedTicks : public TickSource {
 public:
  DWORD GetTickCount() override { return m_now; }
  void Sleep(DWORD ms) override { m_now += ms; }
  void WaitFor(std::condition_variable&, std::unique_lock<std::mutex>&, DWORD ms) override {
    m_now += ms;
  }
  DWORD m_now = 0xFFFFFFF0u;
};

TEST(ThreadTest, InstalledTickSourceAnswersAndWraps) {
  FixedTicks ticks;
  TickSource* before = SetTickSource(&ticks);
  EXPECT_EQ(0xFFFFFFF0u, GetTickCount());
  Sleep(0x20);
  EXPECT_EQ(0x10u, GetTickCount());
  EXPECT_EQ(&ticks, SetTickSource(before));
}

}  // namespace
}  // namespace qab
