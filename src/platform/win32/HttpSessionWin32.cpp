// The browser session's settings on Windows: the cookies of a Netscape cookie file go to WinINet's
// session, the user agent to the URL moniker library's, so that the control in its own module
// sees them as a browser's.
// The two system calls are declared here on plain types: the system's headers name the failure
// codes of platform/Http.h as macros.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Http.h"

extern "C" {
__declspec(dllimport) int __stdcall InternetSetCookieExA(const char* url, const char* name,
                                                         const char* data, unsigned long flags,
                                                         uintptr_t reserved);
__declspec(dllimport) long __stdcall UrlMkSetSessionOption(unsigned long option, void* buffer,
                                                           unsigned long length,
                                                           unsigned long reserved);
}

namespace qab {
namespace {

constexpr unsigned long URLMON_OPTION_USERAGENT = 0x10000001;
constexpr unsigned long INTERNET_COOKIE_HTTPONLY = 0x2000;
constexpr const char kHttpOnlyPrefix[] = "#HttpOnly_";

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// One line of the file: domain, subdomains flag, path, secure flag, expiry, name, value. The
// expiry is dropped: the cookie lives as long as this process's session.
void SetCookieLine(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  unsigned long flags = 0;
  if (line.compare(0, sizeof(kHttpOnlyPrefix) - 1, kHttpOnlyPrefix) == 0) {
    line.erase(0, sizeof(kHttpOnlyPrefix) - 1);
    flags |= INTERNET_COOKIE_HTTPONLY;
  } else if (line.empty() || line[0] == '#') {
    return;
  }
  const std::vector<std::string> fields = SplitTabs(line);
  if (fields.size() != 7 || fields[0].empty() || fields[5].empty()) return;
  const bool bSubdomains = fields[1] == "TRUE";
  const bool bSecure = fields[3] == "TRUE";
  std::string host = fields[0];
  if (host[0] == '.') host.erase(0, 1);
  if (host.empty()) return;
  const std::string path = fields[2].empty() ? "/" : fields[2];
  const std::string url = std::string(bSecure ? "https://" : "http://") + host + path;
  std::string data = fields[5] + "=" + fields[6] + "; path=" + path;
  if (bSubdomains) data += "; domain=." + host;
  if (bSecure) data += "; secure";
  if (flags & INTERNET_COOKIE_HTTPONLY) data += "; HttpOnly";
  InternetSetCookieExA(url.c_str(), nullptr, data.c_str(), flags, 0);
}

}  // namespace

void SetSessionHttpSettings(const HttpSettings& settings) {
  SetHttpSettings(settings);
  if (!settings.strCookieFile.empty()) {
    // The name is UTF-8 text, as the host's arguments are.
    std::ifstream file(std::filesystem::u8path(settings.strCookieFile), std::ios::binary);
    std::string line;
    while (std::getline(file, line)) SetCookieLine(line);
  }
  if (!settings.strUserAgent.empty()) {
    std::string agent = settings.strUserAgent;
    UrlMkSetSessionOption(URLMON_OPTION_USERAGENT, &agent[0],
                          static_cast<unsigned long>(agent.size()), 0);
  }
}

}  // namespace qab
