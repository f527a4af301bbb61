// FeedService on the server of http/: every request goes to AnswerRequest, so that absolute
// URIs (proxy requests) and CONNECT are answered by our own rules.
#include "service/FeedService.h"

#include <chrono>
#include <ctime>
#include <iterator>

#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "service/BookStamp.h"
#include "http/HttpServer.h"
#include "service/ComposePage.h"
#include "service/Netrc.h"
#include "service/SignedTokens.h"
#include "text/Validators.h"

namespace qab {
namespace {

// User names go into the sign-in answer, which the control takes only up to this length.
constexpr size_t MAX_USER_NAME_BYTES = 127;

// Workers for the answers; a feed answer held back by the delay holds one.
constexpr size_t SERVICE_WORKERS = 16;

// A path as it may appear in a log line: printable bytes only, at most 200 of them.
std::string LoggablePath(const std::string& path) {
  std::string out;
  for (unsigned char c : path) {
    // Tested before each byte is added: a path of 200 bytes is logged whole, one of 201 gets its
    // first 200 and the dots.
    if (out.size() == 200) {
      out += "...";
      break;
    }
    // Control bytes, line feeds among them, become "?", so a path cannot start a log line of its
    // own.
    out.push_back(c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c));
  }
  return out;
}

// The feed's freshness stamps t= and rt= as they came, for the log: " t=T rt=R", each only when
// the query holds it, and "?" for a value that is no stamp. They are times the client took from
// an earlier answer, never a secret; the rest of the query is left out, since a page's own feed
// URL may carry anything.
std::string LoggableStamps(const ServerRequest& req) {
  std::string out;
  for (const char* name : {"t", "rt"}) {
    if (!req.HasParam(name)) continue;
    int64_t value = 0;
    const std::string text = req.Param(name);
    // The text is logged as it came, not the parsed number. ParseStamp has then limited it to a
    // sign and eighteen digits.
    out += std::string(" ") + name + "=" + (ParseStamp(text, value) ? text : "?");
  }
  return out;
}

// The server splits the query off the request target and percent-decodes the rest into the
// path; an absolute URI stays whole there ("http://address.example.com/qab2/us"), which
// AnswerRequest takes apart. CONNECT's target ("host:443") lands there too.
ServiceRequest RequestOf(const ServerRequest& req) {
  ServiceRequest request;
  request.strMethod = req.strMethod;
  request.strPath = req.strPath;
  for (const auto& p : req.params) request.params.emplace_back(p.first, p.second);
  request.cookieHeaders = req.HeaderValues("Cookie");
  return request;
}

}  // namespace

FeedService::FeedService(FeedServiceOptions options) : m_options(std::move(options)) {
  if (m_options.pLog == nullptr) m_pOwnLog = NewDebugOutput("");
}

// The server's handler uses this object, so the server is stopped before the members go.
FeedService::~FeedService() { Stop(); }

// Settles the secret once: the one from the options if given, otherwise random bytes. Later calls
// keep it, since feed keys and tokens are both made from it and a new one would no longer match
// those handed out.
bool FeedService::EnsureSecret(std::string& error) {
  if (!m_strSecret.empty()) return true;
  if (!m_options.strSecret.empty()) {
    m_strSecret = m_options.strSecret;
    return true;
  }
  if (RandomBytes(SERVICE_SECRET_BYTES, m_strSecret)) return true;
  error = "no random bytes for the service secret";
  return false;
}

// Needs the secret to be set. The key comes before the stamp because the stamp is taken over key
// and lines together. The line count is the sum of both kinds: 3 contacts and 2 lists give 5.
std::shared_ptr<const ServedBook> FeedService::MakeServed(const BookData& book,
                                                          const std::string& user) const {
  auto served = std::make_shared<ServedBook>();
  served->strLines = FormatFeedLines(book);
  served->nLines = book.contacts.size() + book.lists.size();
  served->strFeedKey = DeriveFeedKey(m_strSecret, user);
  served->lLastModified = BookStampOf(served->strFeedKey, served->strLines);
  return served;
}

