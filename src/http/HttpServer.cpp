// HttpServer on libmicrohttpd: its own polling thread (epoll) holds the connections; a request
// whose head and body have arrived is handed to a worker while its connection is suspended, and
// resumed when the answer is ready. A stream's connection is suspended while its source has
// nothing to send and resumed by Wake().
#include "http/HttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "http/WebSocket.h"

namespace qab {
namespace {

using Clock = std::chrono::steady_clock;

// The memory of one connection: its head, its read buffer and its answer's head. A head over
// MAX_HEAD_BYTES is refused by our own count; one too long to fit here by the library itself
// (also with 431), so that no head holds more than this.
constexpr size_t CONNECTION_MEMORY_BYTES = 48 * 1024;
// How long a stop waits for answers already made to be sent.
constexpr std::chrono::milliseconds STOP_DRAIN_TIME{1000};
// The timer's turn: the head deadline is kept to within this.
constexpr std::chrono::milliseconds TIMER_TURN{250};

bool SameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

std::string AddressText(const sockaddr* address) {
  char host[INET6_ADDRSTRLEN] = "";
  int port = 0;
  if (address == nullptr) return "";
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
    port = ntohs(v4->sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
    port = ntohs(v6->sin6_port);
    return "[" + std::string(host) + "]:" + std::to_string(port);
  }
  return "";
}

// So that many connections and streams fit: the descriptor limit is raised as far as allowed.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

// What the server keeps of one connection, for the head deadline and the count.
struct HttpServer::Connection {
  int fd = -1;
  bool bWaitingForHead = true;
  Clock::time_point since;
  bool bCut = false;
  bool bUpgraded = false;  // handed over to a WebSocket: no head deadline any more
};

// A WebSocket connection's thread.
struct HttpServer::SocketThread {
  std::shared_ptr<WebSocket> socket;
  std::thread thread;
  bool bEnded = false;  // Serve returned and the socket was given back
};

// One request and its answer, from its head to the end of its answer.
struct HttpServer::Exchange {
  HttpServer* pServer = nullptr;
  MHD_Connection* pConnection = nullptr;
  ServerRequest request;
  ServerResponse response;
  size_t nHeadBytes = 0;
  size_t nHeaderLines = 0;
  int nRefuse = 0;  // a status answered without the handler (431, 413, 503)
  bool bDispatched = false;
  bool bAnswered = false;  // the handler ran; counted in m_nAnswering until the exchange ends
};

// The stream of an answer as the library's content reader sees it.
struct StreamReader {
  HttpServer* pServer = nullptr;
  std::shared_ptr<HttpStream> pStream;
  std::string strPending;  // pulled, not yet handed to the library
  bool bLast = false;      // the source ended after strPending
};

struct HttpServerCallbacks {
  static MHD_Result CollectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto* exchange = static_cast<HttpServer::Exchange*>(cls);
    const std::string name = key == nullptr ? "" : key;
    const std::string text = value == nullptr ? "" : value;
    exchange->nHeadBytes += name.size() + text.size() + 4;
    if (++exchange->nHeaderLines > MAX_HEADER_LINES ||
        exchange->nHeadBytes > MAX_HEAD_BYTES) {
      return MHD_NO;  // enough counted
    }
    exchange->request.headers.emplace_back(name, text);
    return MHD_YES;
  }

  static MHD_Result CollectParam(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto* exchange = static_cast<HttpServer::Exchange*>(cls);
    exchange->request.params.emplace_back(key == nullptr ? "" : key,
                                          value == nullptr ? "" : value);
    return MHD_YES;
  }

  static MHD_Result QueueText(MHD_Connection* connection, int status, const std::string& body) {
    MHD_Response* response =
        MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                        MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, "Content-Type", "text/plain");
    MHD_add_response_header(response, "Connection", "close");
    const MHD_Result result = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return result;
  }

  // An answer's body while its response is sent.
  struct HeldBody {
    std::string strHead;
    std::shared_ptr<const std::string> pTail;
  };
  static void FreeBody(void* body) { delete static_cast<HeldBody*>(body); }

