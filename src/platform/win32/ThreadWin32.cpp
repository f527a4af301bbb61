// Threads and the tick source on the system's own: CreateThread, GetExitCodeThread,
// WaitForSingleObject and CloseHandle on the system's thread handles, GetTickCount and Sleep for
// the system tick source. The system's timers of message windows follow the system's clock, not
// an installed tick source.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <atomic>
#include <chrono>
#include <memory>

#undef STILL_ACTIVE
#undef INFINITE
#undef WAIT_OBJECT_0
#undef WAIT_TIMEOUT
#undef WAIT_FAILED
#undef TRUE
#undef FALSE

#include "platform/Thread.h"

namespace qab {
namespace {

class SystemTickSource : public TickSource {
 public:
  DWORD GetTickCount() override { return ::GetTickCount(); }
  void Sleep(DWORD ms) override { ::Sleep(ms); }
  void WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, DWORD ms) override {
    cv.wait_for(lock, std::chrono::milliseconds(ms));
  }
};

// What the new thread runs; it owns the start record.
struct ThreadStart {
  ThreadProc proc;
  void* param;
};

::DWORD WINAPI RunThread(void* start) {
  std::unique_ptr<ThreadStart> record(static_cast<ThreadStart*>(start));
  return record->proc(record->param);
}

HANDLE ToSystem(HTHREAD thread) { return reinterpret_cast<HANDLE>(thread); }

}  // namespace

TickSource& GetSystemTickSource() {
  static SystemTickSource source;
  return source;
}

DWORD GetTickCount() { return GetTickSource().GetTickCount(); }

void Sleep(DWORD ms) { GetTickSource().Sleep(ms); }

unsigned GetUsableProcessorCount() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<unsigned>(info.dwNumberOfProcessors) : 1;
}

HTHREAD CreateThread(ThreadProc proc, void* param) {
  if (proc == nullptr) return nullptr;
  auto* start = new ThreadStart{proc, param};
  HANDLE thread = ::CreateThread(nullptr, 0, RunThread, start, 0, nullptr);
  if (thread == nullptr) {
    delete start;
    return nullptr;
  }
  return reinterpret_cast<HTHREAD>(thread);
}

BOOL GetExitCodeThread(HTHREAD thread, DWORD* code) {
  if (thread == nullptr || code == nullptr) return 0;
  ::DWORD value = 0;
  if (!::GetExitCodeThread(ToSystem(thread), &value)) return 0;
  *code = value;
  return 1;
}

DWORD WaitForSingleObject(HTHREAD thread, DWORD ms) {
  if (thread == nullptr) return WAIT_FAILED;
  return ::WaitForSingleObject(ToSystem(thread), ms);
}

BOOL CloseHandle(HTHREAD thread) {
  if (thread == nullptr) return 0;
  return ::CloseHandle(ToSystem(thread)) ? 1 : 0;
}

}  // namespace qab
