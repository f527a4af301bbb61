// The feed URL and the one-GET download of the address book: chunks of at most 4096 bytes go to
// the caller's text or to the feed parser as they arrive, and the progress tracker hears of each.
#include <cstring>
#include <string>

#include "addressbook/QAddressBook.h"
#include "loading/ProgressTracker.h"
#include "platform/DebugOutput.h"
#include "platform/Http.h"
#include "platform/Window.h"
#include "registry/RegistryKey.h"
#include "text/Validators.h"

namespace qab {
namespace {

// A URL fills a 1024-byte buffer with its terminating zero.
constexpr size_t URL_BUFFER_SIZE = 1024;
constexpr long READ_BUFFER_SIZE = 4096;
// The unfinished last line carried between chunks may not grow past this: a line that never ends
// must not hold memory without bound.
constexpr size_t MAX_CARRIED_LINE = 1024 * 1024;
constexpr size_t HOST_BUFFER_SIZE = 2048;

void Output(const QAddressBook& book, const std::string& text) {
  (book.m_pRegistryOutput ? *book.m_pRegistryOutput : GetProcessDebugOutput()).Write(text);
}

// Dispatches every message waiting in the calling thread's queue, so that a window of this thread
// stays responsive during the transfer.
void PumpMessages() {
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
}

// text up to its first zero byte, as a fixed character buffer would hold it.
std::string UpToZero(const std::string& text) { return text.substr(0, text.find('\0')); }

}  // namespace

bool QAddressBook::BuildFeedUrl(std::string& url) {
  if (!m_strSharedDataURL.empty()) {
    url = m_strSharedDataURL;
    return true;
  }
  std::string host;
  RegistryKey key(RegistryStore());
  if (!key.OpenCreate(AUTOCOMPLETE_KEY, nullptr) || !key.QueryStringValue("ABHostName", host)) {
    host = UpToZero(m_strHostName).substr(0, HOST_BUFFER_SIZE - 1);
  }
  key.Close();
  if (host.empty()) {
    url = "";
    return false;
  }
  url = "http://" + host + "/qab2/us?v=XM&f=AC&tags=none&ver=1.1";
  if (IsValidHttpUrl(url)) return true;
  url = "";
  return false;
}

bool QAddressBook::InternetHandlesFree() const {
  return m_hInternet == nullptr && m_hInternetUrl == nullptr;
}

bool QAddressBook::CloseInternetHandles() {
  bool bNoneOpen = InternetHandlesFree();
  if (m_hInternetUrl != nullptr) {
    InternetCloseHandle(m_hInternetUrl);
    m_hInternetUrl = nullptr;
  }
  if (m_hInternet != nullptr) {
    InternetCloseHandle(m_hInternet);
    m_hInternet = nullptr;
  }
  return bNoneOpen;
}

bool QAddressBook::Download(int32_t mode, std::string url, std::string& text) {
  m_lFeedLastModified = 0;
  m_lFeedRequestTime = 0;
  if (!InternetHandlesFree()) {
    m_strResponseType = "InternetHandlesFree() failed.";
    return false;
  }
  if (url.size() >= URL_BUFFER_SIZE) {
    m_strResponseType =
        mode == DOWNLOAD_RAW ? "Cookie URL is too long." : "Address Book Feed URL is too long.";
    return false;
  }
  url = UpToZero(url);

  HttpClient& client = m_pHttpClient ? *m_pHttpClient : GetProcessHttpClient();
  std::string userAgent;
  if (!client.ObtainUserAgentString(userAgent)) {
    m_strResponseType = "ObtainUserAgentString() failed.";
    Output(*this, m_strResponseType);
    return false;
  }
  DWORD dwError = 0;
  std::unique_ptr<HttpSession> session = client.Open(userAgent, dwError);
  if (!session) {
    m_strResponseType = "InternetOpen() failed: " + std::to_string(dwError);
    Output(*this, m_strResponseType);
    return false;
  }
  HttpSession* pSession = session.get();
  m_hInternet = session.release();

  std::unique_ptr<HttpRequest> request = pSession->OpenUrl(url, dwError);
  if (!request) {
    m_strResponseType = "InternetOpenUrl() failed: " + std::to_string(dwError);
    Output(*this, m_strResponseType);
    CloseInternetHandles();
    return false;
  }
  HttpRequest* pRequest = request.get();
  m_hInternetUrl = request.release();
  PumpMessages();

  DWORD dwContentLength = 0;
  if (!pRequest->QueryContentLength(dwContentLength)) dwContentLength = 0;

  double total = 0;
  bool bFirst = true;
  std::string carry;
  char buffer[READ_BUFFER_SIZE + 1];
  for (;;) {
    long n = pRequest->Read(buffer, READ_BUFFER_SIZE);
    if (n <= 0) break;  // the end of the body, or a read failure, which counts as its end
    buffer[n] = '\0';
    // The chunk is text up to its first zero byte; the count goes by the bytes read.
    const size_t chunkLength = std::strlen(buffer);
    total += n;
    if (mode == DOWNLOAD_RAW) {
      text.append(buffer, chunkLength);
    } else {
      text.assign(carry);
      text.append(buffer, chunkLength);
      if (!ParseFeedText(text, bFirst, m_lFeedLastModified, m_lFeedRequestTime, m_strResponseType,
                         m_strFeedVersion, m_strFeedKey)) {
        CloseInternetHandles();
        return false;
      }
      if (text.size() > MAX_CARRIED_LINE) {
        m_strResponseType = "Address Book Feed line is too long.";
        CloseInternetHandles();
        return false;
      }
      carry = text;
    }
    {
      std::lock_guard<std::mutex> lock(m_progressMutex);
      // An unknown length (0) gives an infinite percentage, which counts as complete.
      if (m_progressTracker) m_progressTracker->OnDownloadProgress(total * 100 / dwContentLength);
    }
    bFirst = false;
    PumpMessages();
  }

  CloseInternetHandles();
  if (mode == DOWNLOAD_FEED) SortEntries();
  return true;
}

}  // namespace qab
