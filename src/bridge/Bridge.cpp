// The bridge's server. Every request goes through Handle, so that the Host and Origin rules come
// first for every path and method.
#include "bridge/Bridge.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "bridge/BridgePage.h"
#include "bridge/BridgeRules.h"
#include "control/QAddBook.h"
#include "http/HttpServer.h"
#include "http/PeerUser.h"
#include "http/WebSocket.h"
#include "resources/WebFiles.h"
#include "service/ServiceSecrets.h"

namespace qab {
namespace {

using nlohmann::json;

// Workers for the handlers besides one per page: a call waits on its page's thread.
constexpr size_t SPARE_WORKERS = 8;
// The longest pause of an event stream: a comment line then shows whether the page still reads.
constexpr std::chrono::milliseconds MAX_STREAM_PAUSE{15000};

void SetJson(ServerResponse& res, int status, const std::string& body) {
  res.nStatus = status;
  res.SetContent(body, "application/json");
}

void Refuse(ServerResponse& res, int status, const std::string& message) {
  // dump's default handler throws on text that is not valid UTF-8; replace writes U+FFFD instead,
  // so a refusal with an odd message still gets its body.
  SetJson(res, status,
          json{{"error", message}}.dump(-1, ' ', false, json::error_handler_t::replace));
}

// The answer may be read by the page's own origin only.
void AllowOrigin(ServerResponse& res, const std::string& origin) {
  res.SetHeader("Access-Control-Allow-Origin", origin);
  // The allowed origin differs from request to request, so a cache must not give one origin's
  // answer to another.
  res.SetHeader("Vary", "Origin");
}

// A page's event stream: the kept events after the last one sent, a comment line after a pause
// without any, and the end once the page closes or another stream replaces this one.
class PageEventStream : public HttpStream {
 public:
  PageEventStream(std::shared_ptr<BridgePage> page, uint64_t last,
                  std::chrono::milliseconds pause)
      : m_pPage(std::move(page)), m_nLast(last), m_pause(pause) {}
  // The number comes from BeginStream, which needs the stream's wake callback first, so it is set
  // after construction and before the first Pull.
  void SetStream(unsigned stream) { m_nStream = stream; }
  // Returns false to end the stream; text may still carry the last events then. The wait passed to
  // TakeEvents is zero, so a quiet page does not hold up the thread that pulls.
  bool Pull(std::string& text) override {
    const auto now = BridgePage::Clock::now();
    if (m_bFirst) {
      m_bFirst = false;
      m_lastWrite = now;
      // The first pull sends a line at once: it tells the browser to reconnect 1000 ms after a
      // lost stream.
      text = "retry: 1000\n\n";
      return true;
    }
    std::vector<std::pair<uint64_t, std::string>> events;
    // m_nLast goes in by address: it is the position in the page's events that is carried from one
    // pull to the next.
    const bool bOpen = m_pPage->TakeEvents(m_nStream, &m_nLast, events,
                                           std::chrono::milliseconds(0));
    for (const auto& event : events) text += SseMessage(event.first, event.second);
    // A comment line after a pause shows whether the page still reads.
    if (text.empty() && bOpen && now - m_lastWrite >= m_pause) text = ":\n\n";
    // Events count as writes too: with a pause of 15 s, an event at 10 s puts off the next comment
    // line to 25 s.
    if (!text.empty()) m_lastWrite = now;
    return bOpen;
  }
  // The stream names itself by number, because a newer stream of the same page may have begun by
  // now.
  void Ended() override { m_pPage->EndStream(m_nStream); }

 private:
  std::shared_ptr<BridgePage> m_pPage;
  unsigned m_nStream = 0;
  uint64_t m_nLast;
  const std::chrono::milliseconds m_pause;
  bool m_bFirst = true;
  BridgePage::Clock::time_point m_lastWrite;
};

// A page's socket: each message is a calls request, as the body of POST /pages/TOKEN/calls, and
// is answered with one message, the answer that POST would have; answers come in the order of the
// requests. A page may have up to MAX_SOCKET_CALLS requests waiting; the next one is read once an
// answer has gone.
class PageSocket : public WebSocket {
 public:
  static constexpr size_t MAX_SOCKET_CALLS = 64;

