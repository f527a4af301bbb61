// Page addresses read as a browser reads them, before the page is approved: a backslash is a
// path separator in http and https, and a host with a percent escape is no host.
#include <gtest/gtest.h>

#include <string>

#include "control/QAddBook.h"
#include "platform/Url.h"

namespace qab {
namespace {

TEST(CrackUrlTest, AddressesAreReadAsABrowserReadsThem) {
  static const struct {
    const char* url;
    bool bCracked;
    const char* host;
  } kCases[] = {
      {"http://mail.example.com/compose", true, "mail.example.com"},
      {"http://evil.org\\@mail.example.com/", true, "evil.org"},
      {"HTTPS://evil.org\\@mail.example.com/", true, "evil.org"},
      {"http://evil.org\\mail.example.com", true, "evil.org"},
      {"http://user@mail.example.com/a\\b", true, "mail.example.com"},
      {"http://mail.example.com/?q=a\\@b", true, "mail.example.com"},  // the query keeps it
      {"http://mail.example%2ecom/", false, ""},
      {"http://mail%2Eexample.com:80/", false, ""},
      {"http://a%40b@mail.example.com/", true, "mail.example.com"},  // user info may escape
      {"http://mail.example.com/%2e%2e/", true, "mail.example.com"},
  };
  for (const auto& c : kCases) {
    std::string scheme, host;
    EXPECT_EQ(c.bCracked, CrackUrl(c.url, scheme, host)) << c.url;
    EXPECT_EQ(c.host, host) << c.url;
  }
}

TEST(CrackUrlTest, DisguisedAddressesAreNotApproved) {
  static const char* const kRefused[] = {
      "http://evil.org\\@mail.example.com/",
      "https://evil.org\\.example.com/",
      "http://mail.example%2ecom/",
      "http://mail.example.co%6d/",
  };
  for (const char* url : kRefused) {
    EXPECT_FALSE(QAddBook::IsApprovedUrl(url, "example.com")) << url;
  }
  EXPECT_TRUE(QAddBook::IsApprovedUrl("http://mail.example.com\\compose", "example.com"));
}

TEST(CrackUrlTest, TheBrowserFormTouchesOnlyHttpAndHttpsBeforeTheQuery) {
  EXPECT_EQ("http://a/b/c?d\\e", BrowserFormOfUrl("http://a\\b/c?d\\e"));
  EXPECT_EQ("ftp://a\\b", BrowserFormOfUrl("ftp://a\\b"));
  EXPECT_FALSE(HostHasEscape("http://a%40b@host/%41"));
  EXPECT_TRUE(HostHasEscape("http://ho%73t:80/"));
}

}  // namespace
}  // namespace qab
