// The control's hidden window: the page approval, the start of loads, the two timers that watch
// the loader thread, progress and result events, and the destruction that waits for a load.
#include <cstdio>

#include "addressbook/QAddressBook.h"
#include "cache/CachePath.h"
#include "control/QAddBook.h"
#include "loading/ProgressTracker.h"
#include "platform/DebugOutput.h"
#include "platform/Thread.h"
#include "platform/Url.h"
#include "registry/DebugTrace.h"
#include "resources/Identifiers.h"
#include "resources/QAddBookTypeInfo.h"

namespace qab {
namespace {

// A page address longer than this in narrow form is not read.
constexpr size_t kMaxPageUrlBytes = 2084;
// The poll period of the loader thread and the step of the waits, in milliseconds.
constexpr UINT kPollPeriod = 200;
// Host names of this many characters or more cannot be cracked.
constexpr size_t kMaxHostChars = 256;

}  // namespace

LRESULT QAddBook::OnMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      // The handle is stored before OnCreate runs, because OnCreate posts the first load request
      // to m_hWnd. OnCreate returns 0 on both of its paths, so a page that is not approved still
      // gets its window; a return of -1 from WM_CREATE would cancel the creation.
      m_hWnd = hwnd;
      return OnCreate();
    case WM_DESTROY: {
      // Also when the system destroys the window with its parent's: no handle outlives it.
      const LRESULT result = OnDestroy();
      // Cleared after OnDestroy and not before, since OnDestroy needs the handle to kill the
      // timers and to drain their messages.
      m_hWnd = nullptr;
      return result;
    }
    case WM_TIMER:
      return OnTimer(wParam, lParam);
    case WM_GETQABLIST:
      return OnGetQabList(wParam);
    case WM_PROGRESS:
      return OnProgress(wParam, lParam);
    default:
      return 0;
  }
}

// ---- Approval ----

bool QAddBook::GetCurrentUrl(std::string& url) {
  // Emptied first, so that each failure return leaves url empty rather than holding an earlier
  // address.
  url.clear();
  if (!m_spClientSite) return false;
  ComPtr<IOleCommandTarget> target;
  if (FAILED(m_spClientSite.QueryInterface(IID_IOleCommandTarget, target)) || !target)
    return false;
  ComPtr<IServiceProvider> provider;
  if (FAILED(target.QueryInterface(IID_IServiceProvider, provider)) || !provider) return false;
  target.Reset();
  ComPtr<IWebBrowser2> browser;
  if (FAILED(provider->QueryService(SID_SWebBrowserApp, IID_IWebBrowser2,
                                    browser.ReleaseAndGetVoidAddress())) ||
      !browser)
    return false;
  BSTR location = nullptr;
  if (FAILED(browser->get_LocationURL(&location))) return false;
  std::string text = BstrToNarrow(location);
  SysFreeString(location);
  // An address of 2084 bytes is still taken; one of 2085 makes the call fail, which OnCreate
  // treats as not approved.
  if (text.size() > kMaxPageUrlBytes) return false;
  url = text;
  return true;
}

bool QAddBook::IsApprovedUrl(const std::string& url, const std::string& domain) {
  std::string scheme, host;
  if (!CrackUrl(url, scheme, host)) return false;
  if (host.size() >= kMaxHostChars) return false;
  if (scheme != "http" && scheme != "https") return false;
  return HostEndsWithDomain(host, domain);
}

// Compares from the last character backwards, folding ASCII letters to upper case, and then
// requires the match to begin at a label boundary. With the domain "example.com", the host
// "mail.example.com" passes because host[16 - 11 - 1] is the dot, while "myexample.com" fails
// because host[13 - 11 - 1] is "y".
bool QAddBook::HostEndsWithDomain(const std::string& host, const std::string& domain) {
  const size_t h = host.size(), d = domain.size();
  if (d > h) return false;
  auto upper = [](unsigned char c) -> unsigned char {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
  };
  for (size_t i = 0; i < d; ++i) {
    if (upper(static_cast<unsigned char>(host[h - 1 - i])) !=
        upper(static_cast<unsigned char>(domain[d - 1 - i])))
      return false;
  }
  // The test for equal lengths must come first: with h equal to d the index h - d - 1 would wrap
  // around.
  return h == d || host[h - d - 1] == '.';
}

