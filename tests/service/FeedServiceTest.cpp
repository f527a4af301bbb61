/*
 * Drives a real FeedService over loopback sockets and judges each answer by running its body
 * through the same feed parser a client uses. A test writes a book file into a temporary folder,
 * starts the service on it, takes a session cookie and requests the feed with it, so file reading,
 * sessions, stamps and HTTP are exercised together. Changes are made by rewriting the book and
 * setting its modification time by hand, or through the file-reading hooks in the options, so no
 * test sleeps. The fixture's m_service is the running instance, and a test that needs special
 * options builds its own. The captured log is shared by both kinds and is itself checked, for what
 * it says and for what it must keep out.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FeedEntries.h"
#include "HttpProbe.h"
#include "fakes/CapturedOutput.h"
#include "fakes/TempFolder.h"
#include "service/FeedService.h"
#include "text/Validators.h"

namespace qab {
namespace {

using Strings = std::vector<std::string>;
using testing::Get;
using testing::HttpReply;
using testing::ParseFeedBody;
using testing::ParsedFeed;
using testing::SendRequest;

// It already holds the '?' and carries no t=, so anything appended must begin with '&', and a bare
// request asks for the whole book.
const std::string kFeedTarget = "/qab2/us?v=XM&f=AC&tags=none&ver=1.1";

// Works on its own copy, so expected lists can be written in the order the book suggests.
// ParsedFeed entries come back already sorted, and the comparison holds only if SortEntries uses
// the same byte order as std::string.
Strings Sorted(Strings entries) {
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Holds at most one running service. The helpers that use ASSERT_ return void because googletest
// requires it, so they leave their result in m_service, while those that return a value use
// EXPECT_ instead.
class FeedServiceTest : public ::testing::Test {
 protected:
  // Binary mode keeps the CRLFs and the UTF-8 bytes as given. A second call with the same name
  // truncates and rewrites that file, which also gives it the current time, so SetModified has to
  // come after it.
  std::string WriteBook(const std::string& name, const std::string& text) {
    const std::string path = m_folder.File(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Sets the file's modification time, so that a change is seen without waiting for the clock.
  static void SetModified(const std::string& path, time_t seconds, long nanoseconds = 0) {
    // The first entry is the access time and the second the modification time; both are set alike.
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
  }
  // Can be called again within one test. The assignment to m_service destroys the previous
  // instance before the new one is started, so cookies have to be taken from Session after the
  // call.
  void StartService(std::vector<std::pair<std::string, std::string>> books,
                    const std::string& secret = "") {
    FeedServiceOptions options;
    options.books = std::move(books);
    options.strSecret = secret;
    options.pLog = &m_log;
    m_service = std::make_unique<FeedService>(options);
    std::string error;
    ASSERT_TRUE(m_service->Start(error)) << error;
    // The options name no port, so the test learns the one in use from Port() after the start.
    ASSERT_GT(m_service->Port(), 0);
  }
  // The Cookie header value of a fresh session of user.
  std::string Session(const std::string& user) {
    std::string token;
    // The token is filled in by NewSession; an unknown user shows up here as a failed expectation,
    // not later as a puzzling 403.
    EXPECT_TRUE(m_service->NewSession(user, token)) << user;
    return std::string(SESSION_COOKIE_NAME) + "=" + token;
  }
  // Does not look at the HTTP status, so a refusal comes back as a parsed feed too. Tests that
  // care about the status call Get themselves.
  ParsedFeed Feed(const std::string& cookie, const std::string& query = "") {
    const HttpReply reply = Get(m_service->Port(), kFeedTarget + query, cookie);
    EXPECT_TRUE(reply.bReceived);
    return ParseFeedBody(reply.strBody);
  }

  // The order of these members matters: they are destroyed from the last to the first, so the
  // service goes before the log it points to and before the folder that holds its books.
  TempFolder m_folder;
  CapturedOutput m_log;
  std::unique_ptr<FeedService> m_service;
};

TEST_F(FeedServiceTest, EachBookFormatGivesItsEntries) {
  static const struct {
    const char* name;
    const char* text;
    // Listed in reading order and sorted before the comparison. A second address of one contact is
    // numbered: the vCard marks its second EMAIL as preferred, so that one stays plain while the
    // first becomes "(2)" and its name gets "-2". Names arrive as UTF-8 and leave as Latin-1, C3
    // AD becoming ED. Literals are split after an escape such as \xAD because a following 'a'
    // would be read as another hex digit.
    Strings entries;
  } kCases[] = {
      {"book.vcf",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Garc\xC3\xAD" "a;Jos\xC3\xA9;;;\r\nFN:Jos\xC3\xA9 Garc\xC3\xAD" "a\r\n"
       "NICKNAME:pepe\r\nEMAIL;TYPE=INTERNET:jose@example.com\r\n"
       "EMAIL;TYPE=INTERNET,pref:jl@example.org\r\nCATEGORIES:Friends\r\nEND:VCARD\r\n"
       "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Family\r\n"
       "MEMBER:urn:uuid:4fbe8971-0bc3-424c-9c26-36c3e1eff6b1\r\nEND:VCARD\r\n",
       {"jl@example.org", "Pepe (nickname)", "Jos\xE9 Garc\xED" "a <jl@example.org>",
        "jose@example.com(2)", "Jos\xE9 Garc\xED" "a-2 <jose@example.com>", "Friends (list)",
        "Family (list)"}},
      {"outlook.csv",
       "First Name,Last Name,Nickname,E-mail Address,E-mail 2 Address,Categories\r\n"
       "Zo\xC3\xAB,Adams,zo,zoe@example.net,,Work;Golf\r\n",
       {"zoe@example.net", "Zo (nickname)", "Zo\xEB Adams <zoe@example.net>", "Work (list)",
        "Golf (list)"}},
      {"google.csv",
       "Name,Given Name,Family Name,Group Membership,E-mail 1 - Type,E-mail 1 - Value\n"
       "Kim Park,Kim,Park,* myContacts ::: Friends,* Home,k1@example.com ::: k2@example.com\n",
       {"k1@example.com", "Kim Park <k1@example.com>", "k2@example.com(2)",
        "Kim Park-2 <k2@example.com>", "Friends (list)"}},
      {"book.tsv", "c1\tjohn\t\tsmith\tjj\tjohn@example.com\n-\tfamily\n",
       {"john@example.com", "Jj (nickname)", "John Smith <john@example.com>", "family (list)"}},
  };
  for (const auto& c : kCases) {
    StartService({{"ann", WriteBook(c.name, c.text)}});
    // A stamp of 0 matches no book here, so the whole book is sent.
    const ParsedFeed feed = Feed(Session("ann"), "&t=0");
    EXPECT_TRUE(feed.bAccepted) << c.name;
    EXPECT_EQ("1.1", feed.strVersion) << c.name;
    EXPECT_EQ("OK", feed.strStatus) << c.name;
    EXPECT_EQ(64u, feed.strFeedKey.size()) << c.name;
    EXPECT_EQ(Sorted(c.entries), feed.entries) << c.name;
  }
}

TEST_F(FeedServiceTest, OkThenNoChangeForTheBooksOwnStamp) {
  const std::string path = WriteBook("ann.tsv", "c\tann\t\t\t\tann@example.com\n");
  StartService({{"ann", path}});
  const std::string cookie = Session("ann");
  // Taken before the request, as it is the lower bound for the request time in the answer.
  const time_t before = time(nullptr);
  const ParsedFeed first = Feed(cookie, "&t=0");
  EXPECT_EQ("OK", first.strStatus);
  // A stamp above zero is what keeps t=0 from ever matching this book.
  EXPECT_GT(first.lLastModified, 0);
  EXPECT_GE(first.lRequestTime, before);
  // The extra parentheses keep the commas of the braced list from being taken as macro argument
  // separators.
  EXPECT_EQ((Strings{"Ann <ann@example.com>", "ann@example.com"}), first.entries);

  const std::string stamp = std::to_string(first.lLastModified);
  // Sends back both numbers of the first answer, as a client with a stored copy would.
  const HttpReply same = Get(m_service->Port(), kFeedTarget + "&t=" + stamp + "&rt=" +
                                                    std::to_string(first.lRequestTime),
                             cookie);
  const ParsedFeed unchanged = ParseFeedBody(same.strBody);
  EXPECT_EQ("NO-CHANGE", unchanged.strStatus);
  EXPECT_EQ(first.lLastModified, unchanged.lLastModified);
  EXPECT_EQ(first.strFeedKey, unchanged.strFeedKey);
  EXPECT_TRUE(unchanged.entries.empty());
  // One newline means the answer is the header line alone, with no entry lines after it.
  EXPECT_EQ(1, std::count(same.strBody.begin(), same.strBody.end(), '\n')) << same.strBody;

  EXPECT_EQ("OK", Feed(cookie).strStatus);  // no t=: the whole book
  // Flipping the lowest bit gives a neighbouring number, 1700000000 becoming 1700000001 and the
  // reverse, without the overflow that adding one could cause at the top of the range.
  EXPECT_EQ("OK", Feed(cookie, "&t=" + std::to_string(first.lLastModified ^ 1)).strStatus);
  // A valid number followed by other characters must not count as a match for its leading digits.
  EXPECT_EQ("OK", Feed(cookie, "&t=" + stamp + "x").strStatus);  // not a stamp
}

TEST_F(FeedServiceTest, ChangedBookFileIsServedAnew) {
  const std::string path = WriteBook("ann.tsv", "c\tann\t\t\t\tann@example.com\n");
  // A fixed starting time; each later version is given a time 100 seconds on, so the change is
  // visible however fast the test runs.
  SetModified(path, 1700000000);
  StartService({{"ann", path}});
  const std::string cookie = Session("ann");
  const ParsedFeed first = Feed(cookie, "&t=0");
  const std::string firstStamp = "&t=" + std::to_string(first.lLastModified);
  EXPECT_EQ("NO-CHANGE", Feed(cookie, firstStamp).strStatus);

  // The new text has exactly the length of the old one, so the file's size alone cannot reveal the
  // change.
  WriteBook("ann.tsv", "c\tann\t\t\t\tann@example.org\n");
  SetModified(path, 1700000100);
  // Asked with the old stamp: an answer of OK shows that the running service noticed the new file
  // without a restart.
  const ParsedFeed changed = Feed(cookie, firstStamp);
  EXPECT_EQ("OK", changed.strStatus);
  EXPECT_NE(first.lLastModified, changed.lLastModified);
  EXPECT_EQ((Strings{"Ann <ann@example.org>", "ann@example.org"}), changed.entries);

  // A book that no longer reads keeps the last good one in service, and says so in the log, once.
  const std::string changedStamp = "&t=" + std::to_string(changed.lLastModified);
  // The second line is the faulty one, which is why the log is later searched for ":2: " after the
  // path.
  WriteBook("ann.tsv", "c\tx\n-\tbad\tline\n");
  SetModified(path, 1700000200);
  // Asked twice on purpose: both requests meet the same unreadable file, yet the count below
  // allows one log line.
  EXPECT_EQ("NO-CHANGE", Feed(cookie, changedStamp).strStatus);
  EXPECT_EQ("NO-CHANGE", Feed(cookie, changedStamp).strStatus);
  // So does a book that is gone.
  ASSERT_EQ(0, unlink(path.c_str()));
  EXPECT_EQ("NO-CHANGE", Feed(cookie, changedStamp).strStatus);
  EXPECT_EQ("NO-CHANGE", Feed(cookie, changedStamp).strStatus);
  int nBadLine = 0, nGone = 0;
  for (const std::string& line : m_log.Lines()) {
    // Only lines that begin with this text are counted; request lines and others are passed over.
    if (line.find("book of ann not read, the last good one is served: ") != 0) continue;
    nBadLine += line.find(path + ":2: ") != std::string::npos ? 1 : 0;
    nGone += line.find(path + ": cannot open: ") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(1, nBadLine);
  EXPECT_EQ(1, nGone);
  // Back again: served, and the log says so.
  WriteBook("ann.tsv", "c\tann\t\t\t\tann@example.com\n");
  // The file was rewritten without SetModified, so its time is new while its content is that of
  // the first version. The client's stamp belongs to the second version, hence OK.
  const ParsedFeed back = Feed(cookie, changedStamp);
  EXPECT_EQ("OK", back.strStatus);
  EXPECT_EQ(first.lLastModified, back.lLastModified);  // the first content, the first stamp
  const Strings lines = m_log.Lines();
  EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "book of ann read again from " + path));
}

// Three versions within one second: each its own stamp, so that a client holding the first is
// never told the third is the same.
TEST_F(FeedServiceTest, ChangesWithinTheSameSecondEachGetTheirOwnStamp) {
  const std::string path = WriteBook("ann.tsv", "c\tann\t\t\t\tann@example.com\n");
  // From here on the versions differ only in the nanoseconds: 100 now, then 200 and 300 in the
  // loop, as stamps holds one and then two elements.
  SetModified(path, 1700000000, 100);
  StartService({{"ann", path}});
  const std::string cookie = Session("ann");
  std::vector<int32_t> stamps{Feed(cookie).lLastModified};
  for (const char* address : {"ann@example.org", "ann@example.net"}) {
    WriteBook("ann.tsv", std::string("c\tann\t\t\t\t") + address + "\n");
    SetModified(path, 1700000000, 100 + static_cast<long>(stamps.size()) * 100);
    // Both later versions are asked for with the very first stamp, the case where a stamp made of
    // whole seconds would wrongly give NO-CHANGE.
    const ParsedFeed changed = Feed(cookie, "&t=" + std::to_string(stamps[0]));
    EXPECT_EQ("OK", changed.strStatus) << address;
    // The last entry is the bare address, because "Ann <" sorts before "ann@" ('A' is below 'a').
    EXPECT_EQ(address, changed.entries.back()) << address;
    stamps.push_back(changed.lLastModified);
  }
  EXPECT_NE(stamps[0], stamps[1]);
  EXPECT_NE(stamps[1], stamps[2]);
  // Needed besides the two checks above: a stamp that swung back to its first value would pass
  // both of those.
  EXPECT_NE(stamps[0], stamps[2]);
}

// The stamp follows the content alone: other files of the same time, a restart, a rewrite with an
// old time and another instance all agree with it.
TEST_F(FeedServiceTest, StampIsTheContentsNotTheFilesTime) {
  const std::string secret = "a secret of sixteen bytes or more";
  const std::string a = WriteBook("a.tsv", "c\tann\t\t\t\tann@example.com\n");
  const std::string b = WriteBook("b.tsv", "c\tbob\t\t\t\tbob@example.com\n");
  const std::string a2 = WriteBook("a2.tsv", "c\tann\t\t\t\tann@example.com\n");
  // With equal times on all three files, a difference in stamps can only come from the content or
  // the key.
  for (const std::string& path : {a, b, a2}) SetModified(path, 1764583200);
  // Each call starts a new instance in m_service, so calling it twice with the same arguments
  // stands for a restart.
  auto stampOf = [&](const std::string& path, const std::string& key) {
    StartService({{"ann", path}}, key);
    return Feed(Session("ann")).lLastModified;
  };
  const int32_t stampA = stampOf(a, secret);
  EXPECT_NE(stampA, stampOf(b, secret));   // same time, other book
  EXPECT_EQ(stampA, stampOf(a, secret));   // a restart
  EXPECT_EQ(stampA, stampOf(a2, secret));  // another file, the same book
  EXPECT_NE(stampA, stampOf(a, "another secret of sixteen bytes"));  // another key
  WriteBook("a.tsv", "c\tann\t\t\t\tann@example.org\n");
  // Puts the old time back after the rewrite, leaving the content as the only thing that changed.
  SetModified(a, 1764583200);
  EXPECT_NE(stampA, stampOf(a, secret));  // rewritten with its old time

  // Two instances at once, each asked with the other's stamp.
  FeedServiceOptions options;
  options.books = {{"ann", a2}};
  options.strSecret = secret;
  options.pLog = &m_log;
  // A local instance, since StartService would replace the one in m_service. Both run at the same
  // time on ports of their own and share the secret.
  FeedService other(options);
  std::string error, token;
  ASSERT_TRUE(other.Start(error)) << error;
  ASSERT_TRUE(other.NewSession("ann", token));
  StartService({{"ann", a2}}, secret);
  const ParsedFeed here = Feed(Session("ann"));
  // The stamp comes from one instance and the question goes to the other; NO-CHANGE requires that
  // both derive the same stamp independently.
  const HttpReply there = Get(other.Port(), kFeedTarget + "&t=" + std::to_string(here.lLastModified),
                              std::string(SESSION_COOKIE_NAME) + "=" + token);
  EXPECT_EQ("NO-CHANGE", ParseFeedBody(there.strBody).strStatus);
}

// A file that changes while it is read is read again after a pause; the half-written version is
// never served.
TEST_F(FeedServiceTest, BookWrittenDuringTheReadIsReadAgain) {
  const std::string full = "c\tann\t\t\t\tann@example.com\nc\tbob\t\t\t\tbob@example.com\n";
  // On disk is only the first line of full, newline included: a well-formed book that lacks Bob,
  // so no parse error could give the partial version away.
  const std::string path = WriteBook("ann.tsv", full.substr(0, full.find('\n') + 1));
  std::vector<int> pauses;
  int nReads = 0;
  FeedServiceOptions options;
  options.books = {{"ann", path}};
  options.pLog = &m_log;
  // Takes the place of the real wait: the length is recorded and the call returns at once. The
  // lambdas hold references to these locals, which are declared before the services and so outlive
  // them.
  options.fileReading.pause = [&](int ms) { pauses.push_back(ms); };
  // The writer finishes the file while the first read of each version is under way.
  options.fileReading.afterRead = [&] {
    // Only the first read is disturbed. The second finds the file steady and is accepted.
    if (++nReads == 1) std::ofstream(path, std::ios::binary) << full;
  };
  FeedService service(options);
  std::string error, token;
  ASSERT_TRUE(service.Start(error)) << error;
  ASSERT_TRUE(service.NewSession("ann", token));
  // Exactly one pause of the set length: one read was rejected and the next one was good.
  EXPECT_EQ(std::vector<int>{BOOK_FILE_PAUSE_MS}, pauses);
  const HttpReply reply = Get(service.Port(), kFeedTarget, std::string(SESSION_COOKIE_NAME) + "=" + token);
  EXPECT_EQ((Strings{"Ann <ann@example.com>", "Bob <bob@example.com>", "ann@example.com",
                     "bob@example.com"}),
            ParseFeedBody(reply.strBody).entries);

  // A file that never holds still is not read: at start-up that is an error.
  service.Stop();
  // The copied options below keep the pause hook, which writes to this same vector, so the earlier
  // pause has to be cleared before counting again.
  pauses.clear();
  int nWrites = 0;
  FeedServiceOptions restless = options;
  // Appends a new line after each read (di1, di2 and so on), so the file has grown every time the
  // service looks again.
  restless.fileReading.afterRead = [&] {
    std::ofstream(path, std::ios::app | std::ios::binary) << "c\tdi\t\t\t\tdi" << ++nWrites
                                                          << "@example.com\n";
  };
  FeedService second(restless);
  EXPECT_FALSE(second.Start(error));
  EXPECT_NE(std::string::npos, error.find(path + ": changed while it was read")) << error;
  // The hook runs once per read, so its counter equals the number of attempts made before giving
  // up.
  EXPECT_EQ(BOOK_FILE_READ_ATTEMPTS, nWrites);
  // One less than the attempts, because there is nothing to wait for after the last one.
  EXPECT_EQ(BOOK_FILE_READ_ATTEMPTS - 1, static_cast<int>(pauses.size()));
}

TEST_F(FeedServiceTest, RequestWithoutSessionGetsNoBookAndNoKey) {
  StartService({{"ann", WriteBook("ann.tsv", "c\tann\t\t\t\tann@example.com\n")}});
  // The cookie is dropped on purpose. A live session exists, so the refusals below are due to what
  // the request carries and not to a service without sessions.
  Session("ann");
  // Four ways to lack a session: no cookie at all, a cookie of another name, a token that was
  // never given out, and an empty token.
  for (const std::string& cookie :
       {std::string(), std::string("other=1"), std::string(SESSION_COOKIE_NAME) + "=0123",
        std::string(SESSION_COOKIE_NAME) + "="}) {
    const HttpReply reply = Get(m_service->Port(), kFeedTarget + "&t=0", cookie);
    EXPECT_EQ(403, reply.nStatus) << cookie;
    const ParsedFeed feed = ParseFeedBody(reply.strBody);
    // Even a refusal has to be a body the feed parser accepts, so that a client can read the
    // status from it; the key and the entries stay empty.
    EXPECT_TRUE(feed.bAccepted) << cookie;
    EXPECT_EQ("NOT-SIGNED-IN", feed.strStatus) << cookie;
    EXPECT_EQ("", feed.strFeedKey) << cookie;
    EXPECT_TRUE(feed.entries.empty()) << cookie;
  }
}

TEST_F(FeedServiceTest, NeverAnotherUsersBook) {
  StartService({{"ann", WriteBook("ann.tsv", "c\tann\t\t\t\tann@example.com\n")},
                {"bob", WriteBook("bob.tsv", "c\tbob\t\t\t\tbob@example.com\n")}});
  const std::string ann = Session("ann"), bob = Session("bob");
  const ParsedFeed annFeed = Feed(ann), bobFeed = Feed(bob);
  EXPECT_EQ((Strings{"Ann <ann@example.com>", "ann@example.com"}), annFeed.entries);
  EXPECT_EQ((Strings{"Bob <bob@example.com>", "bob@example.com"}), bobFeed.entries);
  // Two users of one service, and so of one secret, still have different feed keys.
  EXPECT_NE(annFeed.strFeedKey, bobFeed.strFeedKey);
  // A token that names no session does not make the next cookie's user someone else.
  EXPECT_EQ(bobFeed.entries,
            Feed(std::string(SESSION_COOKIE_NAME) + "=bogus; " + bob).entries);
}

// The first two rounds use the same secret in separate instances, so their equality shows that the
// key survives a restart; the third changes nothing but the secret.
TEST_F(FeedServiceTest, FeedKeysFollowTheSecret) {
  const std::string path = WriteBook("ann.tsv", "c\tann\t\t\t\tann@example.com\n");
  std::vector<std::string> keys;
  for (const char* secret : {"first secret of sixteen", "first secret of sixteen",
                             "another secret entirely"}) {
    StartService({{"ann", path}}, secret);
    keys.push_back(Feed(Session("ann")).strFeedKey);
  }
  EXPECT_EQ(keys[0], keys[1]);
  EXPECT_NE(keys[0], keys[2]);
}

TEST_F(FeedServiceTest, SignInCheckAnswersTheSessionsUser) {
  StartService({{"ann", WriteBook("ann.tsv", "c\tann\t\t\t\tann@example.com\n")}});
  const std::string ann = Session("ann");
  static const char kCheck[] = "/config/isp_verify_cookie?check=1";
  const HttpReply ok = Get(m_service->Port(), kCheck, ann, "login.example.com");
  EXPECT_EQ(200, ok.nStatus);
  EXPECT_EQ("OK:ann", ok.strBody);
  // The first three characters are "OK:"; what follows must be acceptable as a user id.
  EXPECT_TRUE(IsValidUserId(ok.strBody.substr(3)));
  static const struct {
    // The first case has the right query but no cookie. The other two have a good cookie but a
    // missing or different check value, so neither part is enough alone.
    const char* target;
    bool bCookie;
  } kRefused[] = {
      {kCheck, false},
      {"/config/isp_verify_cookie", true},
      {"/config/isp_verify_cookie?check=0", true},
  };
  for (const auto& c : kRefused) {
    const HttpReply no = Get(m_service->Port(), c.target, c.bCookie ? ann : "");
    EXPECT_EQ(403, no.nStatus) << c.target;
    EXPECT_EQ("NO:", no.strBody) << c.target;
  }
}

TEST_F(FeedServiceTest, AnswersAsAProxyAndRefusesConnect) {
  StartService({{"ann", WriteBook("ann.tsv", "c\tann\t\t\t\tann@example.com\n")}});
  const std::string ann = Session("ann");
  const int port = m_service->Port();
  // The request line carries an absolute URI, as a client sends to a proxy, and must be answered
  // with the same book as the plain path.
  const HttpReply feed =
      Get(port, "http://address.example.com" + kFeedTarget + "&t=0", ann);
  EXPECT_EQ(200, feed.nStatus);
  EXPECT_EQ((Strings{"Ann <ann@example.com>", "ann@example.com"}),
            ParseFeedBody(feed.strBody).entries);
  const HttpReply check = Get(port, "http://login.example.com:80/config/isp_verify_cookie?check=1",
                              ann, "login.example.com");
  EXPECT_EQ("OK:ann", check.strBody);

  // Raw requests, because Get can only build a GET. CONNECT and POST are refused by method with
  // 405, an https URI with 400 and an unknown path with 404. Each asks for the connection to be
  // closed, since SendRequest reads until the server closes it.
  static const struct {
    const char* request;
    int nStatus;
  } kCases[] = {
      {"CONNECT address.example.com:443 HTTP/1.1\r\nHost: address.example.com:443\r\n"
       "Connection: close\r\n\r\n",
       405},
      {"GET https://address.example.com/qab2/us HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       400},
      {"POST /qab2/us HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 405},
      {"GET /other HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404},
  };
  for (const auto& c : kCases) {
    const HttpReply reply = SendRequest(port, c.request);
    EXPECT_EQ(c.nStatus, reply.nStatus) << c.request;
  }
}

TEST_F(FeedServiceTest, OneLogLinePerRequestWithoutCookieOrKey) {
  StartService({{"ann", WriteBook("ann.tsv", "c\tann\t\t\t\tann@example.com\n")}});
  const std::string ann = Session("ann");
  const ParsedFeed feed = Feed(ann);
  // Sent without a cookie, so its log line shows "-" as the user, and the 3 bytes are the body
  // "NO:".
  Get(m_service->Port(), "/config/isp_verify_cookie?check=1");
  const Strings lines = m_log.Lines();
  // Exactly two lines for two requests, so starting the service and opening a session must not
  // write to this log.
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(0u, lines[0].find("GET /qab2/us user=ann status=200 bytes=")) << lines[0];
  EXPECT_EQ("GET /config/isp_verify_cookie user=- status=403 bytes=3", lines[1]);
  for (const std::string& line : lines) {
    // The text after '=' is the bare token, so the check also catches a token logged without its
    // cookie name.
    EXPECT_EQ(std::string::npos, line.find(ann.substr(ann.find('=') + 1))) << line;
    EXPECT_EQ(std::string::npos, line.find(feed.strFeedKey)) << line;
  }
}

TEST_F(FeedServiceTest, LogLineShowsTheFeedStampsAndNoOtherQuery) {
  StartService({{"ann", WriteBook("ann.tsv", "c\tann\t\t\t\tann@example.com\n")}});
  const std::string ann = Session("ann");
  static const struct {
    const char* query;
    // A t that is not wholly a number, like 12ab, is shown as "?" and not repeated; other
    // parameters are left out altogether.
    const char* tail;  // what the log line ends with after bytes=N
  } kCases[] = {
      {"&t=0", " t=0"},
      {"&t=1700000000&rt=1700000100", " t=1700000000 rt=1700000100"},
      {"&rt=-5", " rt=-5"},
      {"&t=12ab&secret=hush", " t=?"},
      {"", ""},
  };
  for (const auto& c : kCases) Feed(ann, c.query);
  const Strings lines = m_log.Lines();
  // Lines and cases are paired by index below, so the counts have to agree first.
  ASSERT_EQ(std::size(kCases), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const size_t bytes = line.find(" bytes=");
    ASSERT_NE(std::string::npos, bytes) << line;
    // Skips the 7 characters of " bytes=" and then the digits. In " bytes=93 t=0" that leaves "
    // t=0"; when the digits end the line nothing is found and the tail counts as empty.
    const size_t tail = line.find_first_not_of("0123456789", bytes + 7);
    EXPECT_EQ(kCases[i].tail, tail == std::string::npos ? "" : line.substr(tail)) << line;
    EXPECT_EQ(std::string::npos, line.find("hush")) << line;
  }
}

TEST_F(FeedServiceTest, CookieFileSignsAClientIn) {
  StartService({{"ann", WriteBook("ann.tsv", "c\tann\t\t\t\tann@example.com\n")}});
  const std::string path = m_folder.File("cookies.txt");
  std::string error;
  ASSERT_TRUE(m_service->WriteCookieFile(path, "ann", error)) << error;
  // A user without a book cannot be given a cookie file.
  EXPECT_FALSE(m_service->WriteCookieFile(m_folder.File("nobody.txt"), "nobody", error));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  const std::string text = ReadFile(path);
  // The tab-separated cookie file layout that curl reads: domain, whether subdomains match, path,
  // secure flag, expiry and name, with the token as the last field. An expiry of 0 marks a session
  // cookie.
  const std::string prefix = std::string(".example.com\tTRUE\t/\tFALSE\t0\t") +
                             SESSION_COOKIE_NAME + "\t";
  const size_t at = text.find(prefix);
  ASSERT_NE(std::string::npos, at) << text;
  // The token runs from the end of the prefix to the newline, hence both the start of the match
  // and the prefix length are taken from the newline's position.
  const std::string token = text.substr(at + prefix.size(), text.find('\n', at) - at - prefix.size());
  EXPECT_GE(token.size(), 32u);
  // The token read from the file is used in a real request, which proves that it names a live
  // session of ann and not just that the file looks right.
  const HttpReply check = Get(m_service->Port(), "/config/isp_verify_cookie?check=1",
                              std::string(SESSION_COOKIE_NAME) + "=" + token);
  EXPECT_EQ("OK:ann", check.strBody);
}

// A cookie file that exists readable by others is rewritten readable by its owner only.
TEST_F(FeedServiceTest, CookieFileThatExistsOpenToOthersEndsUpOwnerOnly) {
  StartService({{"ann", WriteBook("ann.tsv", "c\tann\t\t\t\tann@example.com\n")}});
  const std::string path = m_folder.File("open.txt");
  std::ofstream(path) << "old\n";
  // Sets the mode outright, as the one given at creation depends on the umask of the test run.
  ASSERT_EQ(0, chmod(path.c_str(), 0644));
  std::string error;
  ASSERT_TRUE(m_service->WriteCookieFile(path, "ann", error)) << error;
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_EQ(std::string::npos, ReadFile(path).find("old")) << ReadFile(path);
}

TEST_F(FeedServiceTest, BooksThatCannotBeServed) {
  static const struct {
    const char* user;
    const char* text;
    const char* what;
  } kCases[] = {
      {"ann", "BEGIN:VCARD\nVERSION:3.0\nFN:Ann\n", "bad.book:1: "},
      {"ann", "First Name,E-mail Address\nA,\"a@example.com\n", "bad.book:2: "},
      {"it's", "c\tann\t\t\t\tann@example.com\n", "user name"},
  };
  for (const auto& c : kCases) {
    FeedServiceOptions options;
    const std::string path = WriteBook("bad.book", c.text);
    options.books = {{c.user, path}};
    options.pLog = &m_log;
    // Built by hand because StartService insists that the start succeeds.
    FeedService service(options);
    std::string error;
    EXPECT_FALSE(service.Start(error)) << c.text;
    EXPECT_NE(std::string::npos, error.find(c.what)) << error;
    EXPECT_EQ(0, service.Port());
  }
}

TEST_F(FeedServiceTest, StopEndsAFeedAnswerHeldByTheDelay) {
  FeedServiceOptions options;
  options.books = {{"ann", WriteBook("ann.tsv", "c\tann\t\t\t\tann@example.com\n")}};
  options.pLog = &m_log;
  // An hour, far beyond the probe's own deadline of 10 seconds, so an answer can only arrive in
  // time if Stop releases it.
  options.nFeedDelayMs = 3600 * 1000;
  FeedService service(options);
  std::string error, token;
  EXPECT_FALSE(service.WaitForHeldAnswers(1));  // not started
  ASSERT_TRUE(service.Start(error)) << error;
  ASSERT_TRUE(service.NewSession("ann", token));
  const int port = service.Port();
  HttpReply held;
  // The request blocks until the answer is released, so it needs its own thread. That thread alone
  // writes held, and the test reads it only after the join.
  std::thread client([&] {
    held = Get(port, kFeedTarget, std::string(SESSION_COOKIE_NAME) + "=" + token);
  });
  // Without this wait Stop could run before the request had reached the delay, and the test would
  // not show what it claims.
  ASSERT_TRUE(service.WaitForHeldAnswers(1));
  // The sign-in check is not held back.
  EXPECT_EQ("NO:", Get(port, "/config/isp_verify_cookie?check=1").strBody);
  service.Stop();
  client.join();
  // The held answer is delivered whole by Stop, not cut off.
  EXPECT_EQ("OK", ParseFeedBody(held.strBody).strStatus);
  EXPECT_FALSE(service.WaitForHeldAnswers(1));
  // A second Stop on a stopped service has to be harmless and leave the port at 0.
  service.Stop();
  EXPECT_EQ(0, service.Port());
}

}  // namespace
}  // namespace qab
