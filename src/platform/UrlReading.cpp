// How an address is read before it is cracked, the same on every system.
#include <string>

#include "platform/Url.h"

namespace qab {
namespace {

// Only text is folded to lower case, so prefix must be given in lower case or it never matches.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
  size_t i = 0;
  for (; prefix[i] != '\0'; ++i) {
    if (i >= text.size()) return false;
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::string BrowserFormOfUrl(const std::string& url) {
  // The colon belongs to the prefix, so "httpx:" does not pass as http.
  if (!StartsWithNoCase(url, "http:") && !StartsWithNoCase(url, "https:")) return url;
  std::string out = url;
  for (char& c : out) {
    if (c == '?' || c == '#') break;
    if (c == '\\') c = '/';
  }
  return out;
}

// A backslash does not end the host here; BrowserFormOfUrl is what turns it into a slash.
bool HostHasEscape(const std::string& url) {
  const size_t slashes = url.find("://");
  if (slashes == std::string::npos) return false;
  const size_t start = slashes + 3;
  const size_t end = url.find_first_of("/?#", start);
  const std::string authority =
      url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  const size_t at = authority.rfind('@');
  const std::string host = at == std::string::npos ? authority : authority.substr(at + 1);
  return host.find('%') != std::string::npos;
}

}  // namespace qab
