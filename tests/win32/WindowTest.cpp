// Message windows on the system's own: the handler gets WM_CREATE, dispatched messages and
// WM_DESTROY; posted messages come in order, then WM_QUIT; a timer's message is waited for.
#include <gtest/gtest.h>

#include <vector>

#include "platform/Window.h"

namespace qab {
namespace {

// Keeps the messages a test wants to compare, in order of arrival, and gives answers that can be
// predicted from the input.
class RecordingHandler : public WindowHandler {
 public:
  explicit RecordingHandler(LRESULT createResult = 0) : m_createResult(createResult) {}
  LRESULT OnMessage(HWND, UINT message, WPARAM wParam, LPARAM) override {
    // Other messages the system sends to a window are left out, as they would upset the exact
    // lists and counts in the tests. WM_CREATE is recorded even when the handler then refuses it.
    if (message == WM_CREATE || message == WM_DESTROY || message >= WM_USER || message == WM_TIMER)
      m_messages.push_back({message, wParam});
    if (message == WM_CREATE) return m_createResult;
    // Doubling wParam lets a sender see that the result is the handler's own: 3 comes back as 6.
    return message >= WM_USER ? static_cast<LRESULT>(wParam * 2) : 0;
  }
  struct Seen {
    UINT message;
    WPARAM wParam;
  };
  std::vector<Seen> m_messages;

 private:
  LRESULT m_createResult;
};

// Takes every message waiting for the thread and dispatches it.
void Drain() {
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
}

TEST(WindowTest, HandlerSeesCreateDispatchedMessagesAndDestroy) {
  RecordingHandler handler;
  HWND hwnd = CreateWindow(&handler);
  ASSERT_NE(nullptr, hwnd);
  EXPECT_TRUE(IsWindow(hwnd));
  ASSERT_TRUE(PostMessage(hwnd, WM_USER + 1, 10, 0));
  ASSERT_TRUE(PostMessage(hwnd, WM_USER + 2, 20, 0));
  // A sent message is handled before the call returns, while the two posted ones wait for Drain.
  // That is why WM_USER + 3 stands ahead of them in the expected list.
  EXPECT_EQ(6, SendMessage(hwnd, WM_USER + 3, 3, 0));
  Drain();
  ASSERT_TRUE(DestroyWindow(hwnd));
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(PostMessage(hwnd, WM_USER, 0, 0)) << "a window that is gone takes nothing";
  const std::vector<std::pair<UINT, WPARAM>> expected = {
      {WM_CREATE, 0}, {WM_USER + 3, 3}, {WM_USER + 1, 10}, {WM_USER + 2, 20}, {WM_DESTROY, 0}};
  // The sizes must agree before the loop indexes both lists.
  ASSERT_EQ(expected.size(), handler.m_messages.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i].first, handler.m_messages[i].message) << i;
    EXPECT_EQ(expected[i].second, handler.m_messages[i].wParam) << i;
  }
}

TEST(WindowTest, CreateRefusedByTheHandlerGivesNoWindow) {
  // An answer of -1 to WM_CREATE makes the creation fail.
  RecordingHandler handler(-1);
  EXPECT_EQ(nullptr, CreateWindow(&handler));
  EXPECT_EQ(nullptr, CreateWindow(nullptr));
}

TEST(WindowTest, ThreadMessagesThenQuit) {
  // The queue belongs to the thread, not to a test, so leftovers are cleared before the unfiltered
  // GetMessage calls below.
  Drain();
  ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), WM_USER + 5, 1, 2));
  PostQuitMessage(7);
  MSG msg;
  // PM_NOREMOVE only looks, so the GetMessage below gets the same message again.
  ASSERT_TRUE(PeekMessage(&msg, ThreadMessagesOnly(), 0, 0, PM_NOREMOVE));
  EXPECT_EQ(WM_USER + 5, msg.message) << "left in the queue";
  ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
  EXPECT_EQ(nullptr, msg.hwnd);
  EXPECT_EQ(WM_USER + 5, msg.message);
  EXPECT_EQ(1u, msg.wParam);
  EXPECT_EQ(2, msg.lParam);
  // GetMessage returns zero for WM_QUIT, which ends a usual message loop; the exit code 7 arrives
  // in wParam.
  EXPECT_FALSE(GetMessage(&msg, nullptr, 0, 0));
  EXPECT_EQ(WM_QUIT, msg.message);
  EXPECT_EQ(7u, msg.wParam);
}

TEST(WindowTest, TimerMessageIsWaitedForAndStops) {
  RecordingHandler handler;
  HWND hwnd = CreateWindow(&handler);
  ASSERT_NE(nullptr, hwnd);
  EXPECT_EQ(0u, SetTimer(hwnd, 0, USER_TIMER_MINIMUM)) << "id 0 is refused";
  ASSERT_EQ(42u, SetTimer(hwnd, 42, USER_TIMER_MINIMUM));
  MSG msg;
  // Blocks until the timer fires; the filter lets no other kind of message for this window
  // through.
  ASSERT_TRUE(GetMessage(&msg, hwnd, WM_TIMER, WM_TIMER));
  EXPECT_EQ(WM_TIMER, msg.message);
  EXPECT_EQ(42u, msg.wParam);
  DispatchMessage(&msg);
  EXPECT_TRUE(KillTimer(hwnd, 42));
  EXPECT_FALSE(KillTimer(hwnd, 42));
  ASSERT_TRUE(DestroyWindow(hwnd));
  // Creation, one dispatched tick and destruction make three. A further tick would not count,
  // since nothing is dispatched after the first.
  ASSERT_EQ(3u, handler.m_messages.size());
  EXPECT_EQ(WM_TIMER, handler.m_messages[1].message);
}

}  // namespace
}  // namespace qab
