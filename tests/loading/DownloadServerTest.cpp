// The download over the real HTTP client against servers on loopback: nginx for feeds with and
// without Content-Length, error pages, redirects and TLS; a tiny scripted server for stalls,
// early closes, an endless line, zero bytes, the request as sent, the proxy and the URL limit.
#include <gtest/gtest.h>

#include <thread>

#include "addressbook/QAddressBook.h"
#include "fakes/CapturedOutput.h"
#include "fakes/TempFolder.h"
#include "loading/RecordingWindow.h"
#include "platform/Http.h"
#include "platform/LoopbackServer.h"
#include "registry/RegistryKey.h"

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

// Runs whole downloads through a client built from real HTTP settings and checks what the address
// book is left with: entries, status text, captured output, freed handles and posted progress. A
// test adjusts the settings first and then calls the fixture's Download, which builds a client
// from them and hands it to the fixture's book. The answers come from nginx or from a handler that
// writes raw bytes to the connection. Entries and output pile up in the fixture across downloads,
// which is why some tests clear the entries or look at the last output line alone.
const char kHeader[] = "x\t1.1\tOK\t100\ty\t200\tkey\n";

// A feed of n list lines, list00000 to list<n-1>, sorted as they stand.
std::string Feed(int n) {
  std::string body = kHeader;
  char line[32];
  for (int i = 0; i < n; ++i) {
    // Five digits keep the names equally wide, so text order is number order up to 99999. A line
    // takes 12 bytes and the header 23, which makes Feed(2000) 24 023 bytes long.
    snprintf(line, sizeof line, "-\tlist%05d\n", i);
    body += line;
  }
  return body;
}

// The book is the last member and so is destroyed first, while the client and the output it points
// to still exist; its destructor closes handles that are still open.
class DownloadServerTest : public ::testing::Test {
 protected:
  DownloadServerTest() {
    // Short limits keep the failing cases quick: a stalled body is given up after about a second,
    // a missing head after 1500 ms. Tests that need a longer wait raise the head limit themselves.
    settings.lLowSpeedSeconds = 1;
    settings.lConnectTimeoutMs = 5000;
    settings.lHeadTimeoutMs = 1500;
    settings.strUserAgent = "HostBrowser/7.0";
    book.m_pRegistryOutput = &output;
  }
  bool Download(int32_t mode, const std::string& url, std::string& text) {
    // A new client for each call makes changes to the settings take effect. The assignment
    // destroys the previous client, so an earlier download must have ended by now, and the book
    // must get the new pointer before it downloads.
    client = NewHttpClient(settings);
    book.m_pHttpClient = client.get();
    return book.Download(mode, url, text);
  }
  std::vector<std::string> Entries() {
    std::vector<std::string> entries;
    std::string entry;
    // The order is the book's own, so comparing the result checks the sorting as well as the
    // content.
    for (bool more = book.GetFirstEntry(entry); more; more = book.GetNextEntry(entry)) {
      entries.push_back(entry);
    }
    return entries;
  }
  static std::vector<std::string> Lists(int n) {
    std::vector<std::string> entries;
    char name[32];
    for (int i = 0; i < n; ++i) {
      // The parser names a list line by its second field and adds a suffix: "-", tab, "list00002"
      // becomes "list00002 (list)".
      snprintf(name, sizeof name, "list%05d (list)", i);
      entries.push_back(name);
    }
    return entries;
  }

  NoProxyEnvironment noProxies;
  HttpSettings settings;
  std::unique_ptr<HttpClient> client;
  CapturedOutput output;
  QAddressBook book;
};

class DownloadNginxTest : public DownloadServerTest {
 protected:
  // The two feeds differ in length, 2000 and 1500 lists, so the entry count alone tells which of
  // them an address led to. A failed ASSERT here keeps the test body from running without a
  // server.
  void SetUp() override {
    nginx = StartTestNginx(folder.Path(), Feed(2000), "feed.txt", Feed(1500));
    ASSERT_TRUE(nginx) << "nginx does not run";
    settings.strExtraCaFile = nginx->CertificateFile();
  }
  TempFolder folder;
  // Declared after the folder, so the server is gone before the folder it was started in.
  std::unique_ptr<NginxServer> nginx;
};