  static MHD_Result QueueAnswer(HttpServer::Exchange* exchange) {
    ServerResponse& answer = exchange->response;
    MHD_Response* response = nullptr;
    if (answer.pWebSocket != nullptr && answer.nStatus == 101) {
      response = MHD_create_response_for_upgrade(OnUpgrade, exchange->pServer);
    } else if (answer.pStream != nullptr) {
      auto* reader = new StreamReader;
      reader->pServer = exchange->pServer;
      reader->pStream = answer.pStream;
      {
        std::lock_guard<std::mutex> lock(answer.pStream->m_mutex);
        answer.pStream->m_pConnection = exchange->pConnection;
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(exchange->pConnection, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (info != nullptr) answer.pStream->m_nFd = info->connect_fd;
      }
      {
        std::lock_guard<std::mutex> lock(exchange->pServer->m_mutex);
        exchange->pServer->m_streams.push_back(answer.pStream);
      }
      response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, ReadStream, reader,
                                                   FreeStream);
      if (response == nullptr) FreeStream(reader);
    } else {
      // The response holds the answer's texts until it is sent: they are not copied.
      auto* body = new HeldBody{std::move(answer.strBody), std::move(answer.pBodyTail)};
      if (body->pTail != nullptr && !body->pTail->empty()) {
        const MHD_IoVec parts[2] = {{body->strHead.data(), body->strHead.size()},
                                    {body->pTail->data(), body->pTail->size()}};
        response = MHD_create_response_from_iovec(parts, 2, FreeBody, body);
      } else {
        response = MHD_create_response_from_buffer_with_free_callback_cls(
            body->strHead.size(), body->strHead.data(), FreeBody, body);
      }
      if (response == nullptr) FreeBody(body);
    }
    if (response == nullptr) return MHD_NO;
    for (const auto& header : answer.headers) {
      MHD_add_response_header(response, header.first.c_str(), header.second.c_str());
    }
    const MHD_Result result =
        MHD_queue_response(exchange->pConnection, static_cast<unsigned>(answer.nStatus), response);
    MHD_destroy_response(response);
    return result;
  }

