// A bridge page closed while its feed trickles in: the DELETE cancels the page's download (the
// service sees the connection end), and the bridge goes on serving. The bridge is `qaddbook host --listen 0`; its
// feed service is a scripted server on loopback reached through http_proxy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "BridgeProbe.h"
#include "browser/Child.h"
#include "fakes/TempFolder.h"
#include "host/RunCommand.h"
#include "platform/LoopbackServer.h"

namespace qab {
namespace {

using nlohmann::json;
using testing::BridgeReply;
using testing::SendBridgeRequest;
using testing_servers::Connection;
using testing_servers::TinyServer;

const char* const kMailPage = "http://mail.example.com";  // approved
const char* const kBlinded = "ABCDEFGHIJKLMNOPQRSTUV--";
const char* const kKey = "ABCDEFGHIJKLMNOPQRSTUW--";

TEST(BridgePageCloseTest, DeleteOfAPageWhoseFeedTricklesEndsItsDownload) {
  // Two bytes every half second: the transfer stays above any low-speed limit for ever.
  testing_servers::Latch asked, ended;
  TinyServer service([&](Connection& c) {
    asked.Open();
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\nx\t1.1\tOK\t100\ty\t200\tkey\n");
    c.Trickle("-\tfamily\n");
    ended.Open();  // the client closed the connection (or the server stops)
  });
  TempFolder folder;
  const testing::Environment env = {{"QADDBOOK_REGISTRY", folder.Path()},
                                    {"XDG_DATA_HOME", folder.Path()},
                                    {"QADDBOOK_DEBUG_OUTPUT", folder.File("debug.log")},
                                    {"http_proxy", service.Url("")},
                                    {"no_proxy", ""},
                                    {"NO_PROXY", ""}};
  // AutoComplete on for the page's user, so that its page loads at once.
  ASSERT_EQ(0, testing::RunCommand({QADDBOOK_BINARY, "reg", "add",
                                    std::string("HKCU\\SOFTWARE\\Orvane\\Profiles\\") + kBlinded +
                                        "\\AutoComplete",
                                    "/v", "Enabled", "/t", "REG_DWORD", "/d", "1"},
                                   "", env)
                   .exitCode);
  testing::Child bridge;
  ASSERT_TRUE(bridge.Start({QADDBOOK_BINARY, "host", "--listen", "0"}, env, folder.File("err")));
  std::string line;
  ASSERT_TRUE(bridge.ReadLine(line));
  ASSERT_EQ(0u, line.find("listening on 127.0.0.1:")) << line;
  const int port = std::atoi(line.c_str() + line.rfind(':') + 1);
  const std::string host = "127.0.0.1:" + std::to_string(port);
  auto send = [&](const std::string& method, const std::string& path, const std::string& body) {
    return SendBridgeRequest(port, method, path, {{"Host", host}, {"Origin", kMailPage}}, body);
  };

  const BridgeReply created =
      send("POST", "/pages", json{{"BlindedName", kBlinded}, {"KeyID", kKey}}.dump());
  ASSERT_EQ(201, created.nStatus) << created.strBody;
  const std::string token = json::parse(created.strBody).value("token", "");
  // The load runs: the service has been asked; the page still answers calls meanwhile.
  asked.Wait();
  EXPECT_EQ(200, send("POST", "/pages/" + token + "/calls", R"({"id":1,"get":"Version"})").nStatus);
  const BridgeReply closed = send("DELETE", "/pages/" + token, "");
  EXPECT_EQ(200, closed.nStatus) << closed.strBody;
  // The page's download ends with it; without the cancel it would trickle on for ever.
  EXPECT_TRUE(ended.WaitFor(20000)) << "the download of the closed page still runs";
  EXPECT_EQ(404, send("POST", "/pages/" + token + "/calls", R"({"id":2,"get":"Version"})").nStatus);
  const BridgeReply other = send("POST", "/pages", "{}");
  EXPECT_EQ(201, other.nStatus) << other.strBody;
  bridge.Stop();
}

}  // namespace
}  // namespace qab