TEST_F(DownloadNginxTest, FeedWithContentLengthInChunksWithProgress) {
  RecordingWindow window;
  ASSERT_TRUE(book.CreateProgressDlg(window.Handle(), 1000));
  std::string text;
  ASSERT_TRUE(Download(DOWNLOAD_FEED, nginx->Url("/feed.txt"), text));
  EXPECT_EQ(Lists(2000), Entries());
  EXPECT_EQ("OK", book.m_strResponseType);
  EXPECT_EQ(100, book.m_lFeedLastModified);
  EXPECT_EQ(200, book.m_lFeedRequestTime);
  // In feed mode the text returns the unfinished rest after the last line feed; this feed ends
  // with one, so nothing is left.
  EXPECT_EQ("", text);
  EXPECT_TRUE(book.InternetHandlesFree());
  std::vector<LPARAM> progress = window.TakeProgress();
  // Five full reads bring 20 480 of the 24 023 bytes, so at least a sixth is needed.
  ASSERT_GE(progress.size(), 6u);  // 24 000 bytes in reads of at most 4096
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i], progress[i - 1]);
  // Positions are thousandths of a percent here: the data fills the bar up to 97, and 97 x 1000 is
  // posted.
  EXPECT_EQ(97000, progress.back());
}

TEST_F(DownloadNginxTest, ChunkedFeedReportsCompleteAtItsFirstChunk) {
  RecordingWindow window;
  ASSERT_TRUE(book.CreateProgressDlg(window.Handle(), 1000));
  std::string text;
  ASSERT_TRUE(Download(DOWNLOAD_FEED, nginx->Url("/ssi/feed.txt"), text));
  EXPECT_EQ(Lists(1500), Entries());
  // Without a length there is no share to compute, so the first chunk moves the bar straight to 97
  // and later chunks, which would repeat that value, post nothing.
  EXPECT_EQ(std::vector<LPARAM>{97000}, window.TakeProgress());
}

TEST_F(DownloadNginxTest, ErrorPagesAreReadLikeAFeed) {
  static const struct {
    const char* path;
    const char* title;
  } kCases[] = {{"/missing.txt", "404 Not Found"}, {"/error500", "500 Internal Server Error"}};
  for (const auto& c : kCases) {
    std::string text;
    // An HTTP error status is no download failure: the call succeeds and the caller has to judge
    // the page by its text.
    EXPECT_TRUE(Download(DOWNLOAD_RAW, nginx->Url(c.path), text)) << c.path;
    EXPECT_NE(std::string::npos, text.find(c.title)) << text;
    // The parser takes the page's first line as a header without fields and its other lines as
    // contact lines without addresses: no entry, no status.
    book.m_strResponseType.clear();
    text.clear();
    EXPECT_TRUE(Download(DOWNLOAD_FEED, nginx->Url(c.path), text)) << c.path;
    EXPECT_EQ(0u, book.GetEntryCount()) << c.path;
    EXPECT_EQ("", book.m_strResponseType) << c.path;
    EXPECT_TRUE(book.InternetHandlesFree());
  }
}

TEST_F(DownloadNginxTest, RedirectsBetweenHttpAndHttps) {
  std::string text;
  ASSERT_TRUE(Download(DOWNLOAD_FEED, nginx->Url("/to-https"), text));
  EXPECT_EQ(2000u, book.GetEntryCount());
  // A download adds to the entries already there, so without this the count would not be that of
  // the second feed alone.
  book.ClearEntries();
  ASSERT_TRUE(Download(DOWNLOAD_FEED, nginx->TlsUrl("/to-http"), text));
  EXPECT_EQ(1500u, book.GetEntryCount());
}

TEST_F(DownloadNginxTest, UntrustedCertificateFailsTheRequest) {
  // Download builds its client from the settings, so clearing the file here is enough to make the
  // server's certificate unknown to it.
  settings.strExtraCaFile.clear();
  std::string text;
  EXPECT_FALSE(Download(DOWNLOAD_FEED, nginx->TlsUrl("/feed.txt"), text));
  EXPECT_EQ("InternetOpenUrl() failed: 12045", book.m_strResponseType);
  EXPECT_EQ(std::vector<std::string>{"InternetOpenUrl() failed: 12045"}, output.Lines());
  EXPECT_TRUE(book.InternetHandlesFree());
  EXPECT_EQ(0u, book.GetEntryCount());
  // The same address book downloads again once the certificate is trusted.
  settings.strExtraCaFile = nginx->CertificateFile();
  EXPECT_TRUE(Download(DOWNLOAD_FEED, nginx->TlsUrl("/feed.txt"), text));
  EXPECT_EQ(2000u, book.GetEntryCount());
}

