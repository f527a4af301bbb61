// The thread message queues, windows and timers. One process-wide lock guards every queue, window
// and timer; handlers are always called without it.
#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "platform/Window.h"

namespace qab {
namespace {

// A timer is known by its hwnd and id together. No WM_TIMER is stored for it; TakeMessage makes
// one from dwDue when asked.
struct Timer {
  HWND hwnd;
  UINT_PTR id;
  DWORD dwElapse;
  DWORD dwDue;  // tick at which the timer's WM_TIMER becomes pending
};

struct Queue {
  DWORD dwThreadId = 0;
  std::deque<MSG> posted;
  std::vector<Timer> timers;
  // Quitting is a flag, not an entry in posted, so WM_QUIT comes after the posted messages that
  // pass the filter, and repeated PostQuitMessage calls give one WM_QUIT with the last code.
  bool bQuit = false;
  int nQuitCode = 0;
  std::condition_variable wake;
};

struct Window {
  WindowHandler* pHandler = nullptr;
  std::shared_ptr<Queue> queue;
  // Set before WM_DESTROY goes out, so a handler that calls DestroyWindow again from there gets
  // FALSE instead of recursing.
  bool bDestroying = false;
};

std::mutex g_mutex;
// Weak, so the registry does not keep a queue alive; the thread's QueueHolder and its windows do.
std::map<DWORD, std::weak_ptr<Queue>> g_queues;  // by thread id
std::map<HWND, Window> g_windows;
std::atomic<DWORD> g_dwNextThreadId{1};
// Handles step by 0x10 (0x10, 0x20, ...) and are not recycled, so a stale HWND does not come to
// name a newer window.
std::atomic<uintptr_t> g_nextWindow{0x10};

// Wrap-safe: true when tick `now` is at or after `due`, for distances below 2^31 ms.
bool IsDue(DWORD now, DWORD due) { return static_cast<int32_t>(now - due) >= 0; }

// The calling thread's queue, removed from the registry when the thread ends; its windows go too.
class QueueHolder {
 public:
  QueueHolder() : m_queue(std::make_shared<Queue>()) {
    m_queue->dwThreadId = g_dwNextThreadId.fetch_add(1);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_queues[m_queue->dwThreadId] = m_queue;
  }
  ~QueueHolder() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_queues.erase(m_queue->dwThreadId);
    // The windows go silently: no WM_DESTROY reaches their handlers.
    for (auto it = g_windows.begin(); it != g_windows.end();) {
      it = it->second.queue == m_queue ? g_windows.erase(it) : std::next(it);
    }
  }
  const std::shared_ptr<Queue>& Get() const { return m_queue; }

 private:
  std::shared_ptr<Queue> m_queue;
};

// Call this before taking g_mutex: a thread's first call builds its QueueHolder, whose constructor
// locks the same non-recursive mutex. Until that first call the thread has no id, and
// PostThreadMessage cannot reach it.
const std::shared_ptr<Queue>& CurrentQueue() {
  thread_local QueueHolder holder;
  return holder.Get();
}

// The window record when hwnd is a live window of queue; g_mutex held.
Window* FindOwnWindow(HWND hwnd, const std::shared_ptr<Queue>& queue) {
  // The pointer returned is good only while the lock is held, so callers copy the handler out
  // before unlocking.
  auto it = g_windows.find(hwnd);
  if (it == g_windows.end() || it->second.queue != queue) return nullptr;
  return &it->second;
}

// A null hwnd accepts every window and thread messages too. The range is inclusive, and 0, 0 means
// no range: 5, 9 takes 5 to 9, while 0, 5 takes 0 to 5.
bool PassesFilter(HWND msgWindow, UINT message, HWND hwnd, UINT min, UINT max) {
  if (hwnd == ThreadMessagesOnly()) {
    if (msgWindow != nullptr) return false;
  } else if (hwnd != nullptr && msgWindow != hwnd) {
    return false;
  }
  return (min == 0 && max == 0) || (min <= message && message <= max);
}

// PeekMessage's work on queue; g_mutex held.
bool TakeMessage(Queue& queue, MSG* msg, HWND hwnd, UINT min, UINT max, UINT remove) {
  for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
    if (!PassesFilter(it->hwnd, it->message, hwnd, min, max)) continue;
    *msg = *it;
    if (remove & PM_REMOVE) queue.posted.erase(it);
    return true;
  }
  // Only the message range is checked here, so WM_QUIT is delivered even when hwnd names one
  // window.
  if (queue.bQuit && ((min == 0 && max == 0) || (min <= WM_QUIT && WM_QUIT <= max))) {
    *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.nQuitCode), 0, GetTickCount()};
    if (remove & PM_REMOVE) queue.bQuit = false;
    return true;
  }
  DWORD now = GetTickCount();
  Timer* pFirst = nullptr;
  for (Timer& timer : queue.timers) {
    if (!IsDue(now, timer.dwDue) || !PassesFilter(timer.hwnd, WM_TIMER, hwnd, min, max)) continue;
    // The earliest due timer wins, by signed distance so that tick wrap does no harm: 0xFFFFFFF0
    // against 0x10 gives -32 and counts as earlier.
    if (pFirst == nullptr || static_cast<int32_t>(timer.dwDue - pFirst->dwDue) < 0) pFirst = &timer;
  }
  if (pFirst == nullptr) return false;
  *msg = MSG{pFirst->hwnd, WM_TIMER, pFirst->id, 0, now};
  // The next period runs from now, so missed periods merge: with a period of 100 and due at 1000,
  // a timer taken at 1350 gives one message and is next due at 1450. Without PM_REMOVE it stays
  // due.
  if (remove & PM_REMOVE) pFirst->dwDue = now + pFirst->dwElapse;
  return true;
}

