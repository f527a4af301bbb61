// The start-up the service and the bridge share, on real sockets: a port that is taken is an error
// of the bind, a free one is bound and served until the server stops.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "HttpProbe.h"
#include "service/HttpServerStart.h"

namespace qab {
namespace {

TEST(HttpServerStartTest, APortThatIsTakenCannotBeBound) {
  // A listening socket of the test holds the port.
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address));
  ASSERT_EQ(0, listen(holder, 1));
  socklen_t length = sizeof address;
  ASSERT_EQ(0, getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length));
  const int port = ntohs(address.sin_port);

  httplib::Server server;
  std::string error;
  EXPECT_EQ(0, BindHttpServer(server, "127.0.0.1", port, error));
  EXPECT_EQ("cannot listen on 127.0.0.1:" + std::to_string(port), error);
  close(holder);
}

TEST(HttpServerStartTest, AFreePortIsServedUntilTheServerStops) {
  httplib::Server server;
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("up", "text/plain");
  });
  std::string error;
  const int port = BindHttpServer(server, "127.0.0.1", 0, error);
  ASSERT_GT(port, 0) << error;
  std::thread thread;
  std::atomic<bool> ended{false};
  ASSERT_TRUE(RunHttpServer(server, "127.0.0.1", thread, ended, error)) << error;
  EXPECT_TRUE(server.is_running());
  const testing::HttpReply reply = testing::Get(port, "/", "", "127.0.0.1");
  EXPECT_EQ(200, reply.nStatus);
  EXPECT_EQ("up", reply.strBody);
  server.stop();
  thread.join();
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace qab