  static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url,
                              const char* method, const char* version, const char* upload,
                              size_t* uploadSize, void** context) {
    auto* server = static_cast<HttpServer*>(cls);
    auto* exchange = static_cast<HttpServer::Exchange*>(*context);
    if (exchange == nullptr) {
      exchange = new HttpServer::Exchange;
      exchange->pServer = server;
      exchange->pConnection = connection;
      *context = exchange;
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
      if (info != nullptr && info->socket_context != nullptr) {
        std::lock_guard<std::mutex> lock(server->m_mutex);
        static_cast<HttpServer::Connection*>(info->socket_context)->bWaitingForHead = false;
      }
      ServerRequest& request = exchange->request;
      request.strMethod = method == nullptr ? "" : method;
      request.strPath = url == nullptr ? "" : url;
      exchange->nHeadBytes = request.strMethod.size() + request.strPath.size() +
                             (version == nullptr ? 0 : std::strlen(version)) + 4;
      MHD_get_connection_values(connection, MHD_HEADER_KIND, CollectHeader, exchange);
      if (exchange->nHeaderLines > MAX_HEADER_LINES || exchange->nHeadBytes > MAX_HEAD_BYTES) {
        exchange->nRefuse = 431;
        request.headers.clear();
        return QueueText(connection, 431, "request head too large\n");
      }
      MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, CollectParam, exchange);
      const MHD_ConnectionInfo* peer =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
      if (peer != nullptr) request.strPeer = AddressText(peer->client_addr);
      const std::string length = request.Header("Content-Length");
      if (!length.empty() && (length.size() > 12 || std::strtoull(length.c_str(), nullptr, 10) >
                                                        server->m_options.nMaxBodyBytes)) {
        exchange->nRefuse = 413;
        return QueueText(connection, 413, "body too large\n");
      }
      return MHD_YES;
    }
    if (*uploadSize != 0) {
      if (exchange->nRefuse == 0 &&
          exchange->request.strBody.size() + *uploadSize <= server->m_options.nMaxBodyBytes) {
        exchange->request.strBody.append(upload, *uploadSize);
      } else if (exchange->nRefuse == 0) {
        exchange->nRefuse = 413;
        exchange->request.strBody.clear();
      }
      *uploadSize = 0;
      return MHD_YES;
    }
    if (exchange->nRefuse != 0) return QueueText(connection, exchange->nRefuse, "refused\n");
    if (!exchange->bDispatched) {
      exchange->bDispatched = true;
      // The worker (or whoever took the request) resumes the connection once the answer is
      // ready; then this runs again. The library's own lock is taken here, and the library
      // calls OnCompleted and OnConnection holding it, so ours is never held across a call
      // into the library.
      MHD_suspend_connection(connection);
      std::unique_lock<std::mutex> lock(server->m_mutex);
      if (server->m_bStopping) {
        lock.unlock();
        exchange->nRefuse = 503;  // answered when this runs again
        MHD_resume_connection(connection);
        return MHD_YES;
      }
      if (server->m_options.takeRequest) {
        ++server->m_nTaken;
        lock.unlock();
        bool bTaken = false;
        try {
          bTaken = server->m_options.takeRequest(exchange->request, exchange->response, [exchange] {
            exchange->pServer->Answered(exchange);
          });
        } catch (...) {
          bTaken = false;
        }
        if (bTaken) return MHD_YES;
        lock.lock();
        --server->m_nTaken;
      }
      server->m_jobs.push_back(exchange);
      // One worker is enough for one job; waking all of them would make every request pay for
      // as many thread switches as there are workers.
      server->m_jobAdded.notify_one();
      return MHD_YES;
    }
    return QueueAnswer(exchange);
  }

  static void OnUpgrade(void* cls, MHD_Connection* connection, void* context, const char* extra,
                        size_t extraSize, MHD_socket fd, MHD_UpgradeResponseHandle* handle) {
    auto* server = static_cast<HttpServer*>(cls);
    auto* exchange = static_cast<HttpServer::Exchange*>(context);
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (info != nullptr && info->socket_context != nullptr) {
      std::lock_guard<std::mutex> lock(server->m_mutex);
      auto* c = static_cast<HttpServer::Connection*>(info->socket_context);
      c->bUpgraded = true;
      c->bWaitingForHead = false;
    }
    server->BeginWebSocket(exchange == nullptr ? nullptr : exchange->response.pWebSocket, fd,
                           std::string(extra == nullptr ? "" : extra, extraSize), handle);
  }

  static void OnCompleted(void* cls, MHD_Connection* connection, void** context,
                          MHD_RequestTerminationCode) {
    auto* server = static_cast<HttpServer*>(cls);
    auto* exchange = static_cast<HttpServer::Exchange*>(*context);
    if (exchange != nullptr && exchange->bAnswered) {
      std::lock_guard<std::mutex> lock(server->m_mutex);
      --server->m_nAnswering;
      // Only a stop waits for the count; the timer, which waits on the same condition, is left
      // alone.
      if (server->m_bStopping) server->m_changed.notify_all();
    }
    delete exchange;
    *context = nullptr;
    // The connection now waits for its next head, within the same deadline.
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (info != nullptr && info->socket_context != nullptr) {
      std::lock_guard<std::mutex> lock(server->m_mutex);
      auto* c = static_cast<HttpServer::Connection*>(info->socket_context);
      c->bWaitingForHead = !c->bUpgraded;
      c->since = Clock::now();
    }
  }

  static void OnConnection(void* cls, MHD_Connection* connection, void** socketContext,
                           MHD_ConnectionNotificationCode code) {
    auto* server = static_cast<HttpServer*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* c = new HttpServer::Connection;
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      if (info != nullptr) c->fd = info->connect_fd;
      // Small answers leave at once, not after the peer's delayed acknowledgement.
      const int one = 1;
      if (c->fd >= 0) setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      c->since = Clock::now();
      *socketContext = c;
      std::lock_guard<std::mutex> lock(server->m_mutex);
      server->m_connections[connection] = c;
      return;
    }
    // Before the library closes the descriptor: the timer never touches a closed one.
    std::lock_guard<std::mutex> lock(server->m_mutex);
    server->m_connections.erase(connection);
    delete static_cast<HttpServer::Connection*>(*socketContext);
    *socketContext = nullptr;
    server->m_changed.notify_all();
  }

  static MHD_Result OnAccept(void* cls, const sockaddr* address, socklen_t length) {
    auto* server = static_cast<HttpServer*>(cls);
    if (!server->m_options.acceptConnection) return MHD_YES;
    return server->m_options.acceptConnection(address, length) ? MHD_YES : MHD_NO;
  }

  static ssize_t ReadStream(void* cls, uint64_t, char* buffer, size_t max) {
    auto* reader = static_cast<StreamReader*>(cls);
    HttpStream& stream = *reader->pStream;
    if (reader->strPending.empty() && !reader->bLast) {
      {
        std::lock_guard<std::mutex> lock(stream.m_mutex);
        if (stream.m_bPeerGone) return MHD_CONTENT_READER_END_WITH_ERROR;
        if (stream.m_bStopping) return MHD_CONTENT_READER_END_OF_STREAM;
        stream.m_bWoken = false;
      }
      std::string text;
      reader->bLast = !stream.Pull(text);
      reader->strPending = std::move(text);
    }
    if (!reader->strPending.empty()) {
      const size_t n = std::min(max, reader->strPending.size());
      std::memcpy(buffer, reader->strPending.data(), n);
      reader->strPending.erase(0, n);
      return static_cast<ssize_t>(n);
    }
    if (reader->bLast) return MHD_CONTENT_READER_END_OF_STREAM;
    std::lock_guard<std::mutex> lock(stream.m_mutex);
    // A wake that came while the source was asked: ask again at once.
    if (stream.m_bWoken || stream.m_bStopping) return 0;
    stream.m_bSuspended = true;
    MHD_suspend_connection(stream.m_pConnection);
    return 0;
  }

  static void FreeStream(void* cls) {
    auto* reader = static_cast<StreamReader*>(cls);
    std::shared_ptr<HttpStream> stream = reader->pStream;
    {
      std::lock_guard<std::mutex> lock(stream->m_mutex);
      stream->m_bEnded = true;
      stream->m_pConnection = nullptr;
      stream->m_nFd = -1;
    }
    {
      std::lock_guard<std::mutex> lock(reader->pServer->m_mutex);
      auto& streams = reader->pServer->m_streams;
      for (size_t i = 0; i < streams.size(); ++i) {
        if (streams[i] == stream) {
          streams[i] = streams.back();
          streams.pop_back();
          break;
        }
      }
    }
    delete reader;
    stream->Ended();
  }
};

