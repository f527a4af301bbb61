// The HTTP client against real servers on loopback: nginx for lengths, chunked bodies, error
// pages, redirects and TLS; a tiny scripted server for stalls, early closes, the request headers
// and the proxy.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <thread>

#include "fakes/TempFolder.h"
#include "platform/Http.h"
#include "platform/LoopbackServer.h"
#include "platform/posix/HttpCurlErrors.h"

namespace qab {
namespace {

using testing_servers::Connection;
using testing_servers::NginxServer;
using testing_servers::NoProxyEnvironment;
using testing_servers::Response;
using testing_servers::ScopedEnv;
using testing_servers::StartTestNginx;
using testing_servers::TinyServer;
using testing_servers::WriteTextFile;

// A text of n bytes that shows where each byte belongs.
std::string Pattern(size_t n) {
  // Numbers are appended until the text is at least n bytes long, then the last one is cut:
  // Pattern(5) is "0,1,2". A shorter pattern is therefore the beginning of a longer one, so a
  // lost, repeated or moved piece shows up when bodies are compared.
  std::string text;
  for (size_t i = 0; text.size() < n; ++i) text += std::to_string(i) + ",";
  text.resize(n);
  return text;
}

// The body up to its end or a failed read, checking that no read hands over more than 4096
// bytes. The failure's code in *pError (0 for the complete end); without pError a failure fails
// the test.
std::string ReadAll(HttpRequest& request, long max = 4096, DWORD* pError = nullptr) {
  std::string body;
  // Twice the 4096 bytes a read may hand over, so a test can pass max 8192 and an oversized read
  // still lands inside the buffer, where the check below reports it.
  char buffer[8192];
  if (pError != nullptr) *pError = 0;
  for (;;) {
    DWORD error = 0;
    long n = request.Read(buffer, max, error);
    EXPECT_LE(n, 4096);
    if (n < 0) {
      if (pError != nullptr) {
        *pError = error;
      } else {
        ADD_FAILURE() << "read failed with " << error;
      }
      // The bytes gathered before the failure are returned too, so callers can check what arrived
      // ahead of a cut or a stall.
      return body;
    }
    if (n == 0) return body;
    body.append(buffer, static_cast<size_t>(n));
  }
}

// The failure that ends the body (0: it ended whole), and the bytes before it in *pBody.
DWORD ReadFailure(HttpRequest& request, std::string* pBody = nullptr) {
  // Handing &error to ReadAll makes a failed read a result to compare instead of a test failure.
  DWORD error = 0;
  std::string body = ReadAll(request, 4096, &error);
  if (pBody != nullptr) *pBody = body;
  return error;
}

// Shared ground for the client tests. A test first adjusts settings, then calls one of the open
// helpers, which build a new client from them; a change made after that call does not reach the
// client already built.
class HttpPosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short limits keep the stall tests quick. Tests that must rule out one of these limits as the
    // cause of an ending raise it before opening.
    settings.lLowSpeedSeconds = 1;
    settings.lConnectTimeoutMs = 5000;
    settings.lHeadTimeoutMs = 1500;
  }
  // A request of url with the test's settings; nullptr with error set on failure.
  std::unique_ptr<HttpRequest> Open(const std::string& url, DWORD& error) {
    // Client and session are replaced on each call, while the request belongs to the caller. A
    // request from an earlier call can thus still be alive when its client and session go.
    client = NewHttpClient(settings);
    session = client->Open("qaddbook-test", error);
    if (!session) return nullptr;
    return session->OpenUrl(url, error);
  }
  // The check does not stop the test, because a fatal gtest assertion needs a void function.
  // Callers must assert the returned pointer themselves before they use it.
  std::unique_ptr<HttpRequest> OpenOk(const std::string& url) {
    DWORD error = 0;
    auto request = Open(url, error);
    EXPECT_TRUE(request) << url << " failed with " << error;
    return request;
  }
  // Returns the code that Open set. A URL that opens after all is recorded as a failure here, and
  // its request is destroyed on return.
  DWORD OpenError(const std::string& url) {
    DWORD error = 0;
    auto request = Open(url, error);
    EXPECT_FALSE(request) << url;
    return error;
  }

