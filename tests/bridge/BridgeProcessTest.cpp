// The bridge and the page host as a user runs them (qaddbook host), attacked from outside: what
// a hostile page or a hostile input line sends must leave the process running and answering.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "BridgeProcess.h"
#include "http/RawConnection.h"
#include "fakes/TempFolder.h"

namespace qab {
namespace {

using nlohmann::json;
using testing::BridgeProcess;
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

// A free loopback port: bound by the system, then let go for the program under test.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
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
