// FeedService: the bundled HTTP/1.1 service that speaks the feed and sign-in protocols
// (FeedRequest.h) for the demo, the tests and anyone who runs the control against a service of
// their own. Books come from sources (BookSource.h: files, CardDAV, LDAP) and are read anew when
// they change; sessions are made here and handed to clients as cookie files.
//
// Threads: Start() runs the server on threads of its own; every other member may be called from
// any thread. Stop() and the destructor wait for them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "service/BookSource.h"
#include "service/ComposePage.h"
#include "service/FeedRequest.h"
#include "service/ServiceSecrets.h"

namespace qab {

class HttpServer;
class Clock;
class DebugOutput;

struct FeedServiceOptions {
  std::string strListenAddress = "127.0.0.1";
  int nPort = 0;  // 0: a free port the system picks; Port() tells which after Start()
  // The secret the feed keys and the signatures of sessions and sign-in tickets derive from.
  // Empty: a random one, so keys and sessions end with the run; give the same secret to keep
  // them (and with them the users' caches) across restarts, and to every instance that serves
  // the same users.
  std::string strSecret;
  // user, source: a book file's path, "carddav:URL" or an ldap:// or ldaps:// URL (BookSource.h).
  std::vector<std::pair<std::string, std::string>> books;
  // A netrc file with the logins of the servers the sources name; "" none.
  std::string strCredentialsFile;
  int nFeedDelayMs = 0;  // how long each feed answer with a book waits before it is sent
  // Where the compose page finds the bridge (IsBridgeUrl); Start() refuses another address.
  std::string strBridgeUrl = DEFAULT_BRIDGE_URL;
  // Whether the compose page asks its control for one address per contact.
  bool bOneEmailPerContact = false;
  // Where the line of each request goes (method, path, user, status, bytes; never a cookie or
  // key), and the line of each change of a source's state. Not owned; must outlive the service.
  // nullptr: stderr.
  DebugOutput* pLog = nullptr;
  // The time of request times, sessions, tickets and the polls of servers. Not owned; must
  // outlive the service. nullptr: the system clock.
  Clock* pClock = nullptr;
  // How book files are read again (tests replace the pause); how often servers are asked.
  BookFileReading fileReading;
  int nPollSeconds = 5;
  int nLdapPollSeconds = 60;
};

class FeedService : private ServiceState {
 public:
  explicit FeedService(FeedServiceOptions options);
  ~FeedService() override;
  FeedService(const FeedService&) = delete;
  FeedService& operator=(const FeedService&) = delete;

  // Reads the credentials file and every source once. False, with error naming the file (and
  // line), at the first book file that cannot be read, for a source that cannot be used, a
  // credentials file that cannot be read, a user named twice or a user name the control would
  // refuse (IsValidUserId, at most 127 bytes). A server that cannot be read is no error: its
  // user is told the book is not available until it is read (logged). Start() calls it when it
  // has not run.
  bool LoadBooks(std::string& error);

  // Listens on the options' address and port and serves until Stop(). False, with error, when the
  // books cannot be read, no random secret can be had, or the address cannot be bound; nothing
  // then runs.
  bool Start(std::string& error);
  // The port listened on; 0 before Start() and after a failed one.
  int Port() const { return m_nPort.load(); }
  // Stops listening, ends waiting answers and waits for the server's threads. Idempotent.
  void Stop();

  // Starts a session of user, who must have a book. True with the token for the session cookie
  // (SESSION_COOKIE_NAME): signed with the secret (SignedTokens.h), so that every instance with
  // the same secret accepts it, and valid for SESSION_SECONDS; false, with token empty, otherwise.
  bool NewSession(const std::string& user, std::string& token);
  // Writes path as a Netscape cookie file holding a fresh session of user for the whole
  // APPROVED_DOMAIN (subdomains included), so that a client using the file is signed in as user.
  // False, with error, when user has no book or the file cannot be written.
  bool WriteCookieFile(const std::string& path, const std::string& user, std::string& error);

  // A one-time sign-in link for a browser: GET /signin?ticket=TICKET (on any host of the
  // approved domain, also as a proxy request) starts a fresh session of user, sets its cookie for
  // the whole domain and sends the browser on to /compose. A ticket is signed like a session, works
  // only within SIGN_IN_TICKET_SECONDS, on every instance with the same secret, and once on each.
  // True with the ticket; false when user has no book or no random bytes could be had.
  static constexpr int64_t SIGN_IN_TICKET_SECONDS = 120;
  bool NewSignInTicket(const std::string& user, std::string& ticket);

  // Blocks until at least n feed answers are held back by the delay; false, at once, when the
  // service is stopped or stops meanwhile. For the demo, which shows the wait, and for tests.
  bool WaitForHeldAnswers(size_t n);

  // The answer to one request, as the server gives it (for callers without a socket).
  void Answer(const ServiceRequest& request, ServiceAnswer& answer);

 private:
  // One user's source and the last good book read from it. pollMutex serialises the polls;
  // servedMutex guards served and strState, so that requests take the last good book while a
  // slow server is asked.
  struct UserBook {
    std::unique_ptr<BookSource> source;
    std::mutex pollMutex;
    std::mutex servedMutex;
    std::shared_ptr<const ServedBook> served;  // null until the source was read once
    std::string strState;  // "" while the source reads; else the failure last logged
  };

  // ServiceState
  bool FindSession(const std::string& token, std::string& user) const override;
  std::shared_ptr<const ServedBook> GetBook(const std::string& user) override;
  int64_t Now() override;
  int64_t NowSeconds() const;

  bool EnsureSecret(std::string& error);
  // The answer to /signin; false for another path.
  bool AnswerSignIn(const ServiceRequest& request, const std::string& local,
                    ServiceAnswer& answer);
  // Polls user's source; a new book replaces the served one, a change of state is logged.
  void Refresh(const std::string& user, UserBook& entry);
  std::shared_ptr<const ServedBook> MakeServed(const BookData& book,
                                               const std::string& user) const;
  void Log(const std::string& line);

  FeedServiceOptions m_options;
  std::unique_ptr<DebugOutput> m_pOwnLog;
  std::string m_strSecret;
  std::mutex m_ticketsMutex;  // guards m_usedTickets
  std::map<std::string, int64_t> m_usedTickets;  // nonce of each ticket used here -> its expiry

  mutable std::mutex m_booksMutex;  // guards m_books and m_bLoaded
  std::map<std::string, std::shared_ptr<UserBook>> m_books;
  bool m_bLoaded = false;

  std::unique_ptr<HttpServer> m_pServer;
  std::atomic<int> m_nPort{0};

  std::mutex m_stopMutex;  // guards m_bStopping and m_nHeld
  std::condition_variable m_stopCondition;  // signalled when either changes
  bool m_bStopping = true;
  size_t m_nHeld = 0;  // feed answers waiting out the delay
};

}  // namespace qab