// ---- Creation and destruction ----

LRESULT QAddBook::OnCreate() {
  if (m_hWnd == nullptr) OutputDebugLine("NULL m_hWnd");
  std::string url;
  if (GetCurrentUrl(url)) {
    m_bApprovedUrl = IsApprovedUrl(url, APPROVED_DOMAIN) ? TRUE : FALSE;
    if (!m_bApprovedUrl) Trace("IsApprovedUrl failed", 2);
  } else {
    Trace("GetCurrentUrl failed", 2);
    m_bApprovedUrl = FALSE;
  }
  if (!m_bLoaded) Trace("Load() failed.", 2);
  if (m_bLoaded && m_bApprovedUrl) {
    if (m_pAddressBook == nullptr) CreateAddressBook(true);
    EnsureCacheDirectory(m_pAddressBook->RegistryStore(), GetProcessDebugOutput());
    m_pAddressBook->BuildFeedUrl(m_strFeedURL);
    if (m_bUseAutoComplete == 0) {
      m_pAddressBook->DeleteCache();
    } else if (m_bLoadAddressBookOnStartup) {
      // Posted rather than called, so the load starts from the message queue after this handler
      // has returned and the ready event below has gone out. The wParam of 0 makes it a load
      // without forced reload.
      PostMessage(m_hWnd, WM_GETQABLIST, 0, 0);
    }
    // Set before the event is fired, so a handler that looks at the control during the event finds
    // it ready.
    m_bControlReady = TRUE;
    Fire_OnAutoCompleteControlReady();
    Trace("OnAutoCompleteControlReady", 1);
    return 0;
  }
  // Without a loaded control or an approved page there is no address book, which is why the timer
  // code tests the pointer before using it. The ready flag is set here too, but no ready event is
  // fired.
  m_pAddressBook.reset();
  m_bControlReady = TRUE;
  return 0;
}

// Blocks until the loader has ended, by calling the poll tick by hand every 200 ms. The loop ends
// because OnTimer closes the thread handle and sets it to null once the thread is no longer
// active. Messages for all windows of this thread are dispatched meanwhile, so the control's
// handlers can be entered again from inside this wait.
void QAddBook::WaitForLoader() {
  while (m_hGetQabListThread != nullptr) {
    Sleep(kPollPeriod);
    OnTimer(TIMERID_GETDOCUMENT, 0);
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }
}

LRESULT QAddBook::OnDestroy() {
  // A closing page does not wait for its download: the transfer is cancelled, so the loader ends
  // at once with a failed request and is reaped below.
  if (m_hGetQabListThread != nullptr && m_pAddressBook) m_pAddressBook->CancelDownload();
  if (KillTimer(m_hWnd, TIMERID_GETDOCUMENT)) {
    MSG msg;
    while (PeekMessage(&msg, m_hWnd, WM_TIMER, WM_TIMER, PM_REMOVE)) {
      if (msg.wParam == TIMERID_SLOW_START_THRESHOLD)
        OutputDebugLine("Forced: TIMERID_SLOW_START_THRESHOLD");
      else if (msg.wParam == TIMERID_GETDOCUMENT)
        OutputDebugLine("Forced: TIMERID_GETDOCUMENT");
      OutputDebugLine("OnTimer after removing WM_TIMER message");
      OnTimer(msg.wParam, msg.lParam);
    }
    WaitForLoader();
  } else if (m_hGetQabListThread != nullptr) {
    OutputDebugLine("m_hGetQabListThread is not NULL");
    DWORD code = 0;
    if (GetExitCodeThread(m_hGetQabListThread, &code) && code == STILL_ACTIVE) {
      OutputDebugLine("thread still active");
      // The address book goes below; a loader still working on it must end first.
      WaitForSingleObject(m_hGetQabListThread, INFINITE);
    }
  }
  if (KillTimer(m_hWnd, TIMERID_SLOW_START_THRESHOLD)) {
    MSG msg;
    while (PeekMessage(&msg, m_hWnd, WM_TIMER, WM_TIMER, PM_REMOVE)) {
    }
  }
  m_pAddressBook.reset();
  return 0;
}