  // A message may be as large as the body of a POST, since both carry the same calls request.
  explicit PageSocket(std::shared_ptr<BridgePage> page)
      : WebSocket(BRIDGE_MAX_BODY_BYTES), m_pPage(std::move(page)) {}

  // Blocks while MAX_SOCKET_CALLS requests wait, which holds back the reading of further messages:
  // with 64 waiting, the 65th is posted once an answer brings the count to 63.
  void OnMessage(std::string text) override {
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_changed.wait(lock, [this] { return m_bEnding || m_nWaiting < MAX_SOCKET_CALLS; });
      if (m_bEnding) return;
      ++m_nWaiting;
    }
    // The page may answer after the socket is gone. A weak pointer lets the socket die meanwhile,
    // and the late answer is dropped.
    const std::weak_ptr<WebSocket> weak = weak_from_this();
    // Post is called with m_mutex released, because the callback locks it and may run on another
    // thread or before Post returns.
    m_pPage->Post(std::move(text), [weak](int, std::string answer) {
      const auto socket = std::static_pointer_cast<PageSocket>(weak.lock());
      if (socket == nullptr) return;
      // The request stays counted until its answer has been passed to Send, so the limit covers
      // answers not yet handed over.
      socket->Send(answer);
      std::lock_guard<std::mutex> lock(socket->m_mutex);
      --socket->m_nWaiting;
      socket->m_changed.notify_all();
    });
  }

 protected:
  // Frees an OnMessage that waits for room; it then returns without posting its message. Without
  // this it would sit there until the page answered something.
  void OnEnding() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bEnding = true;
    m_changed.notify_all();
  }

 private:
  const std::shared_ptr<BridgePage> m_pPage;
  std::mutex m_mutex;  // guards everything below
  std::condition_variable m_changed;
  size_t m_nWaiting = 0;  // requests posted and not answered yet
  bool m_bEnding = false;
};

// Half the idle time, held between 10 ms and 15 s, so that a stream normally writes before the
// page counts as idle: 8 s gives 4 s, 60 s gives 15 s, and 12 ms gives 10 ms.
std::chrono::milliseconds StreamPause(std::chrono::milliseconds idle) {
  return std::min(MAX_STREAM_PAUSE, std::max(std::chrono::milliseconds(10), idle / 2));
}

bool IsLoopback(const std::string& address) {
  return address.compare(0, 4, "127.") == 0 || address == "::1" || address == "localhost";
}

// "/pages/TOKEN" or "/pages/TOKEN/REST": the token and REST ("" for none). False for other paths.
bool SplitPagePath(const std::string& path, std::string& token, std::string& rest) {
  static const std::string kPrefix = "/pages/";
  if (path.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  // For "/pages/ab12/calls" the slash is found at 11, so the token is the 11 - 7 = 4 characters
  // "ab12" and rest is "calls".
  const size_t slash = path.find('/', kPrefix.size());
  token = path.substr(kPrefix.size(), slash == std::string::npos ? std::string::npos
                                                                 : slash - kPrefix.size());
  rest = slash == std::string::npos ? "" : path.substr(slash + 1);
  // "/pages/ab12/" gives an empty rest too and so means the page itself. An empty token, from
  // "/pages/", passes here; Admit checks the token's form.
  return rest.empty() || rest == "calls" || rest == "events" || rest == "socket";
}

}  // namespace

Bridge::Bridge(BridgeOptions options) : m_options(std::move(options)) {}

// Stop also copes with a bridge that never started or has been stopped already.
Bridge::~Bridge() { Stop(); }

std::string Bridge::Url() const {
  const bool bV6 = m_options.strListenAddress.find(':') != std::string::npos;
  return std::string("http://") + (bV6 ? "[" : "") + m_options.strListenAddress +
         (bV6 ? "]" : "") + ":" + std::to_string(Port());
}

