// The bundled feed service for the benchmarks, in the process on a free loopback port, serving the
// synthetic feed of 100,000 contacts (SyntheticFeed.h) as the book of one user. Everything lives
// in a temporary folder of the run: the book file, the cookie file, the settings store
// (QADDBOOK_REGISTRY), the AppData folder (XDG_DATA_HOME, so the cache files land there) and the
// diagnostic and service logs. The control's fixed feed host reaches the service through
// http_proxy; the session cookie travels through the process's HTTP settings.
//
// Call BenchService() before anything uses the settings store: it sets the environment first.
//
// FixedAnswerServer serves one answer, fixed at its start, from a child process on a free loopback
// port: a benchmark of the client's side of a download points http_proxy at it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "SyntheticFeed.h"
#include "platform/DebugOutput.h"
#include "platform/Http.h"
#include "service/FeedService.h"
#include "service/ServiceRoute.h"

namespace qab {
namespace bench {

// The user whose book the service holds, and the feed URL the control composes for the default
// host (BuildFeedUrl), without the freshness parameters the loader appends.
inline constexpr const char* kBenchUser = "bench";
inline constexpr const char* kFeedUrl =
    "http://address.example.com/qab2/us?v=XM&f=AC&tags=none&ver=1.1";

class BenchServiceHolder {
 public:
  BenchServiceHolder() {
    char pattern[] = "/tmp/qaddbook-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      Fail("no temporary folder");
      return;
    }
    m_strFolder = pattern;
    std::error_code ec;
    std::filesystem::create_directories(m_strFolder + "/registry", ec);
    std::filesystem::create_directories(m_strFolder + "/appdata", ec);
    if (ec) {
      Fail("the temporary folder cannot be filled");
      return;
    }
    ::setenv("QADDBOOK_REGISTRY", (m_strFolder + "/registry").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (m_strFolder + "/appdata").c_str(), 1);
    ::setenv("QADDBOOK_DEBUG_OUTPUT", (m_strFolder + "/debug.log").c_str(), 1);

    const std::string book = m_strFolder + "/book.feed";
    {
      std::ofstream out(book, std::ios::binary);
      out << Feed();
      if (!out) {
        Fail("the book file cannot be written");
        return;
      }
    }
    m_pLog = NewDebugOutput(m_strFolder + "/service.log");
    FeedServiceOptions options;
    options.books.emplace_back(kBenchUser, book);
    options.pLog = m_pLog.get();
    m_pService = std::make_unique<FeedService>(options);
    std::string error;
    if (!m_pService->Start(error)) {
      Fail("the service does not start: " + error);
      return;
    }
    if (!RouteHttpThroughService(*m_pService, m_strFolder + "/cookies.txt", kBenchUser,
                                 m_strProxyUrl, error)) {
      Fail(error);
      return;
    }
    m_bReady = true;
  }

  ~BenchServiceHolder() {
    if (m_pService) m_pService->Stop();
    m_pService.reset();
    if (!m_strFolder.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(m_strFolder, ec);
    }
  }

  bool Ready() const { return m_bReady; }
  const std::string& Error() const { return m_strError; }
  // The proxy URL that routes the control's requests to the service.
  const std::string& ProxyUrl() const { return m_strProxyUrl; }
  const std::string& Folder() const { return m_strFolder; }

 private:
  void Fail(const std::string& text) {
    m_strError = text;
    std::fprintf(stderr, "bench service: %s\n", text.c_str());
  }

  std::string m_strFolder;
  std::string m_strError;
  std::string m_strProxyUrl;
  std::unique_ptr<DebugOutput> m_pLog;
  std::unique_ptr<FeedService> m_pService;
  bool m_bReady = false;
};

// The one service of the run, started on first use and stopped at the end of the process.
inline BenchServiceHolder& BenchService() {
  static BenchServiceHolder holder;
  return holder;
}

// A loopback HTTP server in a child process of its own that answers every request with "200 OK"
// and one body fixed at its start (with its Content-Length), one connection after the other. It
// is a real server over TCP, but it does no work for a request beyond reading its head and sending
// bytes it holds ready, so that what a benchmark times is the client's side of the download: the
// connection, the request, the transfer and whatever the client does with the body. The child
// inherits the benchmark's cores; it is stopped by its process id when the object goes, and dies
// with the benchmark.
class FixedAnswerServer {
 public:
  explicit FixedAnswerServer(const std::string& body, const std::string& contentType) {
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: " + contentType +
                  "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      ::close(fd);
      return;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Only system calls from here on: the benchmark's other threads are not in the child.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(0);
      Serve(fd, answer.data(), answer.size());
      ::_exit(0);
    }
    ::close(fd);
    if (pid < 0) return;
    m_pid = pid;
    m_nPort = ntohs(addr.sin_port);
  }
  ~FixedAnswerServer() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
  }
  FixedAnswerServer(const FixedAnswerServer&) = delete;
  FixedAnswerServer& operator=(const FixedAnswerServer&) = delete;

  bool Ready() const { return m_pid > 0; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_nPort); }

 private:
  // Each request head (up to its blank line) on a connection gets the whole answer, until the
  // client closes the connection.
  static void Serve(int listenFd, const char* answer, size_t size) {
    for (;;) {
      const int fd = ::accept(listenFd, nullptr, nullptr);
      if (fd < 0) continue;
      char buffer[8192];
      unsigned state = 0;  // how much of "\r\n\r\n" was seen last
      bool open = true;
      while (open) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n && open; ++i) {
          const char c = buffer[i];
          state = c == "\r\n\r\n"[state] ? state + 1 : (c == '\r' ? 1 : 0);
          if (state < 4) continue;
          state = 0;
          for (size_t sent = 0; sent < size;) {
            const ssize_t m = ::send(fd, answer + sent, size - sent, MSG_NOSIGNAL);
            if (m <= 0) {
              open = false;
              break;
            }
            sent += static_cast<size_t>(m);
          }
        }
      }
      ::close(fd);
    }
  }

  pid_t m_pid = -1;
  int m_nPort = 0;
};

// Points the process's HTTP requests at proxyUrl (as RouteHttpThroughService does for the
// service); the cookie file stays.
inline void RouteHttpThrough(const std::string& proxyUrl) {
  ::setenv("http_proxy", proxyUrl.c_str(), 1);
  ::setenv("HTTP_PROXY", proxyUrl.c_str(), 1);
}

// A book's entries freed outside the timed part: swapped into a book that goes at once.
inline void DropEntries(QAddressBook& book) {
  QAddressBook gone;
  std::swap(gone.m_listEntries, book.m_listEntries);
}

}  // namespace bench
}  // namespace qab
