// A plain TCP connection to a server on loopback for the tests that attack the servers: written
// byte by byte as a test wishes, read with a deadline, and told apart when the server closes it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace qab {
namespace testing {

class RawConnection {
 public:
  RawConnection() = default;
  explicit RawConnection(int port) { Connect(port); }
  ~RawConnection() { Close(); }
  RawConnection(RawConnection&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool Connect(int port) {
    Close();
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_fd >= 0 && connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      return true;
    }
    Close();
    return false;
  }
  bool IsOpen() const { return m_fd >= 0; }
  int Fd() const { return m_fd; }
  // False when not all of text could be written (the server closed).
  bool Send(const std::string& text) {
    size_t done = 0;
    while (m_fd >= 0 && done < text.size()) {
      const ssize_t n = send(m_fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return m_fd >= 0;
  }
  // Reads until text has arrived (after what was read before), the server closes, or timeout.
  // True when text arrived; everything read is kept in Received().
  bool ReadUntil(const std::string& text, std::chrono::milliseconds timeout, size_t from = 0) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_strReceived.find(text, from) == std::string::npos) {
      if (!ReadSome(deadline)) return false;
    }
    return true;
  }
  // Reads until at least size bytes have arrived in all; false when they did not within timeout.
  bool ReadAtLeast(size_t size, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_strReceived.size() < size) {
      if (!ReadSome(deadline)) return false;
    }
    return true;
  }
  // The answers of a kept-alive connection one after another: reads the answer that starts at
  // *from (its head and a body of its Content-Length) and moves *from past it. False when it did
  // not come whole within timeout.
  bool ReadAnswer(size_t* from, std::chrono::milliseconds timeout) {
    if (!ReadUntil("\r\n\r\n", timeout, *from)) return false;
    const size_t head = m_strReceived.find("\r\n\r\n", *from);
    const size_t at = m_strReceived.find("Content-Length: ", *from);
    const size_t length =
        at == std::string::npos || at > head ? 0 : std::strtoul(m_strReceived.c_str() + at + 16,
                                                                 nullptr, 10);
    if (!ReadAtLeast(head + 4 + length, timeout)) return false;
    *from = head + 4 + length;
    return true;
  }
  // True when the server closed the connection within timeout (whatever it sent first).
  bool WaitForClose(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (ReadSome(deadline)) {
    }
    return m_bClosed;
  }
  const std::string& Received() const { return m_strReceived; }
  int Status() const {
    return m_strReceived.compare(0, 9, "HTTP/1.1 ") == 0 ? std::atoi(m_strReceived.c_str() + 9)
                                                         : 0;
  }
  void Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }

 private:
  bool ReadSome(std::chrono::steady_clock::time_point deadline) {
    if (m_fd < 0 || m_bClosed) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd = {m_fd, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[8192];
    const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      m_bClosed = true;
      return false;
    }
    m_strReceived.append(buffer, static_cast<size_t>(n));
    return true;
  }

  int m_fd = -1;
  bool m_bClosed = false;
  std::string m_strReceived;
};

// So that a test can hold thousands of connections: the descriptor limit as far as allowed.
inline void RaiseOwnDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Milliseconds since start, as a double.
inline double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace testing
}  // namespace qab
