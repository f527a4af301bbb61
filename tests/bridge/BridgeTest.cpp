// The bridge's HTTP rules, against a real bridge on a free loopback port with real controls:
// Host and Origin, preflights, tokens bound to their origin, caps, idle expiry, bad bodies, and
// the calls and events of one page.
#include "bridge/Bridge.h"
#include "bridge/BridgeRules.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "BridgeFixture.h"
#include "BridgeProbe.h"
#include "http/RawConnection.h"
#include "addressbook/FeedText.h"
#include "fakes/TempFolder.h"

namespace qab {
namespace {

using nlohmann::json;
using testing::BridgeReply;
using testing::Headers;
using testing::SendBridgeRequest;

const char* const kApproved = "http://mail.example.com";
// The bridge still makes a page for this origin, with a 201 and a token. The refusal shows in the
// control's hr values and not in the HTTP status.
const char* const kOther = "http://mail.example.net";  // not approved

// The helpers read the bridge's port and m_strHost at each call, so they go on working in tests
// that stop the bridge and start it again with other options.
class BridgeTest : public testing::BridgeFixture {
 protected:
  // An empty origin leaves the Origin header out instead of sending it empty. The extra headers
  // are added after Host and Origin and replace neither, so a test that needs another Host calls
  // SendBridgeRequest itself.
  BridgeReply Send(const std::string& method, const std::string& path, const std::string& origin,
                   const std::string& body = "", Headers extra = {}) {
    Headers headers = {{"Host", m_strHost}};
    if (!origin.empty()) headers.emplace_back("Origin", origin);
    for (auto& h : extra) headers.push_back(h);
    return SendBridgeRequest(m_pBridge->Port(), method, path, headers, body);
  }
  // Both names go through BlindName because the control judges these values on Load: an empty
  // BlindedName still gives a 201, but with a failing hr.
  static std::string SignedInParams() {
    return json{{"BlindedName", BlindName("bridge user")}, {"KeyID", BlindName("bridge key")}}
        .dump();
  }
  // Creates a page for origin; its token, "" when refused.
  std::string CreatePage(const std::string& origin, int* status = nullptr) {
    // The status is stored before the check for 201, so a caller that expects a refusal can read
    // its code beside the empty token. A 201 without a token member also gives "".
    const BridgeReply reply = Send("POST", "/pages", origin, SignedInParams());
    if (status != nullptr) *status = reply.nStatus;
    if (reply.nStatus != 201) return "";
    return json::parse(reply.strBody).value("token", "");
  }
  // For requests the bridge accepts as a whole: a failed call inside a batch still comes with a
  // 200. Parsing is told not to throw, so a malformed answer shows up as a failed comparison in
  // the test and not as an exception.
  json Call(const std::string& token, const std::string& origin, const std::string& body) {
    const BridgeReply reply = Send("POST", "/pages/" + token + "/calls", origin, body);
    EXPECT_EQ(200, reply.nStatus) << reply.strBody;
    return json::parse(reply.strBody, nullptr, false);
  }

};

TEST_F(BridgeTest, CreatedPageAnswersCallsInOrder) {
  const BridgeReply created = Send("POST", "/pages", kApproved, SignedInParams());
  ASSERT_EQ(201, created.nStatus) << created.strBody;
  EXPECT_EQ(kApproved, created.Header("Access-Control-Allow-Origin"));
  const json answer = json::parse(created.strBody);
  EXPECT_EQ("0x00000000", answer["hr"]);
  const std::string token = answer["token"];
  EXPECT_EQ(32u, token.size());
  EXPECT_EQ(1u, m_pBridge->PageCount());

  // The ids are numbers and a string, and each must come back as it was sent. The fourth item
  // names no member and the fifth an unknown one; neither stops the batch or shortens the answer.
  const json batch = Call(token, kApproved,
                          R"([{"id":1,"get":"ConsentRequired"},{"id":"b","get":"IsAutoCompleteControlReady"},
                              {"id":3,"call":"GetFirstSuggestion","args":["jo"]},{"id":4},
                              {"id":5,"call":"NoSuchMember"}])");
  // These two must stop the test when they fail: batch is const, and indexing a const json array
  // past its end is undefined.
  ASSERT_TRUE(batch.is_array());
  ASSERT_EQ(5u, batch.size());
  EXPECT_EQ(json::parse(R"({"id":1,"hr":"0x00000000","value":1})"), batch[0]);
  EXPECT_EQ(json::parse(R"({"id":"b","hr":"0x00000000","value":1})"), batch[1]);
  // AutoComplete is off without consent: no suggestion, S_OK.
  EXPECT_EQ(json::parse(R"({"id":3,"hr":"0x00000000","value":null})"), batch[2]);
  // An item that asks for nothing gets an error member, while a call to an unknown member gets a
  // failing hr.
  EXPECT_TRUE(batch[3].contains("error"));
  EXPECT_NE("0x00000000", batch[4]["hr"]);
  // One object in, one object out.
  const json one = Call(token, kApproved, R"({"id":9,"get":"SlowStartThreshold"})");
  EXPECT_EQ(json::parse(R"({"id":9,"hr":"0x00000000","value":1000})"), one);

