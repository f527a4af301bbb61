// The HTTP client on the system's own (WinINet): InternetOpen, InternetOpenUrl, HttpQueryInfo,
// InternetReadFile. Cookies and trusted certificates are the system's: the cookie file and the
// extra certificate file of the settings are not read here.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <wininet.h>

// The URL moniker library's user agent (urlmon.h would bring the whole object model along).
extern "C" {
__declspec(dllimport) HRESULT __stdcall ObtainUserAgentString(DWORD option, LPSTR agent,
                                                              DWORD* size);
}

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>

// The range of the system's own failure codes, taken before the macros give way to the names of
// the platform header.
namespace {
constexpr DWORD kInternetErrorFirst = INTERNET_ERROR_BASE;
constexpr DWORD kInternetErrorLast = INTERNET_ERROR_LAST;
}  // namespace

#undef ERROR_HTTP_INVALID_SERVER_RESPONSE
#undef ERROR_HTTP_REDIRECT_FAILED
#undef ERROR_INTERNET_CANNOT_CONNECT
#undef ERROR_INTERNET_CONNECTION_ABORTED
#undef ERROR_INTERNET_CONNECTION_RESET
#undef ERROR_INTERNET_INTERNAL_ERROR
#undef ERROR_INTERNET_INVALID_CA
#undef ERROR_INTERNET_INVALID_URL
#undef ERROR_INTERNET_NAME_NOT_RESOLVED
#undef ERROR_INTERNET_OPERATION_CANCELLED
#undef ERROR_INTERNET_SECURITY_CHANNEL_ERROR
#undef ERROR_INTERNET_SEC_CERT_CN_INVALID
#undef ERROR_INTERNET_SEC_CERT_DATE_INVALID
#undef ERROR_INTERNET_SEC_CERT_ERRORS
#undef ERROR_INTERNET_SEC_CERT_REVOKED
#undef ERROR_INTERNET_TIMEOUT
#undef ERROR_INTERNET_UNRECOGNIZED_SCHEME
#undef TRUE
#undef FALSE

#include "platform/Http.h"

namespace qab {
namespace {

constexpr size_t USER_AGENT_BUFFER = 1024;

// The system's own failure codes are the ERROR_INTERNET_... numbers; anything else is internal.
DWORD LastInternetError() {
  const DWORD error = GetLastError();
  return error >= kInternetErrorFirst && error <= kInternetErrorLast
             ? error
             : static_cast<DWORD>(ERROR_INTERNET_INTERNAL_ERROR);
}

// Only "http://" and "https://" URLs are fetched, whatever case the scheme is written in.
bool HasHttpScheme(const std::string& url) {
  const size_t colon = url.find("://");
  if (colon == std::string::npos) return false;
  std::string scheme = url.substr(0, colon);
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return scheme == "http" || scheme == "https";
}

// A system handle that another thread may close (Cancel) while its owner waits on it: closing
// it from another thread is how the system ends a pending call. Closed once, by whichever comes
// first.
class SharedInternetHandle {
 public:
  explicit SharedInternetHandle(::HINTERNET handle) : m_handle(handle) {}
  ~SharedInternetHandle() { Close(); }
  ::HINTERNET Get() const { return m_handle.load(); }
  bool IsClosed() const { return m_handle.load() == nullptr; }
  void Close() {
    ::HINTERNET handle = m_handle.exchange(nullptr);
    if (handle != nullptr) ::InternetCloseHandle(handle);
  }

 private:
  std::atomic<::HINTERNET> m_handle;
};

class WinInetRequest : public HttpRequest {
 public:
  WinInetRequest(::HINTERNET handle, long lLowSpeedSeconds) : m_handle(handle) {
    // From the head on, a receive that waits longer than the low-speed period ends the transfer.
    ::DWORD receive = static_cast<::DWORD>(lLowSpeedSeconds * 1000);
    InternetSetOptionA(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &receive, sizeof(receive));
    // The length as text, since the number form holds 32 bits only.
    char text[32] = {};
    ::DWORD size = sizeof(text) - 1;
    if (HttpQueryInfoA(handle, HTTP_QUERY_CONTENT_LENGTH, text, &size, nullptr)) {
      char* end = nullptr;
      const unsigned long long value = std::strtoull(text, &end, 10);
      if (end != text) {
        m_bHasLength = true;
        m_nLength = value;
      }
    }
  }

  void Cancel() override { m_handle.Close(); }

  bool QueryContentLength(DWORD& length) override {
    if (m_handle.IsClosed()) return false;
    ::DWORD value = 0;
    ::DWORD size = sizeof(value);
    if (!HttpQueryInfoA(m_handle.Get(), HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER,
                        &value, &size, nullptr))
      return false;
    length = value;
    return true;
  }