// Listens first, to learn the real address and port, then sets up the peer and Host rules from
// them, and only then lets the server serve. On failure error holds the reason and m_pServer stays
// null, so Start may be called again.
bool Bridge::Start(std::string& error) {
  error.clear();
  if (m_pServer != nullptr) {
    error = "the bridge is running already";
    return false;
  }
  HttpServerOptions http;
  http.strAddress = m_options.strListenAddress;
  http.nPort = m_options.nPort;
  http.nListenFd = m_options.nListenFd;
  // Cleared so that a later Start does not hand over the same descriptor a second time.
  m_options.nListenFd = -1;  // the server owns it now
  http.nWorkers = m_options.nMaxPages + SPARE_WORKERS;
  http.nMaxBodyBytes = BRIDGE_MAX_BODY_BYTES;
  // A quarter of the stream pause, so that a due comment line goes out with little delay: an idle
  // time of 60 s gives a pause of 15 s and a tick of 3750 ms.
  http.streamTick = std::max(std::chrono::milliseconds(5), StreamPause(m_options.idle) / 4);
  // The callbacks hold this bridge by plain pointer, so the server must be gone before the bridge
  // is; the destructor sees to that through Stop.
  http.acceptConnection = [this](const sockaddr* peer, socklen_t) { return AcceptPeer(peer); };
  // Take sees a request first; one it returns false for goes to Handle on a worker.
  http.takeRequest = [this](const ServerRequest& req, ServerResponse& res,
                            std::function<void()> answer) { return Take(req, res, answer); };
  auto server = std::make_unique<HttpServer>(
      http, [this](const ServerRequest& req, ServerResponse& res) { Handle(req, res); });
  if (!server->Listen(error)) return false;
  // A handed-over socket tells its own address.
  m_options.strListenAddress = server->Address();
  const int port = server->Port();
  // Url() needs the port when it is called below for the Host rule.
  m_nPort = port;
  m_bCheckPeers = IsLoopback(m_options.strListenAddress);
  // The bridge's own end of a connection, which AcceptPeer passes to FindPeerUser. v4 and v6 are
  // two views of the same storage, and the family is set only for the form that parsed.
  m_local = sockaddr_storage{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&m_local);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&m_local);
  if (inet_pton(AF_INET, m_options.strListenAddress.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
  } else if (inet_pton(AF_INET6, m_options.strListenAddress.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
  }
  if (!m_bCheckPeers) {
    Log("listening on " + m_options.strListenAddress +
        ", which is not loopback: the user a connection comes from cannot be checked, so any "
        "account or machine that reaches this address can use the pages' controls");
  }
  // Pages must name the address they reach; a loopback bridge also answers to "localhost".
  m_allowedHosts.clear();
  const std::string url = Url();
  m_allowedHosts.push_back(url.substr(7));
  if (IsLoopback(m_options.strListenAddress)) {
    m_allowedHosts.push_back("localhost:" + std::to_string(port));
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Cleared before the server starts, because HandleCreate refuses pages while it is set, and
    // the reaper would end at once.
    m_bStopping = false;
  }
  // The rules are in place before the first request can come.
  if (!server->Start(error)) {
    m_nPort = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set again so that a thread waiting for a page count returns false rather than waiting on a
    // bridge that does not run.
    m_bStopping = true;
    return false;
  }
  m_pServer = std::move(server);
  m_reaper = std::thread(&Bridge::ReaperMain, this);
  return true;
}

// Takes the pages and sockets out under the lock and closes them without it, since closing can
// take time and other threads need m_mutex meanwhile. With the flag set under the same lock,
// HandleCreate lists no page after the swap.
void Bridge::Stop() {
  std::map<std::string, std::shared_ptr<BridgePage>> pages;
  std::map<std::string, std::weak_ptr<WebSocket>> sockets;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStopping = true;
    pages.swap(m_pages);
    sockets.swap(m_sockets);
  }
  // Wakes the reaper as well as the callers of WaitForPageCount and WaitForPagesAtMost.
  m_changed.notify_all();
  for (auto& entry : sockets) {
    if (const auto socket = entry.second.lock()) socket->Close(WS_GOING_AWAY);
  }
  // Every page is told first, so that they close side by side (each as an unload does, its
  // download cancelled) and the stop takes as long as the slowest, not the sum.
  for (auto& entry : pages) entry.second->BeginClose();
  for (auto& entry : pages) entry.second->Close();
  pages.clear();
  // Joined without holding m_mutex: the reaper may be inside RemovePage, which needs it.
  if (m_reaper.joinable()) m_reaper.join();
  if (m_pServer == nullptr) return;
  m_pServer->Stop();
  m_pServer.reset();
  m_nPort = 0;
}