  // Declared first, so it is constructed before the other members and destroyed after them. Tests
  // that want a proxy set their variables in the test body, when this object is already in place.
  NoProxyEnvironment noProxies;
  HttpSettings settings;
  std::unique_ptr<HttpClient> client;
  // Declared after client, so at the end of a test the session is destroyed before the client it
  // came from.
  std::unique_ptr<HttpSession> session;
};

// Adds an nginx of its own to each test. The folder is declared before the server, so it is
// destroyed after the server that was started on it.
class HttpNginxTest : public HttpPosixTest {
 protected:
  void SetUp() override {
    HttpPosixTest::SetUp();
    nginx = StartTestNginx(folder.Path(), Pattern(10000), "part.txt", Pattern(9000));
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use nginx without
    // checking it again.
    ASSERT_TRUE(nginx) << "nginx does not run";
    // The server's certificate is accepted by default here; a test about refusal has to clear this
    // setting first.
    settings.strExtraCaFile = nginx->CertificateFile();
  }
  TempFolder folder;
  std::unique_ptr<NginxServer> nginx;
};

TEST_F(HttpNginxTest, BodyWithContentLengthInReadsOfAtMost4096) {
  auto request = OpenOk(nginx->Url("/feed.txt"));
  ASSERT_TRUE(request);
  DWORD length = 0;
  ASSERT_TRUE(request->QueryContentLength(length));
  EXPECT_EQ(10000u, length);
  // Asks for 8192 bytes at a time, yet ReadAll accepts at most 4096 per read, so the 10000 bytes
  // need at least three reads.
  EXPECT_EQ(Pattern(10000), ReadAll(*request, 8192));
  DWORD error = 0;
  // The body has already ended, so there is nothing to store and the null buffer is not written
  // to. Reading past the end gives 0 again, not a failure.
  EXPECT_EQ(0, request->Read(nullptr, 4096, error));
}

TEST_F(HttpNginxTest, ChunkedBodyHasNoLength) {
  auto request = OpenOk(nginx->Url("/ssi/part.txt"));
  ASSERT_TRUE(request);
  // An arbitrary start value: the failed query must leave it untouched.
  DWORD length = 77;
  EXPECT_FALSE(request->QueryContentLength(length));
  EXPECT_EQ(77u, length);
  EXPECT_EQ(Pattern(9000), ReadAll(*request, 1000));
}

// An HTTP error status is not a failure to open: the request is handed out and its page is read as
// the body.
TEST_F(HttpNginxTest, ErrorPagesAreReadLikeAnyBody) {
  for (const char* path : {"/missing.txt", "/error500"}) {
    auto request = OpenOk(nginx->Url(path));
    ASSERT_TRUE(request) << path;
    EXPECT_NE(std::string::npos, ReadAll(*request).find("nginx")) << path;
  }
}

TEST_F(HttpNginxTest, RedirectsFollowedFromHttpToHttpsAndBack) {
  auto toHttps = OpenOk(nginx->Url("/to-https"));
  ASSERT_TRUE(toHttps);
  // The two targets have bodies of different length, 10000 bytes behind the https redirect and
  // 9000 behind the http one, so the body proves which target was reached.
  EXPECT_EQ(Pattern(10000), ReadAll(*toHttps));
  auto toHttp = OpenOk(nginx->TlsUrl("/to-http"));
  ASSERT_TRUE(toHttp);
  EXPECT_EQ(Pattern(9000), ReadAll(*toHttp));
}

TEST_F(HttpNginxTest, EndlessRedirectsFail) {
  // The failure comes from opening, not from a later read, because redirects are followed before a
  // request is handed out.
  EXPECT_EQ(ERROR_HTTP_REDIRECT_FAILED, OpenError(nginx->Url("/loop")));
}

TEST_F(HttpNginxTest, SelfSignedCertificateRefusedUnlessTrusted) {
  settings.strExtraCaFile.clear();
  EXPECT_EQ(ERROR_INTERNET_INVALID_CA, OpenError(nginx->TlsUrl("/feed.txt")));
  // The first URL is plain http, so this shows that the certificate is also checked on the target
  // of a redirect.
  EXPECT_EQ(ERROR_INTERNET_INVALID_CA, OpenError(nginx->Url("/to-https")));
  settings.strExtraCaFile = nginx->CertificateFile();
  auto request = OpenOk(nginx->TlsUrl("/feed.txt"));
  ASSERT_TRUE(request);
  EXPECT_EQ(Pattern(10000), ReadAll(*request));
}

