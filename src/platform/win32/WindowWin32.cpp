// The message queue, windows and timers on the system's own (user32): each window is a
// message-only window (or a hidden child of a given parent) of one class whose window procedure
// hands every message to the window's handler. Handles, thread ids and the thread-messages filter are the system's values.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <mutex>

// The parent of message-only windows, taken while HWND still names the system's type.
namespace {
const HWND kMessageOnlyParent = HWND_MESSAGE;
}  // namespace

// The platform header keeps the system's names in namespace qab; the macros of windows.h that
// would rename them go.
#undef CreateWindow
#undef PostMessage
#undef PostThreadMessage
#undef PeekMessage
#undef GetMessage
#undef DispatchMessage
#undef SendMessage
#undef WM_NULL
#undef WM_CREATE
#undef WM_DESTROY
#undef WM_QUIT
#undef WM_TIMER
#undef WM_USER
#undef PM_NOREMOVE
#undef PM_REMOVE
#undef USER_TIMER_MINIMUM
#undef STILL_ACTIVE
#undef INFINITE
#undef WAIT_OBJECT_0
#undef WAIT_TIMEOUT
#undef WAIT_FAILED
#undef TRUE
#undef FALSE

#include "platform/Window.h"

namespace qab {
namespace {

constexpr const char* kClassName = "qaddbook.Window";

::HWND ToSystem(HWND hwnd) { return reinterpret_cast<::HWND>(hwnd); }
HWND FromSystem(::HWND hwnd) { return reinterpret_cast<HWND>(hwnd); }

// The handler travels in the creation parameters and is kept in the window's user data; messages
// that come before it (and after WM_NCDESTROY) get the default handling.
::LRESULT CALLBACK WindowProcedure(::HWND hwnd, ::UINT message, ::WPARAM wParam, ::LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* handler = reinterpret_cast<WindowHandler*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (handler == nullptr || message == WM_NCCREATE || message == WM_NCDESTROY)
    return DefWindowProcA(hwnd, message, wParam, lParam);
  const ::LRESULT result = handler->OnMessage(FromSystem(hwnd), message, wParam, lParam);
  if (message == WM_DESTROY) SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
  return result;
}

// The module that holds this code (the program, or the DLL it is linked into). Each module
// registers the class under its own instance with its own window procedure, so a program and the
// control's DLL in one process each reach their own handlers.
::HINSTANCE ThisModule() {
  static const ::HINSTANCE module = [] {
    ::HMODULE handle = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&WindowProcedure), &handle);
    return handle;
  }();
  return module;
}

bool RegisterWindowClass() {
  static std::once_flag once;
  static bool bRegistered = false;
  std::call_once(once, [] {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = WindowProcedure;
    wc.hInstance = ThisModule();
    wc.lpszClassName = kClassName;
    bRegistered = RegisterClassExA(&wc) != 0;
  });
  return bRegistered;
}

void ToSystem(const MSG& in, ::MSG& out) {
  out = ::MSG{};
  out.hwnd = ToSystem(in.hwnd);
  out.message = in.message;
  out.wParam = in.wParam;
  out.lParam = in.lParam;
  out.time = in.time;
}

void FromSystem(const ::MSG& in, MSG& out) {
  out.hwnd = FromSystem(in.hwnd);
  out.message = in.message;
  out.wParam = in.wParam;
  out.lParam = in.lParam;
  out.time = in.time;
}

// Whether the system makes child windows of parent: not for a handle that names no window, nor
// on a system without a display, which makes only message-only windows. Asked with a window that
// has no handler, so that no handler sees a creation that is not its own.
bool CanHoldChildWindow(::HWND parent) {
  ::HWND probe = CreateWindowExA(0, kClassName, "", WS_CHILD, 0, 0, 0, 0, parent, nullptr,
                                 ThisModule(), nullptr);
  if (probe == nullptr) return false;
  ::DestroyWindow(probe);
  return true;
}

}  // namespace

DWORD GetCurrentThreadId() { return ::GetCurrentThreadId(); }

HWND CreateWindow(WindowHandler* handler) {
  if (handler == nullptr || !RegisterWindowClass()) return nullptr;
  return FromSystem(CreateWindowExA(0, kClassName, "", 0, 0, 0, 0, 0, kMessageOnlyParent, nullptr,
                                    ThisModule(), handler));
}

HWND CreateChildWindow(WindowHandler* handler, HWND parent) {
  if (parent == nullptr) return CreateWindow(handler);
  if (handler == nullptr || !RegisterWindowClass()) return nullptr;
  if (!CanHoldChildWindow(ToSystem(parent))) return CreateWindow(handler);
  return FromSystem(CreateWindowExA(0, kClassName, "", WS_CHILD, 0, 0, 0, 0, ToSystem(parent),
                                    nullptr, ThisModule(), handler));
}

BOOL DestroyWindow(HWND hwnd) { return ::DestroyWindow(ToSystem(hwnd)) ? 1 : 0; }

BOOL IsWindow(HWND hwnd) { return ::IsWindow(ToSystem(hwnd)) ? 1 : 0; }

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return ::SendMessageA(ToSystem(hwnd), message, wParam, lParam);
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return ::PostMessageA(ToSystem(hwnd), message, wParam, lParam) ? 1 : 0;
}

BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  return ::PostThreadMessageA(threadId, message, wParam, lParam) ? 1 : 0;
}

void PostQuitMessage(int exitCode) { ::PostQuitMessage(exitCode); }

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT min, UINT max, UINT remove) {
  ::MSG system;
  if (!::PeekMessageA(&system, ToSystem(hwnd), min, max, remove)) return 0;
  FromSystem(system, *msg);
  return 1;
}

BOOL GetMessage(MSG* msg, HWND hwnd, UINT min, UINT max) {
  ::MSG system;
  const BOOL result = ::GetMessageA(&system, ToSystem(hwnd), min, max);
  if (result == -1) {
    *msg = MSG{};
    return 0;
  }
  FromSystem(system, *msg);
  return result != 0 ? 1 : 0;
}

LRESULT DispatchMessage(const MSG* msg) {
  if (msg->hwnd == nullptr) return 0;
  ::MSG system;
  ToSystem(*msg, system);
  return ::DispatchMessageA(&system);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse) {
  if (id == 0) return 0;
  return ::SetTimer(ToSystem(hwnd), id, elapse, nullptr);
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) { return ::KillTimer(ToSystem(hwnd), id) ? 1 : 0; }

}  // namespace qab