TEST_F(DownloadServerTest, BodyCutShortFailsTheDownload) {
  // A header and a few lines arrive, then the body ends before it is whole: no answer at all.
  const std::string start = std::string(kHeader) + "-\tfamily\n-\tfriends\n-\tpart";
  const struct {
    const char* what;
    // Sent as it stands, head included, so a case can promise a longer body than it delivers. In
    // the length case, 2^40 has only zeros in its low 32 bits: held in 32 bits it would read as 0,
    // yet the short body must still be noticed.
    std::string answer;
    bool bStall;  // the server then sends nothing more but keeps the connection
    const char* reason;
  } kCases[] = {
      {"dropped connection", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + start, false,
       "InternetReadFile() failed: 12030"},
      {"length of 2^40", "HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n" + start,
       false, "InternetReadFile() failed: 12030"},
      {"chunked without its last chunk",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + [&start] {
         // The chunk itself is complete: start has 48 bytes, so the size line is "30" in
         // hexadecimal. What is missing is the zero-size chunk that ends a chunked body.
         char size[16];
         snprintf(size, sizeof size, "%zx\r\n", start.size());
         return size + start + "\r\n";
       }(),
       false, "InternetReadFile() failed: 12030"},
      {"stalled below the low-speed limit",
       "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + start, true,
       "InternetReadFile() failed: 12002"},
  };
  for (const auto& c : kCases) {
    TinyServer server([&c](Connection& connection) {
      connection.Send(c.answer);
      // Keeping the connection open makes the client run into its own low-speed limit, which gives
      // 12002; when the handler returns at once, the connection ends and the read fails with
      // 12030.
      if (c.bStall) connection.WaitForClientClose();
    });
    book.ClearEntries();
    std::string text;
    EXPECT_FALSE(Download(DOWNLOAD_FEED, server.Url("/feed"), text)) << c.what;
    EXPECT_EQ(c.reason, book.m_strResponseType) << c.what;
    ASSERT_FALSE(output.Lines().empty()) << c.what;
    // The output collects the lines of all cases so far, so the last one belongs to this case.
    EXPECT_EQ(c.reason, output.Lines().back()) << c.what;
    EXPECT_TRUE(book.InternetHandlesFree()) << c.what;
  }
}

TEST_F(DownloadServerTest, CancelFromAnotherThreadEndsTheDownload) {
  // A feed that trickles stays above the low-speed limit; the wait for its head is long. Each is
  // ended by a cancel from another thread, which also refuses every later download.
  settings.lHeadTimeoutMs = 300000;
  const struct {
    const char* what;
    bool bHead;  // the server sends its head and a first piece, then trickles; else nothing
    const char* reason;
  } kCases[] = {{"pending read", true, "InternetReadFile() failed: 12017"},
                {"waiting for the head", false, "InternetOpenUrl() failed: 12017"}};
  for (const auto& c : kCases) {
    // A cancel stays in force for the book it was called on, so each case needs a book of its own.
    QAddressBook fresh;
    fresh.m_pRegistryOutput = &output;
    client = NewHttpClient(settings);
    fresh.m_pHttpClient = client.get();
    // The first piece's progress shows the download reading; the tracker posts to this thread.
    RecordingWindow window;
    ASSERT_TRUE(fresh.CreateProgressDlg(window.Handle(), 1000));
    testing_servers::Latch asked;
    TinyServer server([&](Connection& connection) {
      if (c.bHead) {
        connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n" + Feed(400));
        connection.Trickle("-\tfamily\n");
      } else {
        asked.Open();
      }
      connection.WaitForClientClose();
    });
    // Starts as true so that the false checked below can come from Download alone; it is read
    // after the join, when the loader no longer writes it.
    bool ok = true;
    std::thread loader([&] {
      std::string text;
      ok = fresh.Download(DOWNLOAD_FEED, server.Url("/feed"), text);
    });
    // The cancel must not come before the download has reached the state under test. Too early,
    // the "pending read" case would fail at opening the URL and leave the other text.
    if (c.bHead) {
      MSG msg;
      ASSERT_TRUE(GetMessage(&msg, window.Handle(), WM_PROGRESS, WM_PROGRESS)) << c.what;
    } else {
      asked.Wait();
    }
    fresh.CancelDownload();
    loader.join();
    EXPECT_FALSE(ok) << c.what;
    EXPECT_EQ(c.reason, fresh.m_strResponseType) << c.what;
    EXPECT_TRUE(fresh.InternetHandlesFree()) << c.what;
    std::string text;
    EXPECT_FALSE(fresh.Download(DOWNLOAD_FEED, server.Url("/feed"), text)) << c.what;
    EXPECT_EQ("InternetOpenUrl() failed: 12017", fresh.m_strResponseType) << c.what;
    // The window is declared after the book and goes first at the end of the loop body, so the
    // tracker posting to it is removed while it still exists.
    fresh.DestroyProgressDlg();
  }
}