std::string ServerRequest::Header(const std::string& name) const {
  for (const auto& h : headers) {
    if (SameName(h.first, name.c_str())) return h.second;
  }
  return "";
}

bool ServerRequest::HasHeader(const std::string& name) const {
  for (const auto& h : headers) {
    if (SameName(h.first, name.c_str())) return true;
  }
  return false;
}

std::vector<std::string> ServerRequest::HeaderValues(const std::string& name) const {
  std::vector<std::string> values;
  for (const auto& h : headers) {
    if (SameName(h.first, name.c_str())) values.push_back(h.second);
  }
  return values;
}

bool ServerRequest::HasParam(const std::string& name) const {
  for (const auto& p : params) {
    if (p.first == name) return true;
  }
  return false;
}

std::string ServerRequest::Param(const std::string& name) const {
  for (const auto& p : params) {
    if (p.first == name) return p.second;
  }
  return "";
}

void ServerResponse::SetHeader(const std::string& name, const std::string& value) {
  for (auto& h : headers) {
    if (SameName(h.first, name.c_str())) {
      h.second = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

void ServerResponse::SetContent(std::string body, const std::string& contentType) {
  strBody = std::move(body);
  SetHeader("Content-Type", contentType);
}

void HttpStream::Wake() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_bEnded) return;
  m_bWoken = true;
  if (m_bSuspended) {
    m_bSuspended = false;
    MHD_resume_connection(m_pConnection);
  }
}

HttpServer::HttpServer(HttpServerOptions options, Handler handler)
    : m_options(std::move(options)), m_handler(std::move(handler)) {}

HttpServer::~HttpServer() {
  Stop();
  // Given or bound, never served on.
  if (m_options.nListenFd >= 0) close(m_options.nListenFd);
  if (m_nFd >= 0) close(m_nFd);
}

std::string HttpServer::Address() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_strAddress;
}

size_t HttpServer::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_connections.size();
}

void HttpServer::BeginWebSocket(std::shared_ptr<WebSocket> socket, int fd, std::string extra,
                                void* handle) {
  auto* urh = static_cast<MHD_UpgradeResponseHandle*>(handle);
  JoinEndedWebSockets();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bStopping && socket != nullptr) {
      auto entry = std::make_unique<SocketThread>();
      SocketThread* running = entry.get();
      running->socket = std::move(socket);
      running->thread = std::thread([this, running, fd, extra = std::move(extra), urh] {
        running->socket->Serve(fd, extra);
        MHD_upgrade_action(urh, MHD_UPGRADE_ACTION_CLOSE);
        std::lock_guard<std::mutex> ended(m_mutex);
        running->bEnded = true;
      });
      m_sockets.push_back(std::move(entry));
      return;
    }
  }
  // The server stops: the connection ends before it began.
  MHD_upgrade_action(urh, MHD_UPGRADE_ACTION_CLOSE);
  if (socket != nullptr) socket->OnClosed();
}

