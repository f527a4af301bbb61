// Servers on loopback for the HTTP client's tests: a tiny scripted server in a thread (stalls,
// early closes, odd bodies, and the request it was sent), and nginx started from a configuration
// the test writes, stopped by its process id.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browser/Child.h"
#include "host/RunCommand.h"

namespace qab {
namespace testing_servers {

using testing::FreePort;

// Runs a program with arguments (no shell) and gives its exit status, -1 when it cannot run.
inline int RunProgram(const std::vector<std::string>& args) {
  return testing::RunCommand(args).exitCode;
}

inline void WriteTextFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A one-way gate between threads: Wait returns once Open was called.
class Latch {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bOpen = true;
    m_cv.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return m_bOpen; });
  }
  // Wait with a deadline: false when it was not opened within ms.
  bool WaitFor(int ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_bOpen; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_bOpen = false;
};

// One accepted connection of the tiny server.
class Connection {
 public:
  Connection(int fd, int stopFd) : m_fd(fd), m_stopFd(stopFd) {}
  // The request head, up to and with the blank line.
  const std::string& Request() const { return m_strRequest; }
  bool ReadRequest() {
    char buffer[4096];
    while (m_strRequest.find("\r\n\r\n") == std::string::npos) {
      if (!WaitReadable()) return false;
      ssize_t n = read(m_fd, buffer, sizeof buffer);
      if (n <= 0) return false;
      m_strRequest.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
  bool Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // Holds the answer back for ms milliseconds, as a service that thinks long does; false (at once)
  // when the server stops.
  bool Delay(int ms) {
    pollfd fd{m_stopFd, POLLIN, 0};
    return poll(&fd, 1, ms) == 0;
  }
  // Sends bytes two at a time, one pair every 500 ms, until the client or the server ends it: a
  // feed that trickles, yet stays above a low-speed limit of one byte a second.
  void Trickle(const std::string& bytes) {
    for (size_t at = 0; Delay(500) && Send(bytes.substr(at % bytes.size(), 2)); at += 2) {
    }
  }
  // Sends nothing more and waits until the client gives up (or the server stops).
  void WaitForClientClose() {
    char buffer[4096];
    while (WaitReadable() && read(m_fd, buffer, sizeof buffer) > 0) {
    }
  }

 private:
  // True when the socket has data or an end; false when the server is stopping.
  bool WaitReadable() {
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
    while (poll(fds, 2, -1) < 0) {
    }
    return (fds[1].revents & POLLIN) == 0;
  }
  int m_fd;
  int m_stopFd;
  std::string m_strRequest;
};

// A server on 127.0.0.1 that answers each connection, one after the other, with the script.
class TinyServer {
 public:
  using Script = std::function<void(Connection&)>;
  explicit TinyServer(Script script) : m_script(std::move(script)) {
    m_listenFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(m_listenFd, 16);
    socklen_t len = sizeof addr;
    getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_nPort = ntohs(addr.sin_port);
    pipe(m_stopPipe);
    m_thread = std::thread([this] { Serve(); });
  }
  ~TinyServer() {
    write(m_stopPipe[1], "x", 1);
    m_thread.join();
    close(m_listenFd);
    close(m_stopPipe[0]);
    close(m_stopPipe[1]);
  }
  int Port() const { return m_nPort; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_nPort) + path;
  }
  std::vector<std::string> Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
  }

 private:
  void Serve() {
    for (;;) {
      pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents & POLLIN) return;
      int fd = accept(m_listenFd, nullptr, nullptr);
      if (fd < 0) continue;
      Connection connection(fd, m_stopPipe[0]);
      if (connection.ReadRequest()) {
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_requests.push_back(connection.Request());
        }
        m_script(connection);
      }
      close(fd);
    }
  }
  Script m_script;
  int m_listenFd = -1;
  int m_nPort = 0;
  int m_stopPipe[2] = {-1, -1};
  std::thread m_thread;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_requests;
};

// An HTTP answer with the given head lines and body.
inline std::string Response(const std::string& status, const std::string& headers,
                            const std::string& body) {
  return "HTTP/1.1 " + status + "\r\n" + headers + "Connection: close\r\n\r\n" + body;
}

