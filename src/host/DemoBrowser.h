// The compose page demo in Chromium (qaddbook demo --browser).
#pragma once

#include <string>

#include "service/FeedService.h"

namespace qab {

// Runs the service with serviceOptions (its bridge address set here) and the bridge, signs the
// browser in as user, and shows the compose page until the browser ends. cookieFile (the
// session of the bridge's controls) and profile (the browser's, made anew) are this run's own;
// the settings store and AppData are already named. The exit code: 0, or 2 with a line on
// stderr (also when Chromium is not installed: it says how to install it).
int RunDemoBrowser(FeedServiceOptions serviceOptions, const std::string& cookieFile,
                   const std::string& profile, const std::string& user);

}  // namespace qab