// ---- Loads ----

LRESULT QAddBook::OnGetQabList(WPARAM wParam) {
  if (m_hGetQabListThread != nullptr) {
    OutputDebugLine("GetQabList thread already exists.");
    return -1;
  }
  if (m_bUseAutoComplete == 0) return 0;
  m_bForceReload = wParam != 0 ? TRUE : FALSE;
  m_lResponseTime = -1;
  SetResponseType("");
  m_nThreadState = 0;
  m_dwLoadStartTick = GetTickCount();
  // The address book is unusable from the moment the request starts, and this thread, the only
  // one that makes script calls, says so before the loader exists: no call is inside the book
  // when the loader begins to change it. Without a book the loader leaves the result as it was.
  const int previousResult = m_nLoadResult.load();
  if (m_pAddressBook != nullptr) m_nLoadResult = LOAD_NONE;
  m_hGetQabListThread = CreateThread(&QAddBook::GetDocumentProc, this);
  if (m_hGetQabListThread == nullptr) {
    m_nLoadResult = previousResult;
    m_lResponseTime = 0;
    SetResponseType("CreateThread() failed.");
    BSTR reason = NarrowToBstr("CreateThread() failed.");
    Fire_OnAddressBookRequestFailed(reason);
    SysFreeString(reason);
    Trace("OnAddressBookRequestFailed:CreateThread() failed.", 1);
    return 0;
  }
  if (SetTimer(m_hWnd, TIMERID_SLOW_START_THRESHOLD, static_cast<UINT>(m_lSlowStartThreshold)) ==
      0)
    OutputDebugLine("SetTimer(TIMERID_SLOW_START_THRESHOLD) failed.");
  if (SetTimer(m_hWnd, TIMERID_GETDOCUMENT, kPollPeriod) == 0) {
    OutputDebugLine("SetTimer(TIMERID_GETDOCUMENT) failed.");
    WaitForLoader();
  }
  return 0;
}

