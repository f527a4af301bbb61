// Calls that reach a bridge page while an earlier call waits inside the control (which dispatches
// the page thread's messages while it waits) run after that call, never nested in its wait. The
// page is a real BridgePage with a real control; its feed service is a server on loopback that
// holds the load open, so that the unload ("destroy") waits for the loader.
#include "bridge/BridgePage.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bridge/BridgeRules.h"
#include "fakes/TempFolder.h"
#include "host/RunCommand.h"
#include "platform/LoopbackServer.h"

namespace qab {
namespace {

using nlohmann::json;
using testing_servers::Connection;
using testing_servers::Latch;
using testing_servers::TinyServer;

const char* const kBlinded = "ABCDEFGHIJKLMNOPQRSTUV--";
const char* const kKey = "ABCDEFGHIJKLMNOPQRSTUW--";

std::vector<BridgeCall> Calls(const std::string& body) {
  std::vector<BridgeCall> calls;
  bool bArray = false;
  std::string error;
  EXPECT_TRUE(ParseCallsBody(body, calls, bArray, error)) << error;
  return calls;
}

TEST(BridgePageOrderTest, CallArrivingDuringTheUnloadsWaitRunsAfterIt) {
  // The service answers the head of the feed and then holds the body until the client gives up.
  Latch asked;
  TinyServer service([&](Connection& c) {
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\nx\t1.1\tOK\t100\ty\t200\tkey\n");
    asked.Open();
    c.WaitForClientClose();
  });
  TempFolder folder;
  const testing::Environment env = {{"QADDBOOK_REGISTRY", folder.Path()},
                                    {"XDG_DATA_HOME", folder.Path()},
                                    {"QADDBOOK_DEBUG_OUTPUT", folder.File("debug.log")},
                                    {"http_proxy", service.Url("")},
                                    {"no_proxy", ""},
                                    {"NO_PROXY", ""}};
  for (const auto& e : env) ::setenv(e.first.c_str(), e.second.c_str(), 1);
  // AutoComplete on for the page's user, so that its page loads at once.
  ASSERT_EQ(0, testing::RunCommand({QADDBOOK_BINARY, "reg", "add",
                                    std::string("HKCU\\SOFTWARE\\Orvane\\Profiles\\") + kBlinded +
                                        "\\AutoComplete",
                                    "/v", "Enabled", "/t", "REG_DWORD", "/d", "1"},
                                   "", env)
                   .exitCode);

  BridgePage page("token", "http://mail.example.com", "http://mail.example.com/compose");
  HRESULT hrLoad = E_FAIL;
  std::string error;
  ASSERT_TRUE(page.Open({{"BlindedName", kBlinded}, {"KeyID", kKey}}, hrLoad, error)) << error;
  ASSERT_EQ(S_OK, hrLoad);

  // The second call is handed over from the event the control fires inside the unload's wait
  // (the loader has ended; the wait dispatches the queue once more before it returns): the event
  // is pushed on the page's thread, and the stream's wake holds that thread until the call is in
  // the queue.
  std::atomic<bool> bArmed{false};
  std::atomic<bool> bSent{false};
  std::thread second;
  std::vector<std::string> secondAnswers;
  page.BeginStream([&] {
    if (!bArmed.load() || bSent.exchange(true)) return;
    Latch queued;
    second = std::thread([&page, &secondAnswers, &queued] {
      secondAnswers = page.Run(Calls(R"({"id":2,"get":"FeedFormatVersion"})"),
                               [&queued] { queued.Open(); });
    });
    queued.Wait();
  });
  ASSERT_TRUE(asked.WaitFor(20000)) << "the page's load never asked the service";

  std::vector<std::string> firstAnswers;
  std::thread first([&] {
    firstAnswers = page.Run(Calls(R"({"id":1,"host":"destroy"})"), [&] { bArmed = true; });
  });
  first.join();
  ASSERT_TRUE(bSent.load()) << "no event came while the unload waited";
  second.join();

  ASSERT_EQ(1u, firstAnswers.size());
  EXPECT_EQ(json::parse(R"({"id":1,"hr":"0x00000000","value":null})"),
            json::parse(firstAnswers[0]));
  // Run after the unload, the call finds the address book gone (null); nested in the unload's
  // wait it would still read the live book's format version.
  ASSERT_EQ(1u, secondAnswers.size());
  EXPECT_EQ(json::parse(R"({"id":2,"hr":"0x00000000","value":null})"),
            json::parse(secondAnswers[0]));
  page.Close();
}

}  // namespace
}  // namespace qab
