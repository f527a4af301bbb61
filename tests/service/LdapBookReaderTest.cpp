// The LDAP reader against OpenLDAP's slapd on loopback: what it reads, binds, TLS, paging, a
// server that stops or keeps silent, and the limits on what a server sends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SlapdServer.h"
#include "fakes/TempFolder.h"
#include "platform/LoopbackServer.h"
#include "service/LdapBookReader.h"

namespace qab {
namespace {

using testing::SlapdServer;
using testing_servers::ScopedEnv;
using Strings = std::vector<std::string>;

const char* const kPeople = "ou=people,dc=example,dc=com";

// One person as LDIF below ou=people.
std::string Person(const std::string& uid, const Strings& lines) {
  std::string ldif =
      "dn: uid=" + uid + "," + kPeople + "\nobjectClass: inetOrgPerson\nuid: " + uid + "\n";
  for (const std::string& line : lines) ldif += line + "\n";
  return ldif + "\n";
}

BookContact Contact(std::string first, std::string last, std::string nick, Strings emails) {
  BookContact c;
  c.strFirstName = first;
  c.strLastName = last;
  c.strNickname = nick;
  c.emails = emails;
  return c;
}

std::string Describe(const BookData& book) { return FormatFeedLines(book); }

// A started slapd in a folder of the test's own, with the base entries and ldif loaded.
class LdapFixture {
 public:
  explicit LdapFixture(const std::string& ldif = "", SlapdServer::Config config = {})
      : m_server(m_folder.Path(), config) {
    m_bReady = m_server.BulkLoad(testing::SlapdBaseLdif() + ldif) && m_server.Start();
  }
  bool Ready() const { return m_bReady; }
  SlapdServer& Server() { return m_server; }
  const TempFolder& Folder() const { return m_folder; }

  // Options for the URL rest (base DN and the parts after it) on the plain port.
  LdapSourceOptions Options(const std::string& rest = std::string(kPeople) + "??sub") const {
    LdapSourceOptions options;
    options.url = m_server.Url(rest);
    options.timeoutSeconds = 20;
    return options;
  }