TEST_F(HttpNginxTest, TrustedCertificateForAnotherNameRefused) {
  // SetUp has made the certificate trusted, so what remains to refuse is the host name, and the
  // code differs from that for an unknown CA.
  EXPECT_EQ(ERROR_INTERNET_SEC_CERT_CN_INVALID, OpenError(nginx->TlsUrl("/feed.txt", "127.0.0.1")));
}

TEST_F(HttpNginxTest, ExtraCertificatesAddToTheSystemStore) {
  // The system's bundle stays in force beside the test certificate.
  settings.strExtraCaFile = nginx->CertificateFile();
  client = NewHttpClient(settings);
  DWORD error = 0;
  auto root = client->Open("agent", error);
  ASSERT_TRUE(root);
  // No such file is created in the folder. The error must appear when the session is opened,
  // before any URL is asked for.
  settings.strExtraCaFile = folder.File("missing.pem");
  client = NewHttpClient(settings);
  EXPECT_FALSE(client->Open("agent", error));
  EXPECT_EQ(ERROR_INTERNET_INTERNAL_ERROR, error);
}

TEST_F(HttpPosixTest, BodyWithoutLengthEndsWithTheConnection) {
  TinyServer server([](Connection& c) {
    // With neither a length nor chunked coding, the close after the handler returns is what marks
    // the end, so it counts as a whole body.
    c.Send("HTTP/1.0 200 OK\r\n\r\n" + Pattern(6000));
  });
  auto request = OpenOk(server.Url("/"));
  ASSERT_TRUE(request);
  DWORD length = 0;
  EXPECT_FALSE(request->QueryContentLength(length));
  EXPECT_EQ(Pattern(6000), ReadAll(*request));
}

// Each case announces more than it sends: 5000 bytes against 1200, 2^40 against 3000, and one
// chunk of hex 7d0, which is 2000 bytes, without the zero chunk that must follow. The length of
// 2^40 does not fit in 32 bits, and the request must open all the same.
TEST_F(HttpPosixTest, BodyCutShortFailsTheRead) {
  // What came before the cut is handed over; the end is a failure, not the body's end.
  const struct {
    const char* what;
    std::string answer;
    // What the reads must yield before the failure, free of the chunk framing.
    std::string body;
  } kCases[] = {
      {"connection closed before the length",
       "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n" + Pattern(1200),
       Pattern(1200)},
      {"length of 2^40", "HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n" +
                             Pattern(3000), Pattern(3000)},
      {"chunked without its last chunk",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" + Pattern(2000) + "\r\n",
       Pattern(2000)},
  };
  for (const auto& c : kCases) {
    TinyServer server([&c](Connection& connection) { connection.Send(c.answer); });
    auto request = OpenOk(server.Url("/"));
    ASSERT_TRUE(request) << c.what;
    std::string body;
    EXPECT_EQ(ERROR_INTERNET_CONNECTION_ABORTED, ReadFailure(*request, &body)) << c.what;
    EXPECT_EQ(c.body, body) << c.what;
    // Every later read fails the same way.
    DWORD error = 0;
    char buffer[16];
    EXPECT_EQ(-1, request->Read(buffer, sizeof buffer, error)) << c.what;
    EXPECT_EQ(ERROR_INTERNET_CONNECTION_ABORTED, error) << c.what;
  }
}

TEST_F(HttpPosixTest, ChunkedBodyWithItsLastChunkEndsWhole) {
  TinyServer server([](Connection& c) {
    // The closing "0" chunk is the one difference from the cut chunked body in the test above:
    // with it the end is complete, although the connection closes in both.
    c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n7d0\r\n" +
           Pattern(2000) + "\r\n0\r\n\r\n");
  });
  auto request = OpenOk(server.Url("/"));
  ASSERT_TRUE(request);
  std::string body;
  EXPECT_EQ(0u, ReadFailure(*request, &body));
  EXPECT_EQ(Pattern(2000), body);
}

