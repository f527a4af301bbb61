// The HTTP server of both servers, on real loopback sockets: the port is never shared, the limits
// of a request head, its deadline and the body's, answers from blocking handlers while others
// wait, requests taken on the loop and answered from another thread, streams woken from another
// thread, and a stop with everything open.
#include "http/HttpServer.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RawConnection.h"

namespace qab {
namespace {

using testing::RawConnection;
using std::chrono::milliseconds;

// Drives the server with raw loopback connections and checks the bytes and closes that come back.
// The handler runs on the server's threads and shares the fixture's mutex, condition variable and
// flags with the test: /wait parks it until m_bRelease is set, and /stream leaves its source in
// m_pStream for the test to pick up. StartServer has to run before m_nPort is used, and TearDown
// frees a parked handler before it stops the server.
constexpr milliseconds kDeadline{10000};  // a fault fails fast, far under the test's time-out

// Each extra header must bring its own CRLF, since the text is inserted as it is. Connection:
// close makes the server end the connection after the answer, which is what Ask waits for.
std::string Get(const std::string& path, const std::string& extraHeaders = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + extraHeaders + "Connection: close\r\n\r\n";
}

// A server whose handler answers the path, or waits for a latch on /wait, or streams on /stream.
class HttpServerTest : public ::testing::Test {
 protected:
  // A stream source filled by the test and emptied by the server. Its mutex guards the text and
  // both flags, because the two sides run on different threads.
  class TestStream : public HttpStream {
   public:
    // Hands over the collected text once. The clear after the swap drops whatever the caller's
    // string held before, which would otherwise be sent as new text. The call that returns false
    // still delivers the last text.
    bool Pull(std::string& text) override {
      std::lock_guard<std::mutex> lock(mutex);
      text.swap(pending);
      pending.clear();
      return !bFinish;
    }
    void Ended() override {
      std::lock_guard<std::mutex> lock(mutex);
      bEnded = true;
      ended.notify_all();
    }
    // Text and finish flag change under one lock, so Pull cannot see the end without the text that
    // belongs to it.
    void Say(const std::string& text, bool finish = false) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        pending += text;
        bFinish = finish;
      }
      // Called after the lock is released: a Pull that followed from it on this same thread would
      // otherwise block on the mutex for good.
      Wake();
    }
    // The flag is tested before waiting, so an end that came earlier is not missed. Returns false
    // when the deadline passes first.
    bool WaitEnded() {
      std::unique_lock<std::mutex> lock(mutex);
      return ended.wait_for(lock, kDeadline, [this] { return bEnded; });
    }
    std::mutex mutex;
    std::condition_variable ended;
    std::string pending;
    bool bFinish = false;
    bool bEnded = false;
  };

  void StartServer(HttpServerOptions options = {}) {
    m_pServer = std::make_unique<HttpServer>(options, [this](const ServerRequest& req,
                                                             ServerResponse& res) {
      // After its release this branch goes on to the common answer below, so the client of /wait
      // gets a normal "GET /wait" body.
      if (req.strPath == "/wait") {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_nWaiting;
        m_changed.notify_all();
        // The wait gives up m_mutex while it sleeps, which lets other handlers and the test take
        // it.
        m_changed.wait(lock, [this] { return m_bRelease; });
      }
      if (req.strPath == "/stream") {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pStream = std::make_shared<TestStream>();
        // Set without the stream's own mutex: neither the server nor a test can reach the object
        // yet, as m_mutex is still held and res does not have it.
        m_pStream->pending = "first\n";
        res.pStream = m_pStream;
        m_changed.notify_all();
        return;
      }
      // Echoes what the server parsed, so a test can check it as text: /a%20b?t=1&x=%41 with
      // X-Test: yes comes back as "GET /a b t=1 x=A body=0 x=yes".
      std::string body = req.strMethod + " " + req.strPath;
      for (const auto& p : req.params) body += " " + p.first + "=" + p.second;
      body += " body=" + std::to_string(req.strBody.size()) + " x=" + req.Header("X-Test");
      res.SetContent(body, "text/plain");
    });
    std::string error;
    ASSERT_TRUE(m_pServer->Start(error)) << error;
    m_nPort = m_pServer->Port();
  }
  // The release comes first, because a handler parked on /wait has nothing else to wake it. The
  // pointer is null in a test that never called StartServer, and Stop is a second call in the test
  // that stops the server itself.
  void TearDown() override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bRelease = true;
    }
    m_changed.notify_all();
    if (m_pServer != nullptr) m_pServer->Stop();
  }
  // The request must ask for Connection: close, or this waits until the server gives the
  // connection up or the deadline passes. What has arrived by then is returned, even if it is
  // incomplete.
  std::string Ask(const std::string& request) {
    RawConnection c(m_nPort);
    c.Send(request);
    c.WaitForClose(kDeadline);
    return c.Received();
  }
  // Returns null if no stream was opened in time. It also returns at once with an earlier stream,
  // so a test that opens a second one must reset m_pStream in between.
  std::shared_ptr<TestStream> WaitForStream() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, kDeadline, [this] { return m_pStream != nullptr; });
    return m_pStream;
  }

  std::unique_ptr<HttpServer> m_pServer;
  int m_nPort = 0;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_nWaiting = 0;
  bool m_bRelease = false;
  std::shared_ptr<TestStream> m_pStream;
};