 private:
  TempFolder m_folder;
  SlapdServer m_server;
  bool m_bReady = false;
};

#define ASSERT_SLAPD(fixture) ASSERT_TRUE((fixture).Ready()) << (fixture).Server().LastOutput()

BookData MustRead(const LdapSourceOptions& options, const LdapReadLimits& limits = {}) {
  BookData book;
  std::string error;
  EXPECT_TRUE(ReadLdapBook(options, limits, book, error)) << error;
  EXPECT_EQ("", error);
  return book;
}

// The read fails; its reason.
std::string MustFail(const LdapSourceOptions& options, const LdapReadLimits& limits = {}) {
  BookData book;
  book.contacts.push_back(Contact("stale", "", "", {}));
  book.lists.push_back("stale");
  std::string error;
  EXPECT_FALSE(ReadLdapBook(options, limits, book, error)) << Describe(book);
  EXPECT_TRUE(book.contacts.empty() && book.lists.empty()) << Describe(book);
  EXPECT_NE("", error);
  return error;
}

TEST(LdapBookReaderTest, ReadsPeopleWithTheirAddressesInOrderAndTheirNicknames) {
  LdapFixture ldap(Person("alee", {"givenName: Ann", "sn: Lee", "cn: Ann Lee",
                                   "mail: ann@example.com", "mail: ann.lee@example.org",
                                   "mail: lee@example.net", "mail: fourth@example.com"}) +
                   Person("bob", {"sn: Stone", "cn: Bob Stone", "displayName: Bobby Stone",
                                  "mail: bob@example.com"}) +
                   Person("cleo", {"sn: Cleo", "cn: Cleo"}) +
                   Person("dan", {"givenName:  Dan ", "sn: Dunn", "cn: Dan Dunn",
                                  "mail: dan@example.com", "mail: dan2@example.com"}) +
                   // Not a person: an organizational role with a mail value is left out.
                   "dn: cn=postmaster,ou=people,dc=example,dc=com\nobjectClass: "
                   "organizationalRole\nobjectClass: extensibleObject\ncn: postmaster\n"
                   "mail: postmaster@example.com\n\n");
  ASSERT_SLAPD(ldap);
  const BookData book = MustRead(ldap.Options());
  BookData want;
  want.contacts = {
      Contact("Ann", "Lee", "alee", {"ann@example.com", "ann.lee@example.org", "lee@example.net"}),
      // Without a given name the whole name stands in the first name: displayName, else cn.
      Contact("Bobby Stone", "", "bob", {"bob@example.com"}),
      Contact("Cleo", "", "cleo", {}),
      Contact("Dan", "Dunn", "dan", {"dan@example.com", "dan2@example.com"}),
  };
  EXPECT_EQ(Describe(want), Describe(book));
}

TEST(LdapBookReaderTest, ListsComeFromGroupsOfBothKindsEachNameOnce) {
  LdapFixture ldap(
      Person("ann", {"givenName: Ann", "sn: Lee", "cn: Ann Lee", "mail: ann@example.com"}) +
      "dn: cn=Team A,ou=groups,dc=example,dc=com\nobjectClass: groupOfNames\ncn: Team A\n"
      "member: uid=ann,ou=people,dc=example,dc=com\n\n"
      "dn: cn=Board,ou=groups,dc=example,dc=com\nobjectClass: groupOfUniqueNames\ncn: Board\n"
      "uniqueMember: uid=ann,ou=people,dc=example,dc=com\n\n"
      "dn: cn=Team A,ou=people,dc=example,dc=com\nobjectClass: groupOfUniqueNames\n"
      "cn: Team A\nuniqueMember: uid=ann,ou=people,dc=example,dc=com\n\n"
      "dn: cn=Empty Role,ou=groups,dc=example,dc=com\nobjectClass: organizationalRole\n"
      "cn: Empty Role\n\n");
  ASSERT_SLAPD(ldap);
  const BookData book = MustRead(ldap.Options(std::string(testing::kSlapdSuffix) + "??sub"));
  ASSERT_EQ(1u, book.contacts.size()) << Describe(book);
  // Names the control keeps whole, as the file readers give them.
  EXPECT_EQ((Strings{"Team-A", "Board"}), book.lists);
}

TEST(LdapBookReaderTest, Utf8NamesComeInTheCodePage) {
  LdapFixture ldap(
      Person("jm", {"givenName: J\xC3\xBCrgen", "sn: M\xC3\xBCller",
                    "cn: J\xC3\xBCrgen M\xC3\xBCller", "mail: jm@example.com"}) +
      Person("zh", {"sn: \xE4\xB8\xAD", "cn: \xE4\xB8\xAD \xE2\x82\xAC", "mail: zh@example.com"}));
  ASSERT_SLAPD(ldap);
  const BookData book = MustRead(ldap.Options());
  BookData want;
  want.contacts = {Contact("J\xFCrgen", "M\xFCller", "jm", {"jm@example.com"}),
                   Contact("? \x80", "", "zh", {"zh@example.com"})};
  EXPECT_EQ(Describe(want), Describe(book));
}

TEST(LdapBookReaderTest, TheNextReadSeesAChangeAnAdditionAndADeletion) {
  LdapFixture ldap(
      Person("ann", {"givenName: Ann", "sn: Lee", "cn: Ann Lee", "mail: ann@example.com"}) +
      Person("bob", {"givenName: Bob", "sn: Stone", "cn: Bob Stone", "mail: bob@example.com"}));
  ASSERT_SLAPD(ldap);
  ASSERT_EQ(2u, MustRead(ldap.Options()).contacts.size());
  ASSERT_TRUE(ldap.Server().Modify(
      "dn: uid=ann,ou=people,dc=example,dc=com\nchangetype: modify\nreplace: mail\n"
      "mail: ann@example.org\nmail: ann@example.com\n-\nreplace: sn\nsn: Lee-Stone\n\n"
      "dn: uid=bob,ou=people,dc=example,dc=com\nchangetype: delete\n\n" +
      Person("cy", {"givenName: Cy", "sn: Young", "cn: Cy Young", "mail: cy@example.com"})))
      << ldap.Server().LastOutput();
  BookData want;
  want.contacts = {Contact("Ann", "Lee-Stone", "ann", {"ann@example.org", "ann@example.com"}),
                   Contact("Cy", "Young", "cy", {"cy@example.com"})};
  EXPECT_EQ(Describe(want), Describe(MustRead(ldap.Options())));
}

// A directory that lets only bound users read.
SlapdServer::Config BoundOnlyConfig() {
  SlapdServer::Config config;
  config.globals = "require authc\n";
  config.access =
      "access to attrs=userPassword by anonymous auth by * none\n"
      "access to * by users read by * none\n";
  return config;
}

std::string TwoPeople() {
  return Person("ann", {"givenName: Ann", "sn: Lee", "cn: Ann Lee", "mail: ann@example.com"}) +
         Person("bob", {"givenName: Bob", "sn: Stone", "cn: Bob Stone", "mail: bob@example.com"});
}

TEST(LdapBookReaderTest, AnAnonymousReadIsRefusedWhereABoundOneReads) {
  LdapFixture ldap(TwoPeople(), BoundOnlyConfig());
  ASSERT_SLAPD(ldap);
  const std::string error = MustFail(ldap.Options());
  EXPECT_NE(std::string::npos, error.find("refused the search")) << error;
  LdapSourceOptions bound = ldap.Options();
  bound.bind = true;
  bound.bindDn = testing::kSlapdReaderDn;
  bound.password = testing::kSlapdReaderPassword;
  EXPECT_EQ(2u, MustRead(bound).contacts.size());
}

TEST(LdapBookReaderTest, WrongCredentialsFailWithoutShowingThePassword) {
  LdapFixture ldap(TwoPeople(), BoundOnlyConfig());
  ASSERT_SLAPD(ldap);
  static const struct {
    const char* dn;
    const char* password;
  } kCases[] = {
      {testing::kSlapdReaderDn, "not-the-password"},
      {"cn=nobody,dc=example,dc=com", testing::kSlapdReaderPassword},
  };
  for (const auto& c : kCases) {
    LdapSourceOptions options = ldap.Options();
    options.bind = true;
    options.bindDn = c.dn;
    options.password = c.password;
    const std::string error = MustFail(options);
    EXPECT_NE(std::string::npos, error.find("refused the credentials of " + std::string(c.dn)))
        << error;
    EXPECT_EQ(std::string::npos, error.find(c.password)) << error;
  }
}

TEST(LdapBookReaderTest, APasswordIsNeverSentInTheClearNorEmpty) {
  static const struct {
    const char* url;
    const char* password;
    const char* reason;
  } kCases[] = {
      // A documentation address: the read fails before any connection is tried.
      {"ldap://192.0.2.1/dc=example,dc=com??sub", "pw", "only over TLS"},
      {"ldap://ldap.example.com/dc=example,dc=com??sub", "pw", "only over TLS"},
      {"ldap://127.0.0.1:1/dc=example,dc=com??sub", "", "empty password"},
  };
  for (const auto& c : kCases) {
    LdapSourceOptions options;
    options.url = c.url;
    options.bind = true;
    options.bindDn = "cn=reader,dc=example,dc=com";
    options.password = c.password;
    const std::string error = MustFail(options);
    EXPECT_NE(std::string::npos, error.find(c.reason)) << c.url << ": " << error;
  }
}

TEST(LdapBookReaderTest, BadUrlsAreRefused) {
  static const struct {
    const char* url;
    const char* reason;
  } kCases[] = {
      {"http://127.0.0.1/dc=example,dc=com", "ldap:// or ldaps://"},
      {"ldapi://%2Fvar%2Frun%2Fslapd/", "ldap:// or ldaps://"},
      {"ldap:///dc=example,dc=com??sub", "names no host"},
      {"ldap://127.0.0.1/dc=example,dc=com??everything", "scope"},
      {"ldap://127.0.0.1:99999/dc=example,dc=com", "host or port"},
      {"ldap://127.0.0.1/dc=example,dc=com????"
       "!x-unknown",
       "critical extension \"x-unknown\""},
      {"ldaps://127.0.0.1/dc=example,dc=com????StartTLS", "StartTLS is for ldap://"},
      {"ldap://127.0.0.1/dc=example,dc=com????StartTLS=no", "takes no value"},
      {"", "cannot be read"},
  };
  for (const auto& c : kCases) {
    LdapSourceOptions options;
    options.url = c.url;
    const std::string error = MustFail(options);
    EXPECT_NE(std::string::npos, error.find("the LDAP URL cannot be read")) << c.url << error;
    EXPECT_NE(std::string::npos, error.find(c.reason)) << c.url << ": " << error;
  }
}

TEST(LdapBookReaderTest, TheUrlFilterAndScopeNarrowTheRead) {
  LdapFixture ldap(TwoPeople() +
                   "dn: cn=Team A,ou=groups,dc=example,dc=com\nobjectClass: groupOfNames\n"
                   "cn: Team A\nmember: uid=ann,ou=people,dc=example,dc=com\n\n");
  ASSERT_SLAPD(ldap);
  static const struct {
    const char* rest;
    size_t nContacts;
    size_t nLists;
  } kCases[] = {
      {"dc=example,dc=com??sub", 2, 1},
      {"dc=example,dc=com??sub?(mail=bob@*)", 1, 0},
      {"dc=example,dc=com??sub?sn=Lee", 1, 0},
      {"ou=people,dc=example,dc=com??one", 2, 0},
      {"dc=example,dc=com??one", 0, 0},
      // Without a scope the base entry alone is read, as LDAP URLs have it.
      {"uid=ann,ou=people,dc=example,dc=com", 1, 0},
      {"ou=people,dc=example,dc=com", 0, 0},
  };
  for (const auto& c : kCases) {
    const BookData book = MustRead(ldap.Options(c.rest));
    EXPECT_EQ(c.nContacts, book.contacts.size()) << c.rest;
    EXPECT_EQ(c.nLists, book.lists.size()) << c.rest;
  }
  const std::string error = MustFail(ldap.Options("dc=example,dc=com??sub?(cn=x"));
  EXPECT_NE(std::string::npos, error.find("filter")) << error;
  const std::string missing = MustFail(ldap.Options("ou=nowhere,dc=example,dc=com??sub"));
  EXPECT_NE(std::string::npos, missing.find("No such object")) << missing;
}

TEST(LdapBookReaderTest, AnUnreachableServerFails) {
  LdapSourceOptions options;
  options.url =
      "ldap://127.0.0.1:" + std::to_string(testing::FreeLoopbackPort()) + "/dc=example,dc=com??sub";
  const std::string error = MustFail(options);
  EXPECT_NE(std::string::npos, error.find("cannot be reached")) << error;
}

// A port whose connections the kernel accepts and nobody answers.
class SilentPort {
 public:
  SilentPort() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(m_fd, 8);
    socklen_t len = sizeof addr;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_nPort = ntohs(addr.sin_port);
  }
  ~SilentPort() { close(m_fd); }
  int Port() const { return m_nPort; }

