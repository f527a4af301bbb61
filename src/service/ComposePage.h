// The compose page the service serves at /compose, for whatever host it is asked for (directly or
// as a proxy): the form, its style and script, with the control's PARAMs for the session's user
// filled in, and the bridge's address the page reaches the control at.
#pragma once

#include <string>

#include "service/FeedRequest.h"

namespace qab {

// Where pages find the bridge unless the service is told otherwise (host --listen 8081).
extern const char* const DEFAULT_BRIDGE_URL;

// True when url may be the bridge's address: "http://" and a loopback address (127.0.0.1,
// localhost or [::1]) with a port, nothing after it. The page loads its script from there.
bool IsBridgeUrl(const std::string& url);

// The PARAMs of user's page in signed-in mode: the blinded name of the user and a key id that
// changes with the service's secret (and so with the feed keys). Both pass IsValidBlindedId.
struct ComposeParams {
  std::string strBlindedName;
  std::string strKeyId;
  bool bOneEmailPerContact = false;  // the PARAM OneEmailPerContact "yes" when set
};
ComposeParams ComposeParamsOf(const std::string& secret, const std::string& user);

// The answer for "/compose", "/compose.css" and "/compose.js" (local path, after LocalPathOf);
// false for any other path. user is the session's ("" for none: the page then says that it
// needs a session and makes no control).
bool AnswerComposeRequest(const std::string& localPath, const std::string& user,
                          const ComposeParams& params, const std::string& bridgeUrl,
                          ServiceAnswer& answer);

}  // namespace qab
