// The bridge: the page host's script channel for web pages, over HTTP on loopback. A page creates
// its control with POST /pages (its PARAMs as a JSON object) and gets a page token; it calls with
// POST /pages/TOKEN/calls (the script channel's request objects, one or an array), listens with
// GET /pages/TOKEN/events (Server-Sent Events, one message per event line) and ends with
// DELETE /pages/TOKEN. GET /pages/TOKEN/socket opens a WebSocket that carries the same calls as
// messages, one request and one answer each, without a request's cost per call; the page keeps
// one. GET /qaddbook.js gives pages the script that wraps all of this.
//
// The page's address is what the browser tells of it, never what the page says: the Origin
// header, with the Referer's path when the Referer has the same origin. A page whose origin the
// control does not approve gets a control that refuses, as in a browser that hosts it. Rules:
// every request names the listening address in Host; every request but the script's carries an
// Origin; a token works only for the origin that created it; answers allow only that origin to
// read them; the pages are capped per origin and in all (the pages of origins the control
// refuses apart from the approved ones, each kind with the cap); a page without its event stream for
// idle time is destroyed. On loopback a connection is taken only when the kernel says its other
// end belongs to the bridge's own user; on another address (only when asked) that cannot be
// checked, and the bridge says so when it starts.
//
// Threads: each page has a thread of its own (its message loop; all of its control's calls and
// events), the server has its own (HttpServer.h), and a reaper ends idle pages. A page's calls
// go from the server's loop thread to the page's thread and their answer straight back, without
// a worker of the server between them. Every member may be called from any thread; Stop() and
// the destructor destroy every page and wait for all threads.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qab {

class BridgePage;
class HttpServer;
class WebSocket;
struct ServerRequest;
struct ServerResponse;

struct BridgeOptions {
  std::string strListenAddress = "127.0.0.1";
  int nPort = 0;  // 0: a free port; Port() tells which after Start()
  size_t nMaxPages = 32;
  size_t nMaxPagesPerOrigin = 8;
  // A page whose event stream has been closed (or never opened) this long is destroyed.
  std::chrono::milliseconds idle{30000};
  // A listening socket to serve on (handed over by a service manager) instead of binding the
  // address and port; -1: none. The bridge owns it.
  int nListenFd = -1;
  // Where the bridge says what it refused and what it cannot check (one line each, no line
  // feed); nullptr: standard error.
  std::function<void(const std::string&)> log;
};

class Bridge {
 public:
  explicit Bridge(BridgeOptions options);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Listens and serves until Stop(). False, with error, when the address cannot be bound.
  bool Start(std::string& error);
  int Port() const { return m_nPort.load(); }
  // The address pages reach the bridge at, "http://127.0.0.1:PORT" ("[::1]" for IPv6).
  std::string Url() const;
  void Stop();

  size_t PageCount() const;
  // Connections open now, idle ones included.
  size_t ConnectionCount() const;
  // Blocks until exactly n pages exist or the bridge stops; false when it stopped.
  bool WaitForPageCount(size_t n);
  // Blocks until at most n pages exist, the bridge stops or timeout passes; true for the first.
  bool WaitForPagesAtMost(size_t n, std::chrono::milliseconds timeout);

 private:
  // What a request that passed the rules asks for.
  struct Route {
    bool bScript = false;  // GET /qaddbook.js
    bool bCreate = false;  // POST /pages
    std::string strOrigin;
    std::string strToken, strRest;  // /pages/TOKEN/REST
    std::shared_ptr<BridgePage> page;
  };
  // The rules every request passes first (Host, Origin, the page's token and origin, the method
  // and the preflight); false when res holds the answer already.
  bool Admit(const ServerRequest& req, ServerResponse& res, Route& route);
  // On the server's loop thread: takes a page's calls, which are answered from its thread.
  bool Take(const ServerRequest& req, ServerResponse& res, const std::function<void()>& answer);
  void Handle(const ServerRequest& req, ServerResponse& res);
  void HandleCreate(const ServerRequest& req, ServerResponse& res, const std::string& origin);
  void HandleEvents(const ServerRequest& req, ServerResponse& res,
                    const std::shared_ptr<BridgePage>& page);
  void HandleSocket(const ServerRequest& req, ServerResponse& res,
                    const std::shared_ptr<BridgePage>& page);
  // On loopback, only a connection whose other end belongs to this process's user is taken.
  bool AcceptPeer(const sockaddr* peer);
  void Log(const std::string& line) const;
  std::shared_ptr<BridgePage> FindPage(const std::string& token);
  bool RemovePage(const std::string& token);
  void ReaperMain();

  BridgeOptions m_options;
  std::vector<std::string> m_allowedHosts;
  std::unique_ptr<HttpServer> m_pServer;
  std::atomic<int> m_nPort{0};
  bool m_bCheckPeers = false;
  sockaddr_storage m_local{};  // the address connections reach

  mutable std::mutex m_mutex;  // guards everything below
  std::condition_variable m_changed;  // pages added or removed, or stopping
  std::map<std::string, std::shared_ptr<BridgePage>> m_pages;  // by token
  std::map<std::string, std::weak_ptr<WebSocket>> m_sockets;  // each page's socket, by token
  // Pages counted against the caps while they are being created: [0] refused, [1] approved.
  size_t m_nCreating[2] = {0, 0};
  std::map<std::string, size_t> m_creatingPerOrigin;
  bool m_bStopping = true;
  std::thread m_reaper;
};

}  // namespace qab
