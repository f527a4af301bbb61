// Threads and the millisecond tick counter: CreateThread, GetExitCodeThread, CloseHandle, Sleep and
// GetTickCount as the control's window and loader use them. The tick source can be replaced, so
// that tests drive timers and sleeps by hand.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/Types.h"

namespace qab {

// The exit code a running thread reports.
constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// The source of GetTickCount, Sleep and the message queue's waits for timers. Callable from any
// thread.
class TickSource {
 public:
  virtual ~TickSource() = default;
  // Milliseconds since an arbitrary start, as a 32-bit number that wraps.
  virtual DWORD GetTickCount() = 0;
  // Lets ms milliseconds pass.
  virtual void Sleep(DWORD ms) = 0;
  // Waits on cv (lock held on entry and on return) until it is notified or ms milliseconds have
  // passed; may also return early for no reason, so callers check their condition again.
  virtual void WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                       DWORD ms) = 0;
};

// The system's monotonic clock in milliseconds, cut to 32 bits; its Sleep and WaitFor really wait.
TickSource& GetSystemTickSource();

// Makes source the process's tick source (nullptr: the system's) and returns the one before. The
// source must outlive its use; set it while no thread waits on the old one.
TickSource* SetTickSource(TickSource* source);

// The process's tick source.
TickSource& GetTickSource();

// GetTickSource().GetTickCount(): milliseconds, 32 bits, wrapping about every 49.7 days.
DWORD GetTickCount();

// GetTickSource().Sleep(ms).
void Sleep(DWORD ms);

// How many processors the process may run on (its affinity mask, else the machine's count);
// at least 1.
unsigned GetUsableProcessorCount();

// A thread's procedure; its result becomes the thread's exit code.
using ThreadProc = DWORD (*)(void* param);

// Starts proc(param) on a new thread at once. The handle, or nullptr when no thread can be
// started. The handle must be closed with CloseHandle; the thread runs on regardless.
HTHREAD CreateThread(ThreadProc proc, void* param);

// The thread's exit code into code: STILL_ACTIVE while it runs, the procedure's result once it
// has ended. False, code untouched, for a null handle or a null code.
BOOL GetExitCodeThread(HTHREAD thread, DWORD* code);

// Waits until the thread has ended or ms milliseconds of real time have passed (INFINITE: no
// limit). WAIT_OBJECT_0 when it has ended, WAIT_TIMEOUT, or WAIT_FAILED for a null handle.
DWORD WaitForSingleObject(HTHREAD thread, DWORD ms);

// Releases the handle. A thread that still runs goes on and frees what it holds when it ends; the
// process must not end while such a thread still uses the objects it was given. False for null.
BOOL CloseHandle(HTHREAD thread);

}  // namespace qab