TEST_F(HttpServerTest, RequestsReachTheHandlerAsSent) {
  StartServer();
  // The path and the parameter values arrive decoded: %20 as a space and %41 as A.
  const std::string answer = Ask(Get("/a%20b?t=1&x=%41", "X-Test: yes\r\n"));
  EXPECT_EQ(0u, answer.find("HTTP/1.1 200")) << answer;
  EXPECT_NE(std::string::npos, answer.find("GET /a b t=1 x=A body=0 x=yes")) << answer;
  // An absolute target (a proxy request) stays whole.
  const std::string proxy = Ask(
      "GET http://address.example.com/qab2/us?t=5 HTTP/1.1\r\nHost: address.example.com\r\n"
      "Connection: close\r\n\r\n");
  // Only the query is split off; scheme and host stay in the path the handler sees.
  EXPECT_NE(std::string::npos, proxy.find("GET http://address.example.com/qab2/us t=5")) << proxy;
  const std::string post =
      Ask("POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
  EXPECT_NE(std::string::npos, post.find("POST /p body=5")) << post;
}

TEST_F(HttpServerTest, APortInUseIsRefusedEvenWhenItsHolderAllowsSharing) {
  // The holder asks for port sharing, as another server might; the bind must still fail.
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  const int one = 1;
  // Linux lets sockets share a port when all of them set SO_REUSEPORT. With the option on the
  // holder, the bind below would succeed if the server set it too.
  setsockopt(holder, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, so the kernel picks a free one, and getsockname reads it back
  // afterwards.
  ASSERT_EQ(0, bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address));
  ASSERT_EQ(0, listen(holder, 1));
  socklen_t length = sizeof address;
  ASSERT_EQ(0, getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length));
  const int port = ntohs(address.sin_port);
  HttpServerOptions options;
  options.nPort = port;
  // Built directly, since StartServer asserts that the start succeeds.
  HttpServer server(options, [](const ServerRequest&, ServerResponse&) {});
  std::string error;
  EXPECT_FALSE(server.Start(error));
  EXPECT_EQ("cannot listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use",
            error);
  close(holder);
}

TEST_F(HttpServerTest, HeadsOverTheLimitsGet431) {
  StartServer();
  std::string lines;
  for (size_t i = 0; i < MAX_HEADER_LINES; ++i) lines += "X-" + std::to_string(i) + ": v\r\n";
  // Get adds the Host and Connection lines, so the full set of lines is two over the limit. The
  // substr call skips past the second line feed and drops two lines, which lands exactly on it.
  // The 200 bytes taken off the first value leave room for the request line and the other headers.
  static const struct {
    std::string headers;
    int status;
  } kCases[] = {
      {"X-Test: " + std::string(MAX_HEAD_BYTES - 200, 'a') + "\r\n", 200},
      {"X-Test: " + std::string(MAX_HEAD_BYTES, 'a') + "\r\n", 431},
      {"X-Test: " + std::string(40 * 1024, 'a') + "\r\n", 431},
      {"X-Test: " + std::string(200 * 1024, 'a') + "\r\n", 431},
      {lines.substr(lines.find('\n', lines.find('\n') + 1) + 1), 200},  // 100 with Host and Connection
      {lines, 431},
  };
  for (const auto& c : kCases) {
    RawConnection connection(m_nPort);
    connection.Send(Get("/", c.headers));
    connection.WaitForClose(kDeadline);
    EXPECT_EQ(c.status, connection.Status())
        << c.headers.size() << " bytes: " << connection.Received().substr(0, 80);
  }
}

