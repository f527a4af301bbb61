// The URL cracker on WinINet's InternetCrackUrl.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <wininet.h>

#include <cstring>
#include <vector>

#include "platform/Url.h"

namespace qab {

bool CrackUrl(const std::string& url, std::string& scheme, std::string& host) {
  scheme.clear();
  host.clear();
  if (url.empty()) return false;
  // Read as a browser reads it; a host is never taken after its escapes are decoded.
  const std::string text = BrowserFormOfUrl(url);
  if (HostHasEscape(text)) return false;
  std::vector<char> schemeBuffer(text.size() + 1);
  std::vector<char> hostBuffer(text.size() + 1);
  URL_COMPONENTSA parts;
  std::memset(&parts, 0, sizeof parts);
  parts.dwStructSize = sizeof parts;
  parts.lpszScheme = schemeBuffer.data();
  parts.dwSchemeLength = static_cast<DWORD>(schemeBuffer.size());
  parts.lpszHostName = hostBuffer.data();
  parts.dwHostNameLength = static_cast<DWORD>(hostBuffer.size());
  if (!InternetCrackUrlA(text.c_str(), static_cast<DWORD>(text.size()), 0, &parts)) return false;
  if (parts.dwHostNameLength == 0 || parts.dwSchemeLength == 0) return false;
  std::string cracked(schemeBuffer.data(), parts.dwSchemeLength);
  for (char& c : cracked) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  scheme = cracked;
  host.assign(hostBuffer.data(), parts.dwHostNameLength);
  return true;
}

}  // namespace qab
