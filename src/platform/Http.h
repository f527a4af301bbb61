// The HTTP client that stands in for the system's (InternetOpen, InternetOpenUrl, HttpQueryInfo,
// InternetReadFile, InternetCloseHandle, ObtainUserAgentString): one GET at a time per request,
// the body pulled by the caller in pieces. The download of the loading folder is its user.
#pragma once

#include <memory>
#include <string>

#include "platform/Types.h"

namespace qab {

// Failure codes, with the system's numbers.
constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
constexpr DWORD ERROR_INTERNET_INTERNAL_ERROR = 12004;
constexpr DWORD ERROR_INTERNET_INVALID_URL = 12005;
constexpr DWORD ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
constexpr DWORD ERROR_INTERNET_OPERATION_CANCELLED = 12017;
constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr DWORD ERROR_INTERNET_CONNECTION_ABORTED = 12030;
constexpr DWORD ERROR_INTERNET_CONNECTION_RESET = 12031;
constexpr DWORD ERROR_INTERNET_SEC_CERT_DATE_INVALID = 12037;
constexpr DWORD ERROR_INTERNET_SEC_CERT_CN_INVALID = 12038;
constexpr DWORD ERROR_INTERNET_INVALID_CA = 12045;
constexpr DWORD ERROR_INTERNET_SEC_CERT_ERRORS = 12055;
constexpr DWORD ERROR_INTERNET_SEC_CERT_REVOKED = 12170;
constexpr DWORD ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
constexpr DWORD ERROR_HTTP_REDIRECT_FAILED = 12156;
constexpr DWORD ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157;

// The most a read hands over at once.
constexpr long HTTP_READ_MAX = 4096;

// An open handle of the client (a session or a request); HINTERNET points at one. Closed, with
// everything it holds, by InternetCloseHandle or by deleting it, on the thread that uses it.
struct InternetHandleTag {
  virtual ~InternetHandleTag() = default;
  // Callable from any thread while the handle lives, as closing the system's handle from another
  // thread is: the call that waits on it (OpenUrl of a session, Read of a request) returns at
  // once with ERROR_INTERNET_OPERATION_CANCELLED, and so does every later one. The handle is
  // still closed by its owner.
  virtual void Cancel() = 0;
};

// Closes an open handle; nothing for null.
inline void InternetCloseHandle(HINTERNET handle) { delete handle; }

// One GET whose response headers have arrived. Used by one thread at a time.
class HttpRequest : public InternetHandleTag {
 public:
  // The Content-Length of the response into length. False, length untouched, when the response
  // has none (a chunked or closed-delimited body) or it does not fit 32 bits.
  virtual bool QueryContentLength(DWORD& length) = 0;
  // Waits for the next bytes of the body and copies up to max (at most HTTP_READ_MAX) of them into
  // buffer. The number copied; 0 at the complete end of the body. -1, with dwError set, when the
  // body does not arrive whole: the connection ends before the Content-Length is reached or before
  // the last chunk of a chunked body, the transfer stays below the low-speed limit, or the handle
  // was cancelled; every later read fails the same way.
  virtual long Read(char* buffer, long max, DWORD& dwError) = 0;
};

// The root handle: the user agent and settings that its requests use. Used by one thread at a
// time.
class HttpSession : public InternetHandleTag {
 public:
  // Sends a GET of url and waits until the headers of the final response have arrived (redirects
  // followed, the HTTP status not judged), at most lHeadTimeoutMs (0: the settings'
  // lHeadTimeoutMs). The request, or nullptr with dwError set to the failure's ERROR_INTERNET_...
  // code.
  virtual std::unique_ptr<HttpRequest> OpenUrl(const std::string& url, DWORD& dwError,
                                               long lHeadTimeoutMs = 0) = 0;
};

// The HTTP facility of the process. Callable from any thread.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // The user agent the host names, or the module's own. False, agent "", when it does not fit the
  // 1024-byte buffer of the system call with its terminating zero.
  virtual bool ObtainUserAgentString(std::string& agent) = 0;
  // A root handle whose requests send userAgent; nullptr with dwError set on failure.
  virtual std::unique_ptr<HttpSession> Open(const std::string& userAgent, DWORD& dwError) = 0;
};

// How the process's client behaves; the host sets it before the first request.
struct HttpSettings {
  // Sent as User-Agent; "" gives the module's own ("Mozilla/5.0 (compatible; qaddbook/<version>)").
  std::string strUserAgent;
  // A cookie file in the Netscape format, read for every request and never written; "" none.
  std::string strCookieFile;
  // PEM certificates trusted in addition to the system's; "" none. The default is the environment
  // variable QADDBOOK_EXTRA_CA_FILE.
  std::string strExtraCaFile;
  // A connection not made within this time fails (ERROR_INTERNET_TIMEOUT).
  long lConnectTimeoutMs = 30000;
  // The final response's head must be complete within this time of the request
  // (ERROR_INTERNET_TIMEOUT): a service may take long to start its answer.
  long lHeadTimeoutMs = 300000;
  // From the first byte of the answer on (head bytes count), a transfer slower than
  // lLowSpeedBytes per second for lLowSpeedSeconds ends with ERROR_INTERNET_TIMEOUT: from OpenUrl
  // while the head arrives, from Read afterwards. The time the caller takes between reads does
  // not count. A peer that is gone is found by TCP keep-alive.
  long lLowSpeedBytes = 1;
  long lLowSpeedSeconds = 30;
};

// The process's settings; SetHttpSettings applies to sessions opened afterwards. They start with
// strExtraCaFile from QADDBOOK_EXTRA_CA_FILE.
HttpSettings GetHttpSettings();
void SetHttpSettings(const HttpSettings& settings);

// The user agent sent when nobody names one: "Mozilla/5.0 (compatible; qaddbook/<version>)".
std::string DefaultHttpUserAgent();

// Makes settings the browser session's for every module of the process, so that a control loaded
// from a module of its own sends the session's cookies and user agent. On Linux the control is
// linked into the program: this is SetHttpSettings. On Windows the settings are the program's
// own (SetHttpSettings) and besides each cookie of the cookie file goes to the system's session
// (InternetSetCookieEx, as a session cookie that no other process sees) and the user agent to the
// URL moniker library's session (UrlMkSetSessionOption), where every module's
// ObtainUserAgentString finds it. A cookie file that cannot be read gives no cookies, as on Linux;
// lines that are no cookies are passed over. Call it before the first request.
void SetSessionHttpSettings(const HttpSettings& settings);

// The process's client, following the process's settings. Lives as long as the process.
HttpClient& GetProcessHttpClient();

// A client with fixed settings, for tests and tools.
std::unique_ptr<HttpClient> NewHttpClient(const HttpSettings& settings);

}  // namespace qab
