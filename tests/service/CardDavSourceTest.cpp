// The CardDAV source against a real Radicale on loopback: cards with several addresses, nicknames,
// groups and UTF-8 names, a change, a deletion, wrong credentials and a server that goes away;
// and the multistatus reader and the credentials file on their own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FeedEntries.h"
#include "HttpProbe.h"
#include "RadicaleServer.h"
#include "fakes/CapturedOutput.h"
#include "fakes/ManualClock.h"
#include "fakes/TempFolder.h"
#include "platform/Http.h"
#include "platform/LoopbackServer.h"
#include "service/CardDavBookSource.h"
#include "service/FeedService.h"
#include "service/Netrc.h"
#include "service/ServiceSecrets.h"

namespace qab {
namespace {

using Strings = std::vector<std::string>;
using testing::Get;
using testing::HttpReply;
using testing::ParseFeedBody;
using testing::ParsedFeed;
using testing::RadicaleServer;

const std::string kFeedTarget = "/qab2/us?v=XM&f=AC&tags=none&ver=1.1";
const char kPassword[] = "s3cret pass";

std::string Card(const std::string& version, const std::string& lines) {
  return "BEGIN:VCARD\r\nVERSION:" + version + "\r\n" + lines + "END:VCARD\r\n";
}

const std::string kJose = Card(
    "3.0",
    "UID:jose\r\nN:Garc\xC3\xAD" "a;Jos\xC3\xA9;;;\r\nFN:Jos\xC3\xA9 Garc\xC3\xAD" "a\r\n"
    "NICKNAME:pepe\r\nEMAIL;TYPE=INTERNET:jose@example.com\r\n"
    "EMAIL;TYPE=INTERNET,pref:jl@example.org\r\nCATEGORIES:Book Club\r\n");
const std::string kZoe = Card(
    "4.0",
    "UID:zoe\r\nN:M\xC3\xBCller;Zo\xC3\xAB;;;\r\nFN:Zo\xC3\xAB M\xC3\xBCller\r\n"
    "EMAIL;PREF=2:zoe2@example.net\r\nEMAIL;PREF=1:zoe@example.net\r\nEMAIL:zoe3@example.net\r\n"
    "CATEGORIES:Book Club,Hiking Friends\r\n");
const std::string kGolf = Card("4.0", "UID:golf\r\nKIND:group\r\nFN:Golf Club\r\n");

class CardDavSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::HaveRadicale()) GTEST_SKIP() << "radicale is not installed";
    m_pRadicale = std::make_unique<RadicaleServer>(
        m_folder.Path(), std::vector<std::pair<std::string, std::string>>{{"ann", kPassword}});
    std::string error;
    ASSERT_TRUE(m_pRadicale->Start(error)) << error;
  }
  void WriteCredentials(const std::string& password) {
    std::ofstream(m_folder.File("netrc"))
        << "# the test's server\nmachine 127.0.0.1\n  login ann\n  password \"" << password
        << "\"\n";
  }
  bool StartService(std::string& error) {
    FeedServiceOptions options;
    options.books = {{"ann", "carddav:" + m_pRadicale->BookUrl("ann")}};
    options.strCredentialsFile = m_folder.File("netrc");
    options.strSecret = "a secret of sixteen bytes or more";
    options.pLog = &m_log;
    options.pClock = &m_clock;
    options.nPollSeconds = 5;
    m_service = std::make_unique<FeedService>(options);
    return m_service->Start(error);
  }
  std::string Session() {
    std::string token;
    EXPECT_TRUE(m_service->NewSession("ann", token));
    return std::string(SESSION_COOKIE_NAME) + "=" + token;
  }
  HttpReply Feed(const std::string& query = "") {
    return Get(m_service->Port(), kFeedTarget + query, Session());
  }
  // The service's lines about ann's book (not those of requests).
  Strings BookLines() const {
    Strings out;
    for (const std::string& line : m_log.Lines()) {
      if (line.find("book of ann ") == 0) out.push_back(line);
    }
    return out;
  }

  TempFolder m_folder;
  CapturedOutput m_log;
  ManualClock m_clock{1800000000};
  std::unique_ptr<RadicaleServer> m_pRadicale;
  std::unique_ptr<FeedService> m_service;
};