  EXPECT_EQ(200, Send("DELETE", "/pages/" + token, kApproved).nStatus);
  EXPECT_EQ(0u, m_pBridge->PageCount());
  // The token ends with its page: the path that answered above now names nothing.
  EXPECT_EQ(404, Send("POST", "/pages/" + token + "/calls", kApproved, "{}").nStatus);
}

TEST_F(BridgeTest, EventStreamCarriesTheControlsEvents) {
  // A short pause line, so that the second stream shows soon that nothing old comes again.
  m_pBridge->Stop();
  BridgeOptions options;
  // The idle time sets the pace of the pause line and also how long a page lives without a stream.
  // The second stream must therefore open within these two seconds of the first one's end, or the
  // page is gone.
  options.idle = std::chrono::milliseconds(2000);
  StartBridge(options);
  const std::string token = CreatePage(kApproved);
  ASSERT_FALSE(token.empty());
  const BridgeReply stream = SendBridgeRequest(
      m_pBridge->Port(), "GET", "/pages/" + token + "/events",
      {{"Host", m_strHost}, {"Origin", kApproved}}, "", "OnAutoCompleteControlReady");
  EXPECT_EQ(200, stream.nStatus);
  EXPECT_EQ("text/event-stream", stream.Header("Content-Type"));
  EXPECT_EQ(kApproved, stream.Header("Access-Control-Allow-Origin"));
  // The id line is what a browser remembers and sends back as Last-Event-ID when it reconnects,
  // which the second request imitates.
  EXPECT_NE(std::string::npos,
            stream.strBody.find("id: 1\ndata: {\"event\":\"OnAutoCompleteControlReady\""));
  // A stream that comes back after event 1 gets nothing before the next event: the pause line.
  const BridgeReply again = SendBridgeRequest(
      m_pBridge->Port(), "GET", "/pages/" + token + "/events",
      {{"Host", m_strHost}, {"Origin", kApproved}, {"Last-Event-ID", "1"}}, "", ":\n\n");
  EXPECT_EQ(200, again.nStatus);
  // A replayed event would come before the pause line, so its absence up to there shows that event
  // 1 was not sent twice.
  EXPECT_EQ(std::string::npos, again.strBody.find("OnAutoCompleteControlReady"));
}

TEST_F(BridgeTest, UnapprovedOriginGetsARefusingControl) {
  const std::string token = CreatePage(kOther);
  ASSERT_FALSE(token.empty());
  const json batch = Call(token, kOther,
                          R"([{"id":1,"call":"GetFirstSuggestion","args":["jo"]},
                              {"id":2,"put":"UseAutoComplete","value":1},
                              {"id":3,"call":"ReloadCache","args":[1]},{"id":4,"get":"Version"}])");
  ASSERT_EQ(4u, batch.size());
  // One call, one property put and one call with a number all fail with E_FAIL, while Call still
  // sees a 200 for the batch.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ("0x80004005", batch[i]["hr"]) << i;
  EXPECT_EQ("0x00000000", batch[3]["hr"]);  // Version always answers
}

