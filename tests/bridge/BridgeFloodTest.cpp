// Floods against the real bridge and the real service (qaddbook host --listen, qaddbook serve):
// slow and idle connections, thousands of event streams and a head of millions of lines, each
// followed by a normal call that must still be answered at once; a port in use is refused.
// The times measured are printed; the goal itself is shown by bench/BridgeBench.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "BridgeProcess.h"
#include "host/RunCommand.h"
#include "http/RawConnection.h"

namespace qab {
namespace {

using nlohmann::json;
using testing::BridgeProcess;
using testing::BridgeReply;
using testing::RawConnection;

const char* const kApproved = "http://mail.example.com";
// Far above the goal of 100 ms, so that a loaded machine does not fail the run; a server that
// gives connections a thread each misses it by seconds.
constexpr double kGenerousMs = 2000;

// Connections that hold the server as an attacker would: half a head sent, or nothing at all.
std::vector<RawConnection> SlowAndIdle(int port, int slow, int idle) {
  std::vector<RawConnection> held;
  for (int i = 0; i < slow + idle; ++i) {
    held.emplace_back(port);
    if (i < slow) held.back().Send("GET /qaddbook.js HTTP/1.1\r\nHost: 127.0.0.1\r\nX-");
  }
  return held;
}

TEST(BridgeFloodTest, ANormalCallIsAnsweredWhileConnectionsAndStreamsHoldTheBridge) {
  testing::RaiseOwnDescriptorLimit();
  BridgeProcess bridge;
  ASSERT_TRUE(bridge.Start());
  std::vector<std::string> tokens;
  for (int i = 0; i < 8; ++i) {
    const BridgeReply created = bridge.Send("POST", "/pages", kApproved, "{}");
    ASSERT_EQ(201, created.nStatus) << created.strBody;
    tokens.push_back(json::parse(created.strBody).value("token", ""));
  }
  std::vector<RawConnection> held = SlowAndIdle(bridge.Port(), 200, 1000);
  for (int i = 0; i < 3000; ++i) {
    held.emplace_back(bridge.Port());
    held.back().Send("GET /pages/" + tokens[i % tokens.size()] + "/events HTTP/1.1\r\nHost: " +
                     bridge.Host() + "\r\nOrigin: " + kApproved + "\r\n\r\n");
  }
  // Every stream has been taken once the last one answers.
  ASSERT_TRUE(held.back().ReadUntil("retry:", std::chrono::milliseconds(10000)));
  const auto start = std::chrono::steady_clock::now();
  const BridgeReply call = bridge.Send("POST", "/pages/" + tokens[0] + "/calls", kApproved,
                                       R"({"id":1,"get":"SlowStartThreshold"})");
  const double ms = testing::MillisecondsSince(start);
  std::printf("normal call with 200 slow, 1000 idle connections and 3000 streams: %.2f ms\n", ms);
  EXPECT_EQ(200, call.nStatus) << call.strBody;
  EXPECT_LT(ms, kGenerousMs);
  EXPECT_TRUE(bridge.Running());
}

TEST(BridgeFloodTest, RefusedPagesWithOpenStreamsLeaveApprovedPagesTheirControls) {
  BridgeProcess bridge;
  ASSERT_TRUE(bridge.Start());
  std::vector<RawConnection> streams;
  for (const char* origin : {"http://a.example.org", "http://b.example.org",
                             "http://c.example.org", "http://d.example.org"}) {
    for (int i = 0; i < 8; ++i) {
      const BridgeReply created = bridge.Send("POST", "/pages", origin, "{}");
      ASSERT_EQ(201, created.nStatus) << origin << " " << created.strBody;
      streams.emplace_back(bridge.Port());
      streams.back().Send("GET /pages/" + json::parse(created.strBody).value("token", "") +
                          "/events HTTP/1.1\r\nHost: " + bridge.Host() + "\r\nOrigin: " +
                          origin + "\r\n\r\n");
      ASSERT_TRUE(streams.back().ReadUntil("retry:", std::chrono::milliseconds(10000)));
    }
  }
  // Refused pages have a cap of their own, now full...
  EXPECT_EQ(429, bridge.Send("POST", "/pages", "http://e.example.org", "{}").nStatus);
  // ...and the approved page gets its control at once, and it answers.
  const BridgeReply created = bridge.Send("POST", "/pages", kApproved, "{}");
  ASSERT_EQ(201, created.nStatus) << created.strBody;
  const std::string token = json::parse(created.strBody).value("token", "");
  const BridgeReply call = bridge.Send("POST", "/pages/" + token + "/calls", kApproved,
                                       R"({"id":1,"get":"SlowStartThreshold"})");
  EXPECT_EQ(R"({"id":1,"hr":"0x00000000","value":1000})", call.strBody);
}

TEST(BridgeFloodTest, AHeadOfMillionsOfLinesGets431AndLeavesNoMemoryBehind) {
  BridgeProcess bridge;
  ASSERT_TRUE(bridge.Start());
  // The first answer grows the process to its working size.
  EXPECT_EQ(200, bridge.Send("GET", "/qaddbook.js", "").nStatus);
  const long before = bridge.ResidentKib();
  RawConnection flood(bridge.Port());
  std::string lines = "GET /qaddbook.js HTTP/1.1\r\nHost: " + bridge.Host() + "\r\n";
  std::string block;
  for (int i = 0; i < 10000; ++i) block += "a: b\r\n";
  bool bSent = flood.Send(lines);
  for (int i = 0; i < 300 && bSent; ++i) bSent = flood.Send(block);  // 3 million lines
  flood.WaitForClose(std::chrono::milliseconds(10000));
  // The server answers as soon as the head is too large and closes; what it wrote may be lost
  // when the rest of the flood meets the closed socket.
  if (!flood.Received().empty()) {
    EXPECT_EQ(431, flood.Status()) << flood.Received();
  }
  EXPECT_FALSE(bSent);
  EXPECT_EQ(200, bridge.Send("GET", "/qaddbook.js", "").nStatus);
  const long after = bridge.ResidentKib();
  std::printf("resident memory before the flood %ld KiB, after %ld KiB\n", before, after);
  EXPECT_LT(after, before + 8 * 1024);
  RawConnection big(bridge.Port());
  big.Send("GET /qaddbook.js HTTP/1.1\r\nHost: " + bridge.Host() + "\r\nX: " +
           std::string(17 * 1024, 'x') + "\r\n\r\n");
  big.WaitForClose(std::chrono::milliseconds(10000));
  EXPECT_EQ(431, big.Status());
}

TEST(BridgeFloodTest, ANormalRequestIsAnsweredWhileConnectionsHoldTheService) {
  testing::RaiseOwnDescriptorLimit();
  TempFolder folder;
  const std::string book = folder.File("ann.tsv");
  std::ofstream(book) << "c\tann\t\t\t\tann@example.com\n";
  testing::Child serve;
  ASSERT_TRUE(serve.Start({QADDBOOK_BINARY, "serve", "--listen", "127.0.0.1:0", "--book",
                           "ann=" + book},
                          {{"QADDBOOK_REGISTRY", folder.Path()}}, folder.File("err")));
  std::string line;
  ASSERT_TRUE(serve.ReadLine(line));
  ASSERT_EQ(0u, line.find("listening on 127.0.0.1:")) << line;
  const int port = std::atoi(line.c_str() + line.rfind(':') + 1);
  std::vector<RawConnection> held = SlowAndIdle(port, 200, 1000);
  // Once a first request is answered, every connection before it has been taken.
  RawConnection first(port);
  first.Send("GET /compose HTTP/1.1\r\nHost: address.example.com\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(first.WaitForClose(std::chrono::milliseconds(10000)));
  const auto start = std::chrono::steady_clock::now();
  RawConnection normal(port);
  normal.Send("GET /compose HTTP/1.1\r\nHost: address.example.com\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(normal.WaitForClose(std::chrono::milliseconds(10000)));
  const double ms = testing::MillisecondsSince(start);
  std::printf("normal request with 200 slow and 1000 idle connections: %.2f ms\n", ms);
  EXPECT_NE(0, normal.Status()) << normal.Received();
  EXPECT_LT(ms, kGenerousMs);
}

TEST(BridgeFloodTest, APortInUseIsRefusedWithExit2EvenWhenAnotherQaddbookHoldsIt) {
  BridgeProcess holder;
  ASSERT_TRUE(holder.Start());
  const std::string port = std::to_string(holder.Port());
  TempFolder folder;
  const std::string book = folder.File("ann.tsv");
  std::ofstream(book) << "c\tann\t\t\t\tann@example.com\n";
  static const struct {
    std::vector<std::string> args;
    const char* prefix;
  } kCases[] = {
      {{"host", "--listen", port}, "qaddbook host: "},
      {{"serve", "--listen", "127.0.0.1:" + port, "--book", "ann=" + book}, "qaddbook serve: "},
  };
  for (const auto& c : kCases) {
    const auto r = testing::RunQaddbook(c.args, "", {{"QADDBOOK_REGISTRY", folder.Path()}});
    EXPECT_EQ(2, r.exitCode) << r.err;
    EXPECT_EQ(std::string(c.prefix) + "cannot listen on 127.0.0.1:" + port +
                  ": Address already in use\n",
              r.err);
  }
  // The holder still gets every request.
  EXPECT_EQ(200, holder.Send("GET", "/qaddbook.js", "").nStatus);
}

}  // namespace
}  // namespace qab
