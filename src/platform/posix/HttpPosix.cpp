// The HTTP client on libcurl's multi interface, so that the caller pulls the body: the transfer
// pauses while a received piece waits to be read, which bounds the memory a slow reader costs.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/Http.h"
#include "platform/posix/HttpCurlErrors.h"

namespace qab {
namespace {

constexpr size_t USER_AGENT_BUFFER = 1024;
constexpr long MAX_REDIRECTS = 20;

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool StartsWithNoCase(const char* data, size_t size, const char* prefix) {
  size_t n = std::strlen(prefix);
  if (size < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = data[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The whole content of a file, false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return true;
}

// True when url names a scheme ("name://"); libcurl would guess http for a URL without one.
bool HasScheme(const std::string& url) {
  size_t colon = url.find("://");
  if (colon == std::string::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.')) return false;
  }
  return true;
}

// Unread body bytes the request holds before it pauses the transfer: enough that most pieces go
// from the socket to the reader without a pause, few enough that a slow reader costs little.
constexpr size_t MAX_BUFFERED = 256 * 1024;
// What libcurl receives at once.
constexpr long RECEIVE_BUFFER = 64 * 1024;
// TCP keep-alive: probes after this many seconds of silence, then at this interval.
constexpr long KEEPALIVE_IDLE_SECONDS = 30;
constexpr long KEEPALIVE_INTERVAL_SECONDS = 10;
// The longest wait in one round of the transfer, so the time limits are checked at least this often.
constexpr int POLL_MS = 250;

using SteadyClock = std::chrono::steady_clock;

class CurlRequest : public HttpRequest {
 public:
  CurlRequest() : m_pEasy(curl_easy_init()), m_pMulti(curl_multi_init()) {}
  ~CurlRequest() override {
    if (m_pMulti != nullptr && m_pEasy != nullptr && m_bAdded) {
      curl_multi_remove_handle(m_pMulti, m_pEasy);
    }
    if (m_pEasy != nullptr) curl_easy_cleanup(m_pEasy);
    if (m_pMulti != nullptr) curl_multi_cleanup(m_pMulti);
    if (m_pHeaders != nullptr) curl_slist_free_all(m_pHeaders);
  }
  CurlRequest(const CurlRequest&) = delete;
  CurlRequest& operator=(const CurlRequest&) = delete;

  void Cancel() override {
    m_bCancelled = true;
    if (m_pMulti != nullptr) curl_multi_wakeup(m_pMulti);
  }

  // Sets the request up and runs it until the final response's headers; false with dwError set.
  bool Start(const std::string& url, const std::string& userAgent, const HttpSettings& settings,
             const std::string& caBundle, long lHeadTimeoutMs, DWORD& dwError) {
    if (!HasScheme(url)) {
      dwError = ERROR_INTERNET_UNRECOGNIZED_SCHEME;
      return false;
    }
    m_pHeaders = curl_slist_append(nullptr, "Pragma: no-cache");
    if (m_pHeaders != nullptr) {
      curl_slist* more = curl_slist_append(m_pHeaders, "Cache-Control: no-cache");
      if (more != nullptr) m_pHeaders = more;
    }
    if (m_pEasy == nullptr || m_pMulti == nullptr || m_pHeaders == nullptr) {
      dwError = ERROR_INTERNET_INTERNAL_ERROR;
      return false;
    }
    m_headTimeout = std::chrono::milliseconds(lHeadTimeoutMs > 0 ? lHeadTimeoutMs
                                                                 : settings.lHeadTimeoutMs);
    m_nLowSpeedSeconds = settings.lLowSpeedSeconds;
    m_lowSpeedPeriod = std::chrono::seconds(settings.lLowSpeedSeconds);
    m_nLowSpeedBytes = settings.lLowSpeedBytes;
    CURL* e = m_pEasy;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(e, CURLOPT_USERAGENT, userAgent.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, m_pHeaders);
    // The cookie engine reads the host's file for every request; nothing is ever written back.
    curl_easy_setopt(e, CURLOPT_COOKIEFILE, settings.strCookieFile.c_str());
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caBundle.empty()) {
      curl_blob blob{const_cast<char*>(caBundle.data()), caBundle.size(), CURL_BLOB_COPY};
      curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, settings.lConnectTimeoutMs);
    // The head's wait and the low-speed limit are kept here (RunUntil): libcurl's own low-speed
    // check runs from the request on and counts body bytes only.
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, KEEPALIVE_IDLE_SECONDS);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, KEEPALIVE_INTERVAL_SECONDS);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlRequest::OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlRequest::OnWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    if (curl_multi_add_handle(m_pMulti, e) != CURLM_OK) {
      dwError = ERROR_INTERNET_INTERNAL_ERROR;
      return false;
    }
    m_bAdded = true;
    m_requestStart = SteadyClock::now();
    RunUntil([this] { return m_bHeadersDone || HasBytes(); });
    if (m_dwFailure == 0 &&
        (m_bHeadersDone || HasBytes() || (m_bDone && m_result == CURLE_OK))) {
      return true;
    }
    dwError = m_dwFailure != 0 ? m_dwFailure : OpenError();
    return false;
  }

