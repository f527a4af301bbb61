// The download against a scripted HTTP client: every failure text, the URL limit, the chunk
// hand-off with its zero-byte cut, the message pumping, the percentages for the tracker, and the
// handles after each outcome. The feed URL against a real settings store.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "addressbook/QAddressBook.h"
#include "fakes/CapturedOutput.h"
#include "fakes/TempFolder.h"
#include "loading/FakeHttp.h"
#include "loading/RecordingWindow.h"
#include "registry/RegistryKey.h"

namespace qab {
namespace {

// Drives the download through a script in place of a network: the script lists the chunks to hand
// out and the errors to raise, and records the URL, the agent, the reads and the handles still
// open. A test fills the script, calls Download on a book tied to the fake client, then compares
// the book's status, entries and text with the script's counters. The read counter is also the
// position in the chunk list, so tests that download twice set it back to 0 to replay from the
// first chunk. The remaining tests build feed URLs from a registry store in a temporary folder and
// never download.
const char kHeader[] = "x\t1.1\tOK\t100\ty\t200\tkey\n";

// Reads through the book's cursor, so the vector has the book's order and a comparison also checks
// the sorting.
std::vector<std::string> Entries(QAddressBook& book) {
  std::vector<std::string> entries;
  std::string entry;
  for (bool more = book.GetFirstEntry(entry); more; more = book.GetNextEntry(entry)) {
    entries.push_back(entry);
  }
  return entries;
}

// The order of the members matters: the client is constructed on the script, and the book,
// declared last, is destroyed first, while the client and script behind its handles still exist.
class DownloadTest : public ::testing::Test {
 protected:
  DownloadTest() : client(script) {
    book.m_pHttpClient = &client;
    book.m_pRegistryOutput = &output;
  }
  HttpScript script;
  FakeHttpClient client;
  CapturedOutput output;
  QAddressBook book;
};

TEST_F(DownloadTest, FailuresLeaveTheirTextAndNoOpenHandle) {
  static const struct {
    const char* name;
    int32_t mode;
    size_t urlLength;
    bool bAgent;
    // This and the next field make a step fail with the given code when not 0: first opening the
    // session, then opening the URL.
    DWORD dwOpenError;
    DWORD dwUrlError;
    const char* text;
    // The two length refusals leave their text in the status alone; the other failures also write
    // it to the output.
    bool bOutput;
    int sessionsOpened;  // how far it got: -1 nothing asked of the client
  } kCases[] = {
      {"raw URL too long", DOWNLOAD_RAW, 1024, true, 0, 0, "Cookie URL is too long.", false, -1},
      {"feed URL too long", DOWNLOAD_FEED, 1024, true, 0, 0, "Address Book Feed URL is too long.",
       false, -1},
      {"no user agent", DOWNLOAD_FEED, 20, false, 0, 0, "ObtainUserAgentString() failed.", true,
       -1},
      {"no root handle", DOWNLOAD_FEED, 20, true, 12004, 0, "InternetOpen() failed: 12004", true,
       0},
      {"URL not opened", DOWNLOAD_FEED, 20, true, 0, 12029, "InternetOpenUrl() failed: 12029",
       true, 1},
      {"URL not opened, raw", DOWNLOAD_RAW, 20, true, 0, 12007,
       "InternetOpenUrl() failed: 12007", true, 1},
  };
  for (const auto& c : kCases) {
    HttpScript s;
    s.bAgent = c.bAgent;
    s.dwOpenError = c.dwOpenError;
    s.dwUrlError = c.dwUrlError;
    // A readable chunk is ready in each case, so a read count of 0 shows that the download stopped
    // before reading.
    s.reads = {kHeader};
    FakeHttpClient fake(s);
    CapturedOutput lines;
    QAddressBook b;
    b.m_pHttpClient = &fake;
    b.m_pRegistryOutput = &lines;
    // Values of an earlier feed, which even a download refused at the start must reset to 0.
    b.m_lFeedLastModified = 5;
    b.m_lFeedRequestTime = 6;
    std::string text;
    std::string url = "http://a.example/" + std::string(c.urlLength - 17, 'u');
    EXPECT_FALSE(b.Download(c.mode, url, text)) << c.name;
    EXPECT_EQ(c.text, b.m_strResponseType) << c.name;
    EXPECT_EQ(c.bOutput ? std::vector<std::string>{c.text} : std::vector<std::string>{},
              lines.Lines())
        << c.name;
    EXPECT_EQ(0, b.m_lFeedLastModified) << c.name;
    EXPECT_EQ(0, b.m_lFeedRequestTime) << c.name;
    EXPECT_TRUE(b.InternetHandlesFree()) << c.name;
    EXPECT_EQ(0, s.nOpenSessions) << c.name;
    EXPECT_EQ(0, s.nOpenRequests) << c.name;
    EXPECT_EQ(0, s.nReads) << c.name;
    // The client sees the URL only if a session was opened before; otherwise the recorded URL
    // stays empty.
    EXPECT_EQ(c.sessionsOpened >= 1 ? url : "", s.strUrl) << c.name;
    EXPECT_EQ("", text) << c.name;
  }
}

TEST_F(DownloadTest, HandlesStillOpenRefuseASecondDownload) {
  // Stands for a download still in progress. The book takes over the object, and closing the
  // handles brings the script's session count back to 0.
  book.m_hInternet = new FakeHttpSession(script);
  std::string text;
  EXPECT_FALSE(book.Download(DOWNLOAD_FEED, "http://a.example/", text));
  EXPECT_EQ("InternetHandlesFree() failed.", book.m_strResponseType);
  EXPECT_TRUE(output.Lines().empty());
  EXPECT_EQ("", script.strUrl);
  // The result tells whether the handles were already free: false here, where one had to be
  // closed, and true on the second call, which finds none.
  EXPECT_FALSE(book.CloseInternetHandles());
  EXPECT_EQ(0, script.nOpenSessions);
  EXPECT_TRUE(book.CloseInternetHandles());
}

TEST_F(DownloadTest, DestructorClosesOpenHandles) {
  {
    QAddressBook b;
    b.m_hInternet = new FakeHttpSession(script);
    b.m_hInternetUrl = new FakeHttpRequest(script);
  }
  EXPECT_EQ(0, script.nOpenSessions);
  EXPECT_EQ(0, script.nOpenRequests);
}

TEST_F(DownloadTest, UrlOf1023CharactersIsRequested) {
  std::string url = "http://a.example/" + std::string(1023 - 17, 'u');
  ASSERT_EQ(1023u, url.size());
  script.reads = {"OK:joe"};
  std::string text;
  EXPECT_TRUE(book.Download(DOWNLOAD_RAW, url, text));
  EXPECT_EQ(url, script.strUrl);
  EXPECT_EQ("FakeAgent/1.0", script.strAgentUsed);
  EXPECT_EQ("OK:joe", text);
}

TEST_F(DownloadTest, RawModeAppendsEachChunkUpToItsFirstZeroByte) {
  // The explicit length 10 keeps the zero byte and "junk" in the chunk: 5 + 1 + 4. The cut affects
  // this chunk alone, so "e" from the next one follows directly on "OK:jo".
  script.reads = {std::string("OK:jo\0junk", 10), "e\n", "tail without line feed"};
  std::string text;
  EXPECT_TRUE(book.Download(DOWNLOAD_RAW, "http://a.example/check", text));
  EXPECT_EQ("OK:joe\ntail without line feed", text);
  EXPECT_TRUE(book.InternetHandlesFree());
  EXPECT_EQ(0, script.nOpenSessions);
  EXPECT_EQ(0u, book.GetEntryCount());
}

TEST_F(DownloadTest, FeedModeParsesChunksSortsAndDropsTheUnfinishedLastLine) {
  book.AddEntry("zz (list)");  // an earlier load's entry stays
  // The first chunk holds the whole header line (a first chunk without line feed would be taken
  // as the whole header).
  script.reads = {"x\t1.1\tOK\t100\ty\t200\tkey\n-\tfri", "ends\n-\tfam", "ily\n-\tlost"};
  std::string text = "ignored";
  EXPECT_TRUE(book.Download(DOWNLOAD_FEED, "http://a.example/feed", text));
  // The earlier entry was added first but comes last, so the new entries are sorted together with
  // the old ones.
  EXPECT_EQ((std::vector<std::string>{"family (list)", "friends (list)", "zz (list)"}),
            Entries(book));
  // The initial "ignored" is gone: in feed mode the text serves as the carried rest and comes back
  // holding the unfinished line.
  EXPECT_EQ("-\tlost", text);
  EXPECT_EQ("OK", book.m_strResponseType);
  EXPECT_EQ(100, book.m_lFeedLastModified);
  EXPECT_EQ(200, book.m_lFeedRequestTime);
  EXPECT_EQ("key", book.m_strFeedKey);
  EXPECT_TRUE(book.InternetHandlesFree());
}

TEST_F(DownloadTest, ZeroByteCutsTheFeedChunk) {
  // The length 33 covers 16 bytes of header, 9 of the family line, the zero byte and 7 of the junk
  // line. The cut falls just after a line feed, so the next chunk starts a fresh line.
  script.reads = {std::string("x\t1.1\tOK\t1\t\t2\tk\n-\tfamily\n\0-\tjunk\n", 33), "-\tnext\n"};
  std::string text;
  EXPECT_TRUE(book.Download(DOWNLOAD_FEED, "http://a.example/feed", text));
  EXPECT_EQ((std::vector<std::string>{"family (list)", "next (list)"}), Entries(book));
}

TEST_F(DownloadTest, ParserRefusalStopsAndClosesTheHandles) {
  book.m_strResponseType = "before";
  // The parser refuses this header although its status field says OK, so neither that status nor
  // the family line may be taken as a result.
  script.reads = {"x\t0.9\tOK\t1\n-\tfamily\n", "-\tnever\n"};
  std::string text;
  EXPECT_FALSE(book.Download(DOWNLOAD_FEED, "http://a.example/feed", text));
  // What the parser left: the status of an earlier answer never stands for this one.
  EXPECT_EQ("", book.m_strResponseType);
  // The refusal ends the loop at once; the second chunk is not asked for.
  EXPECT_EQ(1, script.nReads);
  EXPECT_TRUE(book.InternetHandlesFree());
  EXPECT_EQ(0, script.nOpenRequests);
  EXPECT_TRUE(output.Lines().empty());
}

TEST_F(DownloadTest, ReadFailurePartWayFailsTheDownload) {
  script.reads = {kHeader, "-\tfamily\n", "-\tnever\n"};
  // Reads are counted from 0, so the header and the family line arrive and the third read fails,
  // which makes the count 3.
  script.nFailAtRead = 2;
  std::string text;
  EXPECT_FALSE(book.Download(DOWNLOAD_FEED, "http://a.example/feed", text));
  EXPECT_EQ("InternetReadFile() failed: 12030", book.m_strResponseType);
  EXPECT_EQ(std::vector<std::string>{"InternetReadFile() failed: 12030"}, output.Lines());
  EXPECT_EQ(3, script.nReads);
  EXPECT_TRUE(book.InternetHandlesFree());
  EXPECT_EQ(0, script.nOpenRequests);
}

TEST_F(DownloadTest, SignInAnswerOver64KiBIsRefused) {
  // 16 pieces of 4096 bytes are exactly 65 536 and still accepted; the seventeenth goes over the
  // limit and is refused as soon as it is read.
  for (int pieces : {16, 17}) {
    script.reads.assign(static_cast<size_t>(pieces), std::string(4096, 'k'));
    script.nReads = 0;
    std::string text;
    const bool ok = book.Download(DOWNLOAD_RAW, "http://a.example/check", text);
    EXPECT_EQ(pieces == 16, ok) << pieces;
    if (ok) {
      EXPECT_EQ(65536u, text.size());
    } else {
      EXPECT_EQ("Cookie URL answer is too long.", book.m_strResponseType);
      EXPECT_EQ("Cookie URL answer is too long.", output.Lines().back());
      EXPECT_EQ(17, script.nReads);
    }
    EXPECT_TRUE(book.InternetHandlesFree());
    EXPECT_EQ(0, script.nOpenRequests);
  }
}

TEST_F(DownloadTest, FeedOverTheLimitOfTheSettingsIsRefused) {
  TempFolder folder;
  auto store = NewFileRegistry({folder.File("machine.reg"), folder.File("user.reg"), ""});
  book.m_pRegistryStore = store.get();
  RegistryKey key(*store);
  ASSERT_TRUE(key.OpenCreate(AUTOCOMPLETE_KEY, nullptr));
  // The limit is read from the store the book points to, so it has to be written before the
  // download.
  ASSERT_TRUE(key.SetDWORDValue("MaxFeedBytes", 40000));
  key.Close();
  // Lines that bring no entry end at the body's limit (the tenth piece passes 40 000 bytes);
  // list lines, whose entries take more room than their lines, end once the entries hold half
  // of it.
  std::string noEntries, lists;
  // Cutting the piece at 4096 bytes leaves a single "z" at its end, which joins the next piece as
  // "zzz", still a line that brings no entry.
  for (int i = 0; noEntries.size() < 4096; ++i) noEntries += "zz\n";
  // Stopping 16 bytes early keeps the piece within 4096 although whole lines are added: 371 lines
  // of 11 bytes give 4081, so a piece ends with a line feed.
  for (int i = 0; lists.size() < 4096 - 16; ++i) {
    char line[24];
    std::snprintf(line, sizeof line, "-\tl%07d\n", i);
    lists += line;
  }
  const struct {
    const char* what;
    std::string piece;
    // For the body case the header and nine pieces make 23 + 36 864 = 36 887 bytes, still below 40
    // 000; the tenth piece gives 40 983, at read 11. The entries case must stop by its fifth
    // piece.
    int maxReads;  // the read that is refused comes no later than this
  } kCases[] = {{"body", noEntries.substr(0, 4096), 11}, {"entries", lists, 6}};
  for (const auto& c : kCases) {
    book.ClearEntries();
    script.reads = {kHeader};
    for (int i = 0; i < 40; ++i) script.reads.push_back(c.piece);
    script.nReads = 0;
    std::string text;
    EXPECT_FALSE(book.Download(DOWNLOAD_FEED, "http://a.example/feed", text)) << c.what;
    EXPECT_EQ("Address Book Feed is too long.", book.m_strResponseType) << c.what;
    EXPECT_EQ("Address Book Feed is too long.", output.Lines().back()) << c.what;
    EXPECT_LE(script.nReads, c.maxReads) << c.what;
    // Half of the limit plus 8192 bytes of leeway: the entries may pass the half a little before
    // the refusal, but may not keep growing.
    EXPECT_LE(book.m_listEntries.HeapBytes(), 40000u / 2 + 8192) << c.what;
    EXPECT_TRUE(book.InternetHandlesFree()) << c.what;
  }
  // Without the setting the same feeds are read whole.
  ASSERT_TRUE(key.OpenCreate(AUTOCOMPLETE_KEY, nullptr));
  ASSERT_TRUE(key.DeleteValue("MaxFeedBytes"));
  key.Close();
  book.ClearEntries();
  // The script still holds the list feed of the last case, and resetting the position replays it.
  script.nReads = 0;
  std::string text;
  EXPECT_TRUE(book.Download(DOWNLOAD_FEED, "http://a.example/feed", text));
  // One header and 40 pieces are 41 chunks; the extra read subtracted here is the one that finds
  // the end of the body.
  EXPECT_EQ(41, script.nReads - 1);
}

TEST_F(DownloadTest, WaitForTheHeadComesFromTheSettings) {
  TempFolder folder;
  auto store = NewFileRegistry({folder.File("machine.reg"), folder.File("user.reg"), ""});
  book.m_pRegistryStore = store.get();
  script.reads = {kHeader};
  std::string text;
  ASSERT_TRUE(book.Download(DOWNLOAD_FEED, "http://a.example/feed", text));
  // 0 is what reaches the client when the store has no such value.
  EXPECT_EQ(0, script.lHeadTimeoutMs);  // the client's own (five minutes)
  RegistryKey key(*store);
  ASSERT_TRUE(key.OpenCreate(AUTOCOMPLETE_KEY, nullptr));
  ASSERT_TRUE(key.SetDWORDValue("ResponseTimeoutMs", 600000));
  key.Close();
  script.nReads = 0;
  // The same book and store serve both downloads, so the setting is looked up again for each and
  // not kept from the first.
  ASSERT_TRUE(book.Download(DOWNLOAD_FEED, "http://a.example/feed", text));
  EXPECT_EQ(600000, script.lHeadTimeoutMs);
}

TEST_F(DownloadTest, EndlessLineIsRefusedOnceItsCarriedRestPassesOneMebibyte) {
  script.reads.push_back(kHeader);
  // 400 chunks are well over 1 MiB, so the refusal and not the end of the script must stop the
  // reading. The header chunk ends with a line feed, so nothing is carried before the first of
  // them.
  for (int i = 0; i < 400; ++i) script.reads.push_back(std::string(4096, 'a'));
  std::string text;
  EXPECT_FALSE(book.Download(DOWNLOAD_FEED, "http://a.example/feed", text));
  EXPECT_EQ("Address Book Feed line is too long.", book.m_strResponseType);
  // 256 chunks make exactly 1 MiB, which is still carried; the next one is refused.
  EXPECT_EQ(1 + 257, script.nReads);
  EXPECT_TRUE(book.InternetHandlesFree());
  EXPECT_EQ(0, script.nOpenSessions);
}

TEST_F(DownloadTest, LongLineBelowTheLimitIsParsed) {
  // With the two bytes before the name, the carried rest grows to 1 048 478 bytes, 98 below 1 MiB.
  std::string name(1024 * 1024 - 100, 'n');
  script.reads = {kHeader, "-\t" + name.substr(0, 4000)};
  for (size_t at = 4000; at < name.size(); at += 4096) script.reads.push_back(name.substr(at, 4096));
  // The line feed comes in a chunk of its own, so the whole line has to be carried until the last
  // chunk completes it.
  script.reads.push_back("\n");
  std::string text;
  EXPECT_TRUE(book.Download(DOWNLOAD_FEED, "http://a.example/feed", text));
  EXPECT_EQ(std::vector<std::string>{name + " (list)"}, Entries(book));
}

TEST_F(DownloadTest, DownloadAgainAfterAFailureWorks) {
  script.dwUrlError = 12029;
  std::string text;
  // The failure must leave the handles free; otherwise the next call would be refused with the
  // text of InternetHandlesFree().
  EXPECT_FALSE(book.Download(DOWNLOAD_RAW, "http://a.example/", text));
  script.dwUrlError = 0;
  script.reads = {"OK:ann"};
  EXPECT_TRUE(book.Download(DOWNLOAD_RAW, "http://a.example/", text));
  EXPECT_EQ("OK:ann", text);
}

TEST_F(DownloadTest, MessagesAreDispatchedAfterOpeningAndAfterEachChunk) {
  RecordingWindow window;
  // Posted before the download starts, so seeing it ahead of the first read proves that messages
  // are dispatched once the URL is open.
  PostMessage(window.Handle(), WM_USER + 1, 0, 0);
  script.reads = {kHeader, "-\ta\n", "-\tb\n"};
  std::vector<std::vector<UINT>> seenBeforeRead;
  // Runs ahead of read n, counted from 0: it notes what the window has received so far and then
  // posts a new message, which the window should have by read n + 1.
  script.beforeRead = [&](int n) {
    seenBeforeRead.push_back(window.others);
    PostMessage(window.Handle(), WM_USER + 10 + n, 0, 0);
  };
  std::string text;
  ASSERT_TRUE(book.Download(DOWNLOAD_FEED, "http://a.example/feed", text));
  // Three chunks and the read that finds the end.
  ASSERT_EQ(4u, seenBeforeRead.size());
  EXPECT_EQ(std::vector<UINT>{WM_USER + 1}, seenBeforeRead[0]);
  EXPECT_EQ((std::vector<UINT>{WM_USER + 1, WM_USER + 10}), seenBeforeRead[1]);
  EXPECT_EQ((std::vector<UINT>{WM_USER + 1, WM_USER + 10, WM_USER + 11}), seenBeforeRead[2]);
  // The message posted before the read that ended the body waits for the caller.
  EXPECT_EQ((std::vector<UINT>{WM_USER + 1, WM_USER + 10, WM_USER + 11, WM_USER + 12}),
            window.others);
  window.Pump();
  EXPECT_EQ(WM_USER + 13, window.others.back());
}

TEST_F(DownloadTest, TrackerHearsTheShareOfTheContentLength) {
  RecordingWindow window;
  ASSERT_TRUE(book.CreateProgressDlg(window.Handle(), 1000));
  const std::string header = "x\t1.1\tOK\t1\t\t2\tk\n";
  // The chunks are padded to 250, 250 and 500 bytes, so against a length of 1000 the shares are
  // 25, 50 and 100 percent. 97 x 25 / 100 is 24.25, posted as 24 250 on the scale of 1000.
  script.reads = {header + std::string(250 - header.size() - 1, 'a') + "\n",
                  std::string(249, 'b') + "\n", std::string(500, 'c')};
  script.dwLength = 1000;
  std::string text;
  ASSERT_TRUE(book.Download(DOWNLOAD_FEED, "http://a.example/feed", text));
  // No tick came first: the bar follows 97 x p / 100, then 97 at the end of the data.
  EXPECT_EQ((std::vector<LPARAM>{24250, 48500, 97000}), window.TakeProgress());
  // The scale given to CreateProgressDlg travels with each of the three messages.
  EXPECT_EQ(std::vector<WPARAM>(3, 1000), window.scales);
}

TEST_F(DownloadTest, TrackerJumpsTo97WithoutContentLength) {
  RecordingWindow window;
  ASSERT_TRUE(book.CreateProgressDlg(window.Handle(), 1000));
  ASSERT_TRUE(book.OnProgressTimer());  // 2.5
  script.bHasLength = false;
  script.reads = {kHeader, "-\ta\n"};
  std::string text;
  ASSERT_TRUE(book.Download(DOWNLOAD_FEED, "http://a.example/feed", text));
  // The second chunk's 97 changes nothing and is not posted again.
  EXPECT_EQ((std::vector<LPARAM>{2500, 97000}), window.TakeProgress());
  // One tick came before the data ended, and a single tick now fills the remaining 3 percent.
  ASSERT_TRUE(book.OnProgressTimer());
  EXPECT_EQ(std::vector<LPARAM>{100000}, window.TakeProgress());  // ticksAtDownloadEnd 1
}

// The feed URL on a settings store of the test's own.
class BuildFeedUrlTest : public ::testing::Test {
 protected:
  BuildFeedUrlTest()
      : store(NewFileRegistry({folder.File("machine.reg"), folder.File("user.reg"), ""})) {
    book.m_pRegistryStore = store.get();
  }
  void SetRegistryHost(const std::string& host) {
    // Writes to whatever store the fixture holds at that moment, so a test that replaces the store
    // must do so before calling this. A failed ASSERT leaves only this helper, not the test.
    RegistryKey key(*store);
    ASSERT_TRUE(key.OpenCreate(AUTOCOMPLETE_KEY, nullptr));
    ASSERT_TRUE(key.SetStringValue("ABHostName", host));
  }
  // Declared before the store, whose files are placed in it during construction.
  TempFolder folder;
  std::unique_ptr<Registry> store;
  QAddressBook book;
};

TEST_F(BuildFeedUrlTest, HostGivesTheFixedFeedPath) {
  static const struct {
    // A value in the registry takes precedence over the book's own host name, even when it is
    // empty or malformed: there is no falling back to the host name.
    const char* registryHost;  // nullptr: no value
    const char* hostName;
    const char* url;
  } kCases[] = {
      {nullptr, "abook.example.com", "http://abook.example.com/qab2/us?v=XM&f=AC&tags=none&ver=1.1"},
      {"reg.example.com", "abook.example.com",
       "http://reg.example.com/qab2/us?v=XM&f=AC&tags=none&ver=1.1"},
      {"", "abook.example.com", ""},  // an empty value read successfully gives no URL
      {nullptr, "", ""},
      {nullptr, "a-book.example.com", ""},
      {nullptr, "abook_x.example.com", ""},
      {nullptr, "abook.example.com:8080", ""},
      {"bad host", "abook.example.com", ""},
  };
  for (const auto& c : kCases) {
    // A new folder and store for each case keep the host written by one case from reaching the
    // next.
    TempFolder f;
    store = NewFileRegistry({f.File("machine.reg"), f.File("user.reg"), ""});
    // Replacing the store destroyed the object the book pointed to, so the pointer has to be
    // renewed before the book is used.
    book.m_pRegistryStore = store.get();
    if (c.registryHost != nullptr) SetRegistryHost(c.registryHost);
    book.m_strHostName = c.hostName;
    // A value that no case expects, so a refused host must actively empty the URL.
    std::string url = "unset";
    // Success is expected exactly when the expected URL is not empty.
    EXPECT_EQ(*c.url != '\0', book.BuildFeedUrl(url)) << c.hostName;
    EXPECT_EQ(c.url, url) << (c.registryHost ? c.registryHost : "-") << " " << c.hostName;
  }
}

TEST_F(BuildFeedUrlTest, SharedDataUrlIsUsedUnchanged) {
  // Set so that the test shows the shared URL winning over a valid host from the registry, with no
  // path or parameters added.
  SetRegistryHost("reg.example.com");
  book.m_strSharedDataURL = "http://share.example.com/feeds/joe";
  std::string url;
  EXPECT_TRUE(book.BuildFeedUrl(url));
  EXPECT_EQ("http://share.example.com/feeds/joe", url);
}

TEST_F(BuildFeedUrlTest, DefaultHostWhenTheMachineKeyCannotBeOpened) {
  // A machine hive in a folder without write bits cannot be opened for full access.
  std::string locked = folder.File("locked");
  // 0500 lets the owner list and enter the folder but not create files in it.
  mkdir(locked.c_str(), 0500);
  store = NewFileRegistry({locked + "/machine.reg", folder.File("user.reg"), ""});
  book.m_pRegistryStore = store.get();
  book.m_strHostName = "abook.example.com";
  std::string url;
  EXPECT_TRUE(book.BuildFeedUrl(url));
  EXPECT_EQ("http://abook.example.com/qab2/us?v=XM&f=AC&tags=none&ver=1.1", url);
  // Gives the owner write access again, so that the folder is an ordinary one when the fixture is
  // torn down.
  chmod(locked.c_str(), 0700);
}

TEST_F(BuildFeedUrlTest, DefaultHostIsTheConfiguredOne) {
  // The host is not set by the test: a new book starts with the configured one, and with an empty
  // store nothing replaces it.
  EXPECT_EQ(std::string(QADDBOOK_DEFAULT_AB_HOST), book.m_strHostName);
  std::string url;
  EXPECT_TRUE(book.BuildFeedUrl(url));
  EXPECT_EQ(std::string("http://") + QADDBOOK_DEFAULT_AB_HOST + "/qab2/us?v=XM&f=AC&tags=none&ver=1.1",
            url);
}

}  // namespace
}  // namespace qab
