// A program that runs beside a test: started with argv as it is and variables added to the
// environment, standard output read line by line as it comes (a line waited for with a time
// limit), standard input written line by line, standard error kept in a file, and stopped by its
// process id (SIGTERM, then waited for) when the object goes.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/ChildProcess.h"

namespace qab {
namespace testing {

class Child {
 public:
  Child() = default;
  ~Child() { Stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // False when the program could not be started.
  bool Start(const std::vector<std::string>& args, const Environment& extra,
             const std::string& stderrPath) {
    // Standard error goes to the file, and the child leads its own process group, so that what
    // it starts (a browser) goes with it.
    SpawnOptions options;
    options.stderrPath = stderrPath;
    options.bOwnProcessGroup = true;
    options.bDefaultSigpipe = false;
    SpawnedChild child;
    if (!SpawnChild(args, extra, options, child)) return false;
    m_pid = child.pid;
    m_nIn = child.inFd;
    m_nOut = child.outFd;
    return true;
  }

  // The next line of standard output (without its line feed); false when none came within
  // timeoutMs or the output ended.
  bool ReadLine(std::string& line, int timeoutMs = 30000) {
    for (;;) {
      const size_t end = m_strBuffer.find('\n');
      if (end != std::string::npos) {
        line = m_strBuffer.substr(0, end);
        m_strBuffer.erase(0, end + 1);
        return true;
      }
      if (m_nOut < 0) return false;
      pollfd fd = {m_nOut, POLLIN, 0};
      const int ready = poll(&fd, 1, timeoutMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      char buffer[4096];
      const ssize_t n = read(m_nOut, buffer, sizeof buffer);
      if (n <= 0) {
        close(m_nOut);
        m_nOut = -1;
        continue;
      }
      m_strBuffer.append(buffer, static_cast<size_t>(n));
    }
  }

  bool WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    return m_nIn >= 0 && write(m_nIn, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  pid_t Pid() const { return m_pid; }

  // SIGTERM to the child's process group, then waits for the child. Its wait status; -1 when
  // none was running.
  int Stop() {
    if (m_nIn >= 0) close(m_nIn);
    m_nIn = -1;
    int status = -1;
    if (m_pid > 0) {
      kill(-m_pid, SIGTERM);
      while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
      }
      m_pid = 0;
    }
    if (m_nOut >= 0) close(m_nOut);
    m_nOut = -1;
    return status;
  }

 private:
  pid_t m_pid = 0;
  int m_nIn = -1;
  int m_nOut = -1;
  std::string m_strBuffer;
};

// A loopback port nobody listens on at the moment of the call (bound by the system, then let go
// for the program under test); 0 when none could be had.
inline int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// The port of a program's "listening on ADDRESS:PORT" line; 0 for any other line.
inline int PortOfLine(const std::string& line) {
  const size_t colon = line.rfind(':');
  return line.compare(0, 13, "listening on ") == 0 && colon != std::string::npos
             ? std::atoi(line.c_str() + colon + 1)
             : 0;
}

}  // namespace testing
}  // namespace qab