TEST_F(CardDavSourceTest, CardsWithAddressesNicknamesGroupsAndUtf8NamesAreServed) {
  for (const auto& [name, card] : {std::pair{"jose.vcf", kJose}, std::pair{"zoe.vcf", kZoe},
                                   std::pair{"golf.vcf", kGolf}}) {
    ASSERT_EQ(201, m_pRadicale->Put("ann", name, card)) << name;
  }
  WriteCredentials(kPassword);
  std::string error;
  ASSERT_TRUE(StartService(error)) << error;
  const ParsedFeed feed = ParseFeedBody(Feed("&t=0").strBody);
  EXPECT_EQ("OK", feed.strStatus);
  Strings want = {"jl@example.org", "Pepe (nickname)", "Jos\xE9 Garc\xED" "a <jl@example.org>",
                  "jose@example.com(2)", "Jos\xE9 Garc\xED" "a-2 <jose@example.com>",
                  "zoe@example.net", "Zo\xEB M\xFCller <zoe@example.net>", "zoe2@example.net(2)",
                  "Zo\xEB M\xFCller-2 <zoe2@example.net>", "zoe3@example.net(3)",
                  "Zo\xEB M\xFCller-3 <zoe3@example.net>", "Book-Club (list)",
                  "Hiking-Friends (list)", "Golf-Club (list)"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(want, feed.entries);
  // The log names the source, never the password.
  for (const std::string& line : m_log.Lines()) {
    EXPECT_EQ(std::string::npos, line.find(kPassword)) << line;
  }
}

TEST_F(CardDavSourceTest, ChangeAndDeletionArriveAtTheNextAsk) {
  ASSERT_EQ(201, m_pRadicale->Put("ann", "jose.vcf", kJose));
  ASSERT_EQ(201, m_pRadicale->Put("ann", "zoe.vcf", kZoe));
  WriteCredentials(kPassword);
  std::string error;
  ASSERT_TRUE(StartService(error)) << error;
  const ParsedFeed first = ParseFeedBody(Feed().strBody);
  ASSERT_EQ("OK", first.strStatus);
  const std::string firstStamp = "&t=" + std::to_string(first.lLastModified);
  EXPECT_EQ("NO-CHANGE", ParseFeedBody(Feed(firstStamp).strBody).strStatus);

  // Changed on the server: seen once the server may be asked again, not before.
  std::string changed = kJose;
  changed.replace(changed.find("jose@example.com"), 16, "jose@example.info");
  ASSERT_EQ(201, m_pRadicale->Put("ann", "jose.vcf", changed));
  EXPECT_EQ("NO-CHANGE", ParseFeedBody(Feed(firstStamp).strBody).strStatus);
  m_clock.Advance(5);
  const ParsedFeed second = ParseFeedBody(Feed(firstStamp).strBody);
  EXPECT_EQ("OK", second.strStatus);
  EXPECT_NE(first.lLastModified, second.lLastModified);
  EXPECT_EQ(1, std::count(second.entries.begin(), second.entries.end(), "jose@example.info(2)"));
  EXPECT_EQ(0, std::count(second.entries.begin(), second.entries.end(), "jose@example.com(2)"));

  // Nothing changed: the same stamp.
  m_clock.Advance(5);
  const std::string secondStamp = "&t=" + std::to_string(second.lLastModified);
  EXPECT_EQ("NO-CHANGE", ParseFeedBody(Feed(secondStamp).strBody).strStatus);

  ASSERT_EQ(200, m_pRadicale->Delete("ann", "zoe.vcf"));
  m_clock.Advance(5);
  const ParsedFeed third = ParseFeedBody(Feed(secondStamp).strBody);
  EXPECT_EQ("OK", third.strStatus);
  EXPECT_EQ(0, std::count(third.entries.begin(), third.entries.end(), "zoe@example.net"));
  EXPECT_EQ(1, std::count(third.entries.begin(), third.entries.end(), "jl@example.org"));
  // Put back as it was: the stamp of that content again.
  ASSERT_EQ(201, m_pRadicale->Put("ann", "zoe.vcf", kZoe));
  m_clock.Advance(5);
  EXPECT_EQ(second.lLastModified, ParseFeedBody(Feed(secondStamp).strBody).lLastModified);
}

TEST_F(CardDavSourceTest, WrongCredentialsServeNoBookAndSayWhyOnce) {
  ASSERT_EQ(201, m_pRadicale->Put("ann", "jose.vcf", kJose));
  WriteCredentials("not the password");
  std::string error;
  ASSERT_TRUE(StartService(error)) << error;
  for (int i = 0; i < 2; ++i) {
    m_clock.Advance(5);
    const HttpReply reply = Feed("&t=0");
    EXPECT_EQ(503, reply.nStatus);
    const ParsedFeed feed = ParseFeedBody(reply.strBody);
    EXPECT_EQ("BOOK-UNAVAILABLE", feed.strStatus);
    EXPECT_EQ("", feed.strFeedKey);
    EXPECT_TRUE(feed.entries.empty());
  }
  const Strings lines = BookLines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(0u, lines[0].find("book of ann not read, none is served yet: carddav:http://127.0.0.1:"))
      << lines[0];
  EXPECT_NE(std::string::npos, lines[0].find("refused the credentials (REPORT: HTTP 401)"))
      << lines[0];
  for (const std::string& line : m_log.Lines()) {
    EXPECT_EQ(std::string::npos, line.find("not the password")) << line;
  }
}

TEST_F(CardDavSourceTest, ServerThatGoesAwayKeepsTheLastGoodBook) {
  ASSERT_EQ(201, m_pRadicale->Put("ann", "jose.vcf", kJose));
  WriteCredentials(kPassword);
  std::string error;
  ASSERT_TRUE(StartService(error)) << error;
  const ParsedFeed first = ParseFeedBody(Feed().strBody);
  ASSERT_EQ("OK", first.strStatus);
  const std::string stamp = "&t=" + std::to_string(first.lLastModified);

  const int port = m_pRadicale->Port();
  m_pRadicale->Stop();
  for (int i = 0; i < 2; ++i) {
    m_clock.Advance(5);
    const ParsedFeed kept = ParseFeedBody(Feed(stamp).strBody);
    EXPECT_EQ("NO-CHANGE", kept.strStatus);
    EXPECT_EQ(first.lLastModified, kept.lLastModified);
    EXPECT_EQ(first.entries, ParseFeedBody(Feed().strBody).entries);
  }
  Strings lines = BookLines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(0u, lines[0].find("book of ann not read, the last good one is served: ")) << lines[0];

  // Back on its port with a change: read again, and the log says so.
  m_pRadicale = std::make_unique<RadicaleServer>(
      m_folder.Path(), std::vector<std::pair<std::string, std::string>>{{"ann", kPassword}});
  ASSERT_TRUE(m_pRadicale->Start(error, port)) << error;
  ASSERT_EQ(201, m_pRadicale->Put("ann", "zoe.vcf", kZoe));
  m_clock.Advance(5);
  const ParsedFeed back = ParseFeedBody(Feed(stamp).strBody);
  EXPECT_EQ("OK", back.strStatus);
  EXPECT_EQ(1, std::count(back.entries.begin(), back.entries.end(), "zoe@example.net"));
  lines = BookLines();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(0u, lines[1].find("book of ann read again from carddav:")) << lines[1];
}

// A server that stops in the middle of a request (SIGSTOP: it holds the connection and answers
// nothing) fails the poll at the request's time limit; the next poll after it goes on reads.
TEST_F(CardDavSourceTest, ServerStoppedDuringARequestFailsAtTheTimeLimit) {
  ASSERT_EQ(201, m_pRadicale->Put("ann", "jose.vcf", kJose));
  WriteCredentials(kPassword);
  Netrc credentials;
  std::string error;
  ASSERT_TRUE(credentials.Load(m_folder.File("netrc"), error)) << error;
  RemoteSourceSettings settings;
  settings.pCredentials = &credentials;
  settings.pClock = &m_clock;
  settings.nTimeoutSeconds = 1;
  std::unique_ptr<BookSource> source;
  ASSERT_TRUE(NewCardDavBookSource(m_pRadicale->BookUrl("ann"), settings, source, error)) << error;
  BookData book;
  ASSERT_EQ(BookPoll::kChanged, source->Poll(book, error)) << error;
  EXPECT_EQ(1u, book.contacts.size());

  ASSERT_EQ(201, m_pRadicale->Put("ann", "zoe.vcf", kZoe));
  ASSERT_EQ(0, kill(m_pRadicale->Pid(), SIGSTOP));
  m_clock.Advance(5);
  EXPECT_EQ(BookPoll::kFailed, source->Poll(book, error));
  EXPECT_NE(std::string::npos, error.find("REPORT")) << error;
  EXPECT_TRUE(book.contacts.empty());
  ASSERT_EQ(0, kill(m_pRadicale->Pid(), SIGCONT));
  m_clock.Advance(5);
  ASSERT_EQ(BookPoll::kChanged, source->Poll(book, error)) << error;
  EXPECT_EQ(2u, book.contacts.size());
}

// A CardDAV server without sync-collection: REPORT sync-collection gets 501, PROPFIND Depth 0 the
// collection's CTag, PROPFIND Depth 1 the members and their etags, addressbook-multiget the cards
// asked for. Each answer closes its connection.
class ListingOnlyServer {
 public:
  ListingOnlyServer() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(m_fd, 8);
    socklen_t length = sizeof address;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_nPort = ntohs(address.sin_port);
    m_thread = std::thread([this] { Serve(); });
  }
  ~ListingOnlyServer() {
    shutdown(m_fd, SHUT_RDWR);
    close(m_fd);
    m_thread.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_nPort) + "/b/"; }
  // Sets the cards (name -> vCard) and the CTag the server answers with.
  void Set(std::map<std::string, std::string> cards, const std::string& ctag) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cards = std::move(cards);
    m_strCtag = ctag;
  }
  // The requests so far, as "METHOD DEPTH KIND" ("REPORT - multiget", "PROPFIND 1 -").
  Strings Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
  }

 private:
  static std::string Etag(const std::string& card) {
    return "\"" + std::to_string(std::hash<std::string>()(card)) + "\"";
  }
  static std::string Response(const std::string& href, const std::string& props) {
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props +
           "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
  }
  void Serve() {
    for (;;) {
      const int client = accept(m_fd, nullptr, nullptr);
      if (client < 0) return;
      std::string request;
      char buffer[65536];
      size_t want = std::string::npos;
      while (request.size() < want) {
        const ssize_t n = read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
        const size_t end = request.find("\r\n\r\n");
        if (end != std::string::npos && want == std::string::npos) {
          const size_t cl = request.find("Content-Length: ");
          want = end + 4 + (cl == std::string::npos ? 0 : std::stoul(request.substr(cl + 16)));
        }
      }
      const std::string method = request.substr(0, request.find(' '));
      const size_t depthAt = request.find("Depth: ");
      const std::string depth = depthAt == std::string::npos ? "-" : request.substr(depthAt + 7, 1);
      std::string status = "207 Multi-Status", body, kind = "-";
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        body = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" "
               "xmlns:c=\"urn:ietf:params:xml:ns:carddav\" "
               "xmlns:cs=\"http://calendarserver.org/ns/\">";
        if (method == "REPORT" && request.find("sync-collection") != std::string::npos) {
          status = "501 Not Implemented";
          kind = "sync";
        } else if (method == "REPORT") {
          kind = "multiget";
          for (const auto& [name, card] : m_cards) {
            if (request.find("/b/" + name) == std::string::npos) continue;
            body += Response("/b/" + name, "<d:getetag>" + Etag(card) +
                                               "</d:getetag><c:address-data>" + card +
                                               "</c:address-data>");
          }
        } else if (depth == "0") {
          body += Response("/b/", "<cs:getctag>" + m_strCtag + "</cs:getctag>");
        } else {
          body += Response("/b/", "<d:resourcetype><d:collection/></d:resourcetype>");
          for (const auto& [name, card] : m_cards) {
            body += Response("/b/" + name, "<d:getetag>" + Etag(card) + "</d:getetag>");
          }
        }
        body += "</d:multistatus>";
        m_requests.push_back(method + " " + depth + " " + kind);
      }
      const std::string answer = "HTTP/1.1 " + status +
                                 "\r\nContent-Type: application/xml\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                                 body;
      (void)!write(client, answer.data(), answer.size());
      close(client);
    }
  }

  int m_fd = -1;
  int m_nPort = 0;
  std::thread m_thread;
  mutable std::mutex m_mutex;
  std::map<std::string, std::string> m_cards;
  std::string m_strCtag;
  Strings m_requests;
};