  bool QueryContentLength(DWORD& length) override {
    curl_off_t value = -1;
    if (curl_easy_getinfo(m_pEasy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &value) != CURLE_OK ||
        value < 0 || value > static_cast<curl_off_t>(0xFFFFFFFFu)) {
      return false;
    }
    length = static_cast<DWORD>(value);
    return true;
  }

  long Read(char* buffer, long max, DWORD& dwError) override {
    if (buffer == nullptr || max <= 0) return 0;
    // A read hands over as many bytes as it asks for, up to HTTP_READ_MAX, unless the body ends
    // first, as the system's synchronous read does: the pieces do not depend on how the bytes
    // came off the socket.
    const size_t want = std::min(static_cast<size_t>(max), static_cast<size_t>(HTTP_READ_MAX));
    if (Buffered() < want && !m_bDone) {
      if (m_bPaused) {
        m_bPaused = false;
        // libcurl may hand over the held-back piece from inside this call.
        curl_easy_pause(m_pEasy, CURLPAUSE_CONT);
      }
      RunUntil([this, want] { return Buffered() >= want; });
    }
    if (Buffered() == 0) {
      if (m_dwFailure == 0 && m_bDone && m_result == CURLE_OK) return 0;
      dwError = m_dwFailure != 0 ? m_dwFailure : ReadError();
      return -1;
    }
    const size_t n = std::min(want, Buffered());
    std::memcpy(buffer, m_strBuffer.data() + m_nOffset, n);
    m_nOffset += n;
    if (m_nOffset == m_strBuffer.size()) {
      m_strBuffer.clear();
      m_nOffset = 0;
    }
    return static_cast<long>(n);
  }

 private:
  bool HasBytes() const { return m_nOffset < m_strBuffer.size(); }
  size_t Buffered() const { return m_strBuffer.size() - m_nOffset; }

