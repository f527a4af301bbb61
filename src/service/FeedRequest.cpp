// Routing and the answers of the feed and sign-in protocols.
#include "service/FeedRequest.h"

#include "service/ServiceSecrets.h"

namespace qab {

const char* const FEED_PATH = "/qab2/us";
const char* const SIGN_IN_CHECK_PATH = "/config/isp_verify_cookie";
const char* const SERVED_FEED_VERSION = "1.1";

namespace {

// The first parameter of that name wins. Null means it is missing, which differs from an empty
// value; the pointer is into request and lasts as long as it does.
const char* Param(const ServiceRequest& request, const char* name) {
  for (const auto& p : request.params) {
    if (p.first == name) return p.second.c_str();
  }
  return nullptr;
}

std::string HeaderLine(const std::string& status) {
  return std::string("QAB\t") + SERVED_FEED_VERSION + "\t" + status;
}

void AnswerFeed(const ServiceRequest& request, ServiceState& state, const std::string& user,
                ServiceAnswer& answer) {
  answer.strContentType = "text/plain; charset=windows-1252";
  // GetBook is not asked for an empty user. A request with no session and a user with no book thus
  // get the same 403.
  const std::shared_ptr<const ServedBook> book = user.empty() ? nullptr : state.GetBook(user);
  if (book == nullptr) {
    // Never another user's book, and no key.
    answer.nStatus = 403;
    answer.strBody = HeaderLine("NOT-SIGNED-IN") + "\n";
    return;
  }
  if (!book->bAvailable) {
    answer.nStatus = 503;
    answer.headers.emplace_back("Retry-After", "5");
    answer.strBody = HeaderLine("BOOK-UNAVAILABLE") + "\n";
    return;
  }
  // Set once there is a book to send, so the refusals above are not held back by the service's
  // delay.
  answer.bFeed = true;
  int64_t t = 0;
  const char* stamp = Param(request, "t");
  // The stamps must be equal: a t later than the book's own also gets the whole book, as does a t
  // that does not parse.
  const bool bUnchanged = stamp != nullptr && ParseStamp(stamp, t) && t == book->lLastModified;
  // With stamp 100, 3 lines and the time 200, t=100 gives NO-CHANGE, 100, 0, 200 and the key; t=99
  // gives OK, 100, 3, 200 and the key, followed by the lines.
  answer.strBody = HeaderLine(bUnchanged ? "NO-CHANGE" : "OK") + "\t" +
                   std::to_string(book->lLastModified) + "\t" +
                   std::to_string(bUnchanged ? 0 : book->nLines) + "\t" +
                   std::to_string(state.Now()) + "\t" + book->strFeedKey + "\n";
  // This pointer shares ownership of the whole book while pointing at its lines, so they stay
  // valid while being sent even if a newer book takes its place.
  if (!bUnchanged) answer.pBodyTail = std::shared_ptr<const std::string>(book, &book->strLines);
}

void AnswerSignInCheck(const ServiceRequest& request, const std::string& user,
                       ServiceAnswer& answer) {
  const char* check = Param(request, "check");
  if (user.empty() || check == nullptr || std::string(check) != "1") {
    answer.nStatus = 403;
    answer.strBody = "NO:";
    return;
  }
  answer.strBody = "OK:" + user;
}

}  // namespace

bool LocalPathOf(const std::string& path, std::string& local) {
  local.clear();
  if (!path.empty() && path[0] == '/') {
    local = path;
    return true;
  }
  static const char kScheme[] = "http://";
  if (path.size() < sizeof kScheme - 1) return false;
  for (size_t i = 0; i < sizeof kScheme - 1; ++i) {
    const char c = path[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kScheme[i]) return false;
  }
  const size_t slash = path.find('/', sizeof kScheme - 1);
  if (slash == sizeof kScheme - 1) return false;  // no host
  local = slash == std::string::npos ? "/" : path.substr(slash);
  return true;
}

std::vector<std::string> CookieValues(const std::string& header, const std::string& name) {
  auto trim = [](const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
  };
  std::vector<std::string> values;
  size_t at = 0;
  // The "<=" lets an empty header or one ending in ";" make a last pass over an empty piece, which
  // has no "=" and adds nothing.
  while (at <= header.size()) {
    size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    const std::string piece = header.substr(at, end - at);
    // Split at the first "=", so a value may hold further ones.
    const size_t eq = piece.find('=');
    if (eq != std::string::npos && trim(piece.substr(0, eq)) == name) {
      values.push_back(trim(piece.substr(eq + 1)));
    }
    at = end + 1;
  }
  return values;
}

bool ParseStamp(const std::string& text, int64_t& value) {
  value = 0;
  size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
  const size_t digits = text.size() - i;
  // Eighteen digits stay below the limit of int64_t, about 9.2 * 10^18, so the sum below cannot
  // overflow. A lone "-" leaves no digits and fails here.
  if (digits < 1 || digits > 18) return false;
  int64_t n = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    n = n * 10 + (text[i] - '0');
  }
  value = text[0] == '-' ? -n : n;
  return true;
}

// Tries each token in turn, so an outdated session cookie in front of a good one does not sign the
// user out.
bool FindRequestUser(const ServiceRequest& request, const ServiceState& state, std::string& user) {
  user.clear();
  for (const std::string& header : request.cookieHeaders) {
    for (const std::string& token : CookieValues(header, SESSION_COOKIE_NAME)) {
      if (state.FindSession(token, user)) return true;
    }
  }
  return false;
}

void AnswerRequest(const ServiceRequest& request, ServiceState& state, ServiceAnswer& answer) {
  answer = ServiceAnswer();
  answer.headers.emplace_back("Cache-Control", "no-store");
  if (request.strMethod != "GET" && request.strMethod != "HEAD") {
    answer.nStatus = 405;
    answer.headers.emplace_back("Allow", "GET, HEAD");
    // A refused tunnel is not kept open for bytes that were meant for the far side.
    answer.headers.emplace_back("Connection", "close");
    answer.strBody = "method not allowed\n";
    return;
  }
  std::string local;
  if (!LocalPathOf(request.strPath, local)) {
    answer.nStatus = 400;
    answer.strBody = "bad request target\n";
    return;
  }
  std::string user;
  // The result is not needed: user is empty without a session, and the two answers below turn that
  // into their own 403. Other paths get 404 either way.
  FindRequestUser(request, state, user);
  answer.strUser = user;
  if (local == FEED_PATH) {
    AnswerFeed(request, state, user, answer);
  } else if (local == SIGN_IN_CHECK_PATH) {
    AnswerSignInCheck(request, user, answer);
  } else {
    answer.nStatus = 404;
    answer.strBody = "not found\n";
  }
}

}  // namespace qab
