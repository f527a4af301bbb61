// The compose page and the one-time sign-in link of the service: the page carries the session's
// PARAMs and the bridge's address, and a sign-in link starts one session, once.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "HttpProbe.h"
#include "fakes/CapturedOutput.h"
#include "fakes/TempFolder.h"
#include "service/ComposePage.h"
#include "service/FeedService.h"
#include "service/ServiceSecrets.h"
#include "text/Validators.h"

namespace qab {
namespace {

using nlohmann::json;
using testing::Get;
using testing::HttpReply;

// The value of the first header called name in the reply's header block, "" for none.
std::string HeaderOf(const HttpReply& reply, const std::string& name) {
  // The leading line break ties the match to the start of a header line, so a name that merely
  // ends the same way is not found. Upper and lower case must agree with what the service sends.
  const std::string key = "\r\n" + name + ": ";
  const size_t at = reply.strHeaders.find(key);
  if (at == std::string::npos) return "";
  const size_t end = reply.strHeaders.find("\r\n", at + key.size());
  // If no line break follows, end is npos and the length becomes very large; substr then stops at
  // the end of the block.
  return reply.strHeaders.substr(at + key.size(), end - at - key.size());
}

// The settings the page was served with.
json ConfigOf(const std::string& html) {
  const std::string open = "<script type=\"application/json\" id=\"qab-config\">";
  const size_t at = html.find(open);
  if (at == std::string::npos) return json();
  const size_t end = html.find("</script>", at);
  // The last argument turns exceptions off. Text that is not JSON gives a discarded value, for
  // which is_object() is false, so the test fails on a check and is not ended by a throw.
  return json::parse(html.substr(at + open.size(), end - at - open.size()), nullptr, false);
}

class ComposeServiceTest : public ::testing::Test {
 protected:
  // Starts a real service for the single user ann. This is done here and not in a constructor
  // because ASSERT_TRUE needs a function that returns void.
  void SetUp() override {
    const std::string book = m_folder.File("ann.tsv");
    std::ofstream(book, std::ios::binary) << "c\tann\t\t\t\tann@example.com\n";
    FeedServiceOptions options;
    options.books = {{"ann", book}};
    // The page test works out its expected parameters from the same 32 characters, so the two have
    // to change together.
    options.strSecret = std::string(32, 's');
    // Only has to show up in the page and in its policy; the tests here make no request to it.
    options.strBridgeUrl = "http://127.0.0.1:18081";
    options.pLog = &m_log;
    m_service = std::make_unique<FeedService>(options);
    std::string error;
    ASSERT_TRUE(m_service->Start(error)) << error;
  }
  // Returns the session as "name=token", the form in which a Cookie header carries it. EXPECT_TRUE
  // is used because an ASSERT cannot return from a function with a result.
  std::string Session() {
    std::string token;
    EXPECT_TRUE(m_service->NewSession("ann", token));
    return std::string(SESSION_COOKIE_NAME) + "=" + token;
  }