// Builds the new books in a local map and moves it into m_books at the very end, so a failure on
// the way leaves the books served so far as they were.
bool FeedService::LoadBooks(std::string& error) {
  error.clear();
  if (!EnsureSecret(error)) return false;
  std::unique_ptr<Netrc> credentials;
  if (!m_options.strCredentialsFile.empty()) {
    credentials = std::make_unique<Netrc>();
    if (!credentials->Load(m_options.strCredentialsFile, error)) return false;
  }
  RemoteSourceSettings remote;
  // The credentials live until this method returns, so pCredentials must not be used after that.
  remote.pCredentials = credentials.get();
  remote.pClock = m_options.pClock;
  remote.nPollSeconds = m_options.nPollSeconds;
  remote.nLdapPollSeconds = m_options.nLdapPollSeconds;
  std::map<std::string, std::shared_ptr<UserBook>> books;
  for (const auto& [user, sourceText] : m_options.books) {
    if (user.size() > MAX_USER_NAME_BYTES || !IsValidUserId(user)) {
      error = "user name '" + user + "' is not one the control accepts";
      return false;
    }
    if (books.count(user) != 0) {
      error = "user '" + user + "' has two books";
      return false;
    }
    auto entry = std::make_shared<UserBook>();
    if (!NewBookSource(sourceText, m_options.fileReading, remote, entry->source, error)) return false;
    books.emplace(user, entry);
  }
  std::lock_guard<std::mutex> lock(m_booksMutex);
  for (auto& [user, entry] : books) {
    BookData book;
    std::string readError;
    // Every source is polled once here. A failure ends the load if the source must be readable at
    // the start; otherwise the user is kept without a book and GetBook asks the source again
    // later.
    if (entry->source->Poll(book, readError) == BookPoll::kChanged) {
      entry->served = MakeServed(book, user);
    } else if (entry->source->MustReadAtStart()) {
      error = readError;
      return false;
    } else {
      // Remembered so that Refresh does not log the same error a second time.
      entry->strState = readError;
      Log("book of " + user + " not read, none is served yet: " + readError);
    }
  }
  m_books = std::move(books);
  m_bLoaded = true;
  return true;
}

bool FeedService::Start(std::string& error) {
  error.clear();
  if (m_pServer != nullptr) {
    error = "the service is running already";
    return false;
  }
  bool bLoaded;
  {
    // The lock covers the reading of the flag alone. LoadBooks takes the same mutex itself and
    // would deadlock if it were still held.
    std::lock_guard<std::mutex> lock(m_booksMutex);
    bLoaded = m_bLoaded;
  }
  if (!bLoaded && !LoadBooks(error)) return false;
  if (!EnsureSecret(error)) return false;
  if (!IsBridgeUrl(m_options.strBridgeUrl)) {
    error = "the bridge's address must be http:// and a loopback address with a port";
    return false;
  }

  HttpServerOptions http;
  http.strAddress = m_options.strListenAddress;
  http.nPort = m_options.nPort;
  http.nWorkers = SERVICE_WORKERS;
  auto server = std::make_unique<HttpServer>(http, [this](const ServerRequest& req,
                                                          ServerResponse& res) {
    ServiceAnswer answer;
    Answer(RequestOf(req), answer);
    // The answer is made before the wait, so a held one carries the book as it was when the
    // request came in. m_nHeld counts the waiting handlers for WaitForHeldAnswers, and Stop ends
    // the wait early.
    if (answer.bFeed && m_options.nFeedDelayMs > 0) {
      std::unique_lock<std::mutex> lock(m_stopMutex);
      ++m_nHeld;
      m_stopCondition.notify_all();
      m_stopCondition.wait_for(lock, std::chrono::milliseconds(m_options.nFeedDelayMs),
                               [this] { return m_bStopping; });
      --m_nHeld;
      m_stopCondition.notify_all();
    }
    res.nStatus = answer.nStatus;
    for (const auto& h : answer.headers) res.SetHeader(h.first, h.second);
    res.SetContent(std::move(answer.strBody), answer.strContentType);
    res.pBodyTail = std::move(answer.pBodyTail);
    std::string user;
    // The user comes from the request's own session cookie. A /signin request without one is
    // therefore logged as "-", even when it signs somebody in.
    FindRequestUser(RequestOf(req), *this, user);
    Log(req.strMethod + " " + LoggablePath(req.strPath) + " user=" + (user.empty() ? "-" : user) +
        " status=" + std::to_string(res.nStatus) + " bytes=" + std::to_string(res.BodySize()) +
        LoggableStamps(req));
  });
  {
    // Cleared before the server starts, since a request may arrive at once and would skip its
    // delay if the flag were still set. A failed start sets it again, so that WaitForHeldAnswers
    // does not wait for a server that is not there.
    std::lock_guard<std::mutex> lock(m_stopMutex);
    m_bStopping = false;
  }
  if (!server->Start(error)) {
    std::lock_guard<std::mutex> lock(m_stopMutex);
    m_bStopping = true;
    return false;
  }
  m_nPort = server->Port();
  // Set after a successful start, so a non-null m_pServer means a running service to Start and
  // Stop.
  m_pServer = std::move(server);
  return true;
}