size_t Bridge::ConnectionCount() const {
  return m_pServer == nullptr ? 0 : m_pServer->ConnectionCount();
}

void Bridge::Log(const std::string& line) const {
  if (m_options.log) {
    m_options.log(line);
  } else {
    std::fprintf(stderr, "qaddbook host: %s\n", line.c_str());
  }
}

// Lets a connection in only if its other end belongs to the user this process runs as. Off
// loopback the peer may be on another machine, so there is no user to look up and the check is
// skipped.
bool Bridge::AcceptPeer(const sockaddr* peer) {
  if (!m_bCheckPeers) return true;
  uid_t uid = 0;
  const bool bFound = FindPeerUser(peer, reinterpret_cast<const sockaddr*>(&m_local), uid);
  // An owner that cannot be found counts as a stranger; uid means something only when bFound is
  // set.
  if (bFound && uid == geteuid()) return true;
  // From here on only the log line is made; "?" and port 0 stand for an address of another family.
  char host[INET6_ADDRSTRLEN] = "?";
  int peerPort = 0;
  if (peer->sa_family == AF_INET) {
    const auto* p = reinterpret_cast<const sockaddr_in*>(peer);
    inet_ntop(AF_INET, &p->sin_addr, host, sizeof host);
    peerPort = ntohs(p->sin_port);
  } else if (peer->sa_family == AF_INET6) {
    const auto* p = reinterpret_cast<const sockaddr_in6*>(peer);
    inet_ntop(AF_INET6, &p->sin6_addr, host, sizeof host);
    peerPort = ntohs(p->sin6_port);
  }
  Log(std::string("refused a connection from ") + host + ":" + std::to_string(peerPort) + ": " +
      (bFound ? "it belongs to user " + std::to_string(uid) + ", not to this bridge's user " +
                    std::to_string(geteuid())
              : std::string("the user it belongs to cannot be found")));
  return false;
}

size_t Bridge::PageCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pages.size();
}

// Returns true only when the count is exactly n at a moment this thread looks, so a count that
// passes through n quickly can be missed.
bool Bridge::WaitForPageCount(size_t n) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_changed.wait(lock, [this, n] { return m_bStopping || m_pages.size() == n; });
  return !m_bStopping;
}

bool Bridge::WaitForPagesAtMost(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // wait_for returns the predicate's value, which is also true for a stop; the test after it,
  // still under the lock, turns that into false.
  return m_changed.wait_for(lock, timeout, [this, n] {
    return m_bStopping || m_pages.size() <= n;
  }) && !m_bStopping;
}

std::shared_ptr<BridgePage> Bridge::FindPage(const std::string& token) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = m_pages.find(token);
  // The shared pointer keeps the page alive for the request that uses it, even if RemovePage takes
  // it out meanwhile.
  return it == m_pages.end() ? nullptr : it->second;
}

// Looking up and erasing under one lock makes a single caller the one that closes the page: if a
// DELETE and the reaper meet, the second gets false. The closing itself is done without the lock,
// so other pages go on.
bool Bridge::RemovePage(const std::string& token) {
  std::shared_ptr<BridgePage> page;
  std::shared_ptr<WebSocket> socket;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_pages.find(token);
    if (it == m_pages.end()) return false;
    page = it->second;
    m_pages.erase(it);
    const auto found = m_sockets.find(token);
    if (found != m_sockets.end()) {
      socket = found->second.lock();
      m_sockets.erase(found);
    }
  }
  if (socket != nullptr) socket->Close(WS_GOING_AWAY);
  page->Close();
  m_changed.notify_all();
  return true;
}

