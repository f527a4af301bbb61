// The bridge and the page host as a user runs them (qaddbook host), attacked from outside: what
// a hostile page or a hostile input line sends must leave the process running and answering.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <nlohmann/json.hpp>
#include <string>

#include "BridgeProcess.h"
#include "addressbook/FeedText.h"
#include "http/RawConnection.h"
#include "fakes/TempFolder.h"

namespace qab {
namespace {

using nlohmann::json;
using testing::BridgeProcess;
using testing::FreePort;
using testing::BridgeReply;

const char* const kStranger = "http://pages.example.org";  // an origin the control refuses

TEST(BridgeProcessTest, ADeepBatchFromAnyPageIsRefusedAndTheBridgeLives) {
  BridgeProcess bridge;
  ASSERT_TRUE(bridge.Start());
  const BridgeReply created = bridge.Send("POST", "/pages", kStranger, "{}");
  ASSERT_EQ(201, created.nStatus) << created.strBody;
  const std::string token = json::parse(created.strBody).value("token", "");
  // One element about 58,000 arrays deep: 116 KB, well under the body limit.
  const std::string batch = "[" + std::string(58000, '[') + std::string(58000, ']') + "]";
  const BridgeReply refused = bridge.Send("POST", "/pages/" + token + "/calls", kStranger, batch);
  EXPECT_EQ(400, refused.nStatus);
  EXPECT_NE(std::string::npos, refused.strBody.find("nested deeper than 32")) << refused.strBody;
  const BridgeReply deepPage =
      bridge.Send("POST", "/pages", kStranger, "{\"a\":" + std::string(58000, '[') + "}");
  EXPECT_EQ(400, deepPage.nStatus);
  EXPECT_TRUE(bridge.Running());
  const BridgeReply call =
      bridge.Send("POST", "/pages/" + token + "/calls", kStranger, R"({"id":1,"get":"Version"})");
  EXPECT_EQ(200, call.nStatus) << call.strBody;
  const int status = bridge.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(BridgeProcessTest, ADeepInputLineGetsTheErrorLineAndTheHostGoesOn) {
  TempFolder folder;
  testing::Child host;
  ASSERT_TRUE(host.Start({QADDBOOK_BINARY, "host", "--url", "http://mail.example.com/"},
                         {{"QADDBOOK_REGISTRY", folder.Path()},
                          {"XDG_DATA_HOME", folder.Path()},
                          {"QADDBOOK_DEBUG_OUTPUT", folder.File("debug.log")}},
                         folder.File("err")));
  ASSERT_TRUE(host.WriteLine(R"({"id":1,"call":"x","args":)" + std::string(58000, '[') +
                             std::string(58000, ']') + "}"));
  ASSERT_TRUE(host.WriteLine(R"({"id":2,"get":"SlowStartThreshold"})"));
  std::string line;
  // Event lines may come first; the answers come in order.
  do {
    ASSERT_TRUE(host.ReadLine(line));
  } while (line.find("\"event\"") != std::string::npos);
  EXPECT_EQ(R"({"id":null,"error":"nested deeper than 32"})", line);
  do {
    ASSERT_TRUE(host.ReadLine(line));
  } while (line.find("\"event\"") != std::string::npos);
  EXPECT_EQ(R"({"id":2,"hr":"0x00000000","value":1000})", line);
}

// In a child process as user nobody: connects to port, sends a request and reads. The exit
// status: 0 when the connection was closed with no byte of an answer, 1 when an answer came, 2
// when the child could not become nobody or connect, 3 when nothing happened within 10 s.
int ConnectAsNobody(int port, const std::string& host) {
  const std::string request = "GET /qaddbook.js HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(2);
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, 10000) <= 0) _exit(3);
    char byte;
    _exit(recv(fd, &byte, 1, 0) > 0 ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(BridgeProcessTest, AConnectionOfAnotherUserIsRefusedBeforeItsRequestIsRead) {
  if (geteuid() != 0) GTEST_SKIP() << "connecting as another user needs root to change users";
  BridgeProcess bridge;
  ASSERT_TRUE(bridge.Start());
  EXPECT_EQ(0, ConnectAsNobody(bridge.Port(), bridge.Host()));
  EXPECT_NE(std::string::npos,
            bridge.Errors().find("refused a connection from 127.0.0.1:"))
      << bridge.Errors();
  EXPECT_NE(std::string::npos, bridge.Errors().find("it belongs to user 65534")) << bridge.Errors();
  // A connection of the bridge's own user is taken.
  EXPECT_EQ(200, bridge.Send("GET", "/qaddbook.js", "").nStatus);
  EXPECT_TRUE(bridge.Running());
}

TEST(BridgeProcessTest, ABridgeOffLoopbackSaysItCannotCheckUsers) {
  BridgeProcess bridge;
  ASSERT_TRUE(bridge.Start({}, "0.0.0.0:0"));
  EXPECT_NE(std::string::npos, bridge.Errors().find("which is not loopback")) << bridge.Errors();
}

// A feed service that takes every request and never answers: the page's download stalls.
class StalledProxy {
 public:
  StalledProxy() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(m_fd, 16);
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_nPort = ntohs(address.sin_port);
    m_thread = std::thread([this] {
      for (;;) {
        const int client = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_clients.push_back(client);
        m_changed.notify_all();
      }
    });
  }
  ~StalledProxy() {
    shutdown(m_fd, SHUT_RDWR);
    m_thread.join();
    close(m_fd);
    for (int c : m_clients) close(c);
  }
  int Port() const { return m_nPort; }
  bool WaitForRequest() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return !m_clients.empty(); });
  }

 private:
  int m_fd = -1;
  int m_nPort = 0;
  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<int> m_clients;
};