TEST_F(DownloadServerTest, SlowStartBeyondTheLowSpeedPeriodIsWaitedFor) {
  // The service takes longer than the low-speed period to start its answer; the head's own time
  // is longer still.
  settings.lHeadTimeoutMs = 20000;
  TinyServer server([](Connection& c) {
    c.Delay(2500);
    c.Send(Response("200 OK", "", Feed(3)));
  });
  std::string text;
  EXPECT_TRUE(Download(DOWNLOAD_FEED, server.Url("/feed"), text));
  EXPECT_EQ(Lists(3), Entries());
}

TEST_F(DownloadServerTest, ServerSilentBeforeItsAnswerFailsTheRequest) {
  TinyServer server([](Connection& c) { c.WaitForClientClose(); });
  std::string text;
  EXPECT_FALSE(Download(DOWNLOAD_FEED, server.Url("/feed"), text));
  // The time ran out before a head came, so opening the URL fails; a stall after the head is
  // reported by InternetReadFile() instead, as in BodyCutShortFailsTheDownload.
  EXPECT_EQ("InternetOpenUrl() failed: 12002", book.m_strResponseType);
  EXPECT_TRUE(book.InternetHandlesFree());
}

TEST_F(DownloadServerTest, EndlessLineIsRefused) {
  TinyServer server([](Connection& c) {
    c.Send("HTTP/1.1 200 OK\r\n\r\n" + std::string(kHeader) + "-\t");
    const std::string block(64 * 1024, 'a');
    // The body has no length and goes on until a send fails, so this handler ends once the client
    // has refused the line and closed the connection.
    while (c.Send(block)) {
    }
  });
  std::string text;
  EXPECT_FALSE(Download(DOWNLOAD_FEED, server.Url("/feed"), text));
  EXPECT_EQ("Address Book Feed line is too long.", book.m_strResponseType);
  EXPECT_TRUE(book.InternetHandlesFree());
}

TEST_F(DownloadServerTest, ZeroByteEndsTheTextOfItsChunk) {
  TinyServer server([](Connection& c) {
    // The length is given because a string made from the literal alone would stop at the zero
    // byte. The 18 bytes are 9 for the family line, the zero byte, 7 for the junk line and the
    // literal's closing zero.
    c.Send(Response("200 OK", "", std::string(kHeader) + std::string("-\tfamily\n\0-\tjunk\n", 18)));
  });
  std::string text;
  EXPECT_TRUE(Download(DOWNLOAD_FEED, server.Url("/feed"), text));
  EXPECT_EQ(std::vector<std::string>{"family (list)"}, Entries());
}