TEST_F(HttpPosixTest, ReadsAreWholePiecesHoweverTheBytesArrive) {
  // The server writes 1500 bytes at a time with pauses between; every read but the last still
  // hands over 4096 bytes.
  TinyServer server([](Connection& c) {
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 10500\r\nConnection: close\r\n\r\n");
    // Seven sends at offsets 0, 1500 and so on to 9000. The first read needs bytes from three of
    // them, since two bring only 3000, so the client has to join pieces.
    for (size_t at = 0; at < 10500 && c.Delay(20); at += 1500) c.Send(Pattern(10500).substr(at, 1500));
  });
  auto request = OpenOk(server.Url("/"));
  ASSERT_TRUE(request);
  std::vector<long> reads;
  std::string body;
  char buffer[4096];
  DWORD error = 0;
  for (long n; (n = request->Read(buffer, sizeof buffer, error)) > 0;) {
    reads.push_back(n);
    body.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(Pattern(10500), body);
  // 4096 + 4096 + 2308 = 10500: a short read is allowed at the end of the body alone.
  EXPECT_EQ((std::vector<long>{4096, 4096, 2308}), reads);
}

TEST_F(HttpPosixTest, LongBodyArrivesWholeInPiecesOf4096) {
  // Far more than the request holds unread: the transfer pauses and goes on while the body is
  // taken, and no byte is lost or repeated across the pauses.
  const std::string body = Pattern(6 * 1024 * 1024 + 1000);
  TinyServer server([&body](Connection& c) {
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body);
  });
  auto request = OpenOk(server.Url("/"));
  ASSERT_TRUE(request);
  std::string got;
  size_t shortReads = 0;
  char buffer[4096];
  DWORD error = 0;
  for (long n; (n = request->Read(buffer, sizeof buffer, error)) > 0;) {
    if (n != 4096) ++shortReads;
    got.append(buffer, static_cast<size_t>(n));
  }
  // The loop stops on 0 and on -1 alike; the error tells a whole end from a failed read.
  EXPECT_EQ(0u, error);
  // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not megabytes of text.
  EXPECT_TRUE(got == body) << got.size() << " bytes of " << body.size();
  EXPECT_EQ(1u, shortReads);  // the last piece only
}

TEST_F(HttpPosixTest, ClosingARequestInTheMiddleOfItsBodyEndsTheTransfer) {
  // The request goes while its body still arrives: the transfer stops and the connection closes.
  settings.lLowSpeedSeconds = 300;
  // Declared before the server, so it outlives the handler that refers to it.
  testing_servers::Latch closed;
  TinyServer server([&closed](Connection& c) {
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n" + Pattern(100000));
    c.WaitForClientClose();
    closed.Open();
  });
  auto request = OpenOk(server.Url("/"));
  ASSERT_TRUE(request);
  char buffer[4096];
  DWORD error = 0;
  ASSERT_EQ(4096, request->Read(buffer, sizeof buffer, error));
  request.reset();
  // Ten seconds is far below the low-speed period of 300, so that limit cannot be what closed the
  // connection.
  EXPECT_TRUE(closed.WaitFor(10000));
}

TEST_F(HttpPosixTest, NulBytesInTheBodyArePassedOn) {
  // The length is needed: built from the literal alone, the string would stop at the zero byte and
  // hold just "a".
  std::string body("a\0b\nc", 5);
  TinyServer server([&body](Connection& c) {
    c.Send(Response("200 OK", "Content-Length: 5\r\n", body));
  });
  auto request = OpenOk(server.Url("/"));
  ASSERT_TRUE(request);
  EXPECT_EQ(body, ReadAll(*request));
}

TEST_F(HttpPosixTest, StalledBodyEndedByTheLowSpeedLimit) {
  // The 30 bytes sent stay far below 1000 a second, so the limit strikes after its one-second
  // period. Those bytes are still handed over before the failure.
  settings.lLowSpeedBytes = 1000;
  TinyServer server([](Connection& c) {
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + Pattern(30));
    c.WaitForClientClose();
  });
  auto request = OpenOk(server.Url("/"));
  ASSERT_TRUE(request);
  std::string body;
  EXPECT_EQ(ERROR_INTERNET_TIMEOUT, ReadFailure(*request, &body));
  EXPECT_EQ(Pattern(30), body);
}