TEST_F(BridgeTest, HostHeaderMustNameTheBridge) {
  const std::string port = std::to_string(m_pBridge->Port());
  static const struct {
    const char* prefix;
    int status;
  } kCases[] = {
      {"127.0.0.1:", 201},
      {"localhost:", 201},
      {"rebound.example.com:", 421},
      {"127.0.0.2:", 421},
  };
  for (const auto& c : kCases) {
    const BridgeReply reply =
        SendBridgeRequest(m_pBridge->Port(), "POST", "/pages",
                          {{"Host", c.prefix + port}, {"Origin", kApproved}}, SignedInParams());
    EXPECT_EQ(c.status, reply.nStatus) << c.prefix;
    // Without this header a browser does not let the calling page read the refusal.
    if (c.status != 201) {
      EXPECT_FALSE(reply.HasHeader("Access-Control-Allow-Origin"));
    }
  }
  // The script is excused from Origin but not from Host, and this request gives neither.
  EXPECT_EQ(421, SendBridgeRequest(m_pBridge->Port(), "GET", "/qaddbook.js", {}).nStatus);
  // Two pages, one for each row that expects 201; the refused rows made none.
  EXPECT_EQ(2u, m_pBridge->PageCount());
}

TEST_F(BridgeTest, EveryRequestButTheScriptNeedsAnOrigin) {
  // A plain script tag sends no Origin header, so asking for one here would keep pages from
  // loading the script.
  const BridgeReply script = Send("GET", "/qaddbook.js", "");
  EXPECT_EQ(200, script.nStatus);
  EXPECT_NE(std::string::npos, script.strBody.find("QAddBook"));
  // The empty entry means no header at all. Browsers send "null" for origins they won't name, such
  // as a sandboxed frame's, so it can't tell one page from another.
  static const char* const kOrigins[] = {"", "null", "http://mail.example.com/compose",
                                         "file://"};
  for (const char* origin : kOrigins) {
    Headers headers = {{"Host", m_strHost}};
    if (origin[0] != '\0') headers.emplace_back("Origin", origin);
    const BridgeReply reply =
        SendBridgeRequest(m_pBridge->Port(), "POST", "/pages", headers, SignedInParams());
    EXPECT_EQ(403, reply.nStatus) << origin;
    EXPECT_FALSE(reply.HasHeader("Access-Control-Allow-Origin")) << origin;
  }
  EXPECT_EQ(0u, m_pBridge->PageCount());
}

TEST_F(BridgeTest, PreflightsAreAnsweredForTheCallsServed) {
  const std::string token = CreatePage(kApproved);
  ASSERT_FALSE(token.empty());
  static const struct {
    std::string path;
    const char* method;
    int status;
  } kCases[] = {
      {"/pages", "POST", 204},
      {"/pages/" + token + "/calls", "POST", 204},
      {"/pages/" + token, "DELETE", 204},
      {"/pages/" + token + "/events", "GET", 204},
      {"/pages", "PUT", 405},
      {"/pages/" + token + "/calls", "DELETE", 405},
      {"/elsewhere", "POST", 404},
  };
  // A known path with a method it doesn't serve gives 405 and an unknown path 404. Refused rows
  // are checked for their status alone.
  for (const auto& c : kCases) {
    const BridgeReply reply =
        Send("OPTIONS", c.path, kApproved, "",
             {{"Access-Control-Request-Method", c.method},
              {"Access-Control-Request-Headers", "content-type"},
              {"Access-Control-Request-Private-Network", "true"}});
    EXPECT_EQ(c.status, reply.nStatus) << c.path << " " << c.method;
    if (c.status != 204) continue;
    EXPECT_EQ(kApproved, reply.Header("Access-Control-Allow-Origin"));
    // The answer names just the method that was asked about, not a list of what the bridge serves.
    EXPECT_EQ(c.method, reply.Header("Access-Control-Allow-Methods"));
    EXPECT_EQ("Content-Type", reply.Header("Access-Control-Allow-Headers"));
    EXPECT_EQ("true", reply.Header("Access-Control-Allow-Private-Network"));
  }
  // Without the private-network question there is no private-network answer.
  const BridgeReply plain =
      Send("OPTIONS", "/pages", kApproved, "", {{"Access-Control-Request-Method", "POST"}});
  EXPECT_EQ(204, plain.nStatus);
  EXPECT_FALSE(plain.HasHeader("Access-Control-Allow-Private-Network"));
}