TEST(CardDavListingTest, ServerWithoutSyncCollectionIsListedOnlyWhenItsCtagChanges) {
  ListingOnlyServer server;
  // A card past the size limit is left out; the rest is served.
  const std::string big =
      Card("3.0", "FN:Big\r\nEMAIL:big@example.com\r\nNOTE:" +
                      std::string(CARDDAV_MAX_CARD_BYTES, 'n') + "\r\n");
  server.Set({{"a.vcf", kJose}, {"b.vcf", kZoe}, {"c.vcf", big}}, "1");
  ManualClock clock(1800000000);
  RemoteSourceSettings settings;
  settings.pClock = &clock;
  std::unique_ptr<BookSource> source;
  std::string error;
  ASSERT_TRUE(NewCardDavBookSource(server.Url(), settings, source, error)) << error;
  BookData book;
  ASSERT_EQ(BookPoll::kChanged, source->Poll(book, error)) << error;
  EXPECT_EQ(2u, book.contacts.size());
  EXPECT_EQ((Strings{"REPORT 0 sync", "PROPFIND 0 -", "PROPFIND 1 -", "REPORT 1 multiget"}),
            server.Requests());

  // The same CTag: one small request, no listing.
  clock.Advance(5);
  EXPECT_EQ(BookPoll::kUnchanged, source->Poll(book, error)) << error;
  EXPECT_EQ(5u, server.Requests().size());
  EXPECT_EQ("PROPFIND 0 -", server.Requests().back());

  // A card changed, another gone, with a new CTag: listed, and only the changed card fetched.
  std::string changed = kJose;
  changed.replace(changed.find("jose@example.com"), 16, "jose@example.info");
  server.Set({{"a.vcf", changed}}, "2");
  clock.Advance(5);
  ASSERT_EQ(BookPoll::kChanged, source->Poll(book, error)) << error;
  ASSERT_EQ(1u, book.contacts.size());
  EXPECT_EQ((Strings{"jl@example.org", "jose@example.info"}), book.contacts[0].emails);
  const Strings requests = server.Requests();
  EXPECT_EQ((Strings{"PROPFIND 0 -", "PROPFIND 1 -", "REPORT 1 multiget"}),
            Strings(requests.end() - 3, requests.end()));
}