// Wakes the held answers first, so that they do not sit out their delay while the server stops.
// The flag is changed under the mutex, or a handler about to wait could miss the wake-up. A second
// call finds no server and returns.
void FeedService::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_stopMutex);
    m_bStopping = true;
  }
  m_stopCondition.notify_all();
  if (m_pServer == nullptr) return;
  m_pServer->Stop();
  m_pServer.reset();
  m_nPort = 0;
}

// Gives a token to a user with a book, and only once the secret is set, that is after LoadBooks or
// Start. The mutex is released before the signing.
bool FeedService::NewSession(const std::string& user, std::string& token) {
  token.clear();
  {
    std::lock_guard<std::mutex> lock(m_booksMutex);
    if (m_books.count(user) == 0 || m_strSecret.empty()) return false;
  }
  return SignToken(m_strSecret, TokenKind::kSession, user, NowSeconds() + SESSION_SECONDS, token);
}

bool FeedService::WriteCookieFile(const std::string& path, const std::string& user,
                                  std::string& error) {
  error.clear();
  std::string token;
  if (!NewSession(user, token)) {
    error = "no session for user '" + user + "': the user has no book";
    return false;
  }
  return WriteSessionCookieFile(path, QADDBOOK_APPROVED_DOMAIN, token, error);
}

// Blocks without a time limit until n feed answers are held at the same moment. A stop ends the
// wait with false, even if n was reached.
bool FeedService::WaitForHeldAnswers(size_t n) {
  std::unique_lock<std::mutex> lock(m_stopMutex);
  m_stopCondition.wait(lock, [this, n] { return m_bStopping || m_nHeld >= n; });
  return !m_bStopping;
}

// Works like NewSession but with the ticket kind and its own lifetime. AnswerSignIn asks for that
// kind and FindSession for the session kind, which keeps the two uses apart.
bool FeedService::NewSignInTicket(const std::string& user, std::string& ticket) {
  ticket.clear();
  {
    std::lock_guard<std::mutex> lock(m_booksMutex);
    if (m_books.count(user) == 0 || m_strSecret.empty()) return false;
  }
  return SignToken(m_strSecret, TokenKind::kSignInTicket, user,
                   NowSeconds() + SIGN_IN_TICKET_SECONDS, ticket);
}

// False means that the path is not the sign-in path and the answer is untouched. True means
// answered, be it with a session or with a refusal.
bool FeedService::AnswerSignIn(const ServiceRequest& request, const std::string& local,
                               ServiceAnswer& answer) {
  if (local != "/signin") return false;
  std::string ticket;
  for (const auto& p : request.params) {
    // If the parameter is repeated, the last one counts.
    if (p.first == "ticket") ticket = p.second;
  }
  const int64_t now = NowSeconds();
  std::string user, nonce;
  int64_t expires = 0;
  bool bKnownUser = false;
  if (VerifyToken(m_strSecret, TokenKind::kSignInTicket, ticket, now, user, &expires, &nonce)) {
    {
      std::lock_guard<std::mutex> lock(m_booksMutex);
      bKnownUser = m_books.count(user) != 0;
    }
    std::lock_guard<std::mutex> lock(m_ticketsMutex);
    // Forgets the nonces whose ticket has expired by now, so the map holds little more than
    // tickets still in their lifetime. VerifyToken was given the same now.
    for (auto it = m_usedTickets.begin(); it != m_usedTickets.end();) {
      it = it->second <= now ? m_usedTickets.erase(it) : std::next(it);
    }
    // Once here, whatever comes of it.
    if (!m_usedTickets.emplace(nonce, expires).second) bKnownUser = false;
  }
  std::string token;
  // One refusal serves for a bad, expired or used ticket and for a user without a book, so the
  // answer does not tell which it was.
  if (!bKnownUser || !NewSession(user, token)) {
    answer.nStatus = 403;
    answer.strBody = "this sign-in link is not valid (any more)\n";
    return true;
  }
  // 303 makes the browser fetch /compose with GET, sending the new cookie along.
  answer.nStatus = 303;
  answer.strUser = user;
  answer.headers.emplace_back("Location", "/compose");
  answer.headers.emplace_back("Set-Cookie", std::string(SESSION_COOKIE_NAME) + "=" + token +
                                                "; Domain=" QADDBOOK_APPROVED_DOMAIN
                                                "; Path=/; HttpOnly; SameSite=Lax");
  answer.strBody = "signed in\n";
  return true;
}