void Bridge::ReaperMain() {
  // Looks four times per idle time: with 60 s it looks every 15 s, so an idle page goes up to
  // about 15 s after its time is up.
  const auto period = std::max(std::chrono::milliseconds(5), m_options.idle / 4);
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_bStopping) {
    // Page changes notify m_changed too; the predicate sends the thread back to sleep for the rest
    // of the period unless the bridge stops.
    m_changed.wait_for(lock, period, [this] { return m_bStopping; });
    if (m_bStopping) break;
    // The tokens are gathered first because RemovePage locks m_mutex itself and erases from the
    // map being walked here. A page removed in the meantime just makes RemovePage return false.
    std::vector<std::string> idle;
    const auto now = BridgePage::Clock::now();
    for (const auto& entry : m_pages) {
      if (entry.second->IsIdle(now, m_options.idle)) idle.push_back(entry.first);
    }
    lock.unlock();
    for (const std::string& token : idle) RemovePage(token);
    lock.lock();
  }
}

// Returns true when the caller is to go on with route, false when res already holds the whole
// answer, be it a refusal or a finished preflight. The checks run in the order Host, script,
// Origin, path, page, method, and each relies on those before it.
bool Bridge::Admit(const ServerRequest& req, ServerResponse& res, Route& route) {
  res.SetHeader("Cache-Control", "no-store");
  // A web site whose name resolves to this address still sends its own name as Host, so it is
  // turned away here before anything else is looked at.
  if (!IsAllowedHost(req.Header("Host"), m_allowedHosts)) {
    Refuse(res, 421, "the Host header does not name this bridge");
    return false;
  }
  // Comes before the Origin check because a browser sends no Origin when it loads a plain script
  // element.
  if (req.strMethod == "GET" && req.strPath == "/qaddbook.js") {
    route.bScript = true;
    return true;
  }
  if (!req.HasHeader("Origin")) {
    Refuse(res, 403, "no Origin");
    return false;
  }
  if (!ParseOrigin(req.Header("Origin"), route.strOrigin)) {
    Refuse(res, 403, "the Origin is not one a page has");
    return false;
  }

  route.bCreate = req.strPath == "/pages";
  const bool bPage = !route.bCreate && SplitPagePath(req.strPath, route.strToken, route.strRest);
  if (!route.bCreate && !bPage) {
    Refuse(res, 404, "not found");
    return false;
  }
  const std::string& rest = route.strRest;
  // Each path has just one method besides OPTIONS; the preflight and the real request are held to
  // the same choice.
  const char* methods = route.bCreate ? "POST"
                        : rest.empty() ? "DELETE"
                        : rest == "calls" ? "POST"
                                          : "GET";  // events, socket

  if (bPage) {
    // Text that cannot be a token is not looked up, and gets the same 404 as a token that no page
    // has.
    route.page = IsPageTokenText(route.strToken) ? FindPage(route.strToken) : nullptr;
    if (route.page == nullptr) {
      Refuse(res, 404, "no such page");
      return false;
    }
    // A token works only for the origin that created the page, and only that origin may read.
    if (route.page->Origin() != route.strOrigin) {
      Refuse(res, 403, "the page belongs to another origin");
      return false;
    }
  }

  // A browser's preflight, answered here in full. It comes after the page and origin checks, so a
  // preflight for another origin's page fails as the request itself would.
  if (req.strMethod == "OPTIONS") {
    const std::string wanted = req.Header("Access-Control-Request-Method");
    if (wanted != methods) {
      Refuse(res, 405, "method not allowed");
      return false;
    }
    res.nStatus = 204;
    AllowOrigin(res, route.strOrigin);
    res.SetHeader("Access-Control-Allow-Methods", methods);
    res.SetHeader("Access-Control-Allow-Headers", "Content-Type");
    res.SetHeader("Access-Control-Max-Age", "600");
    // Browsers with private network access checks ask this before a public page may reach a local
    // address.
    if (req.Header("Access-Control-Request-Private-Network") == "true") {
      res.SetHeader("Access-Control-Allow-Private-Network", "true");
    }
    return false;
  }
  if (req.strMethod != methods) {
    res.SetHeader("Allow", std::string(methods) + ", OPTIONS");
    Refuse(res, 405, "method not allowed");
    return false;
  }
  // Set only once the checks have passed: a page's script cannot read the refusals above, but it
  // can read those the handlers give later, such as the 429 of HandleCreate.
  AllowOrigin(res, route.strOrigin);
  return true;
}