// Milliseconds until the first timer that passes the filter comes due (0 when one is due), or -1
// when there is none; g_mutex held.
int64_t MsUntilTimer(const Queue& queue, HWND hwnd, UINT min, UINT max) {
  DWORD now = GetTickCount();
  int64_t best = -1;
  for (const Timer& timer : queue.timers) {
    if (!PassesFilter(timer.hwnd, WM_TIMER, hwnd, min, max)) continue;
    // IsDue is asked first because the unsigned difference of an overdue timer would be huge. For
    // a coming one it is right across the wrap: now 0xFFFFFFF0 and due 0x10 give 32.
    int64_t wait = IsDue(now, timer.dwDue) ? 0 : static_cast<int64_t>(timer.dwDue - now);
    if (best < 0 || wait < best) best = wait;
  }
  return best;
}

// g_mutex must be held by the caller. The wake-up reaches a GetMessage that sleeps on this queue.
BOOL PostTo(const std::shared_ptr<Queue>& queue, HWND hwnd, UINT message, WPARAM wParam,
            LPARAM lParam) {
  queue->posted.push_back(MSG{hwnd, message, wParam, lParam, GetTickCount()});
  queue->wake.notify_all();
  return TRUE;
}

}  // namespace

DWORD GetCurrentThreadId() { return CurrentQueue()->dwThreadId; }

HWND CreateWindow(WindowHandler* handler) {
  if (handler == nullptr) return nullptr;
  const std::shared_ptr<Queue>& queue = CurrentQueue();
  HWND hwnd = reinterpret_cast<HWND>(g_nextWindow.fetch_add(0x10));
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Registered before WM_CREATE, so the handler can already post to the window or set timers on
    // it. The handler is kept as a bare pointer and must outlive the window.
    g_windows[hwnd] = Window{handler, queue, false};
  }
  if (handler->OnMessage(hwnd, WM_CREATE, 0, 0) == -1) {
    // A refused creation goes through the full teardown, so the handler sees WM_DESTROY as well.
    DestroyWindow(hwnd);
    return nullptr;
  }
  return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
  const std::shared_ptr<Queue>& queue = CurrentQueue();
  WindowHandler* handler = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    Window* window = FindOwnWindow(hwnd, queue);
    if (window == nullptr || window->bDestroying) return FALSE;
    window->bDestroying = true;
    handler = window->pHandler;
  }
  handler->OnMessage(hwnd, WM_DESTROY, 0, 0);
  std::lock_guard<std::mutex> lock(g_mutex);
  // Done after WM_DESTROY, so messages posted and timers set during that call are dropped too.
  // Erasing the window under the same lock as the purge means no PostMessage can slip in between.
  g_windows.erase(hwnd);
  auto& posted = queue->posted;
  posted.erase(std::remove_if(posted.begin(), posted.end(),
                              [hwnd](const MSG& m) { return m.hwnd == hwnd; }),
               posted.end());
  auto& timers = queue->timers;
  timers.erase(std::remove_if(timers.begin(), timers.end(),
                              [hwnd](const Timer& t) { return t.hwnd == hwnd; }),
               timers.end());
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_windows.count(hwnd) ? TRUE : FALSE;
}

