// A window on the test's thread that records what reaches it: the progress values in order and
// every other message number.
#pragma once

#include <vector>

#include "loading/ProgressTracker.h"
#include "platform/Window.h"

namespace qab {

class RecordingWindow : public WindowHandler {
 public:
  RecordingWindow() : m_hwnd(CreateWindow(this)) {}
  ~RecordingWindow() override { DestroyWindow(m_hwnd); }
  RecordingWindow(const RecordingWindow&) = delete;
  RecordingWindow& operator=(const RecordingWindow&) = delete;

  LRESULT OnMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_PROGRESS) {
      scales.push_back(wParam);
      progress.push_back(lParam);
    } else if (message != WM_CREATE && message != WM_DESTROY) {
      others.push_back(message);
    }
    return 0;
  }
  // Dispatches what waits in the thread's queue.
  void Pump() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }
  // The progress values that reached the window so far, pumping first; cleared afterwards.
  std::vector<LPARAM> TakeProgress() {
    Pump();
    std::vector<LPARAM> out;
    out.swap(progress);
    return out;
  }
  HWND Handle() const { return m_hwnd; }

  std::vector<WPARAM> scales;
  std::vector<LPARAM> progress;
  std::vector<UINT> others;

 private:
  HWND m_hwnd;
};

}  // namespace qab