// https: the server's certificate is checked, against the system's certificates and those of the
// extra file (QADDBOOK_EXTRA_CA_FILE, here through the process's HTTP settings).
TEST_F(CardDavSourceTest, HttpsIsVerifiedAgainstTheExtraCertificates) {
  if (access("/usr/sbin/nginx", X_OK) != 0) GTEST_SKIP() << "nginx is not installed";
  ASSERT_EQ(201, m_pRadicale->Put("ann", "jose.vcf", kJose));
  std::filesystem::create_directories(m_folder.File("nginx"));
  testing_servers::NginxServer nginx(
      m_folder.File("nginx"),
      "  server {\n"
      "    listen 127.0.0.1:@TLSPORT@ ssl;\n"
      "    ssl_certificate @DIR@/cert.pem;\n"
      "    ssl_certificate_key @DIR@/key.pem;\n"
      "    location / { proxy_pass http://127.0.0.1:" + std::to_string(m_pRadicale->Port()) +
          "; }\n"
      "  }\n");
  ASSERT_TRUE(nginx.IsRunning());
  // The certificate names localhost, so the URL does too.
  Netrc credentials;
  std::string error;
  ASSERT_TRUE(credentials.Parse("machine localhost login ann password \"" + std::string(kPassword) +
                                    "\"\n",
                                "netrc", error));
  RemoteSourceSettings settings;
  settings.pCredentials = &credentials;
  settings.pClock = &m_clock;
  const HttpSettings saved = GetHttpSettings();
  for (const bool bTrusted : {false, true}) {
    HttpSettings http = saved;
    http.strExtraCaFile = bTrusted ? nginx.CertificateFile() : "";
    SetHttpSettings(http);
    std::unique_ptr<BookSource> source;
    ASSERT_TRUE(NewCardDavBookSource(nginx.TlsUrl("/ann/book/"), settings, source, error));
    BookData book;
    const BookPoll poll = source->Poll(book, error);
    EXPECT_EQ(bTrusted ? BookPoll::kChanged : BookPoll::kFailed, poll) << error;
    EXPECT_EQ(bTrusted ? 1u : 0u, book.contacts.size());
  }
  SetHttpSettings(saved);
}

