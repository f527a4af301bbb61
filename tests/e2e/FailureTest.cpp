// End to end, the slow and the failing loads: a service that holds its answer back, no service at
// all, a status the loader does not know, and a cache file damaged between two page processes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "E2eFixture.h"

namespace qab {
namespace testing {
namespace {

class FailureTest : public E2eTest {
 protected:
  void EnableUser() {
    ASSERT_EQ(0, Qaddbook({"reg", "add", UserKey(kBlindedName), "/v", "Enabled", "/t",
                           "REG_DWORD", "/d", "1"})
                     .exitCode);
  }
  // Opens a page and checks its slow load: OnSlowStart, progress from first upwards, never above
  // 100, all of it before OnAddressBookCacheReady.
  void ExpectRisingProgress(const std::vector<std::string>& params, double first);
};

TEST_F(FailureTest, SlowServiceShowsRisingProgressThenReady) {
  // Held back well past the threshold, so several ticks come before the data.
  StartService({"--delay", "2500"});
  EnableUser();
  static const struct {
    const char* param;  // "" for the default threshold of 1000 ms
    double first;       // 0.5 points per 200 ms over the threshold
  } kCases[] = {{"", 2.5}, {"SlowStartThreshold=600", 1.5}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.param);
    std::filesystem::remove(CacheFile(kBlindedName));  // each load fetches the whole feed
    ExpectRisingProgress(*c.param ? SignedIn({c.param}) : SignedIn(), c.first);
  }
}

void FailureTest::ExpectRisingProgress(const std::vector<std::string>& params, double first) {
  auto page = OpenPage(params);
  const long slow = page->WaitForEvent("OnSlowStart");
  const long ready = page->WaitForEvent("OnAddressBookCacheReady");
  ASSERT_LE(0, slow);
  ASSERT_LT(slow, ready);
  EXPECT_EQ("OK", page->Value("ResponseType"));
  EXPECT_EQ(0, page->Close());

  std::vector<double> progress;
  for (const auto& [at, event] : page->Events()) {
    if (event["event"] != "OnSlowStartProgress") continue;
    EXPECT_LT(static_cast<size_t>(slow), at) << "progress before OnSlowStart";
    EXPECT_GT(static_cast<size_t>(ready), at) << "progress after the load ended";
    ASSERT_EQ(1u, event["args"].size()) << event.dump();
    progress.push_back(event["args"][0].get<double>());
  }
  ASSERT_LE(3u, progress.size());
  EXPECT_DOUBLE_EQ(first, progress.front());
  for (size_t i = 0; i < progress.size(); ++i) {
    EXPECT_LE(0.0, progress[i]) << i;
    EXPECT_GE(100.0, progress[i]) << i;
    if (i > 0) {
      EXPECT_LE(progress[i - 1], progress[i]) << i;
    }
  }
}

TEST_F(FailureTest, NoServiceListeningFailsTheRequest) {
  m_nProxyPort = UnusedPort();
  ASSERT_LT(0, m_nProxyPort);
  EnableUser();
  // No service writes the cookie file: an empty one, since the host refuses one it cannot read.
  std::ofstream(Cookies()).close();
  auto page = OpenPage(SignedIn());
  const long failed = page->WaitForEvent("OnAddressBookRequestFailed");
  ASSERT_LE(0, failed);
  const Json reason = page->Parsed(static_cast<size_t>(failed))["args"][0];
  ASSERT_TRUE(reason.is_string()) << reason.dump();
  EXPECT_TRUE(std::regex_match(reason.get<std::string>(),
                               std::regex("InternetOpenUrl\\(\\) failed: [0-9]{5}")))
      << reason;
  EXPECT_EQ(reason, page->Value("ResponseType"));
  EXPECT_EQ(0, page->Value("IsAddressBookCacheReady"));
  EXPECT_EQ(Json(), page->Call("GetFirstSuggestion", {"zo"})["value"]);
  EXPECT_EQ(0, page->Close());
  EXPECT_FALSE(std::filesystem::exists(CacheFile(kBlindedName)));
}

TEST_F(FailureTest, StatusTheLoaderDoesNotKnowIsReported) {
  // Without the session cookie the service answers its NOT-SIGNED-IN header line.
  StartService();
  EnableUser();
  auto page = OpenPage(SignedIn(), kComposeUrl, false);
  const long failed = page->WaitForEvent("OnAddressBookRequestFailed");
  ASSERT_LE(0, failed);
  EXPECT_EQ(Json::array({"NOT-SIGNED-IN"}), page->Parsed(static_cast<size_t>(failed))["args"]);
  EXPECT_EQ("NOT-SIGNED-IN", page->Value("ResponseType"));
  EXPECT_EQ(0, page->Value("IsAddressBookCacheReady"));
  EXPECT_EQ(0, page->Close());
  EXPECT_FALSE(std::filesystem::exists(CacheFile(kBlindedName)));

  const std::vector<std::string> feeds = FeedLines(m_service->LogSoFar(1));
  ASSERT_EQ(1u, feeds.size());
  EXPECT_EQ("-", LogField(feeds[0], "user")) << feeds[0];
  EXPECT_EQ("403", LogField(feeds[0], "status")) << feeds[0];
}

TEST_F(FailureTest, DamagedCacheIsReportedDeletedAndLoadedWholeNextTime) {
  StartService();
  EnableUser();
  auto first = OpenPage(SignedIn());
  ASSERT_LE(0, first->WaitForEvent("OnAddressBookCacheReady"));
  EXPECT_EQ(0, first->Close());

  // One bit of the sealed body's last byte (its tag) turned over; the header stays usable, so the
  // next page offers the stamps and is told NO-CHANGE.
  const std::string path = CacheFile(kBlindedName);
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(file.is_open()) << path;
    file.seekg(-1, std::ios::end);
    const char last = static_cast<char>(file.get());
    file.seekp(-1, std::ios::end);
    file.put(static_cast<char>(last ^ 0x01));
  }
  auto second = OpenPage(SignedIn());
  const long error = second->WaitForAnyEvent({"OnAddressBookCacheError", "OnAddressBookCacheReady",
                                              "OnAddressBookRequestFailed"});
  ASSERT_LE(0, error);
  const Json event = second->Parsed(static_cast<size_t>(error));
  EXPECT_EQ("OnAddressBookCacheError", event["event"]) << event.dump();
  EXPECT_EQ(Json::array({"Cache Read Failure"}), event["args"]);
  EXPECT_EQ("NO-CHANGE", second->Value("ResponseType"));
  EXPECT_EQ(0, second->Value("IsAddressBookCacheReady"));
  EXPECT_EQ(0, second->Close());
  EXPECT_FALSE(std::filesystem::exists(path));

  auto third = OpenPage(SignedIn());
  ASSERT_LE(0, third->WaitForEvent("OnAddressBookCacheReady"));
  EXPECT_EQ("OK", third->Value("ResponseType"));
  EXPECT_EQ((std::vector<std::string>{"Bob Stone <bob@example.com>", "bob@example.com"}),
            third->Suggestions("bo"));
  EXPECT_EQ(0, third->Close());
  EXPECT_TRUE(std::filesystem::exists(path));

  const std::vector<std::string> feeds = FeedLines(m_service->LogSoFar(3));
  ASSERT_EQ(3u, feeds.size());
  EXPECT_EQ("0", LogField(feeds[0], "t")) << feeds[0];
  EXPECT_NE("0", LogField(feeds[1], "t")) << feeds[1];
  EXPECT_EQ("0", LogField(feeds[2], "t")) << feeds[2];
}

}  // namespace
}  // namespace testing
}  // namespace qab