TEST_F(HttpServerTest, AHeadThatDoesNotComeInTimeClosesTheConnection) {
  HttpServerOptions options;
  options.headTimeout = milliseconds(300);
  StartServer(options);
  // One byte now and then, as a slow client sends: the deadline counts from the start.
  RawConnection slow(m_nPort);
  RawConnection silent(m_nPort);
  ASSERT_TRUE(slow.Send("GET / HT"));
  const auto start = std::chrono::steady_clock::now();
  // At most 20 rounds of 50 ms, about a second in all, which is well past the 300 ms deadline; the
  // loop ends early once the server closes.
  for (int i = 0; i < 20 && !slow.WaitForClose(milliseconds(50)); ++i) slow.Send("X");
  EXPECT_TRUE(slow.WaitForClose(kDeadline));
  // The clock here starts after the connection was made and the first bytes were sent, so the
  // measured time may fall a little short of 300 ms.
  EXPECT_GE(testing::MillisecondsSince(start), 250.0);
  EXPECT_TRUE(silent.WaitForClose(kDeadline));
  // A kept-alive connection gets the same time for its next head.
  RawConnection kept(m_nPort);
  kept.Send("GET /one HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(kept.ReadUntil("GET /one", kDeadline));
  EXPECT_TRUE(kept.WaitForClose(kDeadline));
}

TEST_F(HttpServerTest, ABodyOverTheLimitGets413) {
  HttpServerOptions options;
  options.nMaxBodyBytes = 100;
  StartServer(options);
  for (const std::string& head : {std::string("Content-Length: 101\r\n"),
                                  std::string("Transfer-Encoding: chunked\r\n")}) {
    RawConnection c(m_nPort);
    // Both forms carry 101 bytes, one over the limit; the chunk size 65 is hexadecimal for 101.
    // The chunked request announces no total, so its excess shows only as the body is read.
    std::string body = head[0] == 'C' ? std::string(101, 'b')
                                      : "65\r\n" + std::string(101, 'b') + "\r\n0\r\n\r\n";
    c.Send("POST / HTTP/1.1\r\nHost: x\r\n" + head + "Connection: close\r\n\r\n" + body);
    c.WaitForClose(kDeadline);
    EXPECT_EQ(413, c.Status()) << head;
  }
  // A body of exactly the limit still reaches the handler.
  EXPECT_NE(std::string::npos,
            Ask("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\nConnection: close\r\n\r\n" +
                std::string(100, 'b'))
                .find("body=100"));
}

TEST_F(HttpServerTest, AHandlerThatWaitsHoldsNoOtherRequest) {
  HttpServerOptions options;
  // One worker is parked on /wait, which leaves a single one for everything else.
  options.nWorkers = 2;
  StartServer(options);
  RawConnection waiting(m_nPort);
  waiting.Send(Get("/wait"));
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Going on before the handler is parked would prove nothing, as both workers could still be
    // free.
    ASSERT_TRUE(m_changed.wait_for(lock, kDeadline, [this] { return m_nWaiting == 1; }));
  }
  // Idle and half-sent connections take no worker either.
  std::vector<RawConnection> idle;
  // Even connections stay silent and odd ones stop in the middle of a header. If either sort held
  // a worker, the request to /other would get no answer.
  for (int i = 0; i < 300; ++i) {
    idle.emplace_back(m_nPort);
    if (i % 2) idle.back().Send("GET / HTTP/1.1\r\nHo");
  }
  EXPECT_NE(std::string::npos, Ask(Get("/other")).find("GET /other"));
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bRelease = true;
  }
  m_changed.notify_all();
  EXPECT_TRUE(waiting.ReadUntil("GET /wait", kDeadline));
}