TEST(BridgeProcessTest, SigtermStopsTheBridgeAtOnceWhileFeedsStall) {
  StalledProxy proxy;
  BridgeProcess bridge;
  ASSERT_TRUE(bridge.Start({}, "0", {{"http_proxy", "http://127.0.0.1:" + std::to_string(proxy.Port())}}));
  const char* const kApproved = "http://mail.example.com";
  const std::string params =
      json{{"BlindedName", BlindName("stalled user")}, {"KeyID", BlindName("stalled key")}}.dump();
  std::vector<std::string> tokens;
  for (int i = 0; i < 4; ++i) {
    const BridgeReply created = bridge.Send("POST", "/pages", kApproved, params);
    ASSERT_EQ(201, created.nStatus) << created.strBody;
    tokens.push_back(json::parse(created.strBody).value("token", ""));
    const BridgeReply loading = bridge.Send(
        "POST", "/pages/" + tokens.back() + "/calls", kApproved,
        R"([{"id":1,"put":"UseAutoComplete","value":1},{"id":2,"call":"ReloadCache","args":[1]}])");
    ASSERT_EQ(200, loading.nStatus) << loading.strBody;
  }
  ASSERT_TRUE(proxy.WaitForRequest());
  testing::RawConnection stream(bridge.Port());
  stream.Send("GET /pages/" + tokens[0] + "/events HTTP/1.1\r\nHost: " + bridge.Host() +
              "\r\nOrigin: " + kApproved + "\r\n\r\n");
  ASSERT_TRUE(stream.ReadUntil("retry:", std::chrono::milliseconds(10000)));
  const auto start = std::chrono::steady_clock::now();
  const int status = bridge.Stop();  // SIGTERM, then the wait
  const double ms = testing::MillisecondsSince(start);
  std::printf("SIGTERM to exit with 4 stalled downloads: %.1f ms\n", ms);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_LT(ms, 5000.0);
  // The page was destroyed: its stream ended properly.
  EXPECT_TRUE(stream.ReadUntil("0\r\n\r\n", std::chrono::milliseconds(1000)));
}

TEST(BridgeProcessTest, ServesOnASocketHandedOverAndExitsWhenIdle) {
  TempFolder folder;
  // systemd-socket-activate says on standard error when it listens: read through a FIFO.
  const std::string fifo = folder.File("err.fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const int errors = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(errors, 0);
  const std::string port = std::to_string(FreePort());
  testing::Child activator;
  ASSERT_TRUE(activator.Start({"systemd-socket-activate", "-l", "127.0.0.1:" + port,
                               QADDBOOK_BINARY, "host", "--listen", port, "--exit-idle", "2"},
                              {{"QADDBOOK_REGISTRY", folder.Path()},
                               {"XDG_DATA_HOME", folder.Path()}},
                              fifo));
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (said.find("Listening on") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd fd = {errors, POLLIN, 0};
    if (poll(&fd, 1, 1000) <= 0) continue;
    char buffer[512];
    const ssize_t n = read(errors, buffer, sizeof buffer);
    if (n > 0) said.append(buffer, static_cast<size_t>(n));
  }
  ASSERT_NE(std::string::npos, said.find("Listening on")) << said;
  // The bridge starts with the first connection, on the socket it was handed.
  const BridgeReply script = testing::SendBridgeRequest(
      std::atoi(port.c_str()), "GET", "/qaddbook.js", {{"Host", "127.0.0.1:" + port}});
  EXPECT_EQ(200, script.nStatus);
  std::string line;
  ASSERT_TRUE(activator.ReadLine(line));
  EXPECT_EQ("listening on 127.0.0.1:" + port, line);
  // Two seconds without a page or a connection: it exits by itself, with 0.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(activator.ReadLine(line, 10000));  // the output ends with the process
  EXPECT_LT(testing::MillisecondsSince(start), 10000.0);
  int status = 0;
  EXPECT_EQ(activator.Pid(), waitpid(activator.Pid(), &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(errors);
}

}  // namespace
}  // namespace qab
