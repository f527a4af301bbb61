// A window made with a parent of the system's is its hidden child and goes with it, where the
// system makes child windows (not without a display); otherwise, and without a parent, it is a
// message-only window.
#include <gtest/gtest.h>

#include <vector>

#include "platform/Window.h"

#undef STDMETHODCALLTYPE
#include <windows.h>

namespace {

class RecordingHandler : public qab::WindowHandler {
 public:
  qab::LRESULT OnMessage(qab::HWND, qab::UINT message, qab::WPARAM, qab::LPARAM) override {
    if (message == WM_CREATE || message == WM_DESTROY) messages.push_back(message);
    return 0;
  }
  std::vector<qab::UINT> messages;
};

::HWND ToSystem(qab::HWND hwnd) { return reinterpret_cast<::HWND>(hwnd); }
qab::HWND FromSystem(::HWND hwnd) { return reinterpret_cast<qab::HWND>(hwnd); }

// A window of the system's, never shown.
::HWND NewParent() {
  return CreateWindowExA(0, "STATIC", "", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr,
                         GetModuleHandleA(nullptr), nullptr);
}

// Whether the system makes child windows of parent (a system without a display does not).
bool SystemMakesChildren(::HWND parent) {
  ::HWND probe = CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 0, 0, 0, parent, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
  if (probe == nullptr) return false;
  ::DestroyWindow(probe);
  return true;
}

TEST(ChildWindowTest, AChildIsHiddenInItsParentAndGoesWithIt) {
  const ::HWND parent = NewParent();
  ASSERT_NE(nullptr, parent);
  RecordingHandler handler;
  const qab::HWND child = qab::CreateChildWindow(&handler, FromSystem(parent));
  ASSERT_NE(nullptr, child);
  EXPECT_EQ(std::vector<qab::UINT>({WM_CREATE}), handler.messages);
  const LONG style = GetWindowLongA(ToSystem(child), GWL_STYLE);
  EXPECT_EQ(0, style & WS_VISIBLE);
  const bool children = SystemMakesChildren(parent);
  RecordProperty("system_makes_children", children ? "yes" : "no");
  if (children) {
    EXPECT_EQ(parent, GetParent(ToSystem(child)));
    EXPECT_NE(0, style & WS_CHILD);
    ASSERT_TRUE(::DestroyWindow(parent));
    EXPECT_FALSE(qab::IsWindow(child));
  } else {
    // The window of its own that a system without child windows gives instead.
    EXPECT_EQ(0, style & WS_CHILD);
    ASSERT_TRUE(::DestroyWindow(parent));
    EXPECT_TRUE(qab::IsWindow(child));
    EXPECT_TRUE(qab::DestroyWindow(child));
  }
  EXPECT_EQ(std::vector<qab::UINT>({WM_CREATE, WM_DESTROY}), handler.messages);
}

TEST(ChildWindowTest, AParentThatIsGoneGivesAWindowOfItsOwn) {
  const ::HWND parent = NewParent();
  ASSERT_NE(nullptr, parent);
  ASSERT_TRUE(::DestroyWindow(parent));
  RecordingHandler handler;
  const qab::HWND window = qab::CreateChildWindow(&handler, FromSystem(parent));
  ASSERT_NE(nullptr, window);
  EXPECT_EQ(0, GetWindowLongA(ToSystem(window), GWL_STYLE) & WS_CHILD);
  EXPECT_TRUE(qab::DestroyWindow(window));
  EXPECT_EQ(std::vector<qab::UINT>({WM_CREATE, WM_DESTROY}), handler.messages);
}

TEST(ChildWindowTest, WithoutAParentTheWindowIsMessageOnly) {
  RecordingHandler handler;
  const qab::HWND window = qab::CreateChildWindow(&handler, nullptr);
  ASSERT_NE(nullptr, window);
  EXPECT_NE(GetDesktopWindow(), GetAncestor(ToSystem(window), GA_PARENT));
  EXPECT_EQ(0, GetWindowLongA(ToSystem(window), GWL_STYLE) & WS_CHILD);
  EXPECT_TRUE(qab::DestroyWindow(window));
  EXPECT_EQ(std::vector<qab::UINT>({WM_CREATE, WM_DESTROY}), handler.messages);
  EXPECT_EQ(nullptr, qab::CreateChildWindow(nullptr, nullptr));
}

}  // namespace
