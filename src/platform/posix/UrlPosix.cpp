// The URL cracker on libcurl's URL parser.
#include <curl/curl.h>

#include <memory>

#include "platform/Url.h"

namespace qab {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

}  // namespace

bool CrackUrl(const std::string& url, std::string& scheme, std::string& host) {
  scheme.clear();
  host.clear();
  // Read as a browser reads it; a host is never taken after its escapes are decoded.
  const std::string text = BrowserFormOfUrl(url);
  if (HostHasEscape(text)) return false;
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return false;
  // Every scheme is cracked, so that the caller decides which it accepts; no scheme is guessed.
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK)
    return false;
  char* pScheme = nullptr;
  char* pHost = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &pScheme, 0) != CURLUE_OK) return false;
  std::unique_ptr<char, TextDeleter> schemeHolder(pScheme);
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &pHost, 0) != CURLUE_OK) return false;
  std::unique_ptr<char, TextDeleter> hostHolder(pHost);
  if (pHost[0] == '\0') return false;
  scheme = pScheme;
  host = pHost;
  return true;
}

}  // namespace qab
