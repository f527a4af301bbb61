// qaddbook host --listen: the arguments it takes, the line it starts with, and its stop.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "browser/Child.h"
#include "bridge/BridgeProbe.h"
#include "fakes/TempFolder.h"
#include "host/RunCommand.h"

namespace qab {
namespace {

using testing::RunQaddbook;

// The rows with another option use --listen 0, which is valid by itself as the next test shows, so
// the refusal comes from the other option. 65536 is one above the highest port.
TEST(HostListenCommandTest, RefusedArguments) {
  static const std::vector<std::vector<std::string>> kCases = {
      {"host", "--listen"},
      {"host", "--listen", "65536"},
      {"host", "--listen", "127.0.0.1:"},
      {"host", "--listen", ":8081"},
      {"host", "--listen", "127.0.0.1:x"},
      {"host", "--listen", "0", "--url", "http://mail.example.com/"},  // one or the other
      {"host", "--listen", "0", "--param", "BlindedName=x"},  // the page brings its PARAMs
      {"host", "--listen", "0", "--page-idle-ms", "0"},
      {"host", "--listen", "0", "--max-pages", "-1"},
      {"host", "--listen", "0", "--max-pages-per-origin", "x"},
      {"host"},
  };
  for (const auto& args : kCases) {
    const auto r = RunQaddbook(args);
    EXPECT_EQ(2, r.exitCode) << args.back();
    EXPECT_NE(std::string::npos, r.err.find("usage:")) << args.back();
  }
}

TEST(HostListenCommandTest, ListensOnLoopbackAndStopsOnSigterm) {
  // Declared before the child, so it is destroyed after it: the registry folder and the error file
  // outlast the process that uses them.
  TempFolder folder;
  testing::Child bridge;
  // Port 0 lets the system choose a free port, so that parallel runs do not collide; the first
  // output line tells which one it was.
  ASSERT_TRUE(bridge.Start({QADDBOOK_BINARY, "host", "--listen", "0"},
                           {{"QADDBOOK_REGISTRY", folder.Path()}}, folder.File("err")));
  std::string line;
  ASSERT_TRUE(bridge.ReadLine(line));
  ASSERT_EQ(0u, line.find("listening on 127.0.0.1:")) << line;
  const int port = std::atoi(line.c_str() + line.rfind(':') + 1);
  const testing::BridgeReply script = testing::SendBridgeRequest(
      port, "GET", "/qaddbook.js", {{"Host", "127.0.0.1:" + std::to_string(port)}});
  EXPECT_EQ(200, script.nStatus);
  // This is a raw wait status, so WIFEXITED comes first: a child killed by the signal, instead of
  // leaving by itself with 0, fails the test.
  const int status = bridge.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace qab
