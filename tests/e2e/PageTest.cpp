// End to end, the page around the control: demo mode signed in by the session cookie, pages that
// are not approved, and a page closed while its load still runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "E2eFixture.h"

namespace qab {
namespace testing {
namespace {

class PageTest : public E2eTest {};

TEST_F(PageTest, DemoModeIsSignedInByTheCookieAndCachesUnderTheUsersName) {
  StartService();
  ASSERT_EQ(0, Qaddbook({"reg", "add", UserKey(kServiceUser), "/v", "Enabled", "/t", "REG_DWORD",
                         "/d", "1"})
                   .exitCode);
  auto page = OpenPage({"DemoModeEnabled=yes"});
  ASSERT_LE(0, page->WaitForEvent("OnAddressBookCacheReady"));
  EXPECT_EQ(1, page->Value("UseAutoComplete"));
  EXPECT_EQ(0, page->Value("ConsentRequired"));
  EXPECT_EQ((std::vector<std::string>{"Ann Lee <ann.lee@example.org>", "ann.lee@example.org"}),
            page->Suggestions("ann"));
  EXPECT_EQ(0, page->Close());

  EXPECT_TRUE(std::filesystem::exists(CacheFile(kServiceUser))) << CacheFile(kServiceUser);
  EXPECT_FALSE(std::filesystem::exists(CacheFile(kBlindedName)));
  const std::vector<std::string> log = m_service->LogSoFar(2);
  ASSERT_EQ(2u, log.size());
  // The sign-in check runs while the page loads its PARAMs, before the feed request.
  EXPECT_EQ(0u, log[0].find("GET http://login.example.com/config/isp_verify_cookie ")) << log[0];
  EXPECT_EQ(kServiceUser, LogField(log[0], "user")) << log[0];
  EXPECT_EQ("200", LogField(log[0], "status")) << log[0];
  EXPECT_EQ(kServiceUser, LogField(FeedLines(log).at(0), "user"));
}

TEST_F(PageTest, DemoModeWithoutASessionLeavesThePageDisabled) {
  StartService();
  ASSERT_EQ(0, Qaddbook({"register"}).exitCode);
  ASSERT_EQ(0, Qaddbook({"reg", "add", kMachineKey, "/v", "DebugLevel", "/t", "REG_DWORD", "/d",
                         "2"})
                   .exitCode);
  // The sign-in check is answered "NO:", which names nobody: the PARAMs do not load.
  auto page = OpenPage({"DemoModeEnabled=yes"}, kComposeUrl, false);
  EXPECT_EQ(1, page->Value("IsAutoCompleteControlReady"));
  EXPECT_EQ(0, page->Value("UseAutoComplete"));
  EXPECT_EQ(Json(), page->Call("GetFirstSuggestion", {"zo"})["value"]);
  EXPECT_EQ(0, page->Close());
  EXPECT_TRUE(page->Events().empty()) << page->Events().front().second.dump();
  EXPECT_NE(std::string::npos, ReadFile(DebugFile()).find("Load() failed.\n"));

  const std::vector<std::string> log = m_service->LogSoFar(1);
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ("403", LogField(log[0], "status")) << log[0];
  EXPECT_TRUE(FeedLines(log).empty());
  // Nobody was named, so the first-run rule still waits for a page that names its user.
  EXPECT_NE("", QueryDword(kMachineKey, "ABRegTime"));
}

TEST_F(PageTest, SharedDataPageLoadsFromItsOwnUrlAndCachesUnderItsUserId) {
  StartService();
  ASSERT_EQ(0, Qaddbook({"reg", "add", UserKey(kServiceUser), "/v", "Enabled", "/t", "REG_DWORD",
                         "/d", "1"})
                   .exitCode);
  // The stamps go after "?" or "&", whichever keeps the URL's own query intact.
  static const char* const kUrls[] = {"http://shared.example.com/qab2/us",
                                      "http://shared.example.com/qab2/us?v=XM&f=AC"};
  size_t count = 0;  // feed requests so far, one per page
  for (const char* url : kUrls) {
    ++count;
    std::filesystem::remove(CacheFile(kServiceUser));
    auto page = OpenPage({std::string("SharedDataURL=") + url,
                          std::string("SharedDataURLUserID=") + kServiceUser,
                          "SharedDataURLVersion=1.1"});
    ASSERT_LE(0, page->WaitForEvent("OnAddressBookCacheReady")) << url;
    EXPECT_EQ(0, page->Value("ConsentRequired")) << url;
    EXPECT_EQ((std::vector<std::string>{"Bob Stone <bob@example.com>", "bob@example.com"}),
              page->Suggestions("bo"))
        << url;
    EXPECT_EQ(0, page->Close()) << url;
    EXPECT_TRUE(std::filesystem::exists(CacheFile(kServiceUser))) << url;
    const std::vector<std::string> feeds = FeedLines(m_service->LogSoFar(count));
    ASSERT_EQ(count, feeds.size()) << url;
    EXPECT_EQ(0u, feeds.back().find("GET http://shared.example.com/qab2/us ")) << feeds.back();
    EXPECT_EQ("0", LogField(feeds.back(), "t")) << feeds.back();
  }
}

TEST_F(PageTest, FeedHostNamedByOnePageServesLaterPagesThatNameNone) {
  StartService();
  ASSERT_EQ(0, Qaddbook({"reg", "add", UserKey(kBlindedName), "/v", "Enabled", "/t", "REG_DWORD",
                         "/d", "1"})
                   .exitCode);
  auto naming = OpenPage(SignedIn({"ABHostName=feeds.example.com"}));
  ASSERT_LE(0, naming->WaitForEvent("OnAddressBookCacheReady"));
  EXPECT_EQ(0, naming->Close());
  auto later = OpenPage(SignedIn());
  ASSERT_LE(0, later->WaitForEvent("OnAddressBookCacheReady"));
  EXPECT_EQ("NO-CHANGE", later->Value("ResponseType"));
  EXPECT_EQ(0, later->Close());

  const std::vector<std::string> feeds = FeedLines(m_service->LogSoFar(2));
  ASSERT_EQ(2u, feeds.size());
  for (const std::string& line : feeds) {
    EXPECT_EQ(0u, line.find("GET http://feeds.example.com/qab2/us ")) << line;
  }
}

TEST_F(PageTest, PageNotApprovedFailsEveryCallButVersionAndLeavesNothingBehind) {
  StartService();
  // Just registered: the first-run rule would turn AutoComplete on for the first page's user.
  ASSERT_EQ(0, Qaddbook({"register"}).exitCode);
  static const struct {
    const char* url;
    std::vector<std::string> params;
  } kPages[] = {
      {"http://badexample.com/", {"DemoModeEnabled=yes", "ABHostName=feeds.example.com"}},
      {"http://example.com.evil.org/compose",
       {std::string("BlindedName=") + kBlindedName, std::string("KeyID=") + kKeyId,
        "ABHostName=feeds.example.com"}},
      {"ftp://mail.example.com/", {"DemoModeEnabled=yes"}},
  };
  static const struct {
    const char* kind;
    const char* name;
    Json args;
  } kMembers[] = {
      {"get", "IsAddressBookCacheReady", nullptr},
      {"get", "FeedLastModified", nullptr},
      {"get", "FeedFormatVersion", nullptr},
      {"get", "FeedRequestTime", nullptr},
      {"get", "UseAutoComplete", nullptr},
      {"get", "IsAutoCompleteControlReady", nullptr},
      {"get", "ConsentRequired", nullptr},
      {"get", "ResponseTime", nullptr},
      {"get", "ResponseType", nullptr},
      {"get", "SlowStartThreshold", nullptr},
      {"call", "GetFirstSuggestion", {"a"}},
      {"call", "GetNextSuggestion", {"a"}},
      {"call", "GetInAddressBookFlags", {"ann.lee@example.org"}},
      {"call", "PreprocessEmailList", {"ann.lee@example.org"}},
      {"call", "ReloadCache", {1}},
      {"call", "DeleteCache", {1}},
      {"put", "UseAutoComplete", 1},
  };
  for (const auto& p : kPages) {
    const std::string storeBefore = StoreSnapshot();
    auto page = OpenPage(p.params, p.url);
    const Json version = page->Get("Version");
    EXPECT_EQ("0x00000000", version.value("hr", "")) << p.url;
    EXPECT_EQ(0u, version.value("value", "").find("Product=")) << p.url << " " << version.dump();
    for (const auto& m : kMembers) {
      Json request = {{m.kind, m.name}};
      if (std::string(m.kind) == "call") request["args"] = m.args;
      if (std::string(m.kind) == "put") request["value"] = m.args;
      const Json answer = page->Request(request);
      EXPECT_EQ("0x80004005", answer.value("hr", "")) << p.url << " " << answer.dump();
    }
    EXPECT_EQ(0, page->Close()) << p.url;
    EXPECT_TRUE(page->Events().empty()) << p.url << " " << page->Events().front().second.dump();
    EXPECT_EQ(storeBefore, StoreSnapshot()) << p.url;
    EXPECT_FALSE(std::filesystem::exists(AppDataFolder() + "/Orvane")) << p.url;
    EXPECT_EQ(std::vector<std::string>(), m_service->LogSoFar(0)) << p.url;
  }
  // The first-run state is still there for the first approved page.
  EXPECT_NE("", QueryDword(kMachineKey, "ABRegTime"));
}

TEST_F(PageTest, ClosingThePageDuringALoadCancelsItAndReportsTheFailure) {
  StartService({"--delay", "2000"});
  ASSERT_EQ(0, Qaddbook({"reg", "add", UserKey(kBlindedName), "/v", "Enabled", "/t", "REG_DWORD",
                         "/d", "1"})
                   .exitCode);
  static const struct {
    const char* how;
    bool bDestroy;  // {"host":"destroy"}; otherwise the input ends
  } kCases[] = {{"destroy command", true}, {"end of input", false}};
  for (const auto& c : kCases) {
    std::filesystem::remove(CacheFile(kBlindedName));
    auto page = OpenPage(SignedIn());
    // The slow-start event shows the load waiting for the held answer.
    const long slow = page->WaitForEvent("OnSlowStart");
    ASSERT_LE(0, slow) << c.how;
    long result = -1;
    if (c.bDestroy) {
      const Json answer = page->Request({{"host", "destroy"}});
      EXPECT_EQ("0x00000000", answer.value("hr", "")) << c.how << " " << answer.dump();
      const long answered = page->AnswerLine();
      result = page->WaitForEvent("OnAddressBookRequestFailed", slow);
      EXPECT_LT(slow, result) << c.how;
      EXPECT_LT(result, answered) << c.how << ": the result event comes before the answer";
      // The window is gone with its address book; the page still gets answers.
      EXPECT_EQ(0, page->Value("IsAddressBookCacheReady")) << c.how;
    } else {
      EXPECT_EQ(0, page->Close()) << c.how;
      result = page->WaitForEvent("OnAddressBookRequestFailed", slow);
      EXPECT_LT(slow, result) << c.how;
    }
    // The close does not wait for the held answer: the request is cancelled, while it waits for
    // the answer or for its body (where the system's client opens the request early).
    if (result >= 0) {
      const Json args = page->Parsed(static_cast<size_t>(result))["args"];
      EXPECT_TRUE(args == Json::array({"InternetOpenUrl() failed: 12017"}) ||
                  args == Json::array({"InternetReadFile() failed: 12017"}))
          << c.how << ": " << args.dump();
    }
    EXPECT_EQ(0, page->Close()) << c.how;
    EXPECT_FALSE(std::filesystem::exists(CacheFile(kBlindedName))) << c.how;
  }
}

TEST_F(PageTest, ReloadWhileALoadRunsIsRefusedWithoutAnEvent) {
  StartService({"--delay", "1500"});
  ASSERT_EQ(0, Qaddbook({"reg", "add", UserKey(kBlindedName), "/v", "Enabled", "/t", "REG_DWORD",
                         "/d", "1"})
                   .exitCode);
  auto page = OpenPage(SignedIn());
  ASSERT_LE(0, page->WaitForEvent("OnSlowStart"));
  EXPECT_EQ("0x00000000", page->Call("ReloadCache", {1}).value("hr", ""));
  const long ready = page->WaitForEvent("OnAddressBookCacheReady");
  ASSERT_LE(0, ready);
  EXPECT_EQ(1, page->Value("IsAddressBookCacheReady"));
  // Closing waits for a running load, so a second load would have reported by the exit.
  EXPECT_EQ(0, page->Close());
  size_t results = 0;
  for (const auto& [at, event] : page->Events()) {
    const std::string name = event["event"];
    results += name == "OnAddressBookCacheReady" || name == "OnAddressBookRequestFailed" ||
               name == "OnAddressBookCacheError";
  }
  EXPECT_EQ(1u, results);
  EXPECT_NE(std::string::npos, ReadFile(DebugFile()).find("GetQabList thread already exists.\n"));
  EXPECT_EQ(1u, FeedLines(m_service->LogSoFar(1)).size());
}

// A load's result event is its last: no progress event follows it, also when the page is closed
// while the load runs.
TEST_F(PageTest, NoProgressEventFollowsTheResultWhenThePageClosesDuringALoad) {
  StartService({"--delay", "1500"});
  ASSERT_EQ(0, Qaddbook({"reg", "add", UserKey(kBlindedName), "/v", "Enabled", "/t", "REG_DWORD",
                         "/d", "1"})
                   .exitCode);
  auto page = OpenPage(SignedIn());
  ASSERT_LE(0, page->WaitForEvent("OnSlowStart"));
  EXPECT_EQ("0x00000000", page->Request({{"host", "destroy"}}).value("hr", ""));
  EXPECT_EQ(0, page->Close());
  const long result = page->WaitForEvent("OnAddressBookRequestFailed");
  ASSERT_LE(0, result);
  for (const auto& [at, event] : page->Events()) {
    EXPECT_FALSE(static_cast<long>(at) > result && event["event"] == "OnSlowStartProgress")
        << event.dump() << " at line " << at << ", the result at line " << result;
  }
}

}  // namespace
}  // namespace testing
}  // namespace qab
