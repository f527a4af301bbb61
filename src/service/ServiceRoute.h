// Routes this process's HTTP client to a running feed service, as a browser set up to use the
// service as its proxy would: the control's fixed hosts are reached through it, signed in.
#pragma once

#include <string>

#include "service/FeedService.h"

namespace qab {

// Writes user's session cookie to cookieFile, points the proxy variables (http_proxy and
// HTTP_PROXY; no_proxy and NO_PROXY removed) at the service on loopback and makes cookieFile the
// HTTP client's cookie file for sessions opened from now on. proxyUrl gets the service's address
// ("http://127.0.0.1:PORT"). False, with nothing changed and the reason in error, when the cookie
// file cannot be written.
bool RouteHttpThroughService(FeedService& service, const std::string& cookieFile,
                             const std::string& user, std::string& proxyUrl, std::string& error);

}  // namespace qab
