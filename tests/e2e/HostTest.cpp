// End to end, the page host as a browser: the session's cookies and the user agent reach the
// control's requests, bad arguments exit 2 with the usage, and a control that cannot be created
// exits 1. The requests are taken by a loopback listener of the test standing in for the proxy.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "E2eFixture.h"

namespace qab {
namespace testing {
namespace {

// A loopback listener that takes one request, keeps its head and answers a body that is no feed,
// so that the page reports a failed request.
class OneRequestListener {
 public:
  OneRequestListener() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_fd, 4) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    m_nPort = ntohs(address.sin_port);
    m_thread = std::thread([this] { Serve(); });
  }
  ~OneRequestListener() {
    if (m_fd >= 0) shutdown(m_fd, SHUT_RDWR);  // a thread still in accept returns
    if (m_thread.joinable()) m_thread.join();
    if (m_fd >= 0) close(m_fd);
  }
  int Port() const { return m_nPort; }
  // The head of the request (request line and headers), once it was answered.
  std::string Head() {
    if (m_thread.joinable()) m_thread.join();
    return m_strHead;
  }

 private:
  void Serve() {
    const int client = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    char buffer[4096];
    while (m_strHead.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      m_strHead.append(buffer, static_cast<size_t>(n));
    }
    static const char kAnswer[] =
        "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\nSTRANGE\r\n";
    if (write(client, kAnswer, sizeof kAnswer - 1) < 0) m_strHead += "(answer not sent)";
    close(client);
  }

  int m_fd = -1;
  int m_nPort = 0;
  std::thread m_thread;
  std::string m_strHead;
};

// The value of the header name (any case) in head; "" when it has none.
std::string HeaderValue(const std::string& head, std::string name) {
  std::string lower = head;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const size_t at = lower.find("\r\n" + name + ":");
  if (at == std::string::npos) return "";
  const size_t start = head.find_first_not_of(' ', at + name.size() + 3);
  return head.substr(start, head.find("\r\n", start) - start);
}

class HostTest : public E2eTest {};

TEST_F(HostTest, RequestsCarryTheSessionCookieAndTheUserAgent) {
  ASSERT_EQ(0, Qaddbook({"reg", "add", UserKey(kBlindedName), "/v", "Enabled", "/t", "REG_DWORD",
                         "/d", "1"})
                   .exitCode);
  // The same cookie file in a folder whose name is outside ASCII and outside the ANSI code page;
  // the host's arguments carry it as UTF-8 on both systems.
  const std::string folder = m_folder.File("\xCE\xA9mega");
  std::filesystem::create_directories(folder);
  const std::string cookieText =
      "# Netscape HTTP Cookie File\n.example.com\tTRUE\t/\tFALSE\t0\tQABSession\tabc123\n";
  std::ofstream(Cookies(), std::ios::binary) << cookieText;
  std::ofstream(folder + "/cookies.txt", std::ios::binary) << cookieText;
  const std::string named = m_bWindows ? WinePath(Cookies()) : Cookies();
  const std::string outside =
      m_bWindows ? WinePath(folder + "/cookies.txt") : folder + "/cookies.txt";
  static const char kAgent[] = "HostBrowser/7.0 (test)";
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* agent;  // "" for the default, which is only checked to be there
  } kCases[] = {{"named agent", {"--cookies", named, "--user-agent", kAgent}, kAgent},
                {"default agent", {"--cookies", named}, ""},
                {"cookie file outside ASCII", {"--cookies", outside}, ""}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    OneRequestListener listener;
    ASSERT_LT(0, listener.Port());
    m_nProxyPort = listener.Port();
    auto page = OpenPage(SignedIn(), kComposeUrl, false, c.args);
    ASSERT_LE(0, page->WaitForEvent("OnAddressBookRequestFailed"));
    EXPECT_EQ(0, page->Close());
    const std::string head = listener.Head();
    EXPECT_EQ(0u, head.find("GET http://address.example.com")) << head;
    EXPECT_NE(std::string::npos, HeaderValue(head, "Cookie").find("QABSession=abc123")) << head;
    if (*c.agent) {
      EXPECT_EQ(c.agent, HeaderValue(head, "User-Agent")) << head;
    } else {
      EXPECT_EQ(0u, HeaderValue(head, "User-Agent").find("Mozilla/")) << head;
    }
  }
}

// Blank lines on the host's input (empty, or a lone carriage return) are skipped: no error line
// answers them, and the next request is answered as usual.
TEST_F(HostTest, BlankInputLinesAreSkippedWithoutAnErrorLine) {
  StartService();
  auto page = OpenPage(SignedIn());
  ASSERT_LE(0, page->WaitForEvent("OnAutoCompleteControlReady"));
  for (const char* blank : {"", "\r", ""}) ASSERT_TRUE(page->WriteLine(blank));
  const Json answer = page->Get("Version");
  EXPECT_EQ("0x00000000", answer.value("hr", "")) << answer.dump();
  ASSERT_LE(0, page->AnswerLine());
  for (size_t i = 0; i < page->Lines().size(); ++i) {
    const Json line = page->Parsed(i);
    EXPECT_FALSE(line.is_object() && line.contains("error")) << page->Lines()[i];
  }
  EXPECT_EQ(0, page->Close());
}

TEST_F(HostTest, BadArgumentsExitTwoWithTheUsage) {
  static const std::vector<std::string> kArgs[] = {
      {},
      {"--url"},
      {"--url", kComposeUrl, "--param", "NoValue"},
      {"--url", kComposeUrl, "--param", "=value"},
      {"--url", kComposeUrl, "--unknown"},
  };
  for (const auto& args : kArgs) {
    HostPage page;
    ASSERT_TRUE(page.Open(args, Env(), m_bWindows));
    EXPECT_EQ(2, page.Close()) << ::testing::PrintToString(args);
    ASSERT_FALSE(page.Err().empty()) << ::testing::PrintToString(args);
    // The wrong word first where the command names it, then the usage.
    bool bUsage = false;
    for (const std::string& line : page.Err()) bUsage = bUsage || line.find("usage: qaddbook") == 0;
    EXPECT_TRUE(bUsage) << page.Err()[0];
    EXPECT_TRUE(page.Lines().empty()) << ::testing::PrintToString(args);
  }
}

TEST_F(HostTest, ControlWithoutItsRegistrationCannotBeCreated) {
  if (!m_bWindows) GTEST_SKIP() << "on Linux the control is linked into the host, not registered";
  ASSERT_EQ(0, RunWine({"reg", "delete", kClassKey, "/f"}).exitCode);
  HostPage page;
  ASSERT_TRUE(page.Open({"--url", kComposeUrl}, Env(), true));
  page.WriteLine("{\"id\":1,\"get\":\"Version\"}");
  EXPECT_EQ(1, page.Close());
  ASSERT_FALSE(page.Err().empty());
  EXPECT_NE(std::string::npos, page.Err()[0].find("the control cannot be created"))
      << page.Err()[0];
  EXPECT_TRUE(page.Lines().empty()) << page.Lines()[0];
  // Registered again for the tests after this one.
  EXPECT_EQ(0, Qaddbook({"register"}).exitCode);
}

}  // namespace
}  // namespace testing
}  // namespace qab
