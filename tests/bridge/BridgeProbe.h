// A plain-socket HTTP/1.1 client for the bridge tests: sends one request with exactly the headers
// given (so that Host and Origin can be anything) and reads the answer, to the end of the
// connection or, for an event stream, until a text has arrived.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace qab {
namespace testing {

struct BridgeReply {
  int nStatus = 0;  // 0 when no status line came back
  std::string strHeaders;
  std::string strBody;  // as it came (chunked bodies keep their chunk lines)

  // The value of the first header called name (letter case aside), "" when there is none.
  std::string Header(const std::string& name) const {
    size_t at = strHeaders.find("\r\n");
    while (at != std::string::npos && at + 2 < strHeaders.size()) {
      const size_t end = strHeaders.find("\r\n", at + 2);
      const std::string line = strHeaders.substr(at + 2, end - at - 2);
      const size_t colon = line.find(':');
      if (colon != std::string::npos && colon == name.size()) {
        bool bSame = true;
        for (size_t i = 0; i < colon; ++i) {
          bSame = bSame && std::tolower(static_cast<unsigned char>(line[i])) ==
                               std::tolower(static_cast<unsigned char>(name[i]));
        }
        if (bSame) return line.substr(line.find_first_not_of(' ', colon + 1));
      }
      at = end;
    }
    return "";
  }
  bool HasHeader(const std::string& name) const {
    return strHeaders.find("\r\n" + name + ":") != std::string::npos;
  }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Sends method path with headers (and Content-Length and body when body is not empty) to
// 127.0.0.1:port and reads until the server closes the connection, or until the body holds
// until when that is not empty.
inline BridgeReply SendBridgeRequest(int port, const std::string& method, const std::string& path,
                                     const Headers& headers, const std::string& body = "",
                                     const std::string& until = "") {
  BridgeReply reply;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return reply;
  // A bridge that never answers fails the test instead of hanging it.
  timeval timeout{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string request = method + " " + path + " HTTP/1.1\r\n";
  for (const auto& h : headers) request += h.first + ": " + h.second + "\r\n";
  if (!body.empty() || method == "POST") {
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "Connection: close\r\n\r\n" + body;
  std::string raw;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (;;) {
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
  reply.nStatus = std::atoi(raw.c_str() + 9);
  reply.strHeaders = raw.substr(0, end);
  reply.strBody = raw.substr(end + 4);
  return reply;
}

}  // namespace testing
}  // namespace qab
