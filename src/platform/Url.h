// The URL cracker that stands in for InternetCrackUrl, as the page approval uses it.
#pragma once

#include <string>

namespace qab {

// Splits url into its scheme (lower case) and host name, reading it as a browser does
// (BrowserFormOfUrl). False, with both empty, when the text is no URL with a host (a file URL
// without a host included) or its host holds a percent escape (HostHasEscape). Any thread may
// call.
bool CrackUrl(const std::string& url, std::string& scheme, std::string& host);

// url as a browser reads it: in an http or https address (scheme in any letter case) every "\"
// before the query or fragment is a "/", so that "http://evil.org\@mail.example.com/" has the
// host evil.org. Other addresses are left as they are.
std::string BrowserFormOfUrl(const std::string& url);

// True when the host of url (after "SCHEME://", up to the first "/", "?" or "#", after the last
// "@") holds a "%": a host is never taken after its escapes are decoded.
bool HostHasEscape(const std::string& url);

}  // namespace qab