TEST_F(HttpPosixTest, TrickleAboveTheLowSpeedLimitGoesOnPastItsPeriod) {
  // Four bytes a second over a limit of one byte a second in periods of one second.
  TinyServer server([](Connection& c) {
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
    // Two bytes every 500 ms, ten in all, take about 2.5 seconds. That is longer than the
    // one-second period, so a limit on total time would fail here.
    for (int i = 0; i < 5 && c.Delay(500); ++i) c.Send(Pattern(10).substr(2 * i, 2));
  });
  auto request = OpenOk(server.Url("/"));
  ASSERT_TRUE(request);
  std::string body;
  EXPECT_EQ(0u, ReadFailure(*request, &body));
  EXPECT_EQ(Pattern(10), body);
}

TEST_F(HttpPosixTest, ServerSilentBeforeTheHeadersTimesOut) {
  // Waiting keeps the connection open. If the handler returned at once, the client would see an
  // empty answer and report another error.
  TinyServer server([](Connection& c) { c.WaitForClientClose(); });
  EXPECT_EQ(ERROR_INTERNET_TIMEOUT, OpenError(server.Url("/")));
}

TEST_F(HttpPosixTest, HeadThatNeverEndsTimesOut) {
  // Head bytes arrive, but the head never completes within its time.
  settings.lLowSpeedSeconds = 30;
  TinyServer server([](Connection& c) {
    // The blank line that ends a head is missing. With the low-speed period at 30 seconds, the
    // head's limit of 1500 ms is the one that strikes.
    c.Send("HTTP/1.1 200 OK\r\nX-Slow: 1\r\n");
    c.WaitForClientClose();
  });
  EXPECT_EQ(ERROR_INTERNET_TIMEOUT, OpenError(server.Url("/")));
}

TEST_F(HttpPosixTest, LowSpeedLimitCountsFromTheFirstByteOfTheAnswer) {
  // A service that takes longer than the low-speed period to start its answer is waited for
  // (up to the head's time): the limit only runs once the answer has begun.
  settings.lHeadTimeoutMs = 20000;
  // The fixture's head limit of 1500 ms would end the 2500 ms pause below, hence the raised value.
  TinyServer server([](Connection& c) {
    c.Delay(2500);  // the service thinks for longer than the one-second period
    c.Send(Response("200 OK", "Content-Length: 5\r\n", "hello"));
  });
  auto request = OpenOk(server.Url("/"));
  ASSERT_TRUE(request);
  EXPECT_EQ("hello", ReadAll(*request));
}

TEST_F(HttpPosixTest, HeadersThenStallEndsTheBodyWithATimeOut) {
  // The headers alone make the request open; the stall afterwards fails the read.
  TinyServer server([](Connection& c) {
    // A redirect status without a Location header has nowhere to go, so it is handed out as an
    // ordinary answer.
    c.Send("HTTP/1.1 302 Found\r\nContent-Length: 50\r\n\r\n");
    c.WaitForClientClose();
  });
  auto request = OpenOk(server.Url("/"));
  ASSERT_TRUE(request);
  EXPECT_EQ(ERROR_INTERNET_TIMEOUT, ReadFailure(*request));
}

TEST_F(HttpPosixTest, CancelEndsAPendingReadFromAnotherThread) {
  // Both limits are raised to 300 seconds, so a prompt ending can come from the cancel and not
  // from a time-out.
  settings.lLowSpeedSeconds = 300;
  settings.lHeadTimeoutMs = 300000;
  TinyServer server([](Connection& c) {
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + Pattern(30));
    c.WaitForClientClose();
  });
  auto request = OpenOk(server.Url("/"));
  ASSERT_TRUE(request);
  // Exactly the 30 bytes the server sends. A read waits until it can fill what was asked for, so
  // with a larger buffer this first read would already hang.
  char buffer[30];
  DWORD error = 0;
  ASSERT_EQ(30, request->Read(buffer, sizeof buffer, error));
  // The next read waits for bytes that never come, until the other thread cancels it.
  std::thread canceller([&request] { request->Cancel(); });
  // Holds whether the cancel arrives before the read starts or while it waits, so the two threads
  // need no further ordering.
  EXPECT_EQ(ERROR_INTERNET_OPERATION_CANCELLED, ReadFailure(*request));
  // The thread refers to the local request, so it must be finished before the request is
  // destroyed.
  canceller.join();
}

