// One script call through the bridge as the compose page makes it on every keystroke: POST
// /pages/TOKEN/calls on a kept-alive loopback connection, the answer read to its last byte. The
// median of 500 round trips, alone (goal: under 1 ms) and while 200 slow and 1,000 idle
// connections and 3,000 event streams hold the bridge (goal: under 100 ms). Beside them the same
// call as a message on the page's WebSocket, as qaddbook.js sends it once the socket is open.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../tests/http/ClientFrame.h"
#include "../tests/http/RawConnection.h"
#include "Medians.h"
#include "bridge/Bridge.h"

namespace {

using namespace qab::bench;
using qab::testing::RawConnection;

constexpr double kAloneGoalMs = 1;
constexpr double kFloodGoalMs = 100;
constexpr int kRoundTrips = 500;
const char* const kOrigin = "http://mail.example.com";

qab::Bridge* g_bridge = nullptr;
std::string g_host;
std::vector<std::string> g_tokens;

std::string CallRequest(const std::string& token) {
  const std::string body = R"({"id":1,"call":"GetFirstSuggestion","args":["jo"]})";
  return "POST /pages/" + token + "/calls HTTP/1.1\r\nHost: " + g_host + "\r\nOrigin: " +
         kOrigin + "\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

void RoundTrips(benchmark::State& state, const std::string& name) {
  RawConnection c(g_bridge->Port());
  const std::string request = CallRequest(g_tokens[0]);
  std::vector<double> times;
  size_t consumed = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRoundTrips; ++i) {
      const auto start = BenchClock::now();
      if (!c.Send(request) || !c.ReadAnswer(&consumed, std::chrono::milliseconds(10000))) {
        state.SkipWithError("no answer on the kept-alive connection");
        return;
      }
      times.push_back(Milliseconds(start, BenchClock::now()));
    }
    state.SetIterationTime(MedianOf(times) / 1000);
  }
  Record(state, name, times);
}

// Reads the server's frame that starts at *from (short or 16-bit length) and moves *from past
// it. False when it did not come whole within timeout.
bool ReadServerFrame(RawConnection& c, size_t* from, std::chrono::milliseconds timeout) {
  if (!c.ReadAtLeast(*from + 2, timeout)) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(c.Received().data()) + *from;
  size_t head = 2, length = p[1] & 0x7F;
  if (length == 126) {
    if (!c.ReadAtLeast(*from + 4, timeout)) return false;
    p = reinterpret_cast<const unsigned char*>(c.Received().data()) + *from;
    length = (size_t{p[2]} << 8) | p[3];
    head = 4;
  }
  if (!c.ReadAtLeast(*from + head + length, timeout)) return false;
  *from += head + length;
  return true;
}

void SocketRoundTrips(benchmark::State& state) {
  RawConnection c(g_bridge->Port());
  c.Send("GET /pages/" + g_tokens[1] + "/socket HTTP/1.1\r\nHost: " + g_host + "\r\nOrigin: " +
         kOrigin + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13"
         "\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  if (!c.ReadUntil("\r\n\r\n", std::chrono::milliseconds(10000)) || c.Status() != 101) {
    state.SkipWithError("the bridge did not open the page's socket");
    return;
  }
  size_t consumed = c.Received().find("\r\n\r\n") + 4;
  qab::testing::ClientFrameParts call;
  call.payload = R"({"id":1,"call":"GetFirstSuggestion","args":["jo"]})";
  const std::string frame = qab::testing::ClientFrame(call);
  std::vector<double> times;
  for (auto _ : state) {
    for (int i = 0; i < kRoundTrips; ++i) {
      const auto start = BenchClock::now();
      if (!c.Send(frame) || !ReadServerFrame(c, &consumed, std::chrono::milliseconds(10000))) {
        state.SkipWithError("no answer on the page's socket");
        return;
      }
      times.push_back(Milliseconds(start, BenchClock::now()));
    }
    state.SetIterationTime(MedianOf(times) / 1000);
  }
  Record(state, "socket", times);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::string pattern = (std::filesystem::temp_directory_path() / "qaddbook-bench-XXXXXX").string();
  const char* folder = mkdtemp(pattern.data());
  if (folder == nullptr) return 2;
  ::setenv("QADDBOOK_REGISTRY", folder, 1);
  ::setenv("XDG_DATA_HOME", folder, 1);
  ::setenv("QADDBOOK_DEBUG_OUTPUT", (std::string(folder) + "/debug.log").c_str(), 1);
  qab::testing::RaiseOwnDescriptorLimit();
  qab::Bridge bridge{qab::BridgeOptions{}};
  std::string error;
  if (!bridge.Start(error)) {
    std::fprintf(stderr, "the bridge does not start: %s\n", error.c_str());
    return 2;
  }
  g_bridge = &bridge;
  g_host = "127.0.0.1:" + std::to_string(bridge.Port());
  for (int i = 0; i < 8; ++i) {
    RawConnection c(bridge.Port());
    c.Send("POST /pages HTTP/1.1\r\nHost: " + g_host + "\r\nOrigin: " + kOrigin +
           "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    c.WaitForClose(std::chrono::milliseconds(10000));
    const size_t body = c.Received().find("\r\n\r\n");
    const auto j = nlohmann::json::parse(
        body == std::string::npos ? "" : c.Received().substr(body + 4), nullptr, false);
    if (!j.is_object() || !j.contains("token")) {
      std::fprintf(stderr, "no page: %s\n", c.Received().c_str());
      return 2;
    }
    g_tokens.push_back(j["token"]);
  }
  benchmark::RegisterBenchmark("Bridge/call_round_trip", [](benchmark::State& s) {
    RoundTrips(s, "alone");
  })->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Bridge/socket_call_round_trip", SocketRoundTrips)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  std::vector<RawConnection> held;
  benchmark::RegisterBenchmark("Bridge/call_round_trip_during_flood", [&held](benchmark::State& s) {
    for (int i = 0; i < 1200; ++i) {
      held.emplace_back(g_bridge->Port());
      if (i < 200) held.back().Send("GET /qaddbook.js HTTP/1.1\r\nHost: 127.0.0.1\r\nX-");
    }
    for (int i = 0; i < 3000; ++i) {
      held.emplace_back(g_bridge->Port());
      held.back().Send("GET /pages/" + g_tokens[i % g_tokens.size()] + "/events HTTP/1.1\r\nHost: " +
                       g_host + "\r\nOrigin: " + kOrigin + "\r\n\r\n");
    }
    held.back().ReadUntil("retry:", std::chrono::milliseconds(10000));
    RoundTrips(s, "flood");
  })->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  const double alone = MedianFor("alone"), flood = MedianFor("flood");
  const double socket = MedianFor("socket");
  if (alone > 0) {
    std::printf("\nmedian ms of one call through the bridge: %.3f (goal < %.0f ms: %s)\n", alone,
                kAloneGoalMs, alone < kAloneGoalMs ? "met" : "NOT met");
  }
  if (socket > 0) {
    std::printf("median ms of the same call on the page's socket: %.3f (goal < %.0f ms: %s)\n",
                socket, kAloneGoalMs, socket < kAloneGoalMs ? "met" : "NOT met");
  }
  if (flood > 0) {
    std::printf("median ms with 200 slow, 1000 idle connections and 3000 streams: %.3f "
                "(goal < %.0f ms: %s)\n",
                flood, kFloodGoalMs, flood < kFloodGoalMs ? "met" : "NOT met");
  }
  held.clear();
  bridge.Stop();
  std::filesystem::remove_all(folder);
  benchmark::Shutdown();
  return 0;
}
