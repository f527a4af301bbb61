// The HTTP client on libcurl's multi interface: a thread of the request takes the body off the
// socket while the caller pulls it in pieces, and the transfer pauses while enough received bytes
// wait to be read, which bounds the memory a slow reader costs.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Http.h"
#include "platform/posix/HttpCurlErrors.h"

namespace qab {
namespace {

// Fetches a URL with libcurl and lets the caller read the body piece by piece. The client looks up
// the settings and builds the certificate bundle, a session keeps both with the user agent, and
// OpenUrl makes a request with an easy and a multi handle of its own. Start drives the transfer
// until the final headers or the first bytes are in, and Read drives it further when its piece is
// used up. The callbacks run inside those calls and share plain members with them without a lock,
// so a request is for one thread at a time.
constexpr size_t USER_AGENT_BUFFER = 1024;
constexpr long MAX_REDIRECTS = 20;

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// data comes with its length and need not end in a zero, as libcurl passes header lines. Only data
// is folded to small letters, so a prefix with a capital in it would never match.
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

// Unread body bytes the request holds before it pauses the transfer: enough that the receiver
// stays ahead of a reader that works on each piece, few enough that a slow reader costs little.
constexpr size_t MAX_BUFFERED = 256 * 1024;
// A paused transfer goes on once the reader has taken the unread bytes down to this.
constexpr size_t RESUME_BUFFERED = MAX_BUFFERED / 2;
// Emptied pieces kept for the receiver to fill again, so that pieces are not allocated anew.
constexpr size_t MAX_SPARE_PIECES = 4;
// What libcurl receives at once.
constexpr long RECEIVE_BUFFER = 64 * 1024;
// TCP keep-alive: probes after this many seconds of silence, then at this interval.
constexpr long KEEPALIVE_IDLE_SECONDS = 30;
constexpr long KEEPALIVE_INTERVAL_SECONDS = 10;
// The longest wait in one round of the transfer, so the time limits are checked at least this often.
constexpr int POLL_MS = 250;

using SteadyClock = std::chrono::steady_clock;

// One GET. Until the final response's head has arrived the transfer runs on the thread of
// OpenUrl. From then on the request's receiver thread drives it: it queues the pieces libcurl
// takes off the socket while the reader works on what it read, so a reader that parses as it
// reads does not wait on the network as well. The reader takes one piece at a time and copies
// from it without the lock. m_mutex guards the queue, the transfer's outcome and the low-speed
// counts; the libcurl handles belong to the receiver while it runs, and only curl_multi_wakeup
// reaches them from another thread (Cancel, the reader asking to resume a paused transfer, the
// destructor).
class CurlRequest : public HttpRequest {
 public:
  CurlRequest() : m_pEasy(curl_easy_init()), m_pMulti(curl_multi_init()) {}
  ~CurlRequest() override {
    if (m_receiver.joinable()) {
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
      }
      curl_multi_wakeup(m_pMulti);
      m_receiver.join();
    }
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
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bCancelled = true;
      m_bytesCondition.notify_all();
    }
    if (m_pMulti != nullptr) curl_multi_wakeup(m_pMulti);
  }

  // Sets the request up and runs it until the final response's headers, then hands the rest of
  // the transfer to the receiver thread; false with dwError set.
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
    // The head's wait and the low-speed limit are kept here (RunUntil, Read): libcurl's own
    // low-speed check runs from the request on and counts body bytes only.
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
    if (m_dwFailure != 0 ||
        !(m_bHeadersDone || HasBytes() || (m_bDone && m_result == CURLE_OK))) {
      dwError = m_dwFailure != 0 ? m_dwFailure : OpenError();
      return false;
    }
    // Read from here on, while the receiver owns the easy handle.
    curl_off_t length = -1;
    if (curl_easy_getinfo(m_pEasy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0 && length <= static_cast<curl_off_t>(0xFFFFFFFFu)) {
      m_bHasLength = true;
      m_dwContentLength = static_cast<DWORD>(length);
    }
    if (m_bDone) return true;
    try {
      m_receiver = std::thread(&CurlRequest::Receive, this);
    } catch (const std::system_error&) {
      dwError = ERROR_INTERNET_INTERNAL_ERROR;
      return false;
    }
    return true;
  }

  bool QueryContentLength(DWORD& length) override {
    if (!m_bHasLength) return false;
    length = m_dwContentLength;
    return true;
  }