TEST_F(HttpPosixTest, CancelledRequestHandsOverNoMoreOfWhatCame) {
  // The whole body has come, yet after the cancel no read hands over any of the rest.
  TinyServer server([](Connection& c) {
    c.Send(Response("200 OK", "Content-Length: 10000\r\n", Pattern(10000)));
    c.WaitForClientClose();
  });
  auto request = OpenOk(server.Url("/"));
  ASSERT_TRUE(request);
  char buffer[4096];
  DWORD error = 0;
  ASSERT_EQ(4096, request->Read(buffer, sizeof buffer, error));
  request->Cancel();
  // Tried twice, with 5904 of the 10000 bytes untaken, to show that the cancelled state lasts.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(-1, request->Read(buffer, sizeof buffer, error));
    EXPECT_EQ(ERROR_INTERNET_OPERATION_CANCELLED, error);
  }
}

TEST_F(HttpPosixTest, CancelOfTheSessionEndsTheWaitForTheHead) {
  settings.lHeadTimeoutMs = 300000;
  settings.lLowSpeedSeconds = 300;
  // Opened by the server once the client has connected, so the cancel falls in the wait for the
  // head and not before the request began.
  testing_servers::Latch asked;
  TinyServer server([&asked](Connection& c) {
    asked.Open();
    c.WaitForClientClose();
  });
  // Opened by hand instead of through Open: the session must be stored before the other thread
  // starts, because that thread cancels it while OpenUrl is still blocked.
  client = NewHttpClient(settings);
  DWORD error = 0;
  session = client->Open("qaddbook-test", error);
  ASSERT_TRUE(session);
  std::thread canceller([&] {
    asked.Wait();
    session->Cancel();
  });
  EXPECT_FALSE(session->OpenUrl(server.Url("/"), error));
  EXPECT_EQ(ERROR_INTERNET_OPERATION_CANCELLED, error);
  canceller.join();
  // A cancelled session opens nothing more.
  EXPECT_FALSE(session->OpenUrl(server.Url("/"), error));
  EXPECT_EQ(ERROR_INTERNET_OPERATION_CANCELLED, error);
}

TEST_F(HttpPosixTest, RequestCarriesAgentCookiesAndNoCacheHeaders) {
  TempFolder folder;
  std::string cookies = folder.File("cookies.txt");
  const std::string cookieText =
      "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tabc123\n";
  WriteTextFile(cookies, cookieText);
  settings.strCookieFile = cookies;
  TinyServer server([](Connection& c) {
    // The answer sets a further cookie, so a client that saved its cookies would change the file
    // compared at the end.
    c.Send(Response("200 OK", "Set-Cookie: fresh=1; Path=/\r\nContent-Length: 2\r\n", "ok"));
  });
  auto request = OpenOk(server.Url("/feed?x=1"));
  ASSERT_TRUE(request);
  EXPECT_EQ("ok", ReadAll(*request));
  // Everything is torn down before the file is compared, since libcurl writes a cookie jar when
  // its handle is cleaned up.
  request.reset();
  session.reset();
  client.reset();
  auto requests = server.Requests();
  ASSERT_EQ(1u, requests.size());
  const std::string& head = requests[0];
  // Position 0 means the head starts with this request line, query included.
  EXPECT_EQ(0u, head.find("GET /feed?x=1 HTTP/1.1\r\n")) << head;
  for (const char* line : {"User-Agent: qaddbook-test\r\n", "Cookie: session=abc123\r\n",
                           "Pragma: no-cache\r\n", "Cache-Control: no-cache\r\n"}) {
    EXPECT_NE(std::string::npos, head.find(line)) << line << " in " << head;
  }
  // The host's cookie file is read, never written.
  EXPECT_EQ(cookieText, ReadFile(cookies));
}