// Returns true if the request is dealt with here, in which case answer is called now or later, and
// false to leave it to a worker.
bool Bridge::Take(const ServerRequest& req, ServerResponse& res,
                  const std::function<void()>& answer) {
  // Only calls are taken here (their answer comes from the page's thread); everything else
  // goes to a worker.
  static const std::string kCalls = "/calls";
  // The length is tested first because the subtraction would wrap for a shorter path.
  // "/pages/ab12/calls" has 17 characters, so the comparison starts at 11.
  if (req.strMethod != "POST" || req.strPath.size() < kCalls.size() ||
      req.strPath.compare(req.strPath.size() - kCalls.size(), kCalls.size(), kCalls) != 0) {
    return false;
  }
  Route route;
  if (!Admit(req, res, route)) {
    answer();
    return true;
  }
  if (route.bScript || route.bCreate || route.strRest != "calls") return false;
  // The callback writes to res by reference, so res must live until answer is called, and it must
  // be filled before that call.
  route.page->Post(req.strBody, [&res, answer](int status, std::string body) {
    SetJson(res, status, body);
    answer();
  });
  return true;
}

void Bridge::Handle(const ServerRequest& req, ServerResponse& res) {
  Route route;
  if (!Admit(req, res, route)) return;
  if (route.bScript) {
    const WebFile* file = FindWebFile("qaddbook.js");
    if (file == nullptr) {
      Refuse(res, 404, "not found");
      return;
    }
    // A script any page may load; it does nothing until the page creates a control.
    res.SetHeader("Cross-Origin-Resource-Policy", "cross-origin");
    res.SetContent(std::string(file->data, file->size), file->contentType);
    return;
  }
  if (route.bCreate) {
    HandleCreate(req, res, route.strOrigin);
  } else if (route.strRest.empty()) {
    // The result is not looked at: if the page went after Admit found it, the DELETE has what it
    // wanted and still gets 200.
    RemovePage(route.strToken);
    SetJson(res, 200, "{}");
  } else if (route.strRest == "calls") {
    std::vector<BridgeCall> calls;
    bool bArray = false;
    std::string error;
    if (!ParseCallsBody(req.strBody, calls, bArray, error)) {
      SetJson(res, 400, FormatErrorLine("null", error));
      return;
    }
    // Run holds this worker until the page has the results. bArray carries the form of the request
    // over to the answer.
    SetJson(res, 200, FormatCallsAnswer(route.page->Run(std::move(calls)), bArray));
  } else if (route.strRest == "socket") {
    HandleSocket(req, res, route.page);
  } else {
    HandleEvents(req, res, route.page);
  }
}

void Bridge::HandleSocket(const ServerRequest& req, ServerResponse& res,
                          const std::shared_ptr<BridgePage>& page) {
  auto socket = std::make_shared<PageSocket>(page);
  if (!AcceptWebSocket(req, res, socket)) return;
  // One socket per page: a new one (a page that reconnects) ends the one before.
  std::shared_ptr<WebSocket> before;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The page may have gone since Admit. Checking under the lock that RemovePage also takes keeps
    // m_sockets from gaining an entry for a page no longer listed.
    if (m_pages.count(page->Token()) == 0) {
      // Takes the accepted socket back out of the response, so that the refusal goes out as a
      // plain HTTP answer.
      res.pWebSocket.reset();
      Refuse(res, 404, "no such page");
      return;
    }
    // A page's first socket makes an empty entry here, whose lock() gives null, so there is
    // nothing to close.
    std::weak_ptr<WebSocket>& kept = m_sockets[page->Token()];
    before = kept.lock();
    kept = socket;
  }
  if (before != nullptr) before->Close(WS_NORMAL);
}