TEST_F(DownloadServerTest, SignInCheckSendsAgentCookiesAndNoCacheHeaders) {
  TempFolder folder;
  settings.strCookieFile = folder.File("cookies.txt");
  // A line of the Netscape cookie format: host, subdomain flag, path, secure flag, expiry, name
  // and value, separated by tabs. The value contains "=" and "&" and must arrive unchanged.
  WriteTextFile(settings.strCookieFile, "127.0.0.1\tFALSE\t/\tFALSE\t0\tY\tv=1&n=joe\n");
  TinyServer server([](Connection& c) {
    c.Send(Response("200 OK", "Content-Length: 7\r\n", "OK:joe\n"));
  });
  std::string text;
  ASSERT_TRUE(Download(DOWNLOAD_RAW, server.Url("/config/isp_verify_cookie?check=1"), text));
  EXPECT_EQ("OK:joe\n", text);
  ASSERT_EQ(1u, server.Requests().size());
  const std::string head = server.Requests()[0];
  // Position 0 means the request begins with this line, with the query string intact.
  EXPECT_EQ(0u, head.find("GET /config/isp_verify_cookie?check=1 HTTP/1.1\r\n")) << head;
  for (const char* line : {"User-Agent: HostBrowser/7.0\r\n", "Cookie: Y=v=1&n=joe\r\n",
                           "Pragma: no-cache\r\n", "Cache-Control: no-cache\r\n"}) {
    EXPECT_NE(std::string::npos, head.find(line)) << line << " in " << head;
  }
}

TEST_F(DownloadServerTest, FeedUrlOfTheDefaultHostGoesThroughTheProxy) {
  TempFolder folder;
  auto store = NewFileRegistry({folder.File("machine.reg"), folder.File("user.reg"), ""});
  book.m_pRegistryStore = store.get();
  TinyServer proxy([](Connection& c) { c.Send(Response("200 OK", "", Feed(3))); });
  // Must be set before Download, which creates the client. The store has no host value, so the URL
  // below names the default host.
  ScopedEnv viaProxy("http_proxy", proxy.Url("").c_str());
  std::string url;
  ASSERT_TRUE(book.BuildFeedUrl(url));
  std::string text;
  ASSERT_TRUE(Download(DOWNLOAD_FEED, url + "&t=0", text));
  EXPECT_EQ(Lists(3), Entries());
  ASSERT_EQ(1u, proxy.Requests().size());
  // A client talking to a proxy puts the whole URL in the request line, not just the path, which
  // shows that the request was meant for a proxy.
  EXPECT_EQ(0u, proxy.Requests()[0].find("GET " + url + "&t=0 HTTP/1.1\r\n")) << proxy.Requests()[0];
}

TEST_F(DownloadServerTest, UrlOf1023CharactersIsSentAnd1024IsNot) {
  TinyServer server([](Connection& c) { c.Send(Response("200 OK", "", "OK:ann")); });
  std::string base = server.Url("/");
  // The port's digits make the base vary in length, so the padding is computed from it to reach
  // exactly 1023.
  std::string url1023 = base + std::string(1023 - base.size(), 'p');
  std::string text;
  ASSERT_TRUE(Download(DOWNLOAD_RAW, url1023, text));
  EXPECT_EQ("OK:ann", text);
  ASSERT_EQ(1u, server.Requests().size());
  EXPECT_EQ(0u, server.Requests()[0].find("GET /" + std::string(1023 - base.size(), 'p') + " "));
  text.clear();
  EXPECT_FALSE(Download(DOWNLOAD_FEED, url1023 + "p", text));
  EXPECT_EQ("Address Book Feed URL is too long.", book.m_strResponseType);
  EXPECT_FALSE(Download(DOWNLOAD_RAW, url1023 + "p", text));
  EXPECT_EQ("Cookie URL is too long.", book.m_strResponseType);
  // Still one request: both longer URLs were refused before anything was sent.
  EXPECT_EQ(1u, server.Requests().size());
}

TEST_F(DownloadServerTest, NobodyListeningFailsTheRequest) {
  std::string url = "http://127.0.0.1:" + std::to_string(testing_servers::FreePort()) + "/feed";
  std::string text;
  EXPECT_FALSE(Download(DOWNLOAD_FEED, url, text));
  EXPECT_EQ("InternetOpenUrl() failed: 12029", book.m_strResponseType);
  EXPECT_TRUE(book.InternetHandlesFree());
  // An empty feed URL (no valid host) with its freshness parameter fails the same way, at the URL.
  EXPECT_FALSE(Download(DOWNLOAD_FEED, "?t=0", text));
  EXPECT_EQ("InternetOpenUrl() failed: 12006", book.m_strResponseType);
}

}  // namespace
}  // namespace qab
