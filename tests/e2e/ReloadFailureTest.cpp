// End to end, loads that a service does not finish: a reload whose answer is no feed (an error
// page, an empty body, a connection that drops after the headers) is told the request failed, and
// the book and its cache stay, so the next load is told NO-CHANGE and suggests from the cache
// again; a page closed while its feed trickles in ends at once. The service is a scripted server
// on loopback that the page reaches through http_proxy.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "E2eFixture.h"
#include "platform/LoopbackServer.h"

namespace qab {
namespace testing {
namespace {

using testing_servers::Connection;
using testing_servers::TinyServer;

const char kOkFeed[] = "x\t1.1\tOK\t100\ty\t200\tkey\n-\tfriends\n-\tfamily\n";
const char kNoChange[] = "x\t1.1\tNO-CHANGE\t100\ty\t200\tkey\n";

std::string Answer(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// Answers the requests in order with the queued raw answers (the last one again when none are
// left), each connection closed after its answer.
class ScriptedService {
 public:
  explicit ScriptedService(std::vector<std::string> answers)
      : m_answers(std::move(answers)), m_server([this](Connection& c) { c.Send(Next()); }) {}
  int Port() const { return m_server.Port(); }
  size_t Requests() const { return m_server.Requests().size(); }

 private:
  std::string Next() {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string& answer = m_answers[std::min(m_nNext, m_answers.size() - 1)];
    ++m_nNext;
    return answer;
  }
  std::mutex m_mutex;
  std::vector<std::string> m_answers;
  size_t m_nNext = 0;
  TinyServer m_server;  // last, so that it stops before the answers go
};

class ReloadFailureTest : public E2eTest {};

TEST_F(ReloadFailureTest, AnswerWithoutAFeedFailsAndKeepsTheBookAndItsCache) {
  ASSERT_EQ(0, Qaddbook({"reg", "add", UserKey(kBlindedName), "/v", "Enabled", "/t", "REG_DWORD",
                         "/d", "1"})
                   .exitCode);
  const struct {
    const char* what;
    std::string answer;
  } kCases[] = {
      {"error page", Answer("500 Internal Server Error",
                            "<html><head><title>500 Internal Server Error</title></head>\n"
                            "<body><h1>Internal Server Error</h1></body></html>\n")},
      {"empty body", Answer("200 OK", "")},
      {"headers, then the connection drops",
       "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(CacheFile(kBlindedName));
    ScriptedService service({Answer("200 OK", kOkFeed), c.answer, Answer("200 OK", kNoChange)});
    m_nProxyPort = service.Port();
    // The scripted service asks for no session, so the page has no cookie file.
    auto page = OpenPage(SignedIn(), kComposeUrl, false);
    ASSERT_LE(0, page->WaitForEvent("OnAddressBookCacheReady"));
    ASSERT_EQ(std::vector<std::string>{"friends (list)"}, page->Suggestions("fr"));
    std::error_code ec;
    const auto cacheSize = std::filesystem::file_size(CacheFile(kBlindedName), ec);
    ASSERT_FALSE(ec) << CacheFile(kBlindedName);

    const size_t before = page->Lines().size();
    page->Call("ReloadCache", {0});
    const long ended = page->WaitForAnyEvent(
        {"OnAddressBookCacheReady", "OnAddressBookRequestFailed", "OnAddressBookCacheError"},
        before);
    ASSERT_LE(0, ended);
    EXPECT_EQ("OnAddressBookRequestFailed",
              page->Parsed(static_cast<size_t>(ended)).value("event", ""));
    EXPECT_NE("OK", page->Value("ResponseType"));
    EXPECT_EQ(0, page->Value("IsAddressBookCacheReady"));
    EXPECT_EQ(cacheSize, std::filesystem::file_size(CacheFile(kBlindedName), ec));

    // The next load has the cached book.
    const size_t again = page->Lines().size();
    page->Call("ReloadCache", {0});
    ASSERT_LE(0, page->WaitForEvent("OnAddressBookCacheReady", again));
    EXPECT_EQ("NO-CHANGE", page->Value("ResponseType"));
    EXPECT_EQ(std::vector<std::string>{"friends (list)"}, page->Suggestions("fr"));
    EXPECT_EQ(0, page->Close());
    EXPECT_EQ(3u, service.Requests());
  }
}

TEST_F(ReloadFailureTest, EndOfInputClosesAPageWhoseFeedTrickles) {
  // Two bytes every half second keep the transfer above any low-speed limit for ever; the page's
  // close cancels it.
  ASSERT_EQ(0, Qaddbook({"reg", "add", UserKey(kBlindedName), "/v", "Enabled", "/t", "REG_DWORD",
                         "/d", "1"})
                   .exitCode);
  TinyServer server([](Connection& c) {
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\nx\t1.1\tOK\t100\ty\t200\tkey\n");
    c.Trickle("-\tfamily\n");
  });
  m_nProxyPort = server.Port();
  auto page = OpenPage(SignedIn(), kComposeUrl, false);
  ASSERT_LE(0, page->WaitForEvent("OnSlowStart"));
  ASSERT_LE(0, page->WaitForEvent("OnSlowStartProgress"));
  EXPECT_EQ(0, page->Close());  // -1 when it did not end within a minute
  EXPECT_FALSE(std::filesystem::exists(CacheFile(kBlindedName)));
}

}  // namespace
}  // namespace testing
}  // namespace qab
