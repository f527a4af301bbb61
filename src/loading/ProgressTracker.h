// The progress estimate of a slow load: timer ticks and downloaded bytes become a percentage that
// is posted to the control's window as WM_PROGRESS. Owned by QAddressBook through
// m_progressTracker.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/Types.h"

namespace qab {

// WM_USER + 101: wParam is the scale (1000), lParam the percentage times the scale, cut toward
// zero.
constexpr UINT WM_PROGRESS = 0x0400 + 101;

// Ticked by the page thread, fed by the loader thread: every operation takes the tracker's lock,
// so each sees and leaves a consistent set of fields. Posting happens under the lock too, so the
// messages leave in the order of the values.
class ProgressTracker {
 public:
  // hwnd receives the messages (null: nothing is posted); threshold is the slow-start delay in
  // ms, raised to 500 when smaller.
  ProgressTracker(HWND hwnd, int32_t threshold);
  virtual ~ProgressTracker();
  ProgressTracker(const ProgressTracker&) = delete;
  ProgressTracker& operator=(const ProgressTracker&) = delete;

  // One 200 ms tick. Before data the estimate creeps (first threshold x 0.0025, then +0.5 up to
  // 50, then +4/35 up to 90); while data arrives nothing is posted; after the download it rises
  // from 97 with ticks x 97 / ticks at the download's end, up to 100. The result of the posting,
  // true when nothing was to be posted.
  bool OnTimerTick();
  // The download has percent of its bytes (infinite when the length is unknown). Below 100 the
  // bar moves within what is left to 97; at 100 or more it shows 97. It never goes back below the
  // highest value reached, also when a body without a length reports again after the ticks rose
  // past 97. The result of the posting.
  bool OnDownloadProgress(double percent);
  // Makes value the current percentage and posts it when it differs from the previous one in its
  // third decimal place, or is 0. False when the tracker has no window.
  bool PostProgress(double value);

  // The last value posted (for tests and diagnostics).
  double GetCurrent() const;

 private:
  bool PostProgressLocked(double value);

  mutable std::mutex m_mutex;
  HWND m_hwnd;
  int32_t m_lThreshold;
  double m_dCurrent = 0;
  double m_dBase = 0;   // estimate reached when the download began delivering data
  double m_dRange = 0;  // share of the bar the download fills
  int32_t m_nTicks = 0;
  int32_t m_nTicksAtDownloadEnd = 1;
  uint8_t m_nPhase = 0;  // 0 waiting for data, 1 downloading, 2 download complete
};

}  // namespace qab