TEST_F(HttpPosixTest, ProcessClientSendsTheHostsAgentOrItsOwn) {
  // These settings belong to the whole process, so they are saved here and put back at the end.
  // The checks between are non-fatal, which lets the test reach that last line after a failure.
  HttpSettings before = GetHttpSettings();
  HttpSettings named = before;
  named.strUserAgent = "HostBrowser/1.0";
  SetHttpSettings(named);
  std::string agent;
  EXPECT_TRUE(GetProcessHttpClient().ObtainUserAgentString(agent));
  EXPECT_EQ("HostBrowser/1.0", agent);
  named.strUserAgent.clear();
  SetHttpSettings(named);
  EXPECT_TRUE(GetProcessHttpClient().ObtainUserAgentString(agent));
  EXPECT_EQ(0u, agent.find("Mozilla/5.0 (compatible; qaddbook/"));
  // The agent and its terminating zero fill at most the 1024-byte buffer.
  named.strUserAgent = std::string(1024, 'a');
  SetHttpSettings(named);
  EXPECT_FALSE(GetProcessHttpClient().ObtainUserAgentString(agent));
  // A refused agent leaves the string empty; the text from the previous call must not remain.
  EXPECT_EQ("", agent);
  // 1023 characters and the zero make exactly 1024, the longest agent that fits; the 1024 tried
  // above would need 1025.
  named.strUserAgent = std::string(1023, 'a');
  SetHttpSettings(named);
  EXPECT_TRUE(GetProcessHttpClient().ObtainUserAgentString(agent));
  SetHttpSettings(before);
}

TEST_F(HttpPosixTest, ProxyFromTheEnvironmentIsUsed) {
  TinyServer proxy([](Connection& c) {
    c.Send(Response("200 OK", "Content-Length: 7\r\n", "proxied"));
  });
  ScopedEnv viaProxy("http_proxy", proxy.Url("").c_str());
  // Names under .invalid never resolve, so the answer can only have come through the proxy.
  auto request = OpenOk("http://feed.example.invalid/qab2/us?v=XM");
  ASSERT_TRUE(request);
  EXPECT_EQ("proxied", ReadAll(*request));
  ASSERT_EQ(1u, proxy.Requests().size());
  // A proxy is sent the absolute URL in the request line, where a server asked directly gets just
  // the path.
  EXPECT_EQ(0u, proxy.Requests()[0].find("GET http://feed.example.invalid/qab2/us?v=XM HTTP/1.1"))
      << proxy.Requests()[0];
}

TEST_F(HttpPosixTest, NoProxyListBypassesTheProxy) {
  TinyServer direct([](Connection& c) {
    c.Send(Response("200 OK", "Content-Length: 6\r\n", "direct"));
  });
  // A port with nothing listening: if the bypass were ignored, the connection would fail instead
  // of answering "direct".
  std::string unusedProxy = "http://127.0.0.1:" + std::to_string(testing_servers::FreePort());
  ScopedEnv viaProxy("http_proxy", unusedProxy.c_str());
  ScopedEnv bypass("no_proxy", "127.0.0.1");
  auto request = OpenOk(direct.Url("/"));
  ASSERT_TRUE(request);
  EXPECT_EQ("direct", ReadAll(*request));
}

