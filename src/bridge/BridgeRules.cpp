// The bridge's request rules.
#include "bridge/BridgeRules.h"

#include <nlohmann/json.hpp>

namespace qab {
namespace {

using nlohmann::json;

// Checks and normalises what a request brings before the bridge acts on it, and formats what goes
// back. Origins and hosts are compared in lower case, and page addresses are built from an origin
// and its Referer. JSON bodies pass a size check, then a depth check, then the parser, in that
// order. The functions keep no state; the parsing ones report bad input through their return
// value, and the two body parsers add an error text.
constexpr size_t MAX_ORIGIN_BYTES = 255;
constexpr size_t MAX_PARAM_NAME_BYTES = 64;

// Changes ASCII letters alone, whatever the locale; other bytes pass unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || IsDigit(c) || c == '-' || c == '.';
}
// Takes lower case only: ParseOrigin lowers its text first, while a page token in upper case is
// refused.
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f'); }

std::string LowerText(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = Lower(c);
  return out;
}

}  // namespace

bool ParseOrigin(const std::string& header, std::string& origin) {
  origin.clear();
  if (header.empty() || header.size() > MAX_ORIGIN_BYTES) return false;
  const std::string text = LowerText(header);
  size_t at;
  if (text.compare(0, 7, "http://") == 0) {
    at = 7;
  } else if (text.compare(0, 8, "https://") == 0) {
    at = 8;
  } else {
    return false;
  }
  const size_t hostStart = at;
  if (at < text.size() && text[at] == '[') {
    const size_t close = text.find(']', at);
    if (close == std::string::npos || close == at + 1) return false;
    for (size_t i = at + 1; i < close; ++i) {
      if (!IsHexDigit(text[i]) && text[i] != ':' && text[i] != '.') return false;
    }
    at = close + 1;
  } else {
    while (at < text.size() && IsHostChar(text[at])) ++at;
    // The empty host is tested first, so the two index reads always have a character to look at.
    if (at == hostStart || text[hostStart] == '.' || text[at - 1] == '.') return false;
  }
  if (at < text.size()) {
    if (text[at] != ':') return false;
    const size_t digits = text.size() - at - 1;
    // A colon with nothing after it leaves 0 digits and is refused.
    if (digits < 1 || digits > 5) return false;
    for (size_t i = at + 1; i < text.size(); ++i) {
      if (!IsDigit(text[i])) return false;
    }
  }
  origin = text;
  return true;
}

std::string PageUrlOf(const std::string& origin, const std::string& referer) {
  // The Referer's scheme and host are compared without letter case; its path as it is.
  if (referer.size() > origin.size() && referer.size() <= origin.size() + BRIDGE_MAX_URL_BYTES &&
      LowerText(referer.substr(0, origin.size())) == origin && referer[origin.size()] == '/') {
    std::string path;
    for (size_t i = origin.size(); i < referer.size(); ++i) {
      const char c = referer[i];
      if (c == '?' || c == '#') break;
      // One space, control or non-ASCII byte gives up the whole path. Where char is signed, bytes
      // from 0x80 are negative and the first test catches them; otherwise the second does.
      if (c <= 0x20 || c >= 0x7F) return origin + "/";
      path.push_back(c);
    }
    return origin + path;
  }
  return origin + "/";
}

bool IsAllowedHost(const std::string& host, const std::vector<std::string>& allowed) {
  const std::string text = LowerText(host);
  for (const std::string& a : allowed) {
    if (text == LowerText(a)) return true;
  }
  return false;
}

