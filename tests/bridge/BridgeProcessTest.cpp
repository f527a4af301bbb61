// The bridge and the page host as a user runs them (qaddbook host), attacked from outside: what
// a hostile page or a hostile input line sends must leave the process running and answering.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "BridgeProbe.h"
#include "browser/Child.h"
#include "fakes/TempFolder.h"

namespace qab {
namespace {

using nlohmann::json;
using testing::BridgeReply;
using testing::SendBridgeRequest;

const char* const kStranger = "http://pages.example.org";  // an origin the control refuses

// A running `qaddbook host --listen 0` with its own settings and data folders.
class BridgeProcess {
 public:
  bool Start(std::vector<std::string> extraArgs = {}) {
    std::vector<std::string> args = {QADDBOOK_BINARY, "host", "--listen", "0"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    if (!m_child.Start(args,
                       {{"QADDBOOK_REGISTRY", m_folder.Path()},
                        {"XDG_DATA_HOME", m_folder.Path()},
                        {"QADDBOOK_DEBUG_OUTPUT", m_folder.File("debug.log")}},
                       m_folder.File("err"))) {
      return false;
    }
    std::string line;
    if (!m_child.ReadLine(line) || line.find("listening on 127.0.0.1:") != 0) return false;
    m_nPort = std::atoi(line.c_str() + line.rfind(':') + 1);
    return m_nPort > 0;
  }
  int Port() const { return m_nPort; }
  std::string Host() const { return "127.0.0.1:" + std::to_string(m_nPort); }
  BridgeReply Send(const std::string& method, const std::string& path, const std::string& origin,
                   const std::string& body = "") {
    testing::Headers headers = {{"Host", Host()}};
    if (!origin.empty()) headers.emplace_back("Origin", origin);
    return SendBridgeRequest(m_nPort, method, path, headers, body);
  }
  bool Running() {
    int status = 0;
    return waitpid(m_child.Pid(), &status, WNOHANG) == 0;
  }
  int Stop() { return m_child.Stop(); }

 private:
  TempFolder m_folder;
  testing::Child m_child;
  int m_nPort = 0;
};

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

}  // namespace
}  // namespace qab