  DWORD OpenError() const {
    long verifyResult = 0;
    curl_easy_getinfo(m_pEasy, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
    return MapCurlError(m_result, verifyResult);
  }
  // A body that ends before its length or its last chunk is a connection that broke off.
  DWORD ReadError() const {
    if (m_result == CURLE_PARTIAL_FILE) return ERROR_INTERNET_CONNECTION_ABORTED;
    return MapCurlError(m_result, 0);
  }

  // Ends the transfer with one of the system's codes.
  void Fail(DWORD dwError) {
    m_bDone = true;
    if (m_dwFailure == 0) m_dwFailure = dwError;
  }

  // Drives the transfer until done() holds or the transfer has ended, keeping the time limits.
  template <typename Done>
  void RunUntil(Done done) {
    while (!done() && !m_bDone) {
      if (m_bCancelled) {
        Fail(ERROR_INTERNET_OPERATION_CANCELLED);
        break;
      }
      const SteadyClock::time_point roundStart = SteadyClock::now();
      const bool bCounting = m_bAnswerStarted;
      int running = 0;
      if (curl_multi_perform(m_pMulti, &running) != CURLM_OK) {
        m_bDone = true;
        m_result = CURLE_OUT_OF_MEMORY;
        break;
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(m_pMulti, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          m_bDone = true;
          m_result = msg->data.result;
        }
      }
      if (done() || m_bDone) break;
      // libcurl shortens the wait to its own next deadline (the connection's time limit); a
      // cancel wakes it.
      curl_multi_poll(m_pMulti, nullptr, 0, POLL_MS, nullptr);
      const SteadyClock::time_point now = SteadyClock::now();
      if (!m_bHeadersDone && now - m_requestStart >= m_headTimeout) {
        Fail(ERROR_INTERNET_TIMEOUT);
        break;
      }
      if (bCounting) {
        m_windowWait += now - roundStart;
        if (m_windowWait >= m_lowSpeedPeriod) {
          if (m_nWindowBytes < static_cast<long long>(m_nLowSpeedBytes) *
                                   static_cast<long long>(m_nLowSpeedSeconds)) {
            Fail(ERROR_INTERNET_TIMEOUT);
            break;
          }
          m_windowWait = SteadyClock::duration::zero();
          m_nWindowBytes = 0;
        }
      }
    }
  }

  void CountAnswerBytes(size_t n) {
    m_bAnswerStarted = true;
    m_nWindowBytes += static_cast<long long>(n);
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* request = static_cast<CurlRequest*>(self);
    size_t n = size * count;
    request->CountAnswerBytes(n);
    if (StartsWithNoCase(data, n, "http/")) {
      request->m_bLocation = false;
    } else if (StartsWithNoCase(data, n, "location:")) {
      request->m_bLocation = true;
    } else if ((n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n')) {
      long code = 0;
      curl_easy_getinfo(request->m_pEasy, CURLINFO_RESPONSE_CODE, &code);
      // Interim answers and the redirects libcurl follows are not the final response.
      bool followed = code >= 300 && code < 400 && code != 304 && request->m_bLocation;
      if (code >= 200 && !followed) request->m_bHeadersDone = true;
    }
    return n;
  }

  static size_t OnWrite(char* data, size_t size, size_t count, void* self) {
    auto* request = static_cast<CurlRequest*>(self);
    const size_t n = size * count;
    std::string& buffer = request->m_strBuffer;
    if (request->Buffered() >= MAX_BUFFERED) {
      request->m_bPaused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (request->m_nOffset > 0 && request->m_nOffset >= buffer.size() / 2) {
      buffer.erase(0, request->m_nOffset);
      request->m_nOffset = 0;
    }
    buffer.append(data, n);
    request->CountAnswerBytes(n);
    return n;
  }

  CURL* m_pEasy = nullptr;
  CURLM* m_pMulti = nullptr;
  curl_slist* m_pHeaders = nullptr;
  bool m_bAdded = false;
  std::string m_strBuffer;  // received body bytes; those from m_nOffset on are unread
  size_t m_nOffset = 0;
  bool m_bPaused = false;
  bool m_bLocation = false;
  bool m_bHeadersDone = false;
  bool m_bDone = false;
  CURLcode m_result = CURLE_OK;
  DWORD m_dwFailure = 0;  // a limit or a cancel ended the transfer
  std::atomic<bool> m_bCancelled{false};
  // The time limits.
  SteadyClock::time_point m_requestStart;
  SteadyClock::duration m_headTimeout{};
  SteadyClock::duration m_lowSpeedPeriod{};
  long m_nLowSpeedBytes = 1;
  long m_nLowSpeedSeconds = 30;
  bool m_bAnswerStarted = false;
  SteadyClock::duration m_windowWait{};  // time spent waiting for bytes in this period
  long long m_nWindowBytes = 0;          // answer bytes received in this period
};

class CurlSession : public HttpSession {
 public:
  CurlSession(std::string userAgent, HttpSettings settings, std::string caBundle)
      : m_strUserAgent(std::move(userAgent)),
        m_settings(std::move(settings)),
        m_strCaBundle(std::move(caBundle)) {}

  void Cancel() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bCancelled = true;
    if (m_pStarting != nullptr) m_pStarting->Cancel();
  }

  std::unique_ptr<HttpRequest> OpenUrl(const std::string& url, DWORD& dwError,
                                       long lHeadTimeoutMs) override {
    auto request = std::make_unique<CurlRequest>();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_bCancelled) {
        dwError = ERROR_INTERNET_OPERATION_CANCELLED;
        return nullptr;
      }
      m_pStarting = request.get();
    }
    const bool ok =
        request->Start(url, m_strUserAgent, m_settings, m_strCaBundle, lHeadTimeoutMs, dwError);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_pStarting = nullptr;
    }
    if (!ok) return nullptr;
    return request;
  }

