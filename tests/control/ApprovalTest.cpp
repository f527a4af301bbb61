// The page approval: the domain match and the URL check that decide whether a page may use the
// control, and the sign-in answer and settings checks of the page parameters.
#include <gtest/gtest.h>

#include "addressbook/QAddressBook.h"
#include "control/QAddBook.h"

namespace qab {
namespace {

// Checks which pages may use the control and which page parameters it accepts. The approval tests
// feed hosts and URLs to two static QAddBook functions with example.com as the approved domain,
// mostly from tables of accepted and refused spellings. The settings tests call the setters and
// the sign-in parser of a QAddressBook, then read its fields to see that a refused text has
// changed nothing.
TEST(ApprovalTest, HostEndsWithDomain) {
  static const struct {
    const char* host;
    bool approved;
  } kCases[] = {
      {"example.com", true},
      {"mail.example.com", true},
      {"MAIL.EXAMPLE.COM", true},
      {"a.b.example.com", true},
      {"badexample.com", false},
      {"example.com.evil.org", false},
      {"xample.com", false},
      {"", false},
      {".example.com", true},  // the byte before the match is a full stop
  };
  for (const auto& c : kCases)
    EXPECT_EQ(c.approved, QAddBook::HostEndsWithDomain(c.host, "example.com")) << c.host;
}

// Only http and https pass, in either case, and a port or path does not disturb the host
// comparison. The near misses matter most: badexample.com contains the domain without a dot before
// it, and example.com.evil.org contains it in the wrong place.
TEST(ApprovalTest, IsApprovedUrl) {
  static const struct {
    const char* url;
    bool approved;
  } kCases[] = {
      {"http://mail.example.com/compose", true},
      {"https://mail.example.com:8443/compose?x=1", true},
      {"HTTP://Mail.Example.Com/", true},
      {"http://badexample.com/", false},
      {"ftp://mail.example.com/", false},
      {"file:///home/user/compose.html", false},
      {"mail.example.com/compose", false},  // no scheme
      {"http://", false},
      {"http://example.com.evil.org/", false},
      {"", false},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(c.approved, QAddBook::IsApprovedUrl(c.url, "example.com")) << c.url;
}

TEST(ApprovalTest, HostOf256CharactersCannotBeCracked) {
  // Three labels of 63 with their dots make 192, the 51 b's bring it to 243 and ".example.com"
  // adds 12, giving 255. The extra "a" below makes 256 while the ending still matches, so only the
  // length can cause the refusal.
  const std::string label(63, 'a');
  const std::string host = label + "." + label + "." + label + "." + std::string(51, 'b') +
                           ".example.com";  // 255 characters
  ASSERT_EQ(255u, host.size());
  EXPECT_TRUE(QAddBook::IsApprovedUrl("http://" + host + "/", "example.com"));
  EXPECT_FALSE(QAddBook::IsApprovedUrl("http://a" + host + "/", "example.com"));
}

TEST(PageSettingsTest, ParseSignInAnswer) {
  static const struct {
    const char* answer;
    bool ok;
    const char* user;
  } kCases[] = {
      {"OK:jsmith", true, "jsmith"},
      {"ok:a:b", true, "b"},
      {"OK:", false, ""},
      {"Ok:jsmith", false, ""},
      {"OK:jsmith\n", false, ""},
      {"", false, ""},
      {"NO:jsmith", false, ""},
      {" OK:jsmith", false, ""},
  };
  for (const auto& c : kCases) {
    // A new book for each row keeps a name accepted by one row from showing up in the next;
    // refused rows must leave the name empty. Note the row "ok:a:b", which yields "b" and not
    // "a:b", and "Ok", which is refused although both "OK" and "ok" pass.
    QAddressBook book;
    EXPECT_EQ(c.ok, book.ParseSignInAnswer(c.answer)) << c.answer;
    EXPECT_EQ(c.user, book.m_strUserName) << c.answer;
  }
}

TEST(PageSettingsTest, UserIdOf128BytesIsRefused) {
  QAddressBook book;
  EXPECT_TRUE(book.SetSharedDataURLUserID(std::string(127, 'u')));
  EXPECT_FALSE(book.SetSharedDataURLUserID(std::string(128, 'v')));
  // The refused 128 v's must not replace the 127 u's stored before. The sign-in answer has the
  // same limit, counted on the name without its "OK:".
  EXPECT_EQ(std::string(127, 'u'), book.m_strUserName);
  EXPECT_FALSE(book.ParseSignInAnswer("OK:" + std::string(128, 'w')));
}

TEST(PageSettingsTest, SettersStoreOnlyValidTexts) {
  QAddressBook book;
  EXPECT_FALSE(book.SetSharedDataURL("ftp://x.example.com/"));
  EXPECT_EQ("", book.m_strSharedDataURL);
  EXPECT_TRUE(book.SetSharedDataURL("http://x.example.com/feed"));
  EXPECT_FALSE(book.SetSharedDataURLVersion("1..2"));
  // "1.1" is the value a new book starts with, as "NONE" is for the key below; a refused text must
  // leave these defaults in place.
  EXPECT_EQ("1.1", book.m_strFeedFormatVersion);
  EXPECT_TRUE(book.SetSharedDataURLVersion("1.2"));
  EXPECT_EQ("1.2", book.m_strFeedFormatVersion);
  EXPECT_FALSE(book.SetKeyID("short"));
  EXPECT_EQ("NONE", book.m_strKeyID);
}

}  // namespace
}  // namespace qab