  long Read(char* buffer, long max, DWORD& dwError) override {
    if (buffer == nullptr || max <= 0) return 0;
    // A read hands over as many bytes as it asks for, up to HTTP_READ_MAX, unless the body ends
    // first, as the system's synchronous read does: the pieces do not depend on how the bytes
    // came off the socket.
    const size_t want = std::min(static_cast<size_t>(max), static_cast<size_t>(HTTP_READ_MAX));
    if (m_bCancelled) {
      // Bytes that came before the cancel are not handed over any more.
      std::lock_guard<std::mutex> lock(m_mutex);
      Fail(ERROR_INTERNET_OPERATION_CANCELLED);
      if (m_pMulti != nullptr) curl_multi_wakeup(m_pMulti);
      dwError = m_dwFailure;
      return -1;
    }
    size_t n = 0;
    for (;;) {
      // The piece the reader holds is its own: copied from without the lock.
      const size_t take = std::min(want - n, m_strPiece.size() - m_nPieceOffset);
      std::memcpy(buffer + n, m_strPiece.data() + m_nPieceOffset, take);
      n += take;
      m_nPieceOffset += take;
      if (n == want) return static_cast<long>(n);
      std::unique_lock<std::mutex> lock(m_mutex);
      WaitForPiece(lock);
      if (m_queue.empty()) {
        if (n > 0) return static_cast<long>(n);
        if (m_dwFailure == 0 && m_bDone && m_result == CURLE_OK) return 0;
        dwError = m_dwFailure != 0 ? m_dwFailure : ReadError();
        return -1;
      }
      TakePiece();
    }
  }

 private:
  bool HasBytes() const { return m_nQueued > 0; }

  // Makes the first received piece the reader's, m_mutex held; the emptied one goes back to the
  // receiver to be filled again.
  void TakePiece() {
    m_strPiece.swap(m_queue.front());
    if (m_spare.size() < MAX_SPARE_PIECES) m_spare.push_back(std::move(m_queue.front()));
    m_queue.pop_front();
    m_nQueued -= m_strPiece.size();
    m_nPieceOffset = 0;
    if (m_bPaused && !m_bResumeAsked && m_nQueued <= RESUME_BUFFERED) {
      m_bResumeAsked = true;
      curl_multi_wakeup(m_pMulti);
    }
  }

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

  // Ends the transfer with one of the system's codes; m_mutex held once the receiver runs.
  void Fail(DWORD dwError) {
    m_bDone = true;
    if (m_dwFailure == 0) m_dwFailure = dwError;
  }

