// The message queue of a thread with its windows and timers: CreateWindow, DestroyWindow,
// PostMessage, PeekMessage, GetMessage, DispatchMessage, SetTimer and KillTimer as the control's
// hidden window and the page host use them. Times come from the process's tick source (Thread.h).
#pragma once

#include <cstdint>

#include "platform/Thread.h"
#include "platform/Types.h"

namespace qab {

using UINT_PTR = uintptr_t;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;

// PeekMessage: leave the message in the queue, or take it out.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

// The window filter of PeekMessage and GetMessage that takes only messages posted to the thread
// itself (PostThreadMessage, PostQuitMessage).
inline HWND ThreadMessagesOnly() { return reinterpret_cast<HWND>(static_cast<intptr_t>(-1)); }

// The shortest timer period; shorter ones are raised to it.
constexpr UINT USER_TIMER_MINIMUM = 10;

struct MSG {
  HWND hwnd = nullptr;  // null for a message posted to the thread
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;  // GetTickCount() when posted, or when a timer message was made
};

// The receiver of a window's messages. Called only on the window's thread, never under a lock of
// the queue, so a handler may call every operation of this header.
class WindowHandler {
 public:
  virtual ~WindowHandler() = default;
  virtual LRESULT OnMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) = 0;
};

// Each thread gets its queue at its first call of an operation below; the queue, with the windows
// and timers still on it, goes when the thread ends.

// The calling thread's id (nonzero, never reused in the process); makes its queue.
DWORD GetCurrentThreadId();

// Creates a window on the calling thread whose messages go to handler (not owned; it must outlive
// the window), then sends WM_CREATE to it before returning. The window, or nullptr when handler is
// null or WM_CREATE returned -1 (the window is then destroyed again, WM_DESTROY included).
HWND CreateWindow(WindowHandler* handler);

// As CreateWindow, but the window is a child of parent (hidden, at no position of its own), so
// that it goes with the parent's window and belongs to the container's window tree. Windows
// only: with a null parent, a handle that names no window, or a system that makes no child
// windows (one without a display), and always on Linux, whose windows have no tree, it is
// CreateWindow's window.
#if defined(_WIN32)
HWND CreateChildWindow(WindowHandler* handler, HWND parent);
#else
inline HWND CreateChildWindow(WindowHandler* handler, HWND) { return CreateWindow(handler); }
#endif

// Sends WM_DESTROY to the window (it is still valid while the handler runs), then removes the
// window with its timers and the messages still queued for it. Only the window's thread may
// destroy it; false for another thread, an unknown window, or one already being destroyed.
BOOL DestroyWindow(HWND hwnd);

// True while hwnd names a window that is not yet fully destroyed.
BOOL IsWindow(HWND hwnd);

// Calls the window's handler at once and gives its result; the window's thread only (0
// otherwise, and for an unknown window).
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Queues a message for the window on its thread's queue, from any thread. False for an unknown or
// destroyed window.
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Queues a message without a window on the queue of thread threadId, from any thread. False when
// that thread has no queue (it never called an operation of this header, or has ended).
BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);

// Asks the calling thread's loop to end: once no posted message passes the filter, WM_QUIT with
// wParam = exitCode is taken (once) by PeekMessage or GetMessage, before any timer message.
void PostQuitMessage(int exitCode);

// The next message of the calling thread's queue that passes the filters: hwnd null takes every
// message, ThreadMessagesOnly() only messages without window, another window only its own; a
// range of 0 to 0 takes every message number, another only min to max. Order: posted messages in
// the order they were posted, then WM_QUIT, then WM_TIMER of a due timer (earliest due first).
// A timer has at most one WM_TIMER pending (wParam: its id, lParam 0); taking it with PM_REMOVE
// starts the timer's next period from now. False, msg untouched, when nothing passes.
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT min, UINT max, UINT remove);

// As PeekMessage with PM_REMOVE, but waits until a message passes the filter (a posted message, or
// a timer of the thread coming due per the tick source). False when the message is WM_QUIT, else
// true. With a tick source that does not really wait (tests), a wait for a timer moves its time on.
BOOL GetMessage(MSG* msg, HWND hwnd, UINT min, UINT max);

// Hands msg to its window's handler and gives the handler's result; 0 for a message without window
// or for a window that is gone or belongs to another thread.
LRESULT DispatchMessage(const MSG* msg);

// Starts (or, for an id the window already has, restarts) a timer of the window that comes due
// every elapse ms. The id, or 0 when the window is unknown, belongs to another thread, or id is 0.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse);

// Stops the timer and drops its pending WM_TIMER. True when the window had that timer.
BOOL KillTimer(HWND hwnd, UINT_PTR id);

}  // namespace qab