// A request the loop takes needs no worker: it is answered at once, or later from another thread,
// while the only worker waits in its handler; what is not taken goes to the workers.
TEST_F(HttpServerTest, TakenRequestsAreAnsweredWithoutAWorker) {
  ServerResponse* pLater = nullptr;
  std::function<void()> answerLater;
  HttpServerOptions options;
  options.nWorkers = 1;
  // Returning true means the request is taken and answer will be called, now or later; false
  // passes it to the handler on a worker.
  options.takeRequest = [&](const ServerRequest& req, ServerResponse& res,
                            std::function<void()> answer) {
    if (req.strPath == "/now") {
      res.SetContent("answered now", "text/plain");
      answer();
      return true;
    }
    if (req.strPath != "/later") return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    // The test keeps a pointer to the server's response and relies on it staying valid until
    // answer is called.
    pLater = &res;
    answerLater = std::move(answer);
    m_changed.notify_all();
    return true;
  };
  StartServer(options);
  RawConnection waiting(m_nPort);
  waiting.Send(Get("/wait"));
  RawConnection later(m_nPort);
  later.Send(Get("/later"));
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Both conditions matter: the only worker must be busy and the later request must have been
    // taken, or the answers below would not show that no worker was needed.
    ASSERT_TRUE(m_changed.wait_for(lock, kDeadline,
                                   [&] { return m_nWaiting == 1 && answerLater != nullptr; }));
  }
  EXPECT_NE(std::string::npos, Ask(Get("/now")).find("answered now"));
  std::thread other([&] {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Status and content are set before the answer call, which tells the server that the response
    // is complete.
    pLater->nStatus = 202;
    pLater->SetContent("answered later", "text/plain");
    answerLater();
  });
  other.join();
  EXPECT_TRUE(later.ReadUntil("answered later", kDeadline)) << later.Received();
  EXPECT_EQ(0u, later.Received().find("HTTP/1.1 202")) << later.Received();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bRelease = true;
  }
  m_changed.notify_all();
  EXPECT_TRUE(waiting.ReadUntil("GET /wait", kDeadline));
  // With the worker free again, a request that takeRequest declines is served by the handler.
  EXPECT_NE(std::string::npos, Ask(Get("/other")).find("GET /other"));
}

TEST_F(HttpServerTest, AStreamSendsWhatItsSourceHasAndEndsWhenTheClientGoes) {
  HttpServerOptions options;
  options.streamTick = milliseconds(20);
  StartServer(options);
  RawConnection client(m_nPort);
  client.Send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(client.ReadUntil("first\n", kDeadline)) << client.Received();
  const std::shared_ptr<TestStream> stream = WaitForStream();
  ASSERT_NE(nullptr, stream);
  stream->Say("second\n");  // from this thread, while the connection waits
  EXPECT_TRUE(client.ReadUntil("second\n", kDeadline)) << client.Received();
  // The source has nothing more to say; the client's end is seen all the same.
  client.Close();
  EXPECT_TRUE(stream->WaitEnded());
}

TEST_F(HttpServerTest, AStreamCanEndAndStopEndsTheOpenOnes) {
  StartServer();
  RawConnection client(m_nPort);
  client.Send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(client.ReadUntil("first\n", kDeadline));
  std::shared_ptr<TestStream> stream = WaitForStream();
  stream->Say("last\n", true);
  EXPECT_TRUE(client.ReadUntil("0\r\n\r\n", kDeadline)) << client.Received();  // the last chunk
  EXPECT_TRUE(stream->WaitEnded());
  {
    // Without this the next WaitForStream would return the first stream, which has already ended,
    // and the check after Stop would pass on the wrong one.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pStream = nullptr;
  }
  RawConnection open(m_nPort);
  open.Send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(open.ReadUntil("first\n", kDeadline));
  stream = WaitForStream();
  // Stopping with a stream open must both tell the source that it has ended and close the client's
  // connection.
  m_pServer->Stop();
  EXPECT_TRUE(stream->WaitEnded());
  EXPECT_TRUE(open.WaitForClose(kDeadline));
}

// Under systemd's socket activation, LISTEN_FDS gives the number of descriptors passed on, counted
// from 3, and LISTEN_PID names the process they are meant for.
TEST(HandedOverSocketTest, TakenOnlyWhenMeantForThisProcess) {
  // No descriptor 3 that listens in a test run: the variables decide nothing then.
  ::setenv("LISTEN_FDS", "1", 1);
  ::setenv("LISTEN_PID", "1", 1);
  EXPECT_EQ(-1, TakeHandedOverSocket());
  EXPECT_NE(nullptr, std::getenv("LISTEN_FDS"));  // left alone
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_PID");
  EXPECT_EQ(-1, TakeHandedOverSocket());
}

}  // namespace
}  // namespace qab
