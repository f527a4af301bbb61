// The feed URL and the one-GET download of the address book: chunks of at most 4096 bytes go to
// the caller's text or to the feed parser as they arrive, and the progress tracker hears of each.
#include <cstdint>
#include <cstring>
#include <mutex>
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
// A sign-in answer needs a few bytes; a longer one is refused.
constexpr size_t MAX_SIGN_IN_ANSWER = 64 * 1024;
// The default of the feed limit below, in bytes.
constexpr uint32_t DEFAULT_MAX_FEED_BYTES = 256u * 1024 * 1024;

// Settings under AUTOCOMPLETE_KEY. MaxFeedBytes (REG_DWORD): the most bytes a feed body may have,
// and twice the most the entries it brings may hold in memory, so that a load stays within it;
// 0 or missing gives the default.
// ResponseTimeoutMs (REG_DWORD): how long the service may take to send the head of its answer;
// 0 or missing gives the HTTP client's setting (five minutes).
const char* const MAX_FEED_BYTES_VALUE = "MaxFeedBytes";
const char* const RESPONSE_TIMEOUT_VALUE = "ResponseTimeoutMs";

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

void QAddressBook::CancelDownload() {
  std::lock_guard<std::mutex> lock(m_handleMutex);
  m_bDownloadCancelled = true;
  if (m_hInternetUrl != nullptr) m_hInternetUrl->Cancel();
  if (m_hInternet != nullptr) m_hInternet->Cancel();
}

bool QAddressBook::CloseInternetHandles() {
  std::lock_guard<std::mutex> lock(m_handleMutex);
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
  // The status of an earlier answer never stands for this one: an answer without a header line
  // leaves the status empty.
  m_lFeedLastModified = 0;
  m_lFeedRequestTime = 0;
  m_strResponseType.clear();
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

  uint32_t dwMaxFeedBytes = DEFAULT_MAX_FEED_BYTES;
  long lHeadTimeoutMs = 0;
  {
    RegistryKey key(RegistryStore());
    if (key.Open(AUTOCOMPLETE_KEY, nullptr)) {
      const uint32_t dwMax = key.QueryDWORDValue(MAX_FEED_BYTES_VALUE, 0);
      if (dwMax != 0) dwMaxFeedBytes = dwMax;
      const uint32_t dwTimeout = key.QueryDWORDValue(RESPONSE_TIMEOUT_VALUE, 0);
      if (dwTimeout != 0 && dwTimeout <= 0x7FFFFFFFu) lHeadTimeoutMs = static_cast<long>(dwTimeout);
    }
  }
  const size_t maxBody = mode == DOWNLOAD_RAW ? MAX_SIGN_IN_ANSWER : dwMaxFeedBytes;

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
  {
    // A page that closed already leaves nothing to wait for.
    std::lock_guard<std::mutex> lock(m_handleMutex);
    m_hInternet = session.release();
    if (m_bDownloadCancelled) m_hInternet->Cancel();
  }

  std::unique_ptr<HttpRequest> request = pSession->OpenUrl(url, dwError, lHeadTimeoutMs);
  if (!request) {
    m_strResponseType = "InternetOpenUrl() failed: " + std::to_string(dwError);
    Output(*this, m_strResponseType);
    CloseInternetHandles();
    return false;
  }
  HttpRequest* pRequest = request.get();
  {
    std::lock_guard<std::mutex> lock(m_handleMutex);
    m_hInternetUrl = request.release();
    if (m_bDownloadCancelled) m_hInternetUrl->Cancel();
  }
  PumpMessages();

  DWORD dwContentLength = 0;
  if (!pRequest->QueryContentLength(dwContentLength)) dwContentLength = 0;

  double total = 0;
  bool bFirst = true;
  char buffer[READ_BUFFER_SIZE + 1];
  size_t received = 0;
  for (;;) {
    // Feed mode reads straight behind the rest the parser carried in text (the first chunk
    // starts from an empty text), raw mode into the buffer; the chunk is the same either way.
    const size_t rest = mode == DOWNLOAD_RAW || bFirst ? 0 : text.size();
    char* target = buffer;
    if (mode != DOWNLOAD_RAW) {
      text.resize(rest + READ_BUFFER_SIZE);
      target = &text[rest];
    }
    long n = pRequest->Read(target, READ_BUFFER_SIZE, dwError);
    if (mode != DOWNLOAD_RAW) text.resize(rest + static_cast<size_t>(n > 0 ? n : 0));
    if (n == 0) break;  // the complete end of the body
    if (n < 0) {
      // A body cut short (a broken connection, a stalled transfer, a closed page) is no answer:
      // nothing of it may pass for a whole address book.
      m_strResponseType = "InternetReadFile() failed: " + std::to_string(dwError);
      Output(*this, m_strResponseType);
      CloseInternetHandles();
      return false;
    }
    // The chunk is text up to its first zero byte; the count goes by the bytes read.
    const char* zero = static_cast<const char*>(std::memchr(target, '\0', static_cast<size_t>(n)));
    const size_t chunkLength = zero == nullptr ? static_cast<size_t>(n)
                                               : static_cast<size_t>(zero - target);
    total += n;
    received += static_cast<size_t>(n);
    if (received > maxBody) {
      m_strResponseType =
          mode == DOWNLOAD_RAW ? "Cookie URL answer is too long." : "Address Book Feed is too long.";
      Output(*this, m_strResponseType);
      CloseInternetHandles();
      return false;
    }
    if (mode == DOWNLOAD_RAW) {
      text.append(buffer, chunkLength);
    } else {
      text.resize(rest + chunkLength);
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
      // The entries a feed brings may hold half the limit: their storage grows by doubling, and
      // the growth (and the sort afterwards) briefly needs as much again.
      if (m_listEntries.HeapBytes() > maxBody / 2) {
        m_strResponseType = "Address Book Feed is too long.";
        Output(*this, m_strResponseType);
        CloseInternetHandles();
        return false;
      }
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
