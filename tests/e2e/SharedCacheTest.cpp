// End to end, one cache format on both systems: a cache file written by the Linux page host opens
// in the Windows one (qaddbook-host.exe under Wine) and one written there opens on Linux. Runs in
// the Windows backend's run only, where both are at hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "E2eFixture.h"

namespace qab {
namespace testing {
namespace {

class SharedCacheTest : public E2eTest {
 protected:
  // The cache file of kBlindedName on one system.
  std::string CacheOn(bool bWindows) {
    const bool bWas = m_bWindows;
    m_bWindows = bWindows;
    const std::string path = CacheFile(kBlindedName);
    m_bWindows = bWas;
    return path;
  }
  // Opens a signed-in page on one system, waits for its load and gives the status word; the
  // suggestions for "zo" land in zo.
  std::string LoadOn(bool bWindows, std::vector<std::string>& zo) {
    m_bWindows = bWindows;
    auto page = OpenPage(SignedIn());
    const long loaded = page->WaitForAnyEvent(
        {"OnAddressBookCacheReady", "OnAddressBookCacheError", "OnAddressBookRequestFailed"});
    std::string status = "no result";
    if (loaded >= 0 &&
        page->Parsed(static_cast<size_t>(loaded))["event"] == "OnAddressBookCacheReady") {
      status = page->Value("ResponseType");
      zo = page->Suggestions("zo");
    }
    EXPECT_EQ(0, page->Close());
    m_bWindows = E2eOnWindows();
    return status;
  }
};

TEST_F(SharedCacheTest, CacheOfOneSystemOpensOnTheOther) {
  if (!E2eOnWindows()) GTEST_SKIP() << "needs the Windows build (QADDBOOK_E2E_WINDOWS)";
  StartService();
  for (const bool bWindows : {false, true}) {
    m_bWindows = bWindows;
    ASSERT_EQ(0, Qaddbook({"reg", "add", UserKey(kBlindedName), "/v", "Enabled", "/t", "REG_DWORD",
                           "/d", "1"})
                     .exitCode)
        << (bWindows ? "Windows" : "Linux");
  }
  m_bWindows = E2eOnWindows();
  const std::vector<std::string> kAllZ = {"Zo\xC3\xAB Brandt <zoe@example.net>", "zoe@example.net"};
  static const struct {
    const char* how;
    bool bWriterWindows;
  } kCases[] = {{"Linux to Windows", false}, {"Windows to Linux", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.how);
    const std::string written = CacheOn(c.bWriterWindows);
    const std::string read = CacheOn(!c.bWriterWindows);
    std::filesystem::remove(written);
    std::filesystem::remove(read);
    std::vector<std::string> zo;
    ASSERT_EQ("OK", LoadOn(c.bWriterWindows, zo));
    EXPECT_EQ(kAllZ, zo);
    std::filesystem::create_directories(std::filesystem::path(read).parent_path());
    std::filesystem::copy_file(written, read);
    zo.clear();
    EXPECT_EQ("NO-CHANGE", LoadOn(!c.bWriterWindows, zo));
    EXPECT_EQ(kAllZ, zo);
  }
  // Each reader offered the stamps of the cache the other system wrote.
  const std::vector<std::string> feeds = FeedLines(m_service->LogSoFar(4));
  ASSERT_EQ(4u, feeds.size());
  for (size_t i = 0; i < feeds.size(); ++i) {
    EXPECT_EQ(i % 2 == 0, LogField(feeds[i], "t") == "0") << feeds[i];
  }
}

}  // namespace
}  // namespace testing
}  // namespace qab
