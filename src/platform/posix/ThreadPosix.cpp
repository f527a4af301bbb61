// Threads on std::thread and the tick counter on CLOCK_MONOTONIC.
#include <sched.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "platform/Thread.h"

namespace qab {

// A thread's record, shared by the handle and the running thread, so that either may go first.
struct ThreadHandleTag {
  // The running thread writes this once through ExitSignal, and handle holders read it; every
  // access after creation holds the mutex.
  struct State {
    std::mutex mutex;
    std::condition_variable ended;
    bool bEnded = false;
    DWORD dwExitCode = STILL_ACTIVE;
  };
  std::shared_ptr<State> state;
};

namespace {

class SystemTickSource : public TickSource {
 public:
  DWORD GetTickCount() override {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole milliseconds, rounded down: 5 s and 250,900,000 ns give 5000 + 250 = 5250.
    uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    // Keeps the low 32 bits, so the count wraps after about 49.7 days: 4294967301 ms becomes 5.
    // Unsigned subtraction still gives the right interval across one wrap.
    return static_cast<DWORD>(ms);
  }
  void Sleep(DWORD ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  void WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, DWORD ms) override {
    // Returns on a notification, a timeout or a spurious wakeup without telling which, so the
    // caller must hold the lock and check its own condition again.
    cv.wait_for(lock, std::chrono::milliseconds(ms));
  }
};

// Marks the thread ended when the thread's own storage goes, after every thread-local object made
// later by the procedure (its message queue among them) has been destroyed.
class ExitSignal {
 public:
  explicit ExitSignal(std::shared_ptr<ThreadHandleTag::State> state) : m_state(std::move(state)) {}
  ~ExitSignal() {
    // The guard is released before m_state is destroyed, so the mutex outlives its unlock even
    // when the handle is already closed and this is the last reference.
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->dwExitCode = m_dwExitCode;
    m_state->bEnded = true;
    m_state->ended.notify_all();
  }
  DWORD m_dwExitCode = 0;

 private:
  std::shared_ptr<ThreadHandleTag::State> m_state;
};

void RunThread(std::shared_ptr<ThreadHandleTag::State> state, ThreadProc proc, void* param) {
  // Constructed before proc runs, because thread-local objects are destroyed in reverse order. A
  // plain local would wake waiters while the procedure's thread-local objects were still alive.
  thread_local ExitSignal signal(std::move(state));
  signal.m_dwExitCode = proc(param);
}

}  // namespace

TickSource& GetSystemTickSource() {
  static SystemTickSource source;
  return source;
}

DWORD GetTickCount() { return GetTickSource().GetTickCount(); }

unsigned GetUsableProcessorCount() {
#ifdef CPU_COUNT
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the processors this thread may run on: 2 when it is pinned to 2 of 8. If the mask
  // cannot be read, the hardware count below is used.
  if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
#endif
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

void Sleep(DWORD ms) { GetTickSource().Sleep(ms); }

HTHREAD CreateThread(ThreadProc proc, void* param) {
  if (proc == nullptr) return nullptr;
  std::unique_ptr<ThreadHandleTag> handle(new (std::nothrow) ThreadHandleTag);
  if (!handle) return nullptr;
  handle->state = std::make_shared<ThreadHandleTag::State>();
  try {
    // The thread gets its own reference to the state, and detaching it lets the handle be deleted
    // without a join. If the start throws, handle frees the record.
    std::thread(RunThread, handle->state, proc, param).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  return handle.release();
}

BOOL GetExitCodeThread(HTHREAD thread, DWORD* code) {
  if (thread == nullptr || code == nullptr) return FALSE;
  std::lock_guard<std::mutex> lock(thread->state->mutex);
  *code = thread->state->bEnded ? thread->state->dwExitCode : STILL_ACTIVE;
  return TRUE;
}

DWORD WaitForSingleObject(HTHREAD thread, DWORD ms) {
  if (thread == nullptr) return WAIT_FAILED;
  auto& state = *thread->state;
  std::unique_lock<std::mutex> lock(state.mutex);
  auto ended = [&state] { return state.bEnded; };
  // INFINITE needs its own branch, since as a number of milliseconds it would be a finite timeout.
  // In both branches the predicate covers a thread that ended before the wait and filters spurious
  // wakeups; with ms 0 this is a poll.
  if (ms == INFINITE) {
    state.ended.wait(lock, ended);
    return WAIT_OBJECT_0;
  }
  return state.ended.wait_for(lock, std::chrono::milliseconds(ms), ended) ? WAIT_OBJECT_0
                                                                          : WAIT_TIMEOUT;
}

BOOL CloseHandle(HTHREAD thread) {
  if (thread == nullptr) return FALSE;
  // Drops only the handle's reference: a running thread goes on and can still record its end. No
  // other call may be using the handle.
  delete thread;
  return TRUE;
}

}  // namespace qab
