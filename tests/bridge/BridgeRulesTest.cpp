// The bridge's request rules apart from the server: origins, page addresses, Host headers and
// the two request bodies.
#include "bridge/BridgeRules.h"

#include <gtest/gtest.h>

#include <string>

namespace qab {
namespace {

// An accepted origin comes back with scheme and host in lower case and the port as given, so later
// comparisons can be plain string matches. Anything after host and port gets the header refused,
// even a lone slash.
TEST(BridgeRulesTest, ParseOrigin) {
  static const struct {
    const char* header;
    const char* origin;  // nullptr: refused
  } kCases[] = {
      {"http://mail.example.com", "http://mail.example.com"},
      {"HTTP://Mail.Example.COM:8080", "http://mail.example.com:8080"},
      {"https://example.com", "https://example.com"},
      {"http://[::1]:80", "http://[::1]:80"},
      {"null", nullptr},
      {"", nullptr},
      {"http://mail.example.com/", nullptr},
      {"http://mail.example.com/compose", nullptr},
      {"http://user@mail.example.com", nullptr},
      {"ftp://mail.example.com", nullptr},
      {"http://", nullptr},
      {"http://.example.com", nullptr},
      {"http://mail.example.com:", nullptr},
      {"http://mail.example.com:123456", nullptr},
      {"http://mail.example.com:80x", nullptr},
      {"http://mail example.com", nullptr},
      {"http://[]", nullptr},
  };
  for (const auto& c : kCases) {
    // Starting from "old" shows that a refusal clears the output: the expected value is then "",
    // so a stale origin left in place would fail here.
    std::string origin = "old";
    EXPECT_EQ(c.origin != nullptr, ParseOrigin(c.header, origin)) << c.header;
    EXPECT_EQ(c.origin != nullptr ? c.origin : "", origin) << c.header;
  }
  std::string origin;
  // The host is all letters, so its length is what gets it refused: 257 characters with the
  // scheme.
  EXPECT_FALSE(ParseOrigin("http://" + std::string(250, 'a'), origin));
}

// The Referer supplies the path only when its origin equals the page's, port included; its query
// and fragment are cut off. Otherwise the result falls back to the origin plus "/". A bare prefix
// match would not do: mail.example.com.evil.net begins with the text of the page's origin.
TEST(BridgeRulesTest, PageUrlTakesThePathOfASameOriginReferer) {
  static const struct {
    const char* referer;
    const char* url;
  } kCases[] = {
      {"http://mail.example.com/compose", "http://mail.example.com/compose"},
      {"http://mail.example.com/compose?to=x#top", "http://mail.example.com/compose"},
      {"HTTP://MAIL.example.com/a/b", "http://mail.example.com/a/b"},
      {"", "http://mail.example.com/"},
      {"http://evil.example.net/compose", "http://mail.example.com/"},
      {"http://mail.example.com.evil.net/compose", "http://mail.example.com/"},
      {"http://mail.example.com:8080/compose", "http://mail.example.com/"},  // another origin
      {"http://mail.example.com/a b", "http://mail.example.com/"},
      {"http://mail.example.com", "http://mail.example.com/"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.url, PageUrlOf("http://mail.example.com", c.referer)) << c.referer;
  }
  // The prefix up to the slash adds 24 characters, so this address is 24 over
  // BRIDGE_MAX_URL_BYTES. It falls back to the root and is not cut to fit.
  EXPECT_EQ("http://mail.example.com/",
            PageUrlOf("http://mail.example.com",
                      "http://mail.example.com/" + std::string(BRIDGE_MAX_URL_BYTES, 'a')));
}

// The header must match a whole entry of the list, letter case aside: a missing port, another port
// or one trailing space is enough to refuse it.
TEST(BridgeRulesTest, HostMustNameTheBridge) {
  const std::vector<std::string> allowed = {"127.0.0.1:8081", "localhost:8081"};
  static const struct {
    const char* host;
    bool bAllowed;
  } kCases[] = {
      {"127.0.0.1:8081", true},     {"LOCALHOST:8081", true},  {"127.0.0.1", false},
      {"127.0.0.1:8082", false},    {"evil.example:8081", false}, {"", false},
      {"127.0.0.1:8081 ", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.bAllowed, IsAllowedHost(c.host, allowed)) << c.host;
}

// An empty body means no parameters, just like {}. Otherwise the body must be an object whose
// names are neither empty nor contain a space and whose values are strings; null is refused too.
TEST(BridgeRulesTest, PageParams) {
  static const struct {
    const char* body;
    bool bOk;
    size_t count;
  } kCases[] = {
      {"", true, 0},
      {"{}", true, 0},
      {R"({"BlindedName":"a","KeyID":"b"})", true, 2},
      {R"({"BlindedName":1})", false, 0},
      {R"({"BlindedName":null})", false, 0},
      {R"({"":"x"})", false, 0},
      {R"({"a b":"x"})", false, 0},
      {R"(["BlindedName"])", false, 0},
      {"not json", false, 0},
      {R"({"a":"x")", false, 0},
  };
  for (const auto& c : kCases) {
    std::vector<std::pair<std::string, std::string>> params;
    std::string error;
    EXPECT_EQ(c.bOk, ParsePageParams(c.body, params, error)) << c.body;
    EXPECT_EQ(c.count, params.size()) << c.body;
    // The error text is set exactly when the body is refused, so callers can rely on either sign.
    EXPECT_EQ(c.bOk, error.empty()) << c.body;
  }
  std::string many = "{";
  // With <= the loop writes one member more than BRIDGE_MAX_PARAMS. The names p0, p1 and so on
  // differ, so no duplicates can merge and bring the count back under the limit.
  for (size_t i = 0; i <= BRIDGE_MAX_PARAMS; ++i) {
    many += (i ? ",\"p" : "\"p") + std::to_string(i) + "\":\"v\"";
  }
  many += "}";
  std::vector<std::pair<std::string, std::string>> params;
  std::string error;
  EXPECT_FALSE(ParsePageParams(many, params, error));
  const std::string longValue =
      "{\"a\":\"" + std::string(BRIDGE_MAX_PARAM_BYTES + 1, 'x') + "\"}";
  EXPECT_FALSE(ParsePageParams(longValue, params, error));
}

// An element that is no valid request does not fail the body; it stays in the list unparsed. The
// third case gives 3 calls with 1 parsed, so answers can still line up with the elements sent. An
// empty array is refused as a whole.
TEST(BridgeRulesTest, CallsBody) {
  static const struct {
    const char* body;
    bool bOk;
    bool bArray;
    size_t count;
    size_t parsed;
  } kCases[] = {
      {R"({"id":1,"get":"Version"})", true, false, 1, 1},
      {R"([{"id":1,"get":"Version"},{"id":2,"call":"GetFirstSuggestion","args":["jo"]}])", true,
       true, 2, 2},
      {R"([{"id":1,"get":"Version"},{"id":2},7])", true, true, 3, 1},  // errors keep their place
      {R"({"id":1})", true, false, 1, 0},
      {"[]", false, false, 0, 0},
      {"", false, false, 0, 0},
      {"{", false, false, 0, 0},
  };
  for (const auto& c : kCases) {
    std::vector<BridgeCall> calls;
    bool bArray = false;
    std::string error;
    EXPECT_EQ(c.bOk, ParseCallsBody(c.body, calls, bArray, error)) << c.body;
    EXPECT_EQ(c.bArray, bArray) << c.body;
    ASSERT_EQ(c.count, calls.size()) << c.body;
    size_t parsed = 0;
    for (const BridgeCall& call : calls) {
      parsed += call.bParsed ? 1 : 0;
      // A call is either parsed or carries its error line, never both and never neither.
      EXPECT_EQ(call.bParsed, call.strErrorLine.empty()) << c.body;
    }
    EXPECT_EQ(c.parsed, parsed) << c.body;
  }
  std::string batch = "[";
  // One element more than BRIDGE_MAX_CALLS. A {} alone would only become an error entry, so it is
  // the count that refuses this body.
  for (size_t i = 0; i <= BRIDGE_MAX_CALLS; ++i) batch += (i ? "," : "") + std::string("{}");
  batch += "]";
  std::vector<BridgeCall> calls;
  bool bArray = false;
  std::string error;
  EXPECT_FALSE(ParseCallsBody(batch, calls, bArray, error));
}

TEST(BridgeRulesTest, BodiesNestedDeeperThanTheLimitAreRefusedUnparsed) {
  // Deep enough to overflow a recursive parser's or serialiser's stack.
  const std::string deep = "[" + std::string(58000, '[') + std::string(58000, ']') + "]";
  // The arrays are closed only once, so this body is malformed as well; the nesting error expected
  // below shows that depth is judged first.
  const std::string deepParams = "{\"a\":" + std::string(58000, '[') + "]}";
  const std::string limit = std::string(JSON_MAX_DEPTH, '[') + std::string(JSON_MAX_DEPTH, ']');
  // One level more than the limit, the smallest depth that must be refused.
  const std::string over = "[" + limit + "]";
  std::vector<BridgeCall> calls;
  bool bArray = false;
  std::string error;
  for (const std::string& body : {deep, over}) {
    EXPECT_FALSE(ParseCallsBody(body, calls, bArray, error));
    EXPECT_EQ("nested deeper than 32", error);
    EXPECT_TRUE(calls.empty());
  }
  // At the limit the body is parsed: the array is one element that is no request.
  EXPECT_TRUE(ParseCallsBody(limit, calls, bArray, error)) << error;
  EXPECT_TRUE(bArray);
  std::vector<std::pair<std::string, std::string>> params;
  EXPECT_FALSE(ParsePageParams(deepParams, params, error));
  EXPECT_EQ("nested deeper than 32", error);
}

// Anything but a plain decimal number counts as 0, the same as no header; "7x" is not read as 7.
TEST(BridgeRulesTest, LastEventId) {
  EXPECT_EQ(0u, ParseLastEventId(""));
  EXPECT_EQ(7u, ParseLastEventId("7"));
  EXPECT_EQ(0u, ParseLastEventId("7x"));
  EXPECT_EQ(0u, ParseLastEventId("-1"));
  // Twenty nines exceed the largest 64-bit value, 18446744073709551615; the result is 0, not a
  // wrapped or clamped number.
  EXPECT_EQ(0u, ParseLastEventId(std::string(20, '9')));
  // The blank line at the end is what makes an event stream client deliver the message.
  EXPECT_EQ("id: 3\ndata: {}\n\n", SseMessage(3, "{}"));
}

}  // namespace
}  // namespace qab