 private:
  std::string m_strUserAgent;
  HttpSettings m_settings;
  std::string m_strCaBundle;  // system bundle plus the extra certificates; "" the system's alone
  std::mutex m_mutex;
  bool m_bCancelled = false;
  CurlRequest* m_pStarting = nullptr;  // the request OpenUrl is starting, for Cancel
};

class CurlClient : public HttpClient {
 public:
  // Fixed settings, or the process's when bProcess is set.
  CurlClient(const HttpSettings& settings, bool bProcess)
      : m_settings(settings), m_bProcess(bProcess) {}

  bool ObtainUserAgentString(std::string& agent) override {
    HttpSettings settings = Settings();
    agent = settings.strUserAgent.empty() ? DefaultHttpUserAgent() : settings.strUserAgent;
    if (agent.size() + 1 > USER_AGENT_BUFFER || agent.find('\0') != std::string::npos) {
      agent.clear();
      return false;
    }
    return true;
  }

  std::unique_ptr<HttpSession> Open(const std::string& userAgent, DWORD& dwError) override {
    InitCurlOnce();
    HttpSettings settings = Settings();
    std::string caBundle;
    if (!settings.strExtraCaFile.empty() && !BuildCaBundle(settings.strExtraCaFile, caBundle)) {
      dwError = ERROR_INTERNET_INTERNAL_ERROR;
      return nullptr;
    }
    return std::make_unique<CurlSession>(userAgent, std::move(settings), std::move(caBundle));
  }

 private:
  HttpSettings Settings() const {
    if (!m_bProcess) return m_settings;
    return GetHttpSettings();
  }

  // libcurl's bundle option replaces the system's, so the system's bundle and the extra
  // certificates go in together.
  static bool BuildCaBundle(const std::string& extraFile, std::string& bundle) {
    std::string extra;
    if (!ReadWholeFile(extraFile, extra)) return false;
    CURL* probe = curl_easy_init();
    if (probe == nullptr) return false;
    const char* systemFile = nullptr;
    curl_easy_getinfo(probe, CURLINFO_CAINFO, &systemFile);
    std::string system;
    if (systemFile != nullptr) ReadWholeFile(systemFile, system);
    curl_easy_cleanup(probe);
    bundle = system + "\n" + extra;
    return true;
  }

  HttpSettings m_settings;
  bool m_bProcess;
};

}  // namespace

HttpClient& GetProcessHttpClient() {
  static CurlClient client(HttpSettings(), true);
  return client;
}

std::unique_ptr<HttpClient> NewHttpClient(const HttpSettings& settings) {
  return std::make_unique<CurlClient>(settings, false);
}

}  // namespace qab