// An empty body means no PARAMs and succeeds. On failure params is left empty, never half filled.
bool ParsePageParams(const std::string& body,
                     std::vector<std::pair<std::string, std::string>>& params,
                     std::string& error) {
  params.clear();
  error.clear();
  if (body.empty()) return true;
  if (body.size() > BRIDGE_MAX_BODY_BYTES) {
    error = "body too long";
    return false;
  }
  if (!IsJsonDepthWithin(body, JSON_MAX_DEPTH)) {
    error = "nested deeper than 32";
    return false;
  }
  // With exceptions turned off, a syntax error comes back as a discarded value.
  const json j = json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    error = "the PARAMs are not a JSON object";
    return false;
  }
  if (j.size() > BRIDGE_MAX_PARAMS) {
    error = "too many PARAMs";
    return false;
  }
  for (const auto& item : j.items()) {
    const std::string& name = item.key();
    bool bName = !name.empty() && name.size() <= MAX_PARAM_NAME_BYTES;
    for (char c : name) {
      bName = bName && (IsDigit(c) || (Lower(c) >= 'a' && Lower(c) <= 'z') || c == '_');
    }
    if (!bName) {
      error = "a PARAM name is not a name";
      params.clear();
      return false;
    }
    // The type is tested first because get_ref throws on a value that is not a string. The size is
    // that of the decoded text, without its JSON escapes.
    if (!item.value().is_string() ||
        item.value().get_ref<const std::string&>().size() > BRIDGE_MAX_PARAM_BYTES) {
      error = "PARAM " + name + " is not a string of at most 4096 bytes";
      params.clear();
      return false;
    }
    params.emplace_back(name, item.value().get<std::string>());
  }
  return true;
}

// True means the body could be split into calls, not that each call is good: a bad one carries its
// own error line and the others still run.
bool ParseCallsBody(const std::string& body, std::vector<BridgeCall>& calls, bool& bArray,
                    std::string& error) {
  calls.clear();
  error.clear();
  bArray = false;
  if (body.size() > BRIDGE_MAX_BODY_BYTES) {
    error = "body too long";
    return false;
  }
  // The parser and the serialiser recurse: a deep value must never reach them.
  if (!IsJsonDepthWithin(body, JSON_MAX_DEPTH)) {
    error = "nested deeper than 32";
    return false;
  }
  const json j = json::parse(body, nullptr, false);
  if (j.is_discarded()) {
    error = "not JSON";
    return false;
  }
  std::vector<std::string> lines;
  if (j.is_array()) {
    if (j.empty() || j.size() > BRIDGE_MAX_CALLS) {
      error = "a batch holds 1 to 64 requests";
      return false;
    }
    bArray = true;
    for (const json& element : j) {
      // Written back without indentation, so each request is one line. The replace handler keeps
      // dump from throwing on invalid UTF-8.
      lines.push_back(element.dump(-1, ' ', false, json::error_handler_t::replace));
    }
  } else {
    lines.push_back(body);
  }
  for (const std::string& line : lines) {
    BridgeCall call;
    call.bParsed = ParseRequestLine(line, call.request, call.strErrorLine);
    calls.push_back(std::move(call));
  }
  return true;
}

std::string FormatCallsAnswer(const std::vector<std::string>& answers, bool bArray) {
  // The answer takes the shape of the request: a batch of one still gets an array, a lone request
  // gets the bare line.
  if (!bArray) return answers.empty() ? FormatErrorLine("null", "no answer") : answers[0];
  std::string body = "[";
  for (size_t i = 0; i < answers.size(); ++i) body += (i ? "," : "") + answers[i];
  body += "]";
  return body;
}

bool IsPageTokenText(const std::string& text) {
  if (text.size() != 2 * PAGE_TOKEN_BYTES) return false;
  for (char c : text) {
    if (!IsHexDigit(c)) return false;
  }
  return true;
}

// The blank line ends the message. eventLine must hold no line feed, which would cut the data
// field short.
std::string SseMessage(uint64_t number, const std::string& eventLine) {
  return "id: " + std::to_string(number) + "\ndata: " + eventLine + "\n\n";
}

// Gives 0 for a missing or malformed number, which asks for every kept event, as they count from
// 1. Nineteen digits reach at most 9999999999999999999, which still fits in 64 bits, so the sum
// cannot overflow.
uint64_t ParseLastEventId(const std::string& header) {
  if (header.empty() || header.size() > 19) return 0;
  uint64_t value = 0;
  for (char c : header) {
    if (!IsDigit(c)) return 0;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

}  // namespace qab
