// The URL cracker that stands in for InternetCrackUrl, as the page approval uses it.
#pragma once

#include <string>

namespace qab {

// Splits url into its scheme (lower case) and host name. False, with both empty, when the text is
// no URL with a host (a file URL without a host included). Any thread may call.
bool CrackUrl(const std::string& url, std::string& scheme, std::string& host);

}  // namespace qab
