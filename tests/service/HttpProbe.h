// A plain-socket HTTP/1.1 client for the tests of the servers: sends one request exactly as
// written (so that absolute URIs and CONNECT can be sent as a proxy client would) and reads the
// answer to the end of the connection or, for an event stream, until a text has arrived.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace qab {
namespace testing {

struct HttpReply {
  bool bReceived = false;  // a status line came back
  int nStatus = 0;
  std::string strHeaders;  // the status line and headers, CRLFs kept
  std::string strBody;
};

// How long one request may take in all, its answer or event stream included: a server that
// never answers, or a stream that never brings the text waited for, fails the test fast.
constexpr std::chrono::milliseconds REQUEST_DEADLINE{10000};

// Sends request to 127.0.0.1:port and reads until the server closes the connection, or until the
// body holds until when that is not empty, or REQUEST_DEADLINE has passed.
inline HttpReply SendRequest(int port, const std::string& request, const std::string& until = "") {
  HttpReply reply;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return reply;
  const auto deadline = std::chrono::steady_clock::now() + REQUEST_DEADLINE;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string raw;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd ready = {fd, POLLIN, 0};
      if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      raw.append(buffer, static_cast<size_t>(n));
      const size_t bodyAt = raw.find("\r\n\r\n");
      if (!until.empty() && bodyAt != std::string::npos &&
          raw.find(until, bodyAt) != std::string::npos) {
        break;
      }
    }
  }
  close(fd);
  const size_t end = raw.find("\r\n\r\n");
  if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return reply;
  reply.bReceived = true;
  reply.nStatus = std::atoi(raw.c_str() + 9);
  reply.strHeaders = raw.substr(0, end + 2);
  reply.strBody = raw.substr(end + 4);
  return reply;
}

// GET target with the session cookie token (none when empty), on a connection of its own.
inline HttpReply Get(int port, const std::string& target, const std::string& cookie = "",
                     const std::string& host = "address.example.com") {
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
  if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
  request += "Connection: close\r\n\r\n";
  return SendRequest(port, request);
}

}  // namespace testing
}  // namespace qab