  // Drives the transfer on the calling thread until done() holds or the transfer has ended,
  // keeping the time limits. Only before the receiver runs.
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
        if (!WindowFastEnough()) break;
      }
    }
  }

  // Closes a low-speed period that has run out: false, the transfer failed, when fewer bytes
  // came in it than the limit asks; otherwise the next period begins.
  bool WindowFastEnough() {
    if (m_windowWait < m_lowSpeedPeriod) return true;
    if (m_nWindowBytes <
        static_cast<long long>(m_nLowSpeedBytes) * static_cast<long long>(m_nLowSpeedSeconds)) {
      Fail(ERROR_INTERNET_TIMEOUT);
      return false;
    }
    m_windowWait = SteadyClock::duration::zero();
    m_nWindowBytes = 0;
    return true;
  }

  // The reader's wait, m_mutex held, until a received piece waits or the transfer has ended. Only
  // this wait counts for the low-speed limit, as the reader's own time between reads does not.
  void WaitForPiece(std::unique_lock<std::mutex>& lock) {
    while (m_queue.empty() && !m_bDone) {
      if (m_bCancelled) {
        Fail(ERROR_INTERNET_OPERATION_CANCELLED);
      } else {
        const SteadyClock::time_point waitStart = SteadyClock::now();
        m_bReaderWaiting = true;
        SteadyClock::duration wait = m_lowSpeedPeriod - m_windowWait;
        if (wait <= SteadyClock::duration::zero() || wait > std::chrono::milliseconds(POLL_MS)) {
          wait = std::chrono::milliseconds(POLL_MS);
        }
        m_bytesCondition.wait_for(lock, wait);
        m_bReaderWaiting = false;
        m_windowWait += SteadyClock::now() - waitStart;
        WindowFastEnough();
      }
      // The receiver ends the transfer on its next round.
      if (m_bDone) curl_multi_wakeup(m_pMulti);
    }
  }

  // The receiver thread: drives the transfer until it ends, it fails, or the request goes.
  void Receive() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_bDone && !m_bStop) {
      if (m_bCancelled) {
        Fail(ERROR_INTERNET_OPERATION_CANCELLED);
        break;
      }
      const bool bResume = m_bPaused && m_nQueued <= RESUME_BUFFERED;
      if (bResume) {
        m_bPaused = false;
        m_bResumeAsked = false;
      }
      // libcurl calls OnWrite from inside these calls, which takes m_mutex.
      lock.unlock();
      // libcurl may hand over the held-back piece from inside this call.
      if (bResume) curl_easy_pause(m_pEasy, CURLPAUSE_CONT);
      int running = 0;
      bool bEnded = false;
      CURLcode result = CURLE_OK;
      if (curl_multi_perform(m_pMulti, &running) != CURLM_OK) {
        bEnded = true;
        result = CURLE_OUT_OF_MEMORY;
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(m_pMulti, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          bEnded = true;
          result = msg->data.result;
        }
      }
      // A reader that wants more, a cancel, the request's end or a paused transfer's resume
      // wake the wait.
      if (!bEnded) curl_multi_poll(m_pMulti, nullptr, 0, POLL_MS, nullptr);
      lock.lock();
      if (bEnded && !m_bDone) {
        m_bDone = true;
        m_result = result;
      }
    }
    m_bytesCondition.notify_all();
  }

  void CountAnswerBytes(size_t n) {
    m_bAnswerStarted = true;
    m_nWindowBytes += static_cast<long long>(n);
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* request = static_cast<CurlRequest*>(self);
    size_t n = size * count;
    {
      std::lock_guard<std::mutex> lock(request->m_mutex);
      request->CountAnswerBytes(n);
    }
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

  // Adds a received piece to the queue. The copy is made without the lock, into an emptied piece
  // when the reader gave one back.
  static size_t OnWrite(char* data, size_t size, size_t count, void* self) {
    auto* request = static_cast<CurlRequest*>(self);
    const size_t n = size * count;
    if (n == 0) return 0;
    std::string piece;
    {
      std::lock_guard<std::mutex> lock(request->m_mutex);
      // A transfer the reader ended (a limit, a cancel) takes nothing more.
      if (request->m_bDone) return CURL_WRITEFUNC_ERROR;
      if (request->m_nQueued >= MAX_BUFFERED) {
        request->m_bPaused = true;
        return CURL_WRITEFUNC_PAUSE;
      }
      if (!request->m_spare.empty()) {
        piece = std::move(request->m_spare.back());
        request->m_spare.pop_back();
      }
    }
    piece.assign(data, n);
    std::lock_guard<std::mutex> lock(request->m_mutex);
    if (request->m_bDone) return CURL_WRITEFUNC_ERROR;
    request->m_queue.push_back(std::move(piece));
    request->m_nQueued += n;
    request->CountAnswerBytes(n);
    if (request->m_bReaderWaiting) request->m_bytesCondition.notify_one();
    return n;
  }

  CURL* m_pEasy = nullptr;
  CURLM* m_pMulti = nullptr;
  curl_slist* m_pHeaders = nullptr;
  bool m_bAdded = false;
  bool m_bLocation = false;
  bool m_bHeadersDone = false;
  bool m_bHasLength = false;
  DWORD m_dwContentLength = 0;
  std::thread m_receiver;
  // Set under m_mutex too, so that a waiting reader cannot miss it; read without it while the
  // head arrives.
  std::atomic<bool> m_bCancelled{false};
  // The time limits' settings.
  SteadyClock::time_point m_requestStart;
  SteadyClock::duration m_headTimeout{};
  SteadyClock::duration m_lowSpeedPeriod{};
  long m_nLowSpeedBytes = 1;
  long m_nLowSpeedSeconds = 30;
  SteadyClock::duration m_windowWait{};  // time spent waiting for bytes in this period
  // The reader's own: the piece it reads from, and how much of it it has handed over.
  std::string m_strPiece;
  size_t m_nPieceOffset = 0;

  // Guarded by m_mutex once the receiver runs.
  std::mutex m_mutex;
  std::condition_variable m_bytesCondition;  // bytes came or the transfer ended
  std::deque<std::string> m_queue;  // received body pieces the reader has not taken, in order
  size_t m_nQueued = 0;              // their bytes
  std::vector<std::string> m_spare;  // emptied pieces for the receiver to fill again
  bool m_bReaderWaiting = false;
  bool m_bPaused = false;
  bool m_bResumeAsked = false;  // the reader woke the receiver to resume the paused transfer
  bool m_bDone = false;
  bool m_bStop = false;  // the request goes
  CURLcode m_result = CURLE_OK;
  DWORD m_dwFailure = 0;  // a limit or a cancel ended the transfer
  bool m_bAnswerStarted = false;
  long long m_nWindowBytes = 0;  // answer bytes received in this period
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
    // The 1 is room for a closing zero, so 1023 bytes pass and 1024 do not. A zero inside is
    // refused because Start hands the text on through c_str(), which would end there.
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
    // The process's client asks for its settings at each call, so a session opened later can get
    // newer ones, while an open session keeps its copy.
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
    // The line break keeps an unfinished last line of the system's bundle from running into the
    // first line of the extra file.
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