  // The log is declared before the service that writes to it, so it is destroyed after the
  // service.
  TempFolder m_folder;
  CapturedOutput m_log;
  std::unique_ptr<FeedService> m_service;
};

TEST_F(ComposeServiceTest, PageCarriesTheSessionsParamsAndTheBridge) {
  static const char* const kTargets[] = {"/compose", "http://mail.example.com/compose",
                                         "http://www.example.com/compose"};
  for (const char* target : kTargets) {
    const HttpReply page = Get(m_service->Port(), target, Session(), "mail.example.com");
    ASSERT_EQ(200, page.nStatus) << target;
    EXPECT_EQ("text/html; charset=utf-8", HeaderOf(page, "Content-Type"));
    EXPECT_NE(std::string::npos, HeaderOf(page, "Content-Security-Policy")
                                     .find("connect-src http://127.0.0.1:18081 ws://127.0.0.1:18081;"));
    const json config = ConfigOf(page.strBody);
    ASSERT_TRUE(config.is_object()) << page.strBody;
    EXPECT_EQ("http://127.0.0.1:18081", config["bridge"]);
    EXPECT_EQ("ann", config["user"]);
    const ComposeParams expected = ComposeParamsOf(std::string(32, 's'), "ann");
    EXPECT_EQ(expected.strBlindedName, config["params"]["BlindedName"]);
    EXPECT_EQ(expected.strKeyId, config["params"]["KeyID"]);
  }
  // Without a session the page names nobody and makes no control.
  const HttpReply anonymous = Get(m_service->Port(), "/compose", "", "mail.example.com");
  ASSERT_EQ(200, anonymous.nStatus);
  EXPECT_TRUE(ConfigOf(anonymous.strBody)["params"].is_null());
  EXPECT_EQ(200, Get(m_service->Port(), "/compose.js").nStatus);
  EXPECT_EQ(200, Get(m_service->Port(), "/compose.css").nStatus);
}

// The page runs only its own script and the bridge's, talks to the bridge only, and can be neither
// framed nor made to post elsewhere: the whole policy, so that a loosened part fails.
TEST_F(ComposeServiceTest, PageCarriesTheWholeContentSecurityPolicy) {
  const HttpReply page = Get(m_service->Port(), "/compose", Session(), "mail.example.com");
  ASSERT_EQ(200, page.nStatus);
  EXPECT_EQ(
      "default-src 'none'; script-src 'self' http://127.0.0.1:18081; "
      "connect-src http://127.0.0.1:18081 ws://127.0.0.1:18081; style-src 'self'; img-src 'self' data:; "
      "base-uri 'none'; form-action 'none'; frame-ancestors 'none'",
      HeaderOf(page, "Content-Security-Policy"));
  EXPECT_EQ("nosniff", HeaderOf(page, "X-Content-Type-Options"));
}

// One address per contact is a PARAM of the page's control when the service is told so.
TEST_F(ComposeServiceTest, PageAsksForOneAddressPerContactWhenTold) {
  EXPECT_FALSE(ConfigOf(Get(m_service->Port(), "/compose", Session(), "mail.example.com").strBody)
                   ["params"]
                       .contains("OneEmailPerContact"));
  FeedServiceOptions options;
  options.books = {{"ann", m_folder.File("ann.tsv")}};
  options.strSecret = std::string(32, 's');
  options.strBridgeUrl = "http://127.0.0.1:18081";
  options.pLog = &m_log;
  options.bOneEmailPerContact = true;
  FeedService service(options);
  std::string error, token;
  ASSERT_TRUE(service.Start(error)) << error;
  ASSERT_TRUE(service.NewSession("ann", token));
  const HttpReply page = Get(service.Port(), "/compose",
                             std::string(SESSION_COOKIE_NAME) + "=" + token, "mail.example.com");
  ASSERT_EQ(200, page.nStatus);
  EXPECT_EQ("yes", ConfigOf(page.strBody)["params"]["OneEmailPerContact"]) << page.strBody;
  service.Stop();
}

// The blinded name depends on the user and not on the secret, so it is equal for a and b. The key
// ID changes with either of them. Both must pass the validator for blinded IDs.
TEST_F(ComposeServiceTest, ParamsAreValidAndTheKeyIdFollowsTheSecret) {
  const ComposeParams a = ComposeParamsOf(std::string(32, 'a'), "ann");
  const ComposeParams b = ComposeParamsOf(std::string(32, 'b'), "ann");
  EXPECT_TRUE(IsValidBlindedId(a.strBlindedName));
  EXPECT_TRUE(IsValidBlindedId(a.strKeyId));
  EXPECT_EQ(a.strBlindedName, b.strBlindedName);
  EXPECT_NE(a.strKeyId, b.strKeyId);
  EXPECT_NE(a.strKeyId, ComposeParamsOf(std::string(32, 'a'), "bob").strKeyId);
}

TEST_F(ComposeServiceTest, SignInLinkStartsOneSessionOnce) {
  std::string ticket;
  ASSERT_TRUE(m_service->NewSignInTicket("ann", ticket));
  EXPECT_GE(ticket.size(), 32u);
  const std::string link = "http://mail.example.com/signin?ticket=" + ticket;
  const HttpReply first = Get(m_service->Port(), link, "", "mail.example.com");
  ASSERT_EQ(303, first.nStatus);
  EXPECT_EQ("/compose", HeaderOf(first, "Location"));
  const std::string cookie = HeaderOf(first, "Set-Cookie");
  EXPECT_NE(std::string::npos, cookie.find("; Domain=example.com; Path=/; HttpOnly"));
  const std::string session = cookie.substr(0, cookie.find(';'));
  const HttpReply check =
      Get(m_service->Port(), "/config/isp_verify_cookie?check=1", session, "login.example.com");
  EXPECT_EQ("OK:ann", check.strBody);
  // Used once; a made-up one and none at all never worked.
  static const char* const kRefused[] = {"", "?ticket=", "?ticket=00000000000000000000000000000000"};
  EXPECT_EQ(403, Get(m_service->Port(), link, "", "mail.example.com").nStatus);
  for (const char* query : kRefused) {
    EXPECT_EQ(403, Get(m_service->Port(), std::string("/signin") + query).nStatus) << query;
  }
  EXPECT_FALSE(m_service->NewSignInTicket("nobody", ticket));
  EXPECT_TRUE(ticket.empty());
  // The log has the path, never the ticket.
  const std::string secret = link.substr(link.find('=') + 1);
  for (const std::string& line : m_log.Lines()) EXPECT_EQ(std::string::npos, line.find(secret));
}

// Accepted are plain http, one of three loopback hosts and a port from 1 to 65535, with nothing
// after it, not even a slash. The address is written into the page and its policy, so the last
// case, with a quote and a tag, must not get through.
TEST(ComposePageTest, BridgeUrlIsALoopbackAddressWithAPort) {
  static const struct {
    const char* url;
    bool bOk;
  } kCases[] = {
      {"http://127.0.0.1:8081", true},    {"http://localhost:1", true},
      {"http://[::1]:65535", true},       {"http://127.0.0.1", false},
      {"http://127.0.0.1:0", false},      {"http://127.0.0.1:65536", false},
      {"https://127.0.0.1:8081", false},  {"http://127.0.0.1:8081/", false},
      {"http://evil.example:8081", false}, {"http://127.0.0.1:80\"><script>", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.bOk, IsBridgeUrl(c.url)) << c.url;
}

}  // namespace
}  // namespace qab
