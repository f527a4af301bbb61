// The HTTP server the bridge and the feed service run on: one event loop that holds every
// connection without a thread of its own (libmicrohttpd with epoll), a few workers that run the
// handler, and limits on everything a client sends. Requests go to one handler; an answer is a
// status, headers and a body, or a stream (Server-Sent Events) that is written whenever its
// source has something.
//
// An answer may also hand its connection over to a WebSocket (WebSocket.h, AcceptWebSocket):
// after the 101 answer the connection runs on a thread of its own until it ends, and Stop()
// ends it first.
//
// Limits: a request head of more than MAX_HEAD_BYTES or MAX_HEADER_LINES lines is answered 431;
// a body over the options' limit 413; a head must arrive within headTimeout of the connection's
// start or its last answer, or the connection is closed; connections beyond maxConnections are
// refused at once.
//
// Threads: Start() starts the loop, the workers and a timer thread; the handler runs on a worker
// (it may block, for instance on a page's thread); stream sources and takeRequest are asked on
// the loop thread and must not block. Stop() and the destructor wait for all of them.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct MHD_Daemon;
struct MHD_Connection;

namespace qab {

struct HttpServerCallbacks;
class WebSocket;

constexpr size_t MAX_HEAD_BYTES = 16 * 1024;
constexpr size_t MAX_HEADER_LINES = 100;

struct ServerRequest {
  std::string strMethod;
  // The target's path, percent-decoded, without its query; an absolute target (a proxy
  // request, "http://host/path") stays whole, and CONNECT's "host:port" too.
  std::string strPath;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they came
  std::vector<std::pair<std::string, std::string>> params;   // the query, decoded
  std::string strBody;
  std::string strPeer;  // the client's address and port, "127.0.0.1:40112"

  // The value of the first header called name (letter case aside); "" when there is none.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
  // Every value of the headers called name, in order.
  std::vector<std::string> HeaderValues(const std::string& name) const;
  bool HasParam(const std::string& name) const;
  std::string Param(const std::string& name) const;  // the first; "" when there is none
};

// The source of a streamed answer. Pull is called on the loop thread when the stream starts,
// after every Wake() and at least every tick of the server (which also ends a stream whose
// client has gone); it gives what to send now ("" for
// nothing) and false to end the answer after that text. Ended is called once when the answer
// ends for any reason (the end, the client gone, the server stopping); Pull is not called after.
class HttpStream {
 public:
  virtual ~HttpStream() = default;
  virtual bool Pull(std::string& text) = 0;
  virtual void Ended() {}

  // From any thread: Pull is called soon. Does nothing once the answer has ended.
  void Wake();

 private:
  friend class HttpServer;
  friend struct HttpServerCallbacks;
  std::mutex m_mutex;  // guards everything below
  MHD_Connection* m_pConnection = nullptr;
  int m_nFd = -1;  // the connection's socket, looked at only while suspended
  bool m_bSuspended = false;
  bool m_bPeerGone = false;  // the client closed its end while the stream waited
  bool m_bWoken = false;
  bool m_bEnded = false;
  bool m_bStopping = false;
};

struct ServerResponse {
  int nStatus = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string strBody;
  // When set: sent after strBody, without a copy (a large text that others hold too).
  std::shared_ptr<const std::string> pBodyTail;
  std::shared_ptr<HttpStream> pStream;  // when set: the body comes from it, chunked
  // When set with status 101 (AcceptWebSocket): the connection is handed over to it.
  std::shared_ptr<WebSocket> pWebSocket;