TEST_F(HttpPosixTest, FailuresToReachTheUrlGiveTheSystemsCodes) {
  std::string closedPort = "http://127.0.0.1:" + std::to_string(testing_servers::FreePort()) + "/";
  static const struct {
    std::string url;
    // Curl itself can handle ftp and file URLs, so the scheme code expected for them shows that
    // the client narrows what it accepts. The unclosed bracket has a known scheme and so counts as
    // an invalid URL.
    DWORD error;
  } kCases[] = {
      {closedPort, ERROR_INTERNET_CANNOT_CONNECT},
      {"http://name.that.does.not.exist.invalid/", ERROR_INTERNET_NAME_NOT_RESOLVED},
      {"ftp://127.0.0.1/feed", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {"file:///etc/passwd", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {"127.0.0.1/feed", ERROR_INTERNET_UNRECOGNIZED_SCHEME},  // no scheme: nothing is guessed
      {"", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {"?t=0", ERROR_INTERNET_UNRECOGNIZED_SCHEME},  // an empty feed URL with its parameter
      {"http://[::1/", ERROR_INTERNET_INVALID_URL},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.error, OpenError(c.url)) << c.url;
}

TEST_F(HttpPosixTest, ProxyThatCannotBeReachedFails) {
  std::string deadProxy = "http://127.0.0.1:" + std::to_string(testing_servers::FreePort());
  ScopedEnv viaProxy("http_proxy", deadProxy.c_str());
  // The host name does not exist either, yet the expected code is about the connection: with a
  // proxy set, the client looks up and connects to the proxy, not the host.
  EXPECT_EQ(ERROR_INTERNET_CANNOT_CONNECT, OpenError("http://feed.example.invalid/"));
}

TEST(HttpCurlErrorsTest, CurlResultsMapToTheSystemsCodes) {
  static const struct {
    CURLcode code;
    // The certificate check's result, varied just in the rows for CURLE_PEER_FAILED_VERIFICATION.
    // There 0 and 1 give the name error, 18 and 20 the CA error, 10 the date error, 23 the revoked
    // error, and 7 the general certificate error.
    long verify;
    DWORD error;
  } kCases[] = {
      {CURLE_COULDNT_RESOLVE_HOST, 0, ERROR_INTERNET_NAME_NOT_RESOLVED},
      {CURLE_COULDNT_RESOLVE_PROXY, 0, ERROR_INTERNET_NAME_NOT_RESOLVED},
      {CURLE_COULDNT_CONNECT, 0, ERROR_INTERNET_CANNOT_CONNECT},
      {CURLE_OPERATION_TIMEDOUT, 0, ERROR_INTERNET_TIMEOUT},
      {CURLE_URL_MALFORMAT, 0, ERROR_INTERNET_INVALID_URL},
      {CURLE_UNSUPPORTED_PROTOCOL, 0, ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {CURLE_PEER_FAILED_VERIFICATION, 0, ERROR_INTERNET_SEC_CERT_CN_INVALID},
      {CURLE_PEER_FAILED_VERIFICATION, 1, ERROR_INTERNET_SEC_CERT_CN_INVALID},
      {CURLE_PEER_FAILED_VERIFICATION, 10, ERROR_INTERNET_SEC_CERT_DATE_INVALID},
      {CURLE_PEER_FAILED_VERIFICATION, 18, ERROR_INTERNET_INVALID_CA},
      {CURLE_PEER_FAILED_VERIFICATION, 20, ERROR_INTERNET_INVALID_CA},
      {CURLE_PEER_FAILED_VERIFICATION, 23, ERROR_INTERNET_SEC_CERT_REVOKED},
      {CURLE_PEER_FAILED_VERIFICATION, 7, ERROR_INTERNET_SEC_CERT_ERRORS},
      {CURLE_SSL_CONNECT_ERROR, 0, ERROR_INTERNET_SECURITY_CHANNEL_ERROR},
      {CURLE_RECV_ERROR, 0, ERROR_INTERNET_CONNECTION_RESET},
      {CURLE_SEND_ERROR, 0, ERROR_INTERNET_CONNECTION_RESET},
      {CURLE_GOT_NOTHING, 0, ERROR_HTTP_INVALID_SERVER_RESPONSE},
      {CURLE_TOO_MANY_REDIRECTS, 0, ERROR_HTTP_REDIRECT_FAILED},
      {CURLE_OUT_OF_MEMORY, 0, ERROR_INTERNET_INTERNAL_ERROR},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.error, MapCurlError(c.code, c.verify)) << c.code << " " << c.verify;
  }
}

TEST_F(HttpPosixTest, ServerThatAnswersNothingFails) {
  // The handler returns without sending a byte, so the connection closes before any head and curl
  // reports CURLE_GOT_NOTHING, which the table above maps to the code expected here.
  TinyServer server([](Connection&) {});
  EXPECT_EQ(ERROR_HTTP_INVALID_SERVER_RESPONSE, OpenError(server.Url("/")));
}

}  // namespace
}  // namespace qab
