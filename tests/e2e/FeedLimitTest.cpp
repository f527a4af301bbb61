// End to end, a feed service that never stops sending: the page host ends the download at the
// feed limit of the settings store (MaxFeedBytes), caches nothing, and its peak memory stays
// below that limit plus a small constant.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "E2eFixture.h"
#include "platform/LoopbackServer.h"

namespace qab {
namespace testing {
namespace {

using testing_servers::Connection;
using testing_servers::TinyServer;

// The peak resident size of process pid (VmHWM), in bytes; 0 when it cannot be read.
long long PeakResidentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  }
  return 0;
}

// A sanitizer's allocator keeps freed memory back and adds its own, so the peak says nothing there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

class FeedLimitTest : public E2eTest {
 protected:
  void SetUp() override {
    if (m_bWindows) GTEST_SKIP() << "the page host's memory is measured on Linux";
    ASSERT_EQ(0, Qaddbook({"reg", "add", UserKey(kBlindedName), "/v", "Enabled", "/t",
                           "REG_DWORD", "/d", "1"})
                     .exitCode);
    ASSERT_EQ(0, Qaddbook({"reg", "add", kMachineKey, "/v", "MaxFeedBytes", "/t", "REG_DWORD",
                           "/d", std::to_string(kLimit)})
                     .exitCode);
  }
  // Opens a page whose service is server, waits for the first of the load's end events and
  // leaves its line in *pEnd; the page's peak resident size then.
  long long LoadAndMeasure(TinyServer& server, Json* pEnd) {
    m_nProxyPort = server.Port();
    auto page = OpenPage(SignedIn(), kComposeUrl, false);
    const long end = page->WaitForAnyEvent(
        {"OnAddressBookCacheReady", "OnAddressBookRequestFailed", "OnAddressBookCacheError"});
    EXPECT_LE(0, end);
    if (end >= 0) *pEnd = page->Parsed(static_cast<size_t>(end));
    const long long peak = PeakResidentBytes(page->Pid());
    EXPECT_EQ(0, page->Close());
    return peak;
  }

  static constexpr uint32_t kLimit = 24 * 1024 * 1024;
};

TEST_F(FeedLimitTest, EndlessFeedEndsAtTheLimitWithinItsMemory) {
  // The same page host with a small book, for what a load costs without the feed.
  TinyServer small([](Connection& c) {
    const std::string body = "x\t1.1\tOK\t100\ty\t200\tkey\n-\tfriends\n";
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body);
  });
  Json end;
  const long long base = LoadAndMeasure(small, &end);
  ASSERT_EQ("OnAddressBookCacheReady", end.value("event", "")) << end.dump();
  ASSERT_LT(0, base);
  std::filesystem::remove(CacheFile(kBlindedName));

  // List lines without end: each entry takes more memory than its line, so the entries reach
  // the limit before the body does.
  TinyServer endless([](Connection& c) {
    if (!c.Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nx\t1.1\tOK\t100\ty\t200\tkey\n")) {
      return;
    }
    std::string block;
    for (long n = 0;; ++n) {
      char line[32];
      std::snprintf(line, sizeof line, "-\tl%09ld\n", n);
      block += line;
      if (block.size() < 64 * 1024) continue;
      if (!c.Send(block)) return;
      block.clear();
    }
  });
  const long long peak = LoadAndMeasure(endless, &end);
  EXPECT_EQ("OnAddressBookRequestFailed", end.value("event", "")) << end.dump();
  EXPECT_EQ(Json::array({"Address Book Feed is too long."}), end["args"]);
  EXPECT_FALSE(std::filesystem::exists(CacheFile(kBlindedName)));
  const long long kConstant = 8 * 1024 * 1024;
  if (!kSanitized) {
    EXPECT_LT(peak - base, static_cast<long long>(kLimit) + kConstant)
        << "peak " << peak << ", without the feed " << base;
  }
  std::printf("peak above the small book's: %lld bytes (limit %u)\n", peak - base, kLimit);
}

}  // namespace
}  // namespace testing
}  // namespace qab
