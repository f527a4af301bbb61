// The address book's progress operations: the tracker's life on the page thread, handed over to
// the loader thread's reports under m_progressMutex.
#include "addressbook/QAddressBook.h"
#include "loading/ProgressTracker.h"
#include "platform/DebugOutput.h"

namespace qab {

bool QAddressBook::CreateProgressDlg(HWND hwnd, int32_t threshold) {
  std::lock_guard<std::mutex> lock(m_progressMutex);
  if (m_progressTracker) {
    (m_pRegistryOutput ? *m_pRegistryOutput : GetProcessDebugOutput())
        .Write("m_progressTracker already exists.");
    return false;
  }
  m_progressTracker = std::make_unique<ProgressTracker>(hwnd, threshold);
  return true;
}

bool QAddressBook::DestroyProgressDlg() {
  std::lock_guard<std::mutex> lock(m_progressMutex);
  if (!m_progressTracker) return false;
  m_progressTracker.reset();
  return true;
}

bool QAddressBook::OnProgressTimer() {
  std::lock_guard<std::mutex> lock(m_progressMutex);
  if (!m_progressTracker) return false;
  m_progressTracker->OnTimerTick();
  return true;
}

}  // namespace qab