// Reserves a place under the lock, opens the page without it, then turns the reservation into a
// listed page under the lock again.
void Bridge::HandleCreate(const ServerRequest& req, ServerResponse& res, const std::string& origin) {
  std::vector<std::pair<std::string, std::string>> params;
  std::string error;
  if (!ParsePageParams(req.strBody, params, error)) {
    Refuse(res, 400, error);
    return;
  }
  std::string bytes;
  if (!RandomBytes(PAGE_TOKEN_BYTES, bytes)) {
    Refuse(res, 500, "no random bytes for a page token");
    return;
  }
  const std::string token = HexText(bytes);
  const std::string pageUrl = PageUrlOf(origin, req.Header("Referer"));
  // Pages the control refuses are counted apart from the approved ones, with caps of their own,
  // so that refused pages never keep an approved page from its control.
  const bool bApproved = QAddBook::IsApprovedUrl(pageUrl, APPROVED_DOMAIN);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Pages still being opened count with the listed ones, or requests arriving together could all
    // pass the caps. With a cap of 4 per origin, 3 listed and 1 opening, the next gets 429.
    size_t perOrigin = m_creatingPerOrigin[origin];
    size_t sameKind = m_nCreating[bApproved];
    for (const auto& entry : m_pages) {
      perOrigin += entry.second->Origin() == origin ? 1 : 0;
      sameKind += entry.second->Approved() == bApproved ? 1 : 0;
    }
    if (m_bStopping || sameKind >= m_options.nMaxPages ||
        perOrigin >= m_options.nMaxPagesPerOrigin) {
      Refuse(res, 429, "too many pages");
      return;
    }
    ++m_nCreating[bApproved];
    ++m_creatingPerOrigin[origin];
  }
  auto page = std::make_shared<BridgePage>(token, origin, pageUrl, bApproved);
  HRESULT hrLoad = S_OK;
  // Runs without the lock, so a slow load does not hold up other pages; the counters raised above
  // keep its place.
  const bool bOpened = page->Open(params, hrLoad, error);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_nCreating[bApproved];
    if (--m_creatingPerOrigin[origin] == 0) m_creatingPerOrigin.erase(origin);
    // Listed under the same lock that gives up the reservation, so another create counts this page
    // exactly once.
    if (bOpened && !m_bStopping) m_pages.emplace(token, page);
  }
  m_changed.notify_all();
  if (!bOpened) {
    Refuse(res, 500, error);
    return;
  }
  // Covers both cases: Stop set its flag before the page could be listed, or has taken the page
  // out since.
  if (FindPage(token) == nullptr) {  // the bridge stopped meanwhile
    page->Close();
    Refuse(res, 503, "the bridge is stopping");
    return;
  }
  // The load's own result travels in the answer and does not decide the status: an opened page
  // gets 201 whatever hrLoad says.
  SetJson(res, 201, json{{"token", token}, {"hr", FormatHresult(hrLoad)}}.dump(
                        -1, ' ', false, json::error_handler_t::replace));
}

void Bridge::HandleEvents(const ServerRequest& req, ServerResponse& res,
                          const std::shared_ptr<BridgePage>& page) {
  // A browser that reconnects sends the id of the last event it got, so the new stream goes on
  // from there.
  auto stream = std::make_shared<PageEventStream>(page, ParseLastEventId(req.Header("Last-Event-ID")),
                                                  StreamPause(m_options.idle));
  // The stream holds the page and the page gets this callback; a strong pointer in it could keep
  // both alive in a circle.
  const std::weak_ptr<PageEventStream> weak = stream;
  const unsigned number = page->BeginStream([weak] {
    if (const auto s = weak.lock()) s->Wake();
  });
  // Zero means that the page takes no stream any more, as when it closed after Admit found it.
  if (number == 0) {
    Refuse(res, 404, "no such page");
    return;
  }
  stream->SetStream(number);
  res.SetHeader("Content-Type", "text/event-stream");
  // Tells an nginx proxy not to buffer, which would hold events back.
  res.SetHeader("X-Accel-Buffering", "no");
  res.pStream = stream;
}

}  // namespace qab
