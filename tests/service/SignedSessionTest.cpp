// Sessions and sign-in tickets signed with the service's secret: what makes one valid, that any
// instance with the same secret takes it, and that it ends at its expiry by the service's clock.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "HttpProbe.h"
#include "fakes/CapturedOutput.h"
#include "fakes/ManualClock.h"
#include "fakes/TempFolder.h"
#include "service/FeedService.h"
#include "service/ServiceSecrets.h"
#include "service/SignedTokens.h"

namespace qab {
namespace {

using testing::Get;
using testing::HttpReply;

const std::string kSecret = "a secret of at least sixteen bytes";

TEST(SignedTokensTest, OnlyAnUnchangedTokenOfItsKindSecretAndTimeIsTaken) {
  std::string token, user;
  ASSERT_TRUE(SignToken(kSecret, TokenKind::kSession, "ann", 1000, token));
  EXPECT_TRUE(VerifyToken(kSecret, TokenKind::kSession, token, 999, user));
  EXPECT_EQ("ann", user);
  static const struct {
    const char* what;
    const std::string secret;
    TokenKind kind;
    int64_t now;
  } kRefused[] = {
      {"expired", kSecret, TokenKind::kSession, 1000},
      {"long expired", kSecret, TokenKind::kSession, 5000},
      {"another secret", kSecret + "x", TokenKind::kSession, 999},
      {"another kind", kSecret, TokenKind::kSignInTicket, 999},
  };
  for (const auto& c : kRefused) {
    user = "x";
    EXPECT_FALSE(VerifyToken(c.secret, c.kind, token, c.now, user)) << c.what;
    EXPECT_EQ("", user) << c.what;
  }
  // Every byte counts: each one changed, and each cut or longer text, is refused. (A table looked
  // up by the nearest entry would take some of them.)
  for (size_t i = 0; i < token.size(); ++i) {
    for (char replacement : {'0', 'f', '.', 'g'}) {
      std::string changed = token;
      if (changed[i] == replacement) continue;
      changed[i] = replacement;
      EXPECT_FALSE(VerifyToken(kSecret, TokenKind::kSession, changed, 999, user)) << changed;
    }
    EXPECT_FALSE(VerifyToken(kSecret, TokenKind::kSession, token.substr(0, i), 999, user)) << i;
  }
  EXPECT_FALSE(VerifyToken(kSecret, TokenKind::kSession, token + "0", 999, user));
  EXPECT_FALSE(VerifyToken(kSecret, TokenKind::kSession, std::string(600, 'a'), 999, user));
  // Two tokens of the same user and time still differ.
  std::string again;
  ASSERT_TRUE(SignToken(kSecret, TokenKind::kSession, "ann", 1000, again));
  EXPECT_NE(token, again);
}

class SignedSessionTest : public ::testing::Test {
 protected:
  std::unique_ptr<FeedService> StartService(const std::string& secret) {
    const std::string book = m_folder.File("ann.tsv");
    std::ofstream(book, std::ios::binary) << "c\tann\t\t\t\tann@example.com\n";
    FeedServiceOptions options;
    options.books = {{"ann", book}};
    options.strSecret = secret;
    options.pLog = &m_log;
    options.pClock = &m_clock;
    auto service = std::make_unique<FeedService>(options);
    std::string error;
    EXPECT_TRUE(service->Start(error)) << error;
    return service;
  }
  static std::string Check(const FeedService& service, const std::string& token) {
    return Get(service.Port(), "/config/isp_verify_cookie?check=1",
               std::string(SESSION_COOKIE_NAME) + "=" + token)
        .strBody;
  }
  static int SignIn(const FeedService& service, const std::string& ticket) {
    return Get(service.Port(), "/signin?ticket=" + ticket, "", "mail.example.com").nStatus;
  }

  TempFolder m_folder;
  CapturedOutput m_log;
  ManualClock m_clock{1800000000};
};

TEST_F(SignedSessionTest, InstancesWithTheSameSecretTakeEachOthersSessions) {
  auto one = StartService(kSecret), two = StartService(kSecret),
       other = StartService("another secret of sixteen bytes");
  std::string token;
  ASSERT_TRUE(one->NewSession("ann", token));
  EXPECT_EQ("OK:ann", Check(*one, token));
  EXPECT_EQ("OK:ann", Check(*two, token));
  EXPECT_EQ("NO:", Check(*other, token));
  EXPECT_FALSE(one->NewSession("nobody", token));
  EXPECT_EQ("", token);
}

TEST_F(SignedSessionTest, SessionEndsAtItsExpiry) {
  auto service = StartService(kSecret);
  std::string token;
  ASSERT_TRUE(service->NewSession("ann", token));
  m_clock.Advance(SESSION_SECONDS - 1);
  EXPECT_EQ("OK:ann", Check(*service, token));
  m_clock.Advance(1);
  EXPECT_EQ("NO:", Check(*service, token));
}

TEST_F(SignedSessionTest, ExpiredSignInTicketIsRefused) {
  auto service = StartService(kSecret);
  std::string late, inTime;
  ASSERT_TRUE(service->NewSignInTicket("ann", late));
  ASSERT_TRUE(service->NewSignInTicket("ann", inTime));
  m_clock.Advance(FeedService::SIGN_IN_TICKET_SECONDS - 1);
  EXPECT_EQ(303, SignIn(*service, inTime));
  m_clock.Advance(1);
  EXPECT_EQ(403, SignIn(*service, late));
}

TEST_F(SignedSessionTest, TicketWorksOnEveryInstanceOnceOnEach) {
  auto one = StartService(kSecret), two = StartService(kSecret),
       other = StartService("another secret of sixteen bytes");
  std::string ticket;
  ASSERT_TRUE(one->NewSignInTicket("ann", ticket));
  EXPECT_EQ(403, SignIn(*other, ticket));
  EXPECT_EQ(303, SignIn(*two, ticket));
  EXPECT_EQ(403, SignIn(*two, ticket));
  EXPECT_EQ(303, SignIn(*one, ticket));
  EXPECT_EQ(403, SignIn(*one, ticket));
  // The used ticket is forgotten once it has expired, and still refused.
  m_clock.Advance(FeedService::SIGN_IN_TICKET_SECONDS);
  EXPECT_EQ(403, SignIn(*one, ticket));
}

}  // namespace
}  // namespace qab