LRESULT QAddBook::OnTimer(WPARAM wParam, LPARAM) {
  if (wParam == TIMERID_SLOW_START_THRESHOLD) {
    // Windows timers repeat until killed; this makes the slow-start notice happen once per load.
    KillTimer(m_hWnd, TIMERID_SLOW_START_THRESHOLD);
    if (m_hGetQabListThread == nullptr) return 0;
    DWORD code = 0;
    // A slow start is reported if the thread is still running and its state is below 3: a state of
    // 2 fires the event and opens the dialog, a state of 3 does neither.
    if (GetExitCodeThread(m_hGetQabListThread, &code) && code == STILL_ACTIVE &&
        m_nThreadState.load() < 3) {
      Fire_OnSlowStart();
      if (m_pAddressBook != nullptr)
        m_pAddressBook->CreateProgressDlg(m_hWnd, m_lSlowStartThreshold);
    }
    return 0;
  }
  if (wParam != TIMERID_GETDOCUMENT) return 0;

  // Starts at 1 so that a tick without a thread handle counts as ended. STILL_ACTIVE is the
  // ordinary value 259, so the loader must not use it as its own exit code, or the poll would go
  // on forever.
  DWORD code = 1;
  if (m_hGetQabListThread != nullptr) GetExitCodeThread(m_hGetQabListThread, &code);
  if (code == STILL_ACTIVE) {
    if (m_pAddressBook != nullptr) m_pAddressBook->OnProgressTimer();
    return 0;
  }
  // The timer is stopped and the handle set to null before any event is fired. A page handler may
  // ask for another load, and OnGetQabList would refuse it while the old handle was still set.
  KillTimer(m_hWnd, TIMERID_GETDOCUMENT);
  if (m_hGetQabListThread != nullptr) CloseHandle(m_hGetQabListThread);
  m_hGetQabListThread = nullptr;
  m_nThreadState = 5;
  if (m_pAddressBook != nullptr) m_pAddressBook->DestroyProgressDlg();
  // Progress the ended loader posted is still waiting when this tick comes from one of the waits
  // (they handle the tick before the queue): it reaches the page now, before the result.
  MSG msg;
  while (PeekMessage(&msg, m_hWnd, WM_PROGRESS, WM_PROGRESS, PM_REMOVE)) DispatchMessage(&msg);

  const int result = m_nLoadResult.load();
  if (result == CACHE_READY) {
    Fire_OnAddressBookCacheReady();
    Trace("OnAddressBookCacheReady", 1);
    return 0;
  }
  // A failed load is reported with the address book's response text, so without an address book
  // the page gets no event.
  if (m_pAddressBook == nullptr) {
    OutputDebugLine("Email list load failed and no QAddressBook exists.");
    return 0;
  }
  // The text is copied into a string of its own, which stays valid during the event whatever a
  // handler does to the address book.
  BSTR reason = NarrowToBstr(m_pAddressBook->m_strResponseType);
  switch (result) {
    case URL_REQUEST_FAILED:
      Fire_OnAddressBookRequestFailed(reason);
      Trace("OnAddressBookRequestFailed:URL_REQUEST_FAILED", 1);
      break;
    case CACHE_WRITE_FAILED:
    case CACHE_READ_FAILED:
      Fire_OnAddressBookCacheError(reason);
      Trace("OnAddressBookCacheError", 1);
      break;
    case GET_DOCUMENT_FAILED:
      Fire_OnAddressBookRequestFailed(reason);
      Trace("OnAddressBookRequestFailed:GET_DOCUMENT_FAILED", 1);
      break;
    default:
      OutputDebugLine("GetDocumentProc() failed.");
      break;
  }
  SysFreeString(reason);
  return 0;
}

LRESULT QAddBook::OnProgress(WPARAM wParam, LPARAM lParam) {
  // Refuses a zero divisor. The quotient is itself the percentage: an lParam of 150 with a wParam
  // of 3 reports 50. lParam is read as signed, so a negative value fails the range check instead
  // of becoming a huge number.
  if (wParam == 0) return -1;
  const double p = static_cast<double>(static_cast<LONG>(lParam)) /
                   static_cast<double>(static_cast<UINT>(wParam));
  if (p >= 0 && p <= 100) {
    Fire_OnSlowStartProgress(p);
    return 0;
  }
  OutputDebugLine("OnProgress() failed.");
  return -1;
}

// ---- Events ----

void QAddBook::FireToEvents(DISPID dispid, VARIANT* args, UINT count) {
  FireEvent(*m_cpEvents, dispid, args, count);
}

void QAddBook::Fire_OnAddressBookCacheReady() {
  FireToEvents(DISPID_OnAddressBookCacheReady, nullptr, 0);
}

void QAddBook::Fire_OnAutoCompleteControlReady() {
  FireToEvents(DISPID_OnAutoCompleteControlReady, nullptr, 0);
}

// The argument borrows reason and is not cleared here: VariantClear would free the string, which
// the callers free themselves after the event.
void QAddBook::FireWithReason(DISPID dispid, BSTR reason) {
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BSTR;
  arg.bstrVal = reason;
  FireToEvents(dispid, &arg, 1);
}

void QAddBook::Fire_OnAddressBookRequestFailed(BSTR reason) {
  FireWithReason(DISPID_OnAddressBookRequestFailed, reason);
}

void QAddBook::Fire_OnAddressBookCacheError(BSTR reason) {
  FireWithReason(DISPID_OnAddressBookCacheError, reason);
}

void QAddBook::Fire_OnSlowStart() { FireToEvents(DISPID_OnSlowStart, nullptr, 0); }

void QAddBook::Fire_OnSlowStartProgress(double percentComplete) {
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_R8;
  arg.dblVal = percentComplete;
  FireToEvents(DISPID_OnSlowStartProgress, &arg, 1);
}

}  // namespace qab
