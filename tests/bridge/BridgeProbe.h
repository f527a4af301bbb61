// Requests for the bridge tests: one request with exactly the headers given (so that Host and
// Origin can be anything), sent with the plain-socket client of HttpProbe.h.
#pragma once

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "service/HttpProbe.h"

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
  std::string request = method + " " + path + " HTTP/1.1\r\n";
  for (const auto& h : headers) request += h.first + ": " + h.second + "\r\n";
  if (!body.empty() || method == "POST") {
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "Connection: close\r\n\r\n" + body;
  const HttpReply raw = SendRequest(port, request, until);
  BridgeReply reply;
  if (!raw.bReceived) return reply;
  reply.nStatus = raw.nStatus;
  reply.strHeaders = raw.strHeaders.substr(0, raw.strHeaders.size() - 2);
  reply.strBody = raw.strBody;
  return reply;
}

}  // namespace testing
}  // namespace qab
