// The thread message queue: order of posted and timer messages, one pending WM_TIMER per timer,
// filters, window destruction, and posting from other threads. Timers run on a manual tick source.
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "platform/ManualTickSource.h"
#include "platform/Window.h"

namespace qab {
namespace {

// Records every message it gets; answers createResult to WM_CREATE.
class RecordingHandler : public WindowHandler {
 public:
  // One entry per OnMessage call, in order of arrival. bWindowValid is sampled during the call, so
  // a test can tell later whether the window still existed at that moment.
  struct Seen {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    BOOL bWindowValid;
  };
  LRESULT OnMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override {
    // Recorded before the early return and the callback, so WM_CREATE and WM_DESTROY are in the
    // list too.
    seen.push_back({hwnd, message, wParam, lParam, IsWindow(hwnd)});
    // Zero lets the creation go on; -1 makes CreateWindow destroy the window again and return
    // null.
    if (message == WM_CREATE) return createResult;
    if (onDestroy && message == WM_DESTROY) onDestroy(hwnd);
    // The result depends on the message, so a test can tell that DispatchMessage hands back what
    // the handler returned.
    return static_cast<LRESULT>(message) + 1000;
  }
  std::vector<Seen> seen;
  LRESULT createResult = 0;
  std::function<void(HWND)> onDestroy;
};

class WindowPosixTest : public ::testing::Test {
 protected:
  // The manual source is already installed here, since the fixture's members are built before
  // SetUp runs. WM_CREATE is therefore the first entry in handler.seen for the tests below.
  void SetUp() override {
    hwnd = CreateWindow(&handler);
    ASSERT_NE(nullptr, hwnd);
  }
  void TearDown() override {
    // A test may have destroyed the window itself. The loop then empties this thread's queue, so
    // that nothing left over, such as a thread message, reaches the next test.
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  // The messages PeekMessage(PM_REMOVE) gives now, in order.
  std::vector<UINT> Drain(HWND filter = nullptr, UINT min = 0, UINT max = 0) {
    // Manual time stands still during the loop and a taken timer message begins a new period, so a
    // due timer appears once and the loop ends.
    std::vector<UINT> out;
    MSG msg;
    while (PeekMessage(&msg, filter, min, max, PM_REMOVE)) {
      // Packs the timer id above the low 16 bits, so that one number tells both message and timer:
      // id 100 (0x64) gives WM_TIMER + 0x640000.
      out.push_back(msg.message == WM_TIMER ? WM_TIMER + 0x10000 * static_cast<UINT>(msg.wParam)
                                            : msg.message);
    }
    return out;
  }
  // Must stay above scoped, which refers to it: destruction runs in reverse, so the former source
  // is back in place before ticks goes away.
  ManualTickSource ticks{5000};
  ScopedTickSource scoped{ticks};
  RecordingHandler handler;
  HWND hwnd = nullptr;
};

UINT TimerMsg(UINT id) { return WM_TIMER + 0x10000 * id; }

TEST_F(WindowPosixTest, CreateSendsWmCreateBeforeReturning) {
  ASSERT_EQ(1u, handler.seen.size());
  EXPECT_EQ(WM_CREATE, handler.seen[0].message);
  EXPECT_EQ(hwnd, handler.seen[0].hwnd);
  MSG msg;
  // WM_CREATE went straight to the handler and left nothing in the queue.
  EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
}

TEST_F(WindowPosixTest, CreateRefusedByHandlerDestroysTheWindow) {
  RecordingHandler refusing;
  refusing.createResult = -1;
  EXPECT_EQ(nullptr, CreateWindow(&refusing));
  // The entries are WM_CREATE and WM_DESTROY. The handle has to come from the record, because
  // CreateWindow returned null.
  ASSERT_EQ(2u, refusing.seen.size());
  EXPECT_EQ(WM_DESTROY, refusing.seen[1].message);
  EXPECT_FALSE(IsWindow(refusing.seen[0].hwnd));
}

TEST_F(WindowPosixTest, PostedMessagesComeInOrderAndDispatchToTheHandler) {
  ASSERT_TRUE(PostMessage(hwnd, WM_USER + 1, 7, -8));
  ASSERT_TRUE(PostMessage(hwnd, WM_USER + 2, 0, 0));
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(hwnd, msg.hwnd);
  EXPECT_EQ(WM_USER + 1, msg.message);
  EXPECT_EQ(7u, msg.wParam);
  EXPECT_EQ(-8, msg.lParam);
  // The stamp is the manual tick count at the time of posting, which has not moved from its start.
  EXPECT_EQ(5000u, msg.time);
  EXPECT_EQ(static_cast<LRESULT>(WM_USER + 1 + 1000), DispatchMessage(&msg));
  EXPECT_EQ(WM_USER + 1, handler.seen.back().message);
  EXPECT_EQ(std::vector<UINT>{WM_USER + 2}, Drain());
}

TEST_F(WindowPosixTest, TimerMessageOnlyWhenNoPostedMessageWaits) {
  ASSERT_EQ(100u, SetTimer(hwnd, 100, 200));
  // The timer is due before either message is posted, and its message still comes last.
  ticks.Advance(200);
  PostMessage(hwnd, WM_USER, 0, 0);
  PostMessage(hwnd, WM_USER + 1, 0, 0);
  EXPECT_EQ((std::vector<UINT>{WM_USER, WM_USER + 1, TimerMsg(100)}), Drain());
}

TEST_F(WindowPosixTest, OneTimerMessagePendingPerTimerHoweverLongItWaited) {
  SetTimer(hwnd, 101, 200);
  ticks.Advance(199);
  EXPECT_TRUE(Drain().empty());
  // By now 199 + 2000 = 2199 ticks have passed, ten full periods of 200, and they give a single
  // message.
  ticks.Advance(10 * 200);
  EXPECT_EQ(std::vector<UINT>{TimerMsg(101)}, Drain());
  // The next period starts when the message was taken.
  ticks.Advance(199);
  EXPECT_TRUE(Drain().empty());
  ticks.Advance(1);
  EXPECT_EQ(std::vector<UINT>{TimerMsg(101)}, Drain());
}

TEST_F(WindowPosixTest, PeekWithoutRemoveLeavesTheMessage) {
  SetTimer(hwnd, 5, 50);
  PostMessage(hwnd, WM_USER, 0, 0);
  ticks.Advance(50);
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(WM_USER, msg.message);
  // The filter looks past the posted message at the front; equal bounds select one message number.
  ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE));
  EXPECT_EQ(WM_TIMER, msg.message);
  EXPECT_EQ((std::vector<UINT>{WM_USER, TimerMsg(5)}), Drain());
}

TEST_F(WindowPosixTest, FiltersByWindowAndRange) {
  RecordingHandler otherHandler;
  HWND other = CreateWindow(&otherHandler);
  ASSERT_NE(nullptr, other);
  DWORD self = GetCurrentThreadId();
  PostMessage(hwnd, WM_USER, 0, 0);
  PostMessage(other, WM_USER + 1, 0, 0);
  PostThreadMessage(self, WM_USER + 2, 0, 0);
  SetTimer(hwnd, 1, 10);
  SetTimer(other, 2, 10);
  // Both timers fall due while three posted messages wait. Each drain below removes what it
  // matches, so the later expected lists depend on the earlier drains.
  ticks.Advance(10);

  // WM_TIMER removal for one window, as window destruction does it: the other window keeps its.
  EXPECT_EQ(std::vector<UINT>{TimerMsg(1)}, Drain(hwnd, WM_TIMER, WM_TIMER));
  EXPECT_EQ(std::vector<UINT>{WM_USER + 2}, Drain(ThreadMessagesOnly()));
  EXPECT_EQ((std::vector<UINT>{WM_USER + 1, TimerMsg(2)}), Drain(other));
  EXPECT_EQ(std::vector<UINT>{WM_USER}, Drain(nullptr, WM_USER, WM_USER + 5));
  // otherHandler is a local of this test, so its window must be gone before the handler is.
  DestroyWindow(other);
}

TEST_F(WindowPosixTest, EarliestDueTimerFirst) {
  SetTimer(hwnd, 1, 300);
  SetTimer(hwnd, 2, 100);
  // Timer 2 has been due since tick 5100 and timer 1 since 5300; the due time decides, not the
  // order of the SetTimer calls.
  ticks.Advance(300);
  EXPECT_EQ((std::vector<UINT>{TimerMsg(2), TimerMsg(1)}), Drain());
}

TEST_F(WindowPosixTest, KillTimerSaysWhetherTheTimerExistedAndDropsItsMessage) {
  SetTimer(hwnd, 100, 100);
  ticks.Advance(100);
  EXPECT_TRUE(KillTimer(hwnd, 100));
  EXPECT_FALSE(KillTimer(hwnd, 100));
  EXPECT_FALSE(KillTimer(hwnd, 101));
  EXPECT_TRUE(Drain().empty());
}

TEST_F(WindowPosixTest, SetTimerAgainRestartsThePeriod) {
  SetTimer(hwnd, 7, 100);
  ticks.Advance(90);
  // Setting the timer at 90 moves its due time from 100 to 190 ticks after the start: still quiet
  // at 180, due at 190.
  EXPECT_EQ(7u, SetTimer(hwnd, 7, 100));
  ticks.Advance(90);
  EXPECT_TRUE(Drain().empty());
  ticks.Advance(10);
  EXPECT_EQ(std::vector<UINT>{TimerMsg(7)}, Drain());
}

TEST_F(WindowPosixTest, TimersWorkAcrossTheTickWrap) {
  // The start is 0xFFFFFFCD, so a timer of 100 falls due at 0x31 after the wrap. That is
  // numerically below the current tick, and a plain comparison of the two would fire it at once.
  ManualTickSource nearWrap(0xFFFFFFFFu - 50);
  ScopedTickSource scopedWrap(nearWrap);
  SetTimer(hwnd, 3, 100);
  nearWrap.Advance(99);
  EXPECT_TRUE(Drain().empty());
  nearWrap.Advance(1);
  EXPECT_EQ(std::vector<UINT>{TimerMsg(3)}, Drain());
}

TEST_F(WindowPosixTest, DestroySendsWmDestroyThenDropsTimersAndMessages) {
  SetTimer(hwnd, 100, 100);
  PostMessage(hwnd, WM_USER, 0, 0);
  // Runs inside DestroyWindow below. It kills timer 100 but leaves timer 101 and two posted
  // messages, so the destruction has both kinds to drop.
  handler.onDestroy = [](HWND self) {
    // Still a window while WM_DESTROY runs: its timers can be killed, messages posted.
    EXPECT_TRUE(KillTimer(self, 100));
    EXPECT_TRUE(PostMessage(self, WM_USER + 1, 0, 0));
  };
  SetTimer(hwnd, 101, 100);
  ticks.Advance(100);
  ASSERT_TRUE(DestroyWindow(hwnd));
  EXPECT_EQ(WM_DESTROY, handler.seen.back().message);
  EXPECT_TRUE(handler.seen.back().bWindowValid);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_TRUE(Drain().empty());
  EXPECT_FALSE(PostMessage(hwnd, WM_USER, 0, 0));
  EXPECT_FALSE(DestroyWindow(hwnd));
  EXPECT_EQ(0u, SetTimer(hwnd, 1, 100));
}

TEST_F(WindowPosixTest, WindowOfAnotherThreadIsNotDrivenHere) {
  std::promise<HWND> created;
  std::promise<void> release;
  RecordingHandler foreignHandler;
  std::thread owner([&] {
    // The creating thread owns the window. It then stays blocked, because its end would destroy
    // the window while the test still uses the handle.
    created.set_value(CreateWindow(&foreignHandler));
    release.get_future().wait();
  });
  HWND foreign = created.get_future().get();
  EXPECT_EQ(0u, SetTimer(foreign, 1, 100));
  EXPECT_FALSE(DestroyWindow(foreign));
  MSG msg{foreign, WM_USER, 0, 0, 0};
  // Zero shows that the handler did not run: RecordingHandler would have answered WM_USER + 1000.
  EXPECT_EQ(0, DispatchMessage(&msg));
  EXPECT_TRUE(PostMessage(foreign, WM_USER, 0, 0));
  EXPECT_TRUE(Drain().empty());  // it went to the owner's queue
  release.set_value();
  owner.join();
  // The owner's end took its window with it.
  EXPECT_FALSE(IsWindow(foreign));
  EXPECT_FALSE(PostMessage(foreign, WM_USER, 0, 0));
}

TEST_F(WindowPosixTest, GetMessageWakesForAMessagePostedByAnotherThread) {
  SetTickSource(nullptr);  // really wait; the fixture restores the source it found
  std::promise<void> waiting;
  std::thread poster([&] {
    waiting.get_future().wait();
    EXPECT_TRUE(PostMessage(hwnd, WM_USER + 9, 1, 2));
  });
  // The post may land before GetMessage starts or while it waits; it must return the message in
  // both cases.
  waiting.set_value();
  MSG msg;
  ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
  EXPECT_EQ(WM_USER + 9, msg.message);
  EXPECT_EQ(hwnd, msg.hwnd);
  poster.join();
}

TEST_F(WindowPosixTest, GetMessageEndsWithQuitAfterPostedMessages) {
  DWORD self = GetCurrentThreadId();
  std::thread poster([self] { EXPECT_TRUE(PostThreadMessage(self, WM_USER + 3, 0, 0)); });
  // The join makes sure the posted message is in the queue before the quit is requested.
  poster.join();
  PostQuitMessage(4);
  SetTimer(hwnd, 1, 10);
  ticks.Advance(10);
  MSG msg;
  ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
  EXPECT_EQ(WM_USER + 3, msg.message);
  EXPECT_EQ(nullptr, msg.hwnd);
  EXPECT_FALSE(GetMessage(&msg, nullptr, 0, 0));
  EXPECT_EQ(WM_QUIT, msg.message);
  EXPECT_EQ(4u, msg.wParam);
  // WM_QUIT is taken once. The queue goes on working after it, and the timer message, which ranked
  // behind the quit, comes out now.
  ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
  EXPECT_EQ(WM_TIMER, msg.message);
}

TEST_F(WindowPosixTest, GetMessageOnManualTicksMovesTimeToTheNextTimer) {
  SetTimer(hwnd, 100, 1000);
  SetTimer(hwnd, 101, 200);
  MSG msg;
  // Nothing is pending, so instead of blocking, GetMessage advances the manual clock to the nearer
  // due time: 5000 + 200 = 5200, ahead of 6000.
  ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
  EXPECT_EQ(101u, msg.wParam);
  EXPECT_EQ(5200u, ticks.GetTickCount());
}

TEST_F(WindowPosixTest, PostThreadMessageNeedsALivingQueue) {
  DWORD ended = 0;
  // join returns after the thread has ended, so the id that it left behind no longer has a queue.
  std::thread([&ended] { ended = GetCurrentThreadId(); }).join();
  EXPECT_NE(0u, ended);
  EXPECT_NE(GetCurrentThreadId(), ended);
  EXPECT_FALSE(PostThreadMessage(ended, WM_USER, 0, 0));
}

}  // namespace
}  // namespace qab