// Runs the handler directly on the calling thread, past the queue. A window of another thread gets
// nothing, and the 0 returned then looks like a handler's own 0.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  const std::shared_ptr<Queue>& queue = CurrentQueue();
  WindowHandler* handler = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    Window* window = FindOwnWindow(hwnd, queue);
    if (window == nullptr) return 0;
    handler = window->pHandler;
  }
  return handler->OnMessage(hwnd, message, wParam, lParam);
}

// Works from any thread; the message lands in the queue of the thread that created the window.
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_windows.find(hwnd);
  if (it == g_windows.end()) return FALSE;
  return PostTo(it->second.queue, hwnd, message, wParam, lParam);
}

BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_queues.find(threadId);
  if (it == g_queues.end()) return FALSE;
  std::shared_ptr<Queue> queue = it->second.lock();
  if (!queue) return FALSE;
  // The null hwnd marks a thread message. DispatchMessage ignores those, so the receiving loop
  // must handle them itself.
  return PostTo(queue, nullptr, message, wParam, lParam);
}

void PostQuitMessage(int exitCode) {
  const std::shared_ptr<Queue>& queue = CurrentQueue();
  std::lock_guard<std::mutex> lock(g_mutex);
  // No wake-up is needed: only the calling thread's own queue is touched, and that thread cannot
  // be asleep in GetMessage now.
  queue->bQuit = true;
  queue->nQuitCode = exitCode;
}

// Does not wait, and returns TRUE for WM_QUIT as well, so callers must check the message for it.
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT min, UINT max, UINT remove) {
  if (msg == nullptr) return FALSE;
  const std::shared_ptr<Queue>& queue = CurrentQueue();
  std::lock_guard<std::mutex> lock(g_mutex);
  return TakeMessage(*queue, msg, hwnd, min, max, remove) ? TRUE : FALSE;
}

BOOL GetMessage(MSG* msg, HWND hwnd, UINT min, UINT max) {
  if (msg == nullptr) return FALSE;
  const std::shared_ptr<Queue>& queue = CurrentQueue();
  std::unique_lock<std::mutex> lock(g_mutex);
  // Tried again after each wake-up, which may be spurious, bring a message the filter rejects, or
  // mean that a timer came due.
  while (!TakeMessage(*queue, msg, hwnd, min, max, PM_REMOVE)) {
    int64_t wait = MsUntilTimer(*queue, hwnd, min, max);
    if (wait < 0) {
      // Sleeping without a limit is enough, since only this thread can add timers to its queue.
      queue->wake.wait(lock);
    } else {
      // The wait is 0 when a timer came due between the tick reads of TakeMessage and
      // MsUntilTimer; it is raised to 1 ms.
      GetTickSource().WaitFor(queue->wake, lock, static_cast<DWORD>(std::max<int64_t>(wait, 1)));
    }
  }
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

LRESULT DispatchMessage(const MSG* msg) {
  if (msg == nullptr || msg->hwnd == nullptr) return 0;
  return SendMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse) {
  // 0 is the failure result, so it cannot serve as an id.
  if (id == 0) return 0;
  const std::shared_ptr<Queue>& queue = CurrentQueue();
  elapse = std::max(elapse, USER_TIMER_MINIMUM);
  std::lock_guard<std::mutex> lock(g_mutex);
  if (FindOwnWindow(hwnd, queue) == nullptr) return 0;
  DWORD due = GetTickCount() + elapse;
  // Setting an existing timer again restarts it with the new period rather than adding a second
  // one.
  for (Timer& timer : queue->timers) {
    if (timer.hwnd == hwnd && timer.id == id) {
      timer.dwElapse = elapse;
      timer.dwDue = due;
      return id;
    }
  }
  queue->timers.push_back(Timer{hwnd, id, elapse, due});
  return id;
}

// Once removed, a timer yields no further WM_TIMER, even if it was already due; one already taken
// from the queue can still be dispatched.
BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  const std::shared_ptr<Queue>& queue = CurrentQueue();
  std::lock_guard<std::mutex> lock(g_mutex);
  auto& timers = queue->timers;
  auto it = std::find_if(timers.begin(), timers.end(),
                         [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == timers.end()) return FALSE;
  timers.erase(it);
  return TRUE;
}

}  // namespace qab