TEST(CardDavDroppedAnswerTest, AnswerCutShortIsAFailureNotABook) {
  // Every answer is cut short: the head promises 5000 bytes, the connection ends after a few.
  testing_servers::TinyServer server([](testing_servers::Connection& connection) {
    connection.Send(
        "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml\r\nContent-Length: 5000\r\n"
        "\r\n<?xml version=\"1.0\"?><multistatus xmlns=\"DAV:\"><response><href>/a");
  });
  ManualClock clock(1800000000);
  RemoteSourceSettings settings;
  settings.pClock = &clock;
  std::unique_ptr<BookSource> source;
  std::string error;
  ASSERT_TRUE(NewCardDavBookSource("http://127.0.0.1:" + std::to_string(server.Port()) + "/b/",
                                   settings, source, error))
      << error;
  BookData book;
  EXPECT_EQ(BookPoll::kFailed, source->Poll(book, error));
  EXPECT_NE(std::string::npos, error.find("REPORT")) << error;
  EXPECT_TRUE(book.contacts.empty());
  // Not asked again before the interval has passed.
  EXPECT_EQ(BookPoll::kFailed, source->Poll(book, error));
  EXPECT_EQ(1u, server.Requests().size());
}

TEST(CardDavUrlTest, OnlyHttpUrlsWithoutALoginAreSources) {
  static const struct {
    const char* url;
    bool bOk;
  } kCases[] = {
      {"http://127.0.0.1:5232/ann/book/", true},
      {"https://dav.example.com/addressbooks/ann/contacts/", true},
      {"https://ann:secret@dav.example.com/book/", false},
      {"https://ann@dav.example.com/book/", false},
      {"ftp://dav.example.com/book/", false},
      {"file:///etc/passwd", false},
      {"not a url", false},
  };
  RemoteSourceSettings settings;
  for (const auto& c : kCases) {
    std::unique_ptr<BookSource> source;
    std::string error;
    EXPECT_EQ(c.bOk, NewCardDavBookSource(c.url, settings, source, error)) << c.url;
    EXPECT_EQ(c.bOk, source != nullptr) << c.url;
    EXPECT_EQ(std::string::npos, error.find("secret")) << error;
  }
}