TEST_F(BridgeTest, TokenWorksOnlyForItsOrigin) {
  const std::string token = CreatePage(kApproved);
  ASSERT_FALSE(token.empty());
  static const struct {
    const char* method;
    const char* rest;
  } kCases[] = {{"POST", "/calls"}, {"GET", "/events"}, {"DELETE", ""}, {"OPTIONS", "/calls"}};
  // Port 8080 makes a different origin of the same host, so a live token gets 403 here, whereas an
  // unknown token below gets 404. The request-method header is there for the OPTIONS row; the
  // other rows carry it too.
  for (const auto& c : kCases) {
    const BridgeReply reply =
        Send(c.method, "/pages/" + token + c.rest, "http://mail.example.com:8080",
             R"({"id":1,"get":"ConsentRequired"})", {{"Access-Control-Request-Method", "POST"}});
    EXPECT_EQ(403, reply.nStatus) << c.method << c.rest;
    EXPECT_FALSE(reply.HasHeader("Access-Control-Allow-Origin")) << c.method << c.rest;
  }
  // The refused DELETE must have left the page in place.
  EXPECT_EQ(1u, m_pBridge->PageCount());
  // Made-up and malformed tokens name no page.
  EXPECT_EQ(404, Send("POST", "/pages/" + std::string(32, '0') + "/calls", kApproved, "{}").nStatus);
  EXPECT_EQ(404, Send("POST", "/pages/../calls", kApproved, "{}").nStatus);
  // The right token and origin don't help when the rest of the path is unknown.
  EXPECT_EQ(404, Send("POST", "/pages/" + token + "/other", kApproved, "{}").nStatus);
}

TEST_F(BridgeTest, BadBodiesAreRefused) {
  // Besides text that isn't JSON, these are an array, a number where a string is needed, a bare
  // string, and a name with a space in it.
  static const char* const kCreate[] = {"not json", "[]", R"({"BlindedName":5})", "\"x\"",
                                        R"({"a b":"c"})"};
  for (const char* body : kCreate) {
    const BridgeReply reply = Send("POST", "/pages", kApproved, body);
    EXPECT_EQ(400, reply.nStatus) << body;
    EXPECT_TRUE(json::parse(reply.strBody, nullptr, false).contains("error")) << body;
  }
  EXPECT_EQ(0u, m_pBridge->PageCount());
  const std::string token = CreatePage(kApproved);
  ASSERT_FALSE(token.empty());
  // An empty batch is an error, not a request with an empty answer.
  static const char* const kCalls[] = {"not json", "[]", ""};
  for (const char* body : kCalls) {
    const BridgeReply reply = Send("POST", "/pages/" + token + "/calls", kApproved, body);
    EXPECT_EQ(400, reply.nStatus) << body;
    // Just the number of members is compared, two for id and error, so the wording of the error
    // may change freely.
    EXPECT_EQ(json::parse(R"({"id":null,"error":"x"})").size(),
              json::parse(reply.strBody, nullptr, false).size());
  }
  // A body over the limit is refused by the server before it is read.
  const BridgeReply huge = Send("POST", "/pages/" + token + "/calls", kApproved,
                                std::string(BRIDGE_MAX_BODY_BYTES + 1, ' '));
  EXPECT_EQ(413, huge.nStatus);
  // A page made with PARAMs the control refuses still exists; its Load result says so.
  const BridgeReply refused = Send("POST", "/pages", kApproved, R"({"BlindedName":""})");
  ASSERT_EQ(201, refused.nStatus);
  EXPECT_EQ("0x80004005", json::parse(refused.strBody)["hr"]);
}