void HttpServer::JoinEndedWebSockets() {
  std::vector<std::unique_ptr<SocketThread>> ended;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t i = 0; i < m_sockets.size();) {
      if (m_sockets[i]->bEnded) {
        ended.push_back(std::move(m_sockets[i]));
        m_sockets[i] = std::move(m_sockets.back());
        m_sockets.pop_back();
      } else {
        ++i;
      }
    }
  }
  for (auto& entry : ended) entry->thread.join();
}

bool HttpServer::Listen(std::string& error) {
  error.clear();
  if (m_nFd >= 0 || m_pDaemon != nullptr) return true;
  RaiseDescriptorLimit();
  int fd = m_options.nListenFd;
  m_options.nListenFd = -1;
  int port = 0;
  if (fd < 0) {
    fd = ListenTcp(m_options.strAddress, m_options.nPort, port, error);
    if (fd < 0) return false;
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    error = std::string("cannot read the listening socket's address: ") + std::strerror(errno);
    close(fd);
    return false;
  }
  const std::string text = AddressText(reinterpret_cast<sockaddr*>(&bound));
  const size_t colon = text.rfind(':');
  port = std::atoi(text.c_str() + colon + 1);
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strAddress = host;
  }
  m_nFd = fd;
  m_nPort = port;
  return true;
}

bool HttpServer::Start(std::string& error) {
  error.clear();
  if (m_pDaemon != nullptr) {
    error = "the server is running already";
    return false;
  }
  if (!Listen(error)) return false;
  const int fd = m_nFd;
  m_nFd = -1;  // the library owns it from here
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStopping = false;
  }
  const unsigned flags =
      MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_ALLOW_UPGRADE;
  m_pDaemon = MHD_start_daemon(
      flags, 0, HttpServerCallbacks::OnAccept, this, HttpServerCallbacks::OnRequest, this,
      MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_CONNECTION_LIMIT,
      static_cast<unsigned>(m_options.nMaxConnections), MHD_OPTION_CONNECTION_TIMEOUT,
      m_options.nIdleSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      static_cast<size_t>(CONNECTION_MEMORY_BYTES), MHD_OPTION_NOTIFY_COMPLETED,
      HttpServerCallbacks::OnCompleted, this, MHD_OPTION_NOTIFY_CONNECTION,
      HttpServerCallbacks::OnConnection, this, MHD_OPTION_END);
  if (m_pDaemon == nullptr) {
    close(fd);
    error = "the server could not start on " + m_options.strAddress;
    m_nPort = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStopping = true;
    return false;
  }
  for (size_t i = 0; i < std::max<size_t>(1, m_options.nWorkers); ++i) {
    m_workers.emplace_back(&HttpServer::WorkerMain, this);
  }
  m_timer = std::thread(&HttpServer::TimerMain, this);
  return true;
}

void HttpServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pDaemon == nullptr) return;
    m_bStopping = true;
  }
  m_changed.notify_all();
  m_jobAdded.notify_all();
  // The handlers that run finish (their owner has ended what they wait for) and resume their
  // connections; the library may be stopped only with no connection suspended.
  for (std::thread& worker : m_workers) worker.join();
  m_workers.clear();
  {
    // The requests taken are answered by their owner, which has ended what they wait for.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_nTaken == 0; });
  }
  {
    // WebSocket connections end at once (none begins once stopping is set), before the
    // library stops.
    std::vector<std::unique_ptr<SocketThread>> sockets;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      sockets.swap(m_sockets);
    }
    for (auto& entry : sockets) entry->socket->Abort();
    for (auto& entry : sockets) entry->thread.join();
  }
  if (m_timer.joinable()) m_timer.join();
  std::vector<std::shared_ptr<HttpStream>> streams;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    streams = m_streams;
  }
  for (const auto& stream : streams) {
    {
      std::lock_guard<std::mutex> lock(stream->m_mutex);
      stream->m_bStopping = true;
    }
    stream->Wake();
  }
  {
    // The answers made go out before the connections close, unless a client does not read them.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, STOP_DRAIN_TIME, [this] { return m_nAnswering == 0; });
  }
  MHD_stop_daemon(m_pDaemon);
  m_pDaemon = nullptr;
  m_nPort = 0;
}