 private:
  int m_fd = -1;
  int m_nPort = 0;
};

TEST(LdapBookReaderTest, AServerThatKeepsSilentFailsAfterTheTimeLimit) {
  SilentPort silent;
  const std::string hostPort = "127.0.0.1:" + std::to_string(silent.Port());
  for (const std::string& url : {"ldap://" + hostPort + "/dc=example,dc=com??sub",
                                 "ldaps://" + hostPort + "/dc=example,dc=com??sub",
                                 "ldap://" + hostPort +
                                     "/dc=example,dc=com????"
                                     "!StartTLS"}) {
    LdapSourceOptions options;
    options.url = url;
    options.timeoutSeconds = 1;
    const std::string error = MustFail(options);
    EXPECT_NE(std::string::npos, error.find(hostPort)) << url << ": " << error;
  }
}

// A relay between the reader and slapd on a port of its own: passes everything on, and calls
// afterFirstPage once it has passed on the server's first SearchResultDone.
class LdapRelay {
 public:
  LdapRelay(int serverPort, std::function<void()> afterFirstPage)
      : m_nServerPort(serverPort), m_afterFirstPage(std::move(afterFirstPage)) {
    m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(m_listenFd, 4);
    socklen_t len = sizeof addr;
    getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_nPort = ntohs(addr.sin_port);
    pipe(m_stop);
    m_thread = std::thread([this] { Run(); });
  }
  ~LdapRelay() {
    write(m_stop[1], "x", 1);
    m_thread.join();
    for (int fd : {m_listenFd, m_stop[0], m_stop[1]}) close(fd);
  }
  int Port() const { return m_nPort; }
  bool Fired() const { return m_bFired; }

