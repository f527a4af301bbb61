// The bridge's rules for what a request may say, apart from the server: the page's origin and
// address, the Host header, the bodies of page creation and of calls, and page tokens. Pure
// functions; used by the bridge and by its request fuzz target.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hosting/ScriptProtocol.h"

namespace qab {

// Limits of what one request may carry.
constexpr size_t BRIDGE_MAX_BODY_BYTES = 256 * 1024;
constexpr size_t BRIDGE_MAX_PARAMS = 32;
constexpr size_t BRIDGE_MAX_PARAM_BYTES = 4096;
constexpr size_t BRIDGE_MAX_CALLS = 64;  // requests in one batch
constexpr size_t BRIDGE_MAX_URL_BYTES = 2048;

// Bytes of a page token (128 bits); the token travels as twice as many hex digits.
constexpr size_t PAGE_TOKEN_BYTES = 16;

// The origin of an Origin header as the bridge keeps it: "http://" or "https://", a host of
// letters, digits, "-" and "." (or an IPv6 address in brackets), an optional port of 1 to 5
// digits, and nothing else; scheme and host in small letters. "null", a path, user
// information and anything longer than 255 bytes are refused (false, origin empty).
bool ParseOrigin(const std::string& header, std::string& origin);

// The page's address: the origin, then the Referer's path (without query or fragment) when the
// Referer is an address of that same origin and its path is at most BRIDGE_MAX_URL_BYTES of
// printable ASCII; otherwise the origin and "/".
std::string PageUrlOf(const std::string& origin, const std::string& referer);

// True when the Host header names exactly one of allowed ("127.0.0.1:8081"), letter case
// aside. A request whose Host names another address (a name that was made to resolve to
// loopback) is refused.
bool IsAllowedHost(const std::string& host, const std::vector<std::string>& allowed);

// The body of a page creation: a JSON object whose members are the PARAMs, each a string, at
// most BRIDGE_MAX_PARAMS of them, names of 1 to 64 letters, digits and "_", values of at most
// BRIDGE_MAX_PARAM_BYTES. An empty body is an object without PARAMs. False, with error, for
// anything else.
bool ParsePageParams(const std::string& body,
                     std::vector<std::pair<std::string, std::string>>& params, std::string& error);

// The body of a calls request: one request object of the script channel, or an array of 1 to
// BRIDGE_MAX_CALLS of them, answered in order as an array. Each element is parsed as a line of
// standard input is; one that is no request keeps its place with its error line (parsed false,
// errorLine set). False, with error, when the body is neither (not JSON, an empty or too long
// array).
struct BridgeCall {
  bool bParsed = false;
  ScriptRequest request;
  std::string strErrorLine;
};
bool ParseCallsBody(const std::string& body, std::vector<BridgeCall>& calls, bool& bArray,
                    std::string& error);

// The answer to a calls request: its answer lines as an array when the request was one (bArray),
// else its one line (an error line when there is none).
std::string FormatCallsAnswer(const std::vector<std::string>& answers, bool bArray);

// True when text is a page token as the bridge makes them: 2 * PAGE_TOKEN_BYTES small hex digits.
bool IsPageTokenText(const std::string& text);

// One event line of the script channel as a Server-Sent Events message with its number
// ("id: N\ndata: LINE\n\n"). The line holds no line break (JSON escapes them), so it is one
// data field.
std::string SseMessage(uint64_t number, const std::string& eventLine);

// The number of a Last-Event-ID header: 1 to 19 digits; 0 for anything else.
uint64_t ParseLastEventId(const std::string& header);

}  // namespace qab