  // Sets header name to value, replacing one of the same name (letter case aside).
  void SetHeader(const std::string& name, const std::string& value);
  // The body and its Content-Type.
  void SetContent(std::string body, const std::string& contentType);
  // The bytes of the body: strBody and the tail.
  size_t BodySize() const { return strBody.size() + (pBodyTail ? pBodyTail->size() : 0); }
};

struct HttpServerOptions {
  std::string strAddress = "127.0.0.1";
  int nPort = 0;  // 0: a free port the system picks
  // A listening socket to serve on instead of binding (-1: none). The server owns it then.
  int nListenFd = -1;
  size_t nWorkers = 8;
  size_t nMaxConnections = 8192;
  size_t nMaxBodyBytes = 1024 * 1024;
  std::chrono::milliseconds headTimeout{5000};
  // Seconds a kept-alive connection may stay silent between requests.
  unsigned nIdleSeconds = 10;
  // How often every open stream is pulled without a wake.
  std::chrono::milliseconds streamTick{1000};
  // Asked for every new connection before anything is read from it, with the client's address
  // and the address it reached; false closes the connection. Called on the loop thread.
  std::function<bool(const sockaddr* peer, socklen_t peerLength)> acceptConnection;
  // Asked on the loop thread for every request whose head and body have arrived, before a worker
  // gets it, so that an answer that comes from another thread anyway is not waited for by a
  // worker as well. It must not block or throw. True: it took the request, and answers it by
  // calling answer (once, from any thread, the loop's too, before returning or later) once the
  // response is filled; the request and the response stay valid until then. False: the request
  // goes to a worker and the handler, and answer is never called. Every request taken must be
  // answered before Stop() can end.
  std::function<bool(const ServerRequest& request, ServerResponse& response,
                     std::function<void()> answer)>
      takeRequest;
};

class HttpServer {
 public:
  using Handler = std::function<void(const ServerRequest& request, ServerResponse& response)>;

  HttpServer(HttpServerOptions options, Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds (or takes the given socket), so that Port() and Address() tell where, without serving
  // yet. False, with error ("cannot listen on ADDRESS:PORT: reason"), when it cannot be bound.
  bool Listen(std::string& error);
  // Listen() unless done, then serves until Stop(). False, with error, when the address cannot
  // be bound or the loop not started.
  bool Start(std::string& error);
  // The port and numeric address served on; 0 and "" before Start().
  int Port() const { return m_nPort.load(); }
  std::string Address() const;
  // Ends every stream, waits for the handlers that run, closes every connection and the
  // listening socket. Idempotent.
  void Stop();
  // Connections open now (idle ones included).
  size_t ConnectionCount() const;

 private:
  struct Connection;
  struct Exchange;
  friend struct HttpServerCallbacks;

  void WorkerMain();
  // A taken request's answer is ready: its connection resumes and sends it. Any thread.
  void Answered(Exchange* exchange);
  void TimerMain();
  void Dispatch(Exchange* exchange);
  // A connection handed over to socket: its thread starts, unless the server stops. Loop thread.
  void BeginWebSocket(std::shared_ptr<WebSocket> socket, int fd, std::string extra, void* handle);
  // Joins the threads of WebSocket connections that have ended. m_mutex not held.
  void JoinEndedWebSockets();

  HttpServerOptions m_options;
  Handler m_handler;
  MHD_Daemon* m_pDaemon = nullptr;
  int m_nFd = -1;  // listening, not yet served on
  std::atomic<int> m_nPort{0};
  std::string m_strAddress;
  std::vector<std::thread> m_workers;
  std::thread m_timer;

  mutable std::mutex m_mutex;  // guards everything below
  std::condition_variable m_changed;  // stopping, answers sent, connections closed
  std::condition_variable m_jobAdded;  // a request waits for a worker, or stopping
  bool m_bStopping = true;
  std::deque<Exchange*> m_jobs;
  size_t m_nAnswering = 0;  // answers made by a handler whose sending has not ended
  size_t m_nTaken = 0;  // requests takeRequest took that are not answered yet
  std::map<MHD_Connection*, Connection*> m_connections;
  std::vector<std::shared_ptr<HttpStream>> m_streams;  // streams whose answer runs
  struct SocketThread;
  std::vector<std::unique_ptr<SocketThread>> m_sockets;  // WebSocket connections, ended or not
};

// Binds a TCP socket to address and port and listens, without any sharing of the port: a port
// another socket listens on is refused even when that socket allows sharing. The socket
// (close-on-exec, non-blocking), with boundPort set; -1 with error otherwise.
int ListenTcp(const std::string& address, int port, int& boundPort, std::string& error);

// The listening socket a service manager handed over: when LISTEN_PID is this process and
// LISTEN_FDS is 1, descriptor 3, made close-on-exec, with LISTEN_PID, LISTEN_FDS and
// LISTEN_FDNAMES removed from the environment. -1 (and the environment left alone) otherwise.
int TakeHandedOverSocket();

}  // namespace qab