TEST_F(BridgeTest, PagesAreCappedPerOriginAndInAll) {
  m_pBridge->Stop();
  BridgeOptions options;
  // With 3 in all and 2 per origin, the third page for kApproved is refused while the total is
  // still 2. The page for www brings the total to 3, so the last origin is refused although it has
  // none of its own.
  options.nMaxPages = 3;
  options.nMaxPagesPerOrigin = 2;
  StartBridge(options);
  int status = 0;
  const std::string first = CreatePage(kApproved);
  EXPECT_FALSE(CreatePage(kApproved).empty());
  EXPECT_TRUE(CreatePage(kApproved, &status).empty());
  EXPECT_EQ(429, status);
  EXPECT_FALSE(CreatePage("http://www.example.com").empty());
  EXPECT_TRUE(CreatePage("http://other.example.com", &status).empty());
  // CreatePage wrote status anew, so this is the second refusal's code and not the 429 left from
  // the first.
  EXPECT_EQ(429, status);
  EXPECT_EQ(3u, m_pBridge->PageCount());
  ASSERT_EQ(200, Send("DELETE", "/pages/" + first, kApproved).nStatus);
  // Deleting a page frees its place under both caps: kApproved is back to one page and the total
  // to two before this one.
  EXPECT_FALSE(CreatePage(kApproved).empty());
}

TEST_F(BridgeTest, PageWithoutItsEventStreamIsDestroyed) {
  m_pBridge->Stop();
  BridgeOptions options;
  // Short, because the test has to wait this time out twice.
  options.idle = std::chrono::milliseconds(50);
  StartBridge(options);
  // Never opened.
  ASSERT_FALSE(CreatePage(kApproved).empty());
  EXPECT_TRUE(m_pBridge->WaitForPageCount(0));
  // Opened, then closed for good.
  const std::string token = CreatePage(kApproved);
  ASSERT_FALSE(token.empty());
  const BridgeReply stream = SendBridgeRequest(
      m_pBridge->Port(), "GET", "/pages/" + token + "/events",
      {{"Host", m_strHost}, {"Origin", kApproved}}, "", "OnAutoCompleteControlReady");
  EXPECT_EQ(200, stream.nStatus);
  EXPECT_TRUE(m_pBridge->WaitForPageCount(0));
  // An expired page's token is as dead as a deleted one's.
  EXPECT_EQ(404, Send("POST", "/pages/" + token + "/calls", kApproved, "{}").nStatus);
}

TEST_F(BridgeTest, APageWhoseEventStreamIsOpenIsNotIdle) {
  m_pBridge->Stop();
  BridgeOptions options;
  // Long enough for the stream to open in time on a loaded machine.
  options.idle = std::chrono::milliseconds(1000);
  StartBridge(options);
  // The older page keeps its stream open; the younger never opens one.
  const std::string streaming = CreatePage(kApproved);
  ASSERT_FALSE(streaming.empty());
  // A raw connection stays open while the other requests run on connections of their own. It must
  // live to the end of the test, since its closing would let the page go idle.
  testing::RawConnection stream(m_pBridge->Port());
  stream.Send("GET /pages/" + streaming + "/events HTTP/1.1\r\nHost: " + m_strHost +
              "\r\nOrigin: " + kApproved + "\r\n\r\n");
  // Waiting for the first bytes proves that the stream is being served before the younger page is
  // made and the idle time is put to the test.
  ASSERT_TRUE(stream.ReadUntil("retry:", std::chrono::milliseconds(10000)));
  ASSERT_FALSE(CreatePage(kApproved).empty());
  // Once the idle page has gone, the streaming one, idle as long by the clock, is still there.
  ASSERT_TRUE(m_pBridge->WaitForPagesAtMost(1, std::chrono::milliseconds(10000)));
  // The wait above would also accept no pages at all, so the exact count is checked here.
  EXPECT_EQ(1u, m_pBridge->PageCount());
  // The count doesn't tell which page survived; an answer to the older page's token does.
  EXPECT_EQ(json::parse(R"({"id":1,"hr":"0x00000000","value":1000})"),
            Call(streaming, kApproved, R"({"id":1,"get":"SlowStartThreshold"})"));
  // Its comment lines keep coming while it waits.
  EXPECT_TRUE(stream.ReadUntil(":\n\n", std::chrono::milliseconds(10000)));
}

}  // namespace
}  // namespace qab