TEST(DavMultistatusTest, ReadsResponsesAndRefusesWhatIsNoMultistatus) {
  const std::string xml =
      "<?xml version=\"1.0\"?>\n"
      "<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\">"
      "<d:response><d:href>/ann/book/a.vcf</d:href><d:propstat><d:prop>"
      "<d:getetag>\"e1\"</d:getetag><c:address-data><![CDATA[BEGIN:VCARD\r\nEND:VCARD\r\n]]>"
      "</c:address-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
      "<d:response><d:href>/ann/book/gone.vcf</d:href><d:status>HTTP/1.1 404 Not Found</d:status>"
      "</d:response>"
      "<d:response><d:href>/ann/book/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/>"
      "</d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
      "<d:sync-token>http://radicale.org/ns/sync/abc</d:sync-token></d:multistatus>";
  DavMultistatus ms;
  std::string error;
  ASSERT_TRUE(ParseDavMultistatus(xml, ms, error)) << error;
  ASSERT_EQ(3u, ms.responses.size());
  EXPECT_EQ("/ann/book/a.vcf", ms.responses[0].strHref);
  EXPECT_EQ(200, ms.responses[0].nStatus);
  EXPECT_EQ("\"e1\"", ms.responses[0].strEtag);
  EXPECT_EQ("BEGIN:VCARD\nEND:VCARD\n", ms.responses[0].strAddressData);  // XML's line ends
  EXPECT_EQ(404, ms.responses[1].nStatus);
  EXPECT_TRUE(ms.responses[2].bCollection);
  EXPECT_EQ("http://radicale.org/ns/sync/abc", ms.strSyncToken);

  static const char* const kRefused[] = {
      "", "not xml", "<multistatus/>", "<d:other xmlns:d=\"DAV:\"/>",
      "<d:multistatus xmlns:d=\"DAV:\"><d:response>",
  };
  for (const char* text : kRefused) {
    EXPECT_FALSE(ParseDavMultistatus(text, ms, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
  // A DTD (and with it entities, which could read a file or grow without end) is refused.
  const std::string entities =
      "<?xml version=\"1.0\"?><!DOCTYPE d:multistatus [<!ENTITY x SYSTEM \"file:///etc/passwd\">"
      "<!ENTITY y \"yyyyyyyyyy\">]>"
      "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/a&x;&y;</d:href></d:response>"
      "</d:multistatus>";
  EXPECT_FALSE(ParseDavMultistatus(entities, ms, error));
  EXPECT_EQ("the answer declares a DTD", error);
  EXPECT_TRUE(ms.responses.empty());
}

TEST(NetrcTest, ReadsAsCurlDoes) {
  const char* text =
      "# logins\n"
      "machine dav.example.com login ann password \"two words\"\n"
      "machine DIR.example.com\n  login \"cn=admin,dc=example,dc=com\"\n  password p\\\"q\n"
      "macdef init\ncd /\nls\n\n"
      "machine dav.example.com login second password ignored\n"
      "default login anon password none\n";
  Netrc netrc;
  std::string error;
  ASSERT_TRUE(netrc.Parse(text, "netrc", error)) << error;
  static const struct {
    const char* host;
    const char* login;
    const char* password;
  } kCases[] = {
      {"dav.example.com", "ann", "two words"},
      {"dir.example.com", "cn=admin,dc=example,dc=com", "p\\\"q"},
      {"other.example.com", "anon", "none"},
  };
  for (const auto& c : kCases) {
    NetrcLogin login;
    EXPECT_TRUE(netrc.Find(c.host, login)) << c.host;
    EXPECT_EQ(c.login, login.strLogin) << c.host;
    EXPECT_EQ(c.password, login.strPassword) << c.host;
  }
  Netrc none;
  ASSERT_TRUE(none.Parse("machine a login b password c\n", "netrc", error));
  NetrcLogin login;
  EXPECT_FALSE(none.Find("other", login));

  static const struct {
    const char* text;
    const char* what;
  } kRefused[] = {
      {"machine a login b password", "netrc:1: \"password\" without its value"},
      {"login b\n", "netrc:1: \"login\" before any machine or default"},
      {"machine a\npassword \"open", "netrc:2: a quoted token does not end"},
  };
  for (const auto& c : kRefused) {
    EXPECT_FALSE(none.Parse(c.text, "netrc", error)) << c.text;
    EXPECT_EQ(c.what, error);
    EXPECT_FALSE(none.Find("a", login));
  }
  const std::string longToken = "machine a password " + std::string(NETRC_MAX_TOKEN_BYTES + 1, 'x');
  EXPECT_FALSE(none.Parse(longToken, "netrc", error));
  EXPECT_EQ(std::string::npos, error.find("xxxx")) << error;
  const std::string atLimit = "machine a password " + std::string(NETRC_MAX_TOKEN_BYTES, 'x');
  EXPECT_TRUE(none.Parse(atLimit, "netrc", error)) << error;
}

TEST(NetrcTest, FileAtTheSizeLimitIsReadOneByteMoreIsNot) {
  TempFolder folder;
  const std::string head = "machine a login b password c\n";
  for (const size_t size : {NETRC_MAX_BYTES, NETRC_MAX_BYTES + 1}) {
    std::ofstream(folder.File("netrc"), std::ios::binary)
        << head << std::string(size - head.size(), '\n');
    Netrc netrc;
    std::string error;
    EXPECT_EQ(size == NETRC_MAX_BYTES, netrc.Load(folder.File("netrc"), error)) << error;
    NetrcLogin login;
    EXPECT_EQ(size == NETRC_MAX_BYTES, netrc.Find("a", login)) << size;
  }
  Netrc netrc;
  std::string error;
  EXPECT_FALSE(netrc.Load(folder.File("missing"), error));
  EXPECT_NE(std::string::npos, error.find("missing: cannot open")) << error;
}

}  // namespace
}  // namespace qab
