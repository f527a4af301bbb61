// The compose page demo in Chromium (qaddbook demo --browser).
#pragma once

#include <string>

#include "service/FeedService.h"

namespace qab {

// Runs the service with serviceOptions (its bridge address set here) and the bridge, signs the
// browser in as user, and shows the compose page until the browser ends. stateFolder is the
// demo's own (settings store and AppData already named). The exit code: 0, or 2 with a line on
// stderr (also when Chromium is not installed: it says how to install it).
int RunDemoBrowser(FeedServiceOptions serviceOptions, const std::string& stateFolder,
                   const std::string& user);

}  // namespace qab
