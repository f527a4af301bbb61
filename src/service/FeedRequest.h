// The two protocols of the bundled service, independent of the HTTP server: a request as the
// server hands it over becomes an answer. Used by FeedService and by the request fuzz target.
//
// Feed request: GET /qab2/us?...&t=T[&rt=R] with the session cookie. The answer is a header line
// of tab-separated fields: "QAB", the format version "1.1", the status, the book's last-modified
// time, the number of lines that follow, the request time (now) and the user's feed key. The status
// is "OK", followed by every contact and list line of the book, when there is no t= or T is not the
// book's last-modified time; "NO-CHANGE", with nothing after the header, when it is (rt= is
// accepted and not needed for this). Without a signed-in session the answer is 403 with the header
// "QAB", "1.1", "NOT-SIGNED-IN" only: no book, no key. A user whose source has not been read yet
// gets 503 with the header "QAB", "1.1", "BOOK-UNAVAILABLE" only, which the control reports as a
// failed request (never an empty "OK" book).
// Sign-in check: GET /config/isp_verify_cookie?check=1 answers "OK:" and the session's user, with
// no line end; anything else (no session, no check=1) answers 403 "NO:".
// Both accept an absolute URI ("GET http://address.example.com/qab2/us?... HTTP/1.1"), as a proxy
// request: the host part is not looked at. HEAD is answered like GET; CONNECT and other methods
// get 405, other paths 404.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qab {

// The fixed paths and the feed format version the service speaks.
extern const char* const FEED_PATH;
extern const char* const SIGN_IN_CHECK_PATH;
extern const char* const SERVED_FEED_VERSION;

// One request as the HTTP server parsed it.
struct ServiceRequest {
  std::string strMethod;
  // The path of the request line, percent-decoded, without the query: "/qab2/us", or the whole
  // absolute URI without its query ("http://address.example.com/qab2/us").
  std::string strPath;
  std::vector<std::pair<std::string, std::string>> params;  // query, in order
  std::vector<std::string> cookieHeaders;                   // every Cookie header's value
};

struct ServiceAnswer {
  int nStatus = 200;
  std::string strBody;
  // Sent after strBody when set: the served book's lines, shared with it rather than copied.
  std::shared_ptr<const std::string> pBodyTail;
  std::string strContentType = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers;  // besides the content type
  std::string strUser;  // the signed-in user the answer is for, "" for none
  bool bFeed = false;   // a feed answer with a book (the service's delay applies)
};

// One user's book as it is served: its contact and list lines and their stamp.
struct ServedBook {
  std::string strLines;        // contact lines, then list lines, each ended by a line feed
  size_t nLines = 0;
  int64_t lLastModified = 0;   // the stamp of lines and key (BookStampOf)
  std::string strFeedKey;
  // False: the user's source has not been read yet, so there is no book (and no key) to send.
  bool bAvailable = true;
};

// What the answer needs of the running service.
class ServiceState {
 public:
  virtual ~ServiceState() = default;
  // The user of the session that token names; false, with user empty, for none.
  virtual bool FindSession(const std::string& token, std::string& user) const = 0;
  // user's book as it is now (a changed source read anew); null when user has none; one with
  // bAvailable false when user's source has not been read yet.
  virtual std::shared_ptr<const ServedBook> GetBook(const std::string& user) = 0;
  // Seconds since 1970, for the request time.
  virtual int64_t Now() = 0;
};

// The path of the request without an absolute URI's "http://host[:port]" in front ("/" when
// nothing follows the host). False for a target that is neither a path nor an http URI.
bool LocalPathOf(const std::string& path, std::string& local);

// The values of the cookies named name in one Cookie header, in order.
std::vector<std::string> CookieValues(const std::string& header, const std::string& name);

// A t= or rt= stamp: an optional "-" and one to eighteen digits, nothing else. False otherwise.
bool ParseStamp(const std::string& text, int64_t& value);

// The signed-in user of the request: the first session cookie that names a session. False, with
// user empty, when none does.
bool FindRequestUser(const ServiceRequest& request, const ServiceState& state, std::string& user);

// The answer to request, as described at the top of this file.
void AnswerRequest(const ServiceRequest& request, ServiceState& state, ServiceAnswer& answer);

}  // namespace qab