// nginx on loopback in a folder of its own: a plain and a TLS port, the TLS port with a
// self-signed certificate for "localhost" made by openssl. Started by the constructor with the
// server blocks the test gives ("@PORT@", "@TLSPORT@" and "@DIR@" are filled in), stopped by the
// destructor through its process id.
class NginxServer {
 public:
  NginxServer(const std::string& folder, const std::string& servers) : m_strDir(folder) {
    m_nPort = FreePort();
    m_nTlsPort = FreePort();
    while (m_nTlsPort == m_nPort) m_nTlsPort = FreePort();
    mkdir((m_strDir + "/www").c_str(), 0700);
    mkdir((m_strDir + "/tmp").c_str(), 0700);
    m_bCertificate =
        RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", m_strDir + "/key.pem",
                    "-out", m_strDir + "/cert.pem", "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost"}) == 0;
    std::string body = Fill(servers);
    std::string tmp = m_strDir + "/tmp";
    WriteTextFile(m_strDir + "/nginx.conf",
                  "events { worker_connections 64; }\n"
                  "http {\n"
                  "  access_log off;\n"
                  "  default_type text/plain;\n"
                  "  client_body_temp_path " + tmp + "/body;\n"
                  "  proxy_temp_path " + tmp + "/proxy;\n"
                  "  fastcgi_temp_path " + tmp + "/fastcgi;\n"
                  "  uwsgi_temp_path " + tmp + "/uwsgi;\n"
                  "  scgi_temp_path " + tmp + "/scgi;\n" +
                      body + "}\n");
    Start();
  }
  ~NginxServer() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      int status = 0;
      waitpid(m_pid, &status, 0);
    }
    if (m_outFd >= 0) close(m_outFd);
  }
  bool IsRunning() const { return m_bRunning; }
  const std::string& CertificateFile() const { return m_strCert; }
  std::string Www(const std::string& name) const { return m_strDir + "/www/" + name; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_nPort) + path;
  }
  std::string TlsUrl(const std::string& path, const std::string& host = "localhost") const {
    return "https://" + host + ":" + std::to_string(m_nTlsPort) + path;
  }

 private:
  std::string Fill(std::string text) const {
    auto replace = [&text](const std::string& from, const std::string& to) {
      for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
      }
    };
    replace("@PORT@", std::to_string(m_nPort));
    replace("@TLSPORT@", std::to_string(m_nTlsPort));
    replace("@DIR@", m_strDir);
    return text;
  }

  // nginx opens its ports before it writes the pid file; waiting for that file (inotify, no
  // sleeping) means connections are accepted from then on.
  void Start() {
    m_strCert = m_strDir + "/cert.pem";
    std::string pidFile = m_strDir + "/nginx.pid";
    int watch = inotify_init1(IN_CLOEXEC);
    inotify_add_watch(watch, m_strDir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE);
    const std::string globals = "daemon off; master_process off; pid " + pidFile + ";";
    // nginx writes its errors to the test's standard error and reads nothing.
    testing::SpawnOptions options;
    options.bSharedStderr = true;
    testing::SpawnedChild child;
    if (testing::SpawnChild({"nginx", "-q", "-p", m_strDir + "/", "-c", m_strDir + "/nginx.conf",
                             "-e", "stderr", "-g", globals},
                            {}, options, child)) {
      m_pid = child.pid;
      close(child.inFd);
      m_outFd = child.outFd;
    }
    for (int round = 0; round < 200 && m_pid > 0; ++round) {
      struct stat st;
      if (stat(pidFile.c_str(), &st) == 0 && st.st_size > 0) {
        m_bRunning = true;
        break;
      }
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        break;
      }
      pollfd fd{watch, POLLIN, 0};
      if (poll(&fd, 1, 100) > 0) {
        char events[4096];
        read(watch, events, sizeof events);
      }
    }
    close(watch);
  }

  std::string m_strDir;
  std::string m_strCert;
  int m_nPort = 0;
  int m_nTlsPort = 0;
  pid_t m_pid = -1;
  int m_outFd = -1;
  bool m_bRunning = false;
  bool m_bCertificate = false;
};

// nginx for the HTTP tests, in folder. On its plain port: www/ with server-side includes below
// /ssi/ (so those bodies go chunked), /to-https (302 to the TLS port's /feed.txt), /loop (302 to
// itself) and /error500; on its TLS port: www/ and /to-http (301 to the plain port's
// /ssi/chunkedName). www/feed.txt holds plainBody, www/ssi/chunkedName chunkedBody. nullptr when
// nginx does not run.
inline std::unique_ptr<NginxServer> StartTestNginx(const std::string& folder,
                                                   const std::string& plainBody,
                                                   const std::string& chunkedName,
                                                   const std::string& chunkedBody) {
  const std::string servers = R"(
  server {
    listen 127.0.0.1:@PORT@;
    root @DIR@/www;
    location /ssi/ { ssi on; ssi_types text/plain; }
    location = /to-https { return 302 https://localhost:@TLSPORT@/feed.txt; }
    location = /loop { return 302 /loop; }
    location = /error500 { return 500; }
  }
  server {
    listen 127.0.0.1:@TLSPORT@ ssl;
    ssl_certificate @DIR@/cert.pem;
    ssl_certificate_key @DIR@/key.pem;
    root @DIR@/www;
    location = /to-http { return 301 http://127.0.0.1:@PORT@/ssi/)" +
                              chunkedName + R"(; }
  }
)";
  auto nginx = std::make_unique<NginxServer>(folder, servers);
  if (!nginx->IsRunning()) return nullptr;
  WriteTextFile(nginx->Www("feed.txt"), plainBody);
  mkdir(nginx->Www("ssi").c_str(), 0700);
  WriteTextFile(nginx->Www("ssi/" + chunkedName), chunkedBody);
  return nginx;
}

// Sets (or, with nullptr, removes) an environment variable until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_strName(name) {
    const char* before = std::getenv(name);
    m_bHad = before != nullptr;
    if (m_bHad) m_strBefore = before;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (m_bHad) {
      setenv(m_strName.c_str(), m_strBefore.c_str(), 1);
    } else {
      unsetenv(m_strName.c_str());
    }
  }

 private:
  std::string m_strName;
  std::string m_strBefore;
  bool m_bHad = false;
};

// No proxy from the environment while it lives: the client goes to the servers directly.
struct NoProxyEnvironment {
  ScopedEnv noHttpProxy{"http_proxy", nullptr};
  ScopedEnv noHttpsProxy{"https_proxy", nullptr};
  ScopedEnv noAllProxy{"all_proxy", nullptr};
  ScopedEnv noAllProxyUpper{"ALL_PROXY", nullptr};
  ScopedEnv noHttpsProxyUpper{"HTTPS_PROXY", nullptr};
};

}  // namespace testing_servers
}  // namespace qab
