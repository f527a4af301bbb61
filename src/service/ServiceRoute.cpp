/*
 * Signs this process in with a fresh cookie file, then sends its HTTP traffic through the service,
 * which must already be listening because Port() is 0 before Start().
 */
#include "service/ServiceRoute.h"

#include <stdlib.h>

#include "platform/Http.h"

namespace qab {

bool RouteHttpThroughService(FeedService& service, const std::string& cookieFile,
                             const std::string& user, std::string& proxyUrl, std::string& error) {
  if (!service.WriteCookieFile(cookieFile, user, error)) return false;
  proxyUrl = "http://127.0.0.1:" + std::to_string(service.Port());
  ::setenv("http_proxy", proxyUrl.c_str(), 1);
  ::setenv("HTTP_PROXY", proxyUrl.c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  // The current settings are read, changed and put back, so the other fields keep their values.
  HttpSettings http = GetHttpSettings();
  http.strCookieFile = cookieFile;
  SetHttpSettings(http);
  return true;
}

}  // namespace qab