  long Read(char* buffer, long max, DWORD& dwError) override {
    if (m_dwFailure != 0) {
      dwError = m_dwFailure;
      return -1;
    }
    const ::DWORD n = static_cast<::DWORD>(std::min(max, HTTP_READ_MAX));
    if (n == 0) return 0;
    // The piece is filled from what has arrived, one wait at a time, so that a cancel between
    // two waits ends the read even where closing the handle does not end a pending one.
    ::DWORD got = 0;
    while (got < n && m_dwFailure == 0) {
      ::DWORD available = 0;
      ::DWORD part = 0;
      if (m_handle.IsClosed()) {
        m_dwFailure = ERROR_INTERNET_OPERATION_CANCELLED;
      } else if (!InternetQueryDataAvailable(m_handle.Get(), &available, 0, 0) ||
                 !InternetReadFile(m_handle.Get(), buffer + got,
                                   std::max<::DWORD>(1, std::min(available, n - got)), &part)) {
        m_dwFailure =
            m_handle.IsClosed() ? ERROR_INTERNET_OPERATION_CANCELLED : LastInternetError();
      } else if (part == 0) {
        // The connection ended before the body's length.
        if (m_bHasLength && m_nRead + got < m_nLength) {
          m_dwFailure = ERROR_INTERNET_CONNECTION_ABORTED;
        }
        break;
      }
      got += part;
    }
    m_nRead += got;
    // What arrived before a failure is handed over first.
    if (got > 0) return static_cast<long>(got);
    if (m_dwFailure != 0) {
      dwError = m_dwFailure;
      return -1;
    }
    return 0;
  }

 private:
  SharedInternetHandle m_handle;
  bool m_bHasLength = false;
  unsigned long long m_nLength = 0;
  unsigned long long m_nRead = 0;
  DWORD m_dwFailure = 0;
};

class WinInetSession : public HttpSession {
 public:
  WinInetSession(::HINTERNET handle, const HttpSettings& settings)
      : m_handle(handle), m_settings(settings) {}

  void Cancel() override { m_handle.Close(); }

  std::unique_ptr<HttpRequest> OpenUrl(const std::string& url, DWORD& dwError,
                                       long lHeadTimeoutMs) override {
    if (!HasHttpScheme(url)) {
      dwError = ERROR_INTERNET_UNRECOGNIZED_SCHEME;
      return nullptr;
    }
    if (m_handle.IsClosed()) {
      dwError = ERROR_INTERNET_OPERATION_CANCELLED;
      return nullptr;
    }
    // The wait for the answer's head may be long; the low-speed period applies once it is there.
    ::DWORD head = static_cast<::DWORD>(lHeadTimeoutMs > 0 ? lHeadTimeoutMs
                                                           : m_settings.lHeadTimeoutMs);
    InternetSetOptionA(m_handle.Get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &head, sizeof(head));
    // Every request goes to the server: no cache is read or written.
    static const char kHeaders[] = "Pragma: no-cache\r\nCache-Control: no-cache\r\n";
    const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                        INTERNET_FLAG_PRAGMA_NOCACHE | INTERNET_FLAG_NO_UI |
                        INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTP |
                        INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS;
    ::HINTERNET request = InternetOpenUrlA(m_handle.Get(), url.c_str(), kHeaders,
                                            static_cast<DWORD>(sizeof(kHeaders) - 1), flags, 0);
    if (request == nullptr) {
      dwError = m_handle.IsClosed() ? ERROR_INTERNET_OPERATION_CANCELLED : LastInternetError();
      return nullptr;
    }
    return std::make_unique<WinInetRequest>(request, m_settings.lLowSpeedSeconds);
  }

 private:
  SharedInternetHandle m_handle;
  HttpSettings m_settings;
};

class WinInetClient : public HttpClient {
 public:
  // Fixed settings, or the process's when bProcess is set.
  WinInetClient(const HttpSettings& settings, bool bProcess)
      : m_settings(settings), m_bProcess(bProcess) {}

  bool ObtainUserAgentString(std::string& agent) override {
    const HttpSettings settings = Settings();
    agent = settings.strUserAgent;
    // The process's client without an agent of its own sends the browser session's, as the URL
    // moniker library gives it (a host sets it with UrlMkSetSessionOption); a fixed client, or
    // a system that answers none, the module's own.
    if (agent.empty() && m_bProcess) {
      char buffer[USER_AGENT_BUFFER] = {};
      ::DWORD size = sizeof(buffer);
      if (SUCCEEDED(::ObtainUserAgentString(0, buffer, &size))) agent.assign(buffer);
    }
    if (agent.empty()) agent = DefaultHttpUserAgent();
    if (agent.size() + 1 > USER_AGENT_BUFFER || agent.find('\0') != std::string::npos) {
      agent.clear();
      return false;
    }
    return true;
  }

  std::unique_ptr<HttpSession> Open(const std::string& userAgent, DWORD& dwError) override {
    const HttpSettings settings = Settings();
    ::HINTERNET handle =
        InternetOpenA(userAgent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (handle == nullptr) {
      dwError = LastInternetError();
      return nullptr;
    }
    // The connect limit as the settings say; the receive limits are set per request.
    ::DWORD connect = static_cast<::DWORD>(settings.lConnectTimeoutMs);
    InternetSetOptionA(handle, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof(connect));
    return std::make_unique<WinInetSession>(handle, settings);
  }

 private:
  HttpSettings Settings() const {
    if (!m_bProcess) return m_settings;
    return GetHttpSettings();
  }

  HttpSettings m_settings;
  bool m_bProcess;
};

}  // namespace

HttpClient& GetProcessHttpClient() {
  static WinInetClient client(HttpSettings(), true);
  return client;
}

std::unique_ptr<HttpClient> NewHttpClient(const HttpSettings& settings) {
  return std::make_unique<WinInetClient>(settings, false);
}

}  // namespace qab
