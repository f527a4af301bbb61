// End to end, the loads of a signed-in page: the first load fills the cache, a later page process
// is told "NO-CHANGE" and answers from the cache, a forced reload asks without stamps.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "E2eFixture.h"

namespace qab {
namespace testing {
namespace {

const std::vector<std::string> kAllZ = {"Zo\xC3\xAB Brandt <zoe@example.net>", "zoe@example.net"};

// A page of a user whose AutoComplete is on, so that it loads at start-up.
class LoadTest : public E2eTest {
 protected:
  void SetUp() override {
    StartService();
    ASSERT_EQ(0, Qaddbook({"reg", "add", UserKey(kBlindedName), "/v", "Enabled", "/t",
                           "REG_DWORD", "/d", "1"})
                     .exitCode);
  }

  // Opens a signed-in page and waits for the end of its start-up load; the page, or null after a
  // failure the test reports.
  std::unique_ptr<HostPage> LoadedPage() {
    auto page = OpenPage(SignedIn());
    const long ready = page->WaitForEvent("OnAutoCompleteControlReady");
    const long loaded = page->WaitForEvent("OnAddressBookCacheReady");
    EXPECT_LE(0, ready);
    EXPECT_LT(ready, loaded) << "the control is ready before its first load ends";
    return page;
  }
};

TEST_F(LoadTest, RankedSuggestionsCrossAsAJsonArrayAndSentRecipientsComeFirst) {
  auto page = LoadedPage();
  const Json answer = page->Call("Suggest", {"zoe", 10});
  EXPECT_EQ("0x00000000", answer.value("hr", ""));
  EXPECT_EQ(Json::array({"Zo\xC3\xAB Brandt <zoe@example.net>"}), answer["value"]);
  EXPECT_EQ("0x80070057", page->Call("Suggest", {"zoe", 101}).value("hr", ""));
  EXPECT_EQ("bob@example.com",
            page->Call("RecipientOf", {"bob@example.com(2)"}).value("value", ""));
  EXPECT_EQ("0x00000000", page->Call("NoteSent", {"nobody@far.example"}).value("hr", ""));
  EXPECT_EQ(Json::array({"nobody@far.example"}), page->Call("Suggest", {"far", 5})["value"]);
  EXPECT_EQ(0, page->Close());
}

TEST_F(LoadTest, FirstLoadAsksWithT0AndWritesTheCache) {
  auto page = LoadedPage();
  EXPECT_EQ("OK", page->Value("ResponseType"));
  EXPECT_EQ(1, page->Value("IsAddressBookCacheReady"));
  EXPECT_LE(0, page->Value("ResponseTime").get<long>());
  EXPECT_EQ(kAllZ, page->Suggestions("zo"));
  EXPECT_EQ("1,0", page->Call("GetInAddressBookFlags", {"bob@example.com, nobody@example.com"})
                       .value("value", ""));
  // Text crosses as UTF-8, and the prefix limit counts the bytes of the code page.
  std::string e80, e81;
  for (int i = 0; i < 80; ++i) e80 += "\xC3\xA9";
  e81 = e80 + "\xC3\xA9";
  static const struct {
    std::string prefix;
    const char* hr;
    Json value;
  } kPrefixes[] = {
      {"Zo\xC3\xAB", "0x00000000", "Zo\xC3\xAB Brandt <zoe@example.net>"},
      {"Zo\xCE\xA9", "0x00000000", nullptr},  // no such character in the code page
      {std::string(80, 'z'), "0x00000000", nullptr},
      {std::string(81, 'z'), "0x80070057", nullptr},
      {e80, "0x00000000", nullptr},
      {e81, "0x80070057", nullptr},
  };
  for (const auto& c : kPrefixes) {
    const Json answer = page->Call("GetFirstSuggestion", {c.prefix});
    EXPECT_EQ(c.hr, answer.value("hr", "")) << c.prefix;
    EXPECT_EQ(c.value, answer["value"]) << c.prefix;
  }
  EXPECT_EQ(0, page->Close());

  std::error_code ec;
  EXPECT_LT(0u, std::filesystem::file_size(CacheFile(kBlindedName), ec)) << CacheFile(kBlindedName);
  const std::vector<std::string> feeds = FeedLines(m_service->LogSoFar(1));
  ASSERT_EQ(1u, feeds.size());
  EXPECT_EQ("0", LogField(feeds[0], "t")) << feeds[0];
  EXPECT_EQ("", LogField(feeds[0], "rt")) << feeds[0];
  EXPECT_EQ("demo", LogField(feeds[0], "user")) << feeds[0];
  EXPECT_EQ("200", LogField(feeds[0], "status")) << feeds[0];
}

TEST_F(LoadTest, SecondPageProcessIsToldNoChangeAndSuggestsFromTheCache) {
  auto first = LoadedPage();
  const std::vector<std::string> firstSuggestions = first->Suggestions("b");
  const long lastModified = first->Value("FeedLastModified");
  const long requestTime = first->Value("FeedRequestTime");
  EXPECT_EQ(0, first->Close());

  auto second = LoadedPage();
  EXPECT_EQ("NO-CHANGE", second->Value("ResponseType"));
  EXPECT_EQ(kAllZ, second->Suggestions("zo"));
  EXPECT_EQ(firstSuggestions, second->Suggestions("b"));
  EXPECT_FALSE(firstSuggestions.empty());
  EXPECT_EQ(lastModified, second->Value("FeedLastModified"));
  EXPECT_EQ(0, second->Close());

  const std::vector<std::string> feeds = FeedLines(m_service->LogSoFar(2));
  ASSERT_EQ(2u, feeds.size());
  // The second request carries the stamps the first answer gave, and gets only a header line.
  EXPECT_EQ(std::to_string(lastModified), LogField(feeds[1], "t")) << feeds[1];
  EXPECT_EQ(std::to_string(requestTime), LogField(feeds[1], "rt")) << feeds[1];
  EXPECT_GT(std::stol(LogField(feeds[0], "bytes")), std::stol(LogField(feeds[1], "bytes")));
}

TEST_F(LoadTest, ForcedReloadAsksWithoutStamps) {
  auto page = LoadedPage();
  const long first = page->WaitForEvent("OnAddressBookCacheReady");
  EXPECT_EQ("0x00000000", page->Call("ReloadCache", {1}).value("hr", ""));
  EXPECT_LT(first, page->WaitForEvent("OnAddressBookCacheReady", first + 1));
  EXPECT_EQ("OK", page->Value("ResponseType"));
  EXPECT_EQ(kAllZ, page->Suggestions("zo"));
  EXPECT_EQ(0, page->Close());

  const std::vector<std::string> feeds = FeedLines(m_service->LogSoFar(2));
  ASSERT_EQ(2u, feeds.size());
  EXPECT_EQ("0", LogField(feeds[0], "t")) << feeds[0];
  EXPECT_EQ(std::string::npos, feeds[1].find(" t=")) << feeds[1];
  EXPECT_EQ(std::string::npos, feeds[1].find(" rt=")) << feeds[1];
}

TEST_F(LoadTest, ChangedBookReachesARunningPageOnReloadAndLeavesTheCacheWithoutRemovedContacts) {
  auto page = LoadedPage();
  const long first = page->WaitForEvent("OnAddressBookCacheReady");
  EXPECT_EQ(2u, page->Suggestions("bo").size());
  // Bob leaves the book; the service serves the file anew with a later last-modified time.
  std::string book = kBookVcf;
  book.erase(book.find("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bob"));
  std::ofstream(BookFile(), std::ios::binary | std::ios::trunc) << book;
  EXPECT_EQ("0x00000000", page->Call("ReloadCache", {0}).value("hr", ""));
  ASSERT_LT(first, page->WaitForEvent("OnAddressBookCacheReady", first + 1));
  EXPECT_EQ("OK", page->Value("ResponseType"));
  EXPECT_EQ(std::vector<std::string>(), page->Suggestions("bo"));
  EXPECT_EQ(kAllZ, page->Suggestions("zo"));
  EXPECT_EQ(0, page->Close());

  auto next = LoadedPage();
  EXPECT_EQ("NO-CHANGE", next->Value("ResponseType"));
  EXPECT_EQ(std::vector<std::string>(), next->Suggestions("bo"));
  EXPECT_EQ(kAllZ, next->Suggestions("zo"));
  EXPECT_EQ(0, next->Close());
}

// The feed key that seals a user's cache derives from the service's secret: a restart with the
// same secret file keeps the cache usable; one with a fresh random secret makes the cached file
// unreadable, which is reported once and healed by the next load.
TEST_F(LoadTest, ServiceRestartKeepsTheCacheOnlyWithTheSameSecret) {
  EXPECT_EQ(0, m_service->Stop());
  const std::string secret = m_folder.File("secret.txt");
  std::ofstream(secret) << "0123456789abcdef0123456789abcdef\n";
  StartService({"--secret-file", secret});
  EXPECT_EQ(0, LoadedPage()->Close());
  ASSERT_TRUE(std::filesystem::exists(CacheFile(kBlindedName)));

  EXPECT_EQ(0, m_service->Stop());
  StartService({"--secret-file", secret});
  auto same = LoadedPage();
  EXPECT_EQ("NO-CHANGE", same->Value("ResponseType"));
  EXPECT_EQ(kAllZ, same->Suggestions("zo"));
  EXPECT_EQ(0, same->Close());

  // Another secret is another feed key, and so another stamp: the whole book comes again, sealed
  // under the new key.
  EXPECT_EQ(0, m_service->Stop());
  StartService();
  auto healed = LoadedPage();
  EXPECT_EQ("OK", healed->Value("ResponseType"));
  EXPECT_EQ(kAllZ, healed->Suggestions("zo"));
  EXPECT_TRUE(std::filesystem::exists(CacheFile(kBlindedName)));
  EXPECT_EQ(0, healed->Close());
}

}  // namespace
}  // namespace testing
}  // namespace qab
