// The progress estimate's arithmetic and its posting.
#include "loading/ProgressTracker.h"

#include <algorithm>
#include <cmath>

#include "platform/Window.h"

namespace qab {
namespace {

constexpr int32_t MIN_THRESHOLD = 500;
constexpr double PROGRESS_SCALE = 1000;

// value x 1000 cut toward zero.
int64_t Scaled(double value) { return static_cast<int64_t>(std::trunc(value * PROGRESS_SCALE)); }

}  // namespace

ProgressTracker::ProgressTracker(HWND hwnd, int32_t threshold)
    : m_hwnd(hwnd), m_lThreshold(std::max(threshold, MIN_THRESHOLD)) {}

ProgressTracker::~ProgressTracker() = default;

bool ProgressTracker::OnTimerTick() {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_nTicks;
  switch (m_nPhase) {
    case 0: {
      double value;
      if (m_dCurrent == 0) {
        // What 0.5 points per 200 ms would have gathered during the threshold.
        value = m_lThreshold * 0.0025;
      } else if (m_dCurrent < 50) {
        value = m_dBase = m_dCurrent + 0.5;
      } else if (m_dCurrent < 90) {
        value = m_dBase = std::min(m_dCurrent + 4.0 / 35.0, 90.0);
      } else {
        value = m_dBase = m_dCurrent;
      }
      return PostProgressLocked(value);
    }
    case 1:
      return true;  // the download drives the bar
    default: {
      if (m_dCurrent >= 100) return PostProgressLocked(m_dCurrent);
      double value = m_nTicksAtDownloadEnd == 0
                         ? 100.0
                         : std::min(m_nTicks * 97.0 / m_nTicksAtDownloadEnd, 100.0);
      // A later piece of a body without a length moves the end on; the bar keeps its height.
      return PostProgressLocked(std::max(value, m_dCurrent));
    }
  }
}

bool ProgressTracker::OnDownloadProgress(double percent) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_nPhase == 0) {
    m_dRange = std::max(97 - m_dBase, 0.0);
    m_nPhase = 1;
  }
  if (percent < 100) {
    double value = m_dBase + m_dRange * percent / 100;
    if (value <= m_dCurrent) value = m_dCurrent;  // the bar never goes back
    return PostProgressLocked(value);
  }
  // The last 3 points are left for parsing the tail, sorting and the cache. A body without a
  // length reports this at every piece: the bar never goes back below the highest value reached.
  m_nPhase = 2;
  m_nTicksAtDownloadEnd = m_nTicks;
  return PostProgressLocked(std::max(97.0, m_dCurrent));
}

bool ProgressTracker::PostProgress(double value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return PostProgressLocked(value);
}

double ProgressTracker::GetCurrent() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_dCurrent;
}

bool ProgressTracker::PostProgressLocked(double value) {
  int64_t before = Scaled(m_dCurrent);
  int64_t now = Scaled(value);
  m_dCurrent = value;
  if (m_hwnd == nullptr) return false;
  if (now != before || now == 0) {
    PostMessage(m_hwnd, WM_PROGRESS, static_cast<WPARAM>(PROGRESS_SCALE), static_cast<LPARAM>(now));
  }
  return true;
}

}  // namespace qab