 private:
  void Run() {
    pollfd first[2] = {{m_listenFd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
    if (poll(first, 2, -1) <= 0 || (first[1].revents & POLLIN)) return;
    const int client = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(m_nServerPort));
    if (client >= 0 && connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      Relay(client, server);
    }
    if (client >= 0) close(client);
    close(server);
  }

  void Relay(int client, int server) {
    std::string fromServer;
    for (;;) {
      pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
      if (poll(fds, 3, -1) < 0) continue;
      if (fds[2].revents & POLLIN) return;
      char buffer[65536];
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = read(client, buffer, sizeof buffer);
        if (n <= 0 || send(server, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) return;
      }
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = read(server, buffer, sizeof buffer);
        if (n <= 0) return;
        fromServer.append(buffer, static_cast<size_t>(n));
        if (!PassMessages(client, fromServer)) return;
      }
    }
  }

  // Sends the whole messages at the front of pending to client; after the first SearchResultDone
  // calls afterFirstPage.
  bool PassMessages(int client, std::string& pending) {
    for (;;) {
      size_t header = 0, length = 0;
      if (!MessageSize(pending, header, length) || pending.size() < header + length) return true;
      const std::string message = pending.substr(0, header + length);
      pending.erase(0, header + length);
      if (send(client, message.data(), message.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(message.size())) {
        return false;
      }
      // messageID (tag 0x02, short length), then the operation's tag: 0x65 ends a search.
      const size_t idLength = static_cast<unsigned char>(message[header + 1]);
      if (!m_bFired && static_cast<unsigned char>(message[header + 2 + idLength]) == 0x65) {
        m_bFired = true;
        m_afterFirstPage();
      }
    }
  }

  // The header and content length of the BER message at the front of bytes; false while its
  // header is not complete.
  static bool MessageSize(const std::string& bytes, size_t& header, size_t& length) {
    if (bytes.size() < 2) return false;
    const unsigned char first = static_cast<unsigned char>(bytes[1]);
    if (first < 0x80) {
      header = 2;
      length = first;
      return true;
    }
    const size_t n = first & 0x7F;
    if (bytes.size() < 2 + n) return false;
    header = 2 + n;
    length = 0;
    for (size_t i = 0; i < n; ++i)
      length = (length << 8) | static_cast<unsigned char>(bytes[2 + i]);
    return true;
  }

  int m_nServerPort;
  std::function<void()> m_afterFirstPage;
  int m_listenFd = -1;
  int m_nPort = 0;
  int m_stop[2] = {-1, -1};
  std::thread m_thread;
  std::atomic<bool> m_bFired{false};
};

std::string ManyPeople(int n, const std::string& prefix = "p") {
  std::string ldif;
  for (int i = 0; i < n; ++i) {
    const std::string id = prefix + std::to_string(i);
    ldif += "dn: uid=" + id +
            ",ou=people,dc=example,dc=com\nobjectClass: inetOrgPerson\nuid: " + id +
            "\ngivenName: First" + std::to_string(i) + "\nsn: Last" + std::to_string(i) +
            "\ncn: First" + std::to_string(i) + " Last" + std::to_string(i) + "\nmail: " + id +
            "@example.com\n\n";
  }
  return ldif;
}

TEST(LdapBookReaderTest, AServerStoppedBetweenPagesFailsTheRead) {
  LdapFixture ldap(ManyPeople(5));
  ASSERT_SLAPD(ldap);
  SlapdServer& server = ldap.Server();
  std::string error;
  {
    LdapRelay relay(server.Port(), [&server] { server.Stop(/*bKill=*/true); });
    LdapSourceOptions options = ldap.Options();
    options.url = "ldap://127.0.0.1:" + std::to_string(relay.Port()) + "/" + kPeople + "??sub";
    LdapReadLimits limits;
    limits.nPageEntries = 2;
    error = MustFail(options, limits);
    EXPECT_TRUE(relay.Fired());
  }
  EXPECT_FALSE(server.IsRunning());
  EXPECT_NE(std::string::npos, error.find("was lost")) << error;
}

TEST(LdapBookReaderTest, PagesCarryTheBookPastTheServersSizeLimit) {
  SlapdServer::Config config;
  config.globals = "sizelimit size.soft=1000 size.hard=1000 size.prtotal=unlimited\n";
  LdapFixture ldap(ManyPeople(100000), config);
  ASSERT_SLAPD(ldap);
  const BookData book = MustRead(ldap.Options());
  ASSERT_EQ(100000u, book.contacts.size());
  EXPECT_EQ("First0", book.contacts.front().strFirstName);
  EXPECT_EQ(Strings{"p99999@example.com"}, book.contacts.back().emails);
  EXPECT_EQ("p99999", book.contacts.back().strNickname);
}

TEST(LdapBookReaderTest, ASizeLimitThatEndsTheSearchFailsTheRead) {
  SlapdServer::Config config;
  config.globals = "sizelimit 3\n";
  LdapFixture ldap(ManyPeople(5), config);
  ASSERT_SLAPD(ldap);
  for (int pageEntries : {2, 1000}) {
    LdapReadLimits limits;
    limits.nPageEntries = pageEntries;
    const std::string error = MustFail(ldap.Options(), limits);
    EXPECT_NE(std::string::npos, error.find("ended the search after 3 entries")) << error;
  }
}

TEST(LdapBookReaderTest, LimitsOnWhatTheServerSendsHoldAtTheLimitAndFailPastIt) {
  const std::string longName(300, 'n');
  LdapFixture ldap(ManyPeople(5) +
                   Person("long", {"givenName: " + longName, "sn: L", "cn: " + longName + " L"}));
  ASSERT_SLAPD(ldap);
  const LdapReadLimits defaults;
  static const struct {
    const char* what;
    std::function<void(LdapReadLimits&)> set;
    bool bOk;
    const char* reason;
  } kCases[] = {
      {"entries at", [](LdapReadLimits& l) { l.nMaxEntries = 6; }, true, ""},
      {"entries past", [](LdapReadLimits& l) { l.nMaxEntries = 5; }, false, "more than 5 entries"},
      {"value at", [](LdapReadLimits& l) { l.nMaxValueBytes = 302; }, true, ""},
      {"value past", [](LdapReadLimits& l) { l.nMaxValueBytes = 301; }, false,
       "longer than 301 bytes"},
      {"message within", [](LdapReadLimits& l) { l.nMaxMessageBytes = 2000; }, true, ""},
      {"message past", [](LdapReadLimits& l) { l.nMaxMessageBytes = 500; }, false,
       "larger than 500 bytes"},
      {"pages at", [](LdapReadLimits& l) { l.nPageEntries = 2, l.nMaxPages = 3; }, true, ""},
      {"pages past", [](LdapReadLimits& l) { l.nPageEntries = 2, l.nMaxPages = 2; }, false,
       "more than 2 pages"},
      {"book bytes past", [](LdapReadLimits& l) { l.nMaxBookBytes = 300; }, false,
       "more than 300 bytes"},
  };
  for (const auto& c : kCases) {
    LdapReadLimits limits = defaults;
    c.set(limits);
    BookData book;
    std::string error;
    EXPECT_EQ(c.bOk, ReadLdapBook(ldap.Options(), limits, book, error)) << c.what << ": " << error;
    if (c.bOk) {
      EXPECT_EQ(6u, book.contacts.size()) << c.what;
    } else {
      EXPECT_TRUE(book.contacts.empty()) << c.what;
      EXPECT_NE(std::string::npos, error.find(c.reason)) << c.what << ": " << error;
    }
  }
}

TEST(LdapBookReaderTest, TlsIsVerifiedAgainstTheSystemAndTheExtraCaFile) {
  SlapdServer::Config config;
  config.bTls = true;
  LdapFixture ldap(TwoPeople(), config);
  ASSERT_SLAPD(ldap);
  SlapdServer& server = ldap.Server();
  const std::string rest = std::string(kPeople) + "??sub";
  LdapSourceOptions ldaps = ldap.Options();
  ldaps.url = server.TlsUrl(rest);
  LdapSourceOptions startTls = ldap.Options();
  startTls.url = server.PlainUrl(rest +
                                     "??"
                                     "!StartTLS",
                                 "127.0.0.1");
  {
    ScopedEnv extra("QADDBOOK_EXTRA_CA_FILE", server.CaFile().c_str());
    EXPECT_EQ(2u, MustRead(ldaps).contacts.size());
    EXPECT_EQ(2u, MustRead(startTls).contacts.size());
    startTls.url = server.PlainUrl(rest + "??1.3.6.1.4.1.1466.20037", "127.0.0.1");
    EXPECT_EQ(2u, MustRead(startTls).contacts.size());
    // A password goes over TLS to any host.
    LdapSourceOptions bound = ldaps;
    bound.bind = true;
    bound.bindDn = testing::kSlapdReaderDn;
    bound.password = testing::kSlapdReaderPassword;
    EXPECT_EQ(2u, MustRead(bound).contacts.size());
    // The certificate names the address, not the machine.
    LdapSourceOptions wrongName = ldaps;
    wrongName.url = server.TlsUrl(rest, "localhost");
    const std::string error = MustFail(wrongName);
    EXPECT_NE(std::string::npos, error.find("does not name the host")) << error;
  }
  {
    ScopedEnv none("QADDBOOK_EXTRA_CA_FILE", nullptr);
    const std::string error = MustFail(ldaps);
    EXPECT_NE(std::string::npos, error.find("TLS with the LDAP server")) << error;
    EXPECT_NE(std::string::npos, error.find("not trusted")) << error;
    const std::string startError = MustFail(startTls);
    EXPECT_NE(std::string::npos, startError.find("StartTLS with")) << startError;
    EXPECT_NE(std::string::npos, startError.find("not trusted")) << startError;
  }
  {
    const std::string missing = ldap.Folder().File("missing.pem");
    ScopedEnv extra("QADDBOOK_EXTRA_CA_FILE", missing.c_str());
    const std::string error = MustFail(ldaps);
    EXPECT_NE(std::string::npos, error.find("missing.pem cannot be read")) << error;
  }
}

TEST(LdapBookReaderTest, SeveralThreadsReadAtOnceEachOnItsOwnConnection) {
  SlapdServer::Config config;
  config.bTls = true;
  LdapFixture ldap(ManyPeople(50), config);
  ASSERT_SLAPD(ldap);
  ScopedEnv extra("QADDBOOK_EXTRA_CA_FILE", ldap.Server().CaFile().c_str());
  const std::string rest = std::string(kPeople) + "??sub";
  std::vector<LdapSourceOptions> sources(4, ldap.Options());
  sources[1].url = ldap.Server().TlsUrl(rest);
  sources[2].url = ldap.Server().PlainUrl(rest + "??StartTLS", "127.0.0.1");
  sources[3].bind = true;
  sources[3].bindDn = testing::kSlapdReaderDn;
  sources[3].password = testing::kSlapdReaderPassword;
  std::vector<size_t> counts(sources.size() * 2, 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < counts.size(); ++i) {
    threads.emplace_back([&, i] {
      BookData book;
      std::string error;
      LdapReadLimits limits;
      limits.nPageEntries = 7;
      if (ReadLdapBook(sources[i % sources.size()], limits, book, error)) {
        counts[i] = book.contacts.size();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < counts.size(); ++i) EXPECT_EQ(50u, counts[i]) << sources[i % 4].url;
}

TEST(LdapBookReaderTest, StartTlsRefusedByTheServerFailsTheRead) {
  LdapFixture ldap(TwoPeople());
  ASSERT_SLAPD(ldap);
  ScopedEnv none("QADDBOOK_EXTRA_CA_FILE", nullptr);
  const std::string error = MustFail(ldap.Options(std::string(kPeople) + "??sub??StartTLS"));
  EXPECT_NE(std::string::npos, error.find("StartTLS")) << error;
}

}  // namespace
}  // namespace qab