void HttpServer::WorkerMain() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_jobAdded.wait(lock, [this] { return m_bStopping || !m_jobs.empty(); });
    if (m_jobs.empty()) return;
    Exchange* exchange = m_jobs.front();
    m_jobs.pop_front();
    lock.unlock();
    try {
      m_handler(exchange->request, exchange->response);
    } catch (...) {
      exchange->response = ServerResponse();
      exchange->response.nStatus = 500;
      exchange->response.SetContent("internal error\n", "text/plain");
    }
    lock.lock();
    exchange->bAnswered = true;
    ++m_nAnswering;
    lock.unlock();
    MHD_resume_connection(exchange->pConnection);
    lock.lock();
  }
}

void HttpServer::Answered(Exchange* exchange) {
  bool bStopping = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    exchange->bAnswered = true;
    ++m_nAnswering;
    --m_nTaken;
    bStopping = m_bStopping;
  }
  // Only a stop waits for the count.
  if (bStopping) m_changed.notify_all();
  MHD_resume_connection(exchange->pConnection);
}

void HttpServer::TimerMain() {
  const auto turn = std::min(TIMER_TURN, std::max(std::chrono::milliseconds(5),
                                                  m_options.streamTick));
  auto nextTick = Clock::now() + m_options.streamTick;
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_bStopping) {
    m_changed.wait_for(lock, turn, [this] { return m_bStopping; });
    if (m_bStopping) break;
    const auto now = Clock::now();
    // A head that does not come in time: the connection is cut, and the loop closes it.
    for (auto& entry : m_connections) {
      Connection* c = entry.second;
      if (c->bWaitingForHead && !c->bCut && c->fd >= 0 && now - c->since > m_options.headTimeout) {
        c->bCut = true;
        shutdown(c->fd, SHUT_RDWR);
      }
    }
    if (now < nextTick) continue;
    nextTick = now + m_options.streamTick;
    std::vector<std::shared_ptr<HttpStream>> streams = m_streams;
    lock.unlock();
    for (const auto& stream : streams) {
      {
        // A suspended connection is not watched by the loop: a client that went is seen here.
        std::lock_guard<std::mutex> streamLock(stream->m_mutex);
        if (stream->m_bSuspended && stream->m_nFd >= 0) {
          pollfd fd = {stream->m_nFd, POLLRDHUP, 0};
          if (poll(&fd, 1, 0) > 0 && (fd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            stream->m_bPeerGone = true;
          }
        }
      }
      stream->Wake();
    }
    lock.lock();
  }
}

int ListenTcp(const std::string& address, int port, int& boundPort, std::string& error) {
  boundPort = 0;
  const std::string where = address + ":" + std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0 || found == nullptr) {
    error = "cannot listen on " + where + ": " + gai_strerror(rc);
    return -1;
  }
  const int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = "cannot listen on " + where + ": " + std::strerror(errno);
    freeaddrinfo(found);
    return -1;
  }
  // SO_REUSEADDR lets a restart bind while old connections linger; it never lets two sockets
  // listen on one port. SO_REUSEPORT, which would, is not set.
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (found->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  const bool bBound = bind(fd, found->ai_addr, found->ai_addrlen) == 0 && listen(fd, 1024) == 0;
  freeaddrinfo(found);
  if (!bBound) {
    const int saved = errno;
    close(fd);
    error = "cannot listen on " + where + ": " + std::strerror(saved);
    return -1;
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  boundPort = bound.ss_family == AF_INET6
                  ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                  : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return fd;
}

int TakeHandedOverSocket() {
  const char* pid = std::getenv("LISTEN_PID");
  const char* fds = std::getenv("LISTEN_FDS");
  if (pid == nullptr || fds == nullptr || std::strcmp(fds, "1") != 0) return -1;
  char* end = nullptr;
  const long value = std::strtol(pid, &end, 10);
  if (end == pid || *end != '\0' || value != static_cast<long>(getpid())) return -1;
  constexpr int kFirst = 3;  // the first descriptor handed over
  int accepting = 0;
  socklen_t length = sizeof accepting;
  if (getsockopt(kFirst, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length) != 0 || !accepting) {
    return -1;
  }
  fcntl(kFirst, F_SETFD, FD_CLOEXEC);
  unsetenv("LISTEN_PID");
  unsetenv("LISTEN_FDS");
  unsetenv("LISTEN_FDNAMES");
  return kFirst;
}

}  // namespace qab