// Tries the sign-in path, then the compose pages, then the feed protocol. Methods other than GET
// and HEAD and unusable targets skip the first two and get their error from AnswerRequest.
void FeedService::Answer(const ServiceRequest& request, ServiceAnswer& answer) {
  std::string local;
  if ((request.strMethod == "GET" || request.strMethod == "HEAD") &&
      LocalPathOf(request.strPath, local)) {
    std::string user;
    FindRequestUser(request, *this, user);
    answer = ServiceAnswer();
    answer.headers.emplace_back("Cache-Control", "no-store");
    if (AnswerSignIn(request, local, answer)) return;
    ComposeParams params = ComposeParamsOf(m_strSecret, user);
    params.bOneEmailPerContact = m_options.bOneEmailPerContact;
    if (AnswerComposeRequest(local, user, params, m_options.strBridgeUrl, answer)) {
      return;
    }
  }
  // AnswerRequest starts from a new ServiceAnswer, so the Cache-Control header set above is not
  // sent twice.
  AnswerRequest(request, *this, answer);
}

bool FeedService::FindSession(const std::string& token, std::string& user) const {
  if (!VerifyToken(m_strSecret, TokenKind::kSession, token, NowSeconds(), user)) return false;
  std::lock_guard<std::mutex> lock(m_booksMutex);
  // A valid token is not enough: its user must still have a book. Otherwise user is emptied again,
  // as callers take a non-empty one for signed in.
  if (m_books.count(user) != 0) return true;
  user.clear();
  return false;
}

// m_booksMutex is held just to copy the entry's pointer, so a slow source does not block other
// users. The copy also keeps the entry alive if LoadBooks replaces the map meanwhile.
std::shared_ptr<const ServedBook> FeedService::GetBook(const std::string& user) {
  std::shared_ptr<UserBook> entry;
  {
    std::lock_guard<std::mutex> lock(m_booksMutex);
    const auto it = m_books.find(user);
    if (it == m_books.end()) return nullptr;
    entry = it->second;
  }
  {
    // While another request asks the source, this one takes the last good book, if there is one.
    std::unique_lock<std::mutex> poll(entry->pollMutex, std::try_to_lock);
    if (!poll.owns_lock()) {
      {
        std::lock_guard<std::mutex> lock(entry->servedMutex);
        if (entry->served != nullptr) return entry->served;
      }
      // With no book to fall back on, waits for the poll under way. servedMutex has been released
      // by then; Refresh takes it while pollMutex is held, and the opposite order could deadlock.
      poll.lock();
    }
    Refresh(user, *entry);
  }
  std::lock_guard<std::mutex> lock(entry->servedMutex);
  if (entry->served != nullptr) return entry->served;
  // Shared by all users whose source has not been read yet. It becomes a 503, whereas the null for
  // an unknown user becomes a 403.
  static const auto kUnavailable = [] {
    auto none = std::make_shared<ServedBook>();
    none->bAvailable = false;
    return std::shared_ptr<const ServedBook>(none);
  }();
  return kUnavailable;
}

// The caller holds pollMutex, so a source is not polled twice at once. Polling and formatting
// happen before servedMutex is taken, which leaves the last good book within reach of other
// requests.
void FeedService::Refresh(const std::string& user, UserBook& entry) {
  BookData book;
  std::string error;
  const BookPoll poll = entry.source->Poll(book, error);
  if (poll == BookPoll::kUnchanged) return;
  std::shared_ptr<const ServedBook> served =
      poll == BookPoll::kChanged ? MakeServed(book, user) : nullptr;
  std::string line;
  {
    std::lock_guard<std::mutex> lock(entry.servedMutex);
    if (served != nullptr) {
      entry.served = served;
      if (!entry.strState.empty()) line = "book of " + user + " read again from " + entry.source->Name();
      // A failed poll keeps the served book. It is logged when the error text changes: ten
      // timeouts in a row with the same text give one line, and the next good read gives another.
      entry.strState.clear();
    } else if (error != entry.strState) {
      entry.strState = error;
      line = "book of " + user + " not read, " +
             (entry.served != nullptr ? "the last good one is served: "
                                      : "none is served yet: ") +
             error;
    }
  }
  // Written after servedMutex is released, so a slow log does not hold up readers of the book.
  if (!line.empty()) Log(line);
}

int64_t FeedService::Now() { return NowSeconds(); }

int64_t FeedService::NowSeconds() const {
  return (m_options.pClock != nullptr ? *m_options.pClock : GetSystemClock()).NowSeconds();
}
void FeedService::Log(const std::string& line) {
  (m_options.pLog != nullptr ? *m_options.pLog : *m_pOwnLog).Write(line);
}

}  // namespace qab
