// LDAP directories as the service's sources, against slapd on loopback: the bind comes from the
// credentials file, the book is read again once the interval has passed, and a refused bind
// serves no book and shows no password.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FeedEntries.h"
#include "HttpProbe.h"
#include "SlapdServer.h"
#include "fakes/CapturedOutput.h"
#include "fakes/ManualClock.h"
#include "fakes/TempFolder.h"
#include "service/BookSource.h"
#include "service/FeedService.h"
#include "service/ServiceSecrets.h"

namespace qab {
namespace {

using Strings = std::vector<std::string>;
using testing::Get;
using testing::HttpReply;
using testing::ParseFeedBody;
using testing::ParsedFeed;
using testing::SlapdServer;

const char kPeople[] = "ou=people,dc=example,dc=com";

std::string Person(const std::string& uid, const std::string& name, const std::string& mail) {
  return "dn: uid=" + uid + "," + kPeople + "\nobjectClass: inetOrgPerson\nuid: " + uid +
         "\ngivenName: " + name + "\nsn: Lee\ncn: " + name + " Lee\nmail: " + mail + "\n\n";
}

// A directory that answers bound readers only.
SlapdServer::Config BoundOnly() {
  SlapdServer::Config config;
  config.globals = "require authc\n";
  config.access =
      "access to attrs=userPassword by anonymous auth by * none\n"
      "access to * by users read by * none\n";
  return config;
}

class LdapSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/sbin/slapd", X_OK) != 0) GTEST_SKIP() << "slapd is not installed";
    std::filesystem::create_directories(m_folder.File("ldap"));
    m_pSlapd = std::make_unique<SlapdServer>(m_folder.File("ldap"), BoundOnly());
    ASSERT_TRUE(m_pSlapd->BulkLoad(testing::SlapdBaseLdif() +
                                   Person("ann", "Ann", "ann@example.com") +
                                   "dn: cn=Book Club,ou=groups,dc=example,dc=com\n"
                                   "objectClass: groupOfNames\ncn: Book Club\n"
                                   "member: uid=ann,ou=people,dc=example,dc=com\n\n"))
        << m_pSlapd->LastOutput();
    ASSERT_TRUE(m_pSlapd->Start()) << m_pSlapd->LastOutput();
  }
  bool StartService(const std::string& password, std::string& error) {
    std::ofstream(m_folder.File("netrc"))
        << "machine 127.0.0.1 login \"" << testing::kSlapdReaderDn << "\" password \""
        << password << "\"\n";
    FeedServiceOptions options;
    options.books = {{"ann", m_pSlapd->Url("dc=example,dc=com??sub")}};
    options.strCredentialsFile = m_folder.File("netrc");
    options.strSecret = "a secret of sixteen bytes or more";
    options.pLog = &m_log;
    options.pClock = &m_clock;
    m_service = std::make_unique<FeedService>(options);
    return m_service->Start(error);
  }
  HttpReply Feed(const std::string& query = "") {
    std::string token;
    EXPECT_TRUE(m_service->NewSession("ann", token));
    return Get(m_service->Port(), "/qab2/us?v=XM&f=AC&tags=none&ver=1.1" + query,
               std::string(SESSION_COOKIE_NAME) + "=" + token);
  }

  TempFolder m_folder;
  CapturedOutput m_log;
  ManualClock m_clock{1800000000};
  std::unique_ptr<SlapdServer> m_pSlapd;
  std::unique_ptr<FeedService> m_service;
};

TEST_F(LdapSourceTest, BoundWithTheCredentialsAndReadAgainAfterTheInterval) {
  std::string error;
  ASSERT_TRUE(StartService(testing::kSlapdReaderPassword, error)) << error;
  const ParsedFeed first = ParseFeedBody(Feed().strBody);
  EXPECT_EQ("OK", first.strStatus);
  // The group's name made whole, as the file readers make it.
  EXPECT_EQ((Strings{"Ann (nickname)", "Ann Lee <ann@example.com>", "Book-Club (list)",
                     "ann@example.com"}),
            first.entries);
  const std::string stamp = "&t=" + std::to_string(first.lLastModified);

  ASSERT_TRUE(m_pSlapd->Modify(Person("bob", "Bob", "bob@example.com"))) << m_pSlapd->LastOutput();
  m_clock.Advance(59);
  EXPECT_EQ("NO-CHANGE", ParseFeedBody(Feed(stamp).strBody).strStatus);
  m_clock.Advance(1);
  const ParsedFeed second = ParseFeedBody(Feed(stamp).strBody);
  EXPECT_EQ("OK", second.strStatus);
  EXPECT_EQ(1, std::count(second.entries.begin(), second.entries.end(), "bob@example.com"));
  // Read again with nothing changed: the same stamp.
  m_clock.Advance(60);
  EXPECT_EQ("NO-CHANGE",
            ParseFeedBody(Feed("&t=" + std::to_string(second.lLastModified)).strBody).strStatus);
}

TEST_F(LdapSourceTest, RefusedBindServesNoBookAndShowsNoPassword) {
  std::string error;
  ASSERT_TRUE(StartService("not-the-password", error)) << error;
  const HttpReply reply = Feed("&t=0");
  EXPECT_EQ(503, reply.nStatus);
  EXPECT_EQ("BOOK-UNAVAILABLE", ParseFeedBody(reply.strBody).strStatus);
  bool bLogged = false;
  for (const std::string& line : m_log.Lines()) {
    EXPECT_EQ(std::string::npos, line.find("not-the-password")) << line;
    bLogged = bLogged || line.find("book of ann not read, none is served yet: ldap://") == 0;
  }
  EXPECT_TRUE(bLogged);
}

TEST(LdapSourceUrlTest, ALoginInTheUrlIsRefused) {
  RemoteSourceSettings settings;
  std::unique_ptr<BookSource> source;
  std::string error;
  EXPECT_FALSE(NewLdapBookSource("ldap://cn=x:secret@127.0.0.1/dc=example,dc=com", settings,
                                 source, error));
  EXPECT_EQ(nullptr, source);
  EXPECT_EQ(std::string::npos, error.find("secret")) << error;
  EXPECT_TRUE(NewLdapBookSource("ldap://127.0.0.1:389/dc=example,dc=com??sub?(mail=*@example.com)",
                                settings, source, error))
      << error;
  EXPECT_EQ("ldap://127.0.0.1:389/dc=example,dc=com??sub?(mail=*@example.com)", source->Name());
}

}  // namespace
}  // namespace qab
