// The loader thread's branches as the page and the service see them: the freshness parameters on
// the request URL, the answers "OK" and "NO-CHANGE" in any letter case, other status words,
// failed transfers and cache steps, and that an "OK" reload brings the whole address book.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "HostedPage.h"
#include "addressbook/QAddressBook.h"
#include "platform/Files.h"

namespace qab {
namespace {

const std::string kFeedUrl =
    std::string("http://") + QADDBOOK_DEFAULT_AB_HOST + "/qab2/us?v=XM&f=AC&tags=none&ver=1.1";

// Asks for a load as the page does, with answer queued, and lets it end. The URL it sent.
std::string Reload(HostedPage& page, LONG force, HttpAnswer answer) {
  page.http.Queue(std::move(answer));
  const size_t before = page.http.Urls().size();
  EXPECT_EQ(S_OK, page.CallLong("ReloadCache", force).hr);
  page.Pump();
  page.FinishLoad();
  const std::vector<std::string> urls = page.http.Urls();
  EXPECT_EQ(before + 1, urls.size());
  return urls.empty() ? "" : urls.back();
}

HttpAnswer Body(const std::string& body) { return HttpAnswer{{body}, 0}; }

// A body in reads of 4096 bytes, as the client hands it over.
HttpAnswer Pieces(const std::string& body) {
  HttpAnswer answer;
  for (size_t at = 0; at < body.size(); at += 4096) answer.reads.push_back(body.substr(at, 4096));
  return answer;
}

std::string Suggest(HostedPage& page, const char* prefix) {
  const ScriptValue v = page.CallText("GetFirstSuggestion", std::string(prefix));
  return v.bNullString ? "(null)" : v.strText;
}

TEST(LoaderTest, RequestCarriesTheCachedStamps) {
  const struct {
    const char* what;
    long lastModified, requestTime;  // of the load before, which wrote the cache
    LONG force;
    std::string suffix;
  } kCases[] = {
      {"stamps", 100, 200, 0, "&t=100&rt=200"},
      {"negative last-modified", -5, 200, 0, "&t=0&rt=200"},
      {"no request time", 100, 0, 0, "&t=100"},
      {"negative request time", 100, -3, 0, "&t=100"},
      {"forced", 100, 200, 1, ""},
  };
  for (const auto& c : kCases) {
    HostedPage page;
    page.http.QueueBody(FeedBody("OK", c.lastModified, c.requestTime, {"friends"}));
    page.Open();
    page.FinishLoad();
    EXPECT_EQ(kFeedUrl + "&t=0", page.http.Urls().at(0)) << c.what;  // no cache yet
    EXPECT_EQ(kFeedUrl + c.suffix,
              Reload(page, c.force, Body(FeedBody("NO-CHANGE", c.lastModified, 0))))
        << c.what;
    EXPECT_EQ("OnAddressBookCacheReady", page.events.back().strName) << c.what;
    EXPECT_EQ("friends (list)", Suggest(page, "fr")) << c.what;  // read from the cache
  }
}

TEST(LoaderTest, SharedDataUrlWithoutQueryGetsAQuestionMark) {
  HostedPage page;
  PageOptions options;
  options.params = {{"SharedDataURL", "http://feeds.example.com/book"},
                    {"SharedDataURLUserID", "jsmith"},
                    {"SharedDataURLVersion", "1.1"}};
  options.strEnabledUser = "jsmith";
  page.http.QueueBody(FeedBody("OK", 100, 200, {"friends"}));
  page.Open(options);
  page.FinishLoad();
  EXPECT_EQ("http://feeds.example.com/book?t=0", page.http.Urls().at(0));
  EXPECT_EQ("http://feeds.example.com/book?t=100&rt=200",
            Reload(page, 0, Body(FeedBody("NO-CHANGE", 100, 200))));
}

TEST(LoaderTest, AnswersOfAReload) {
  const struct {
    const char* what;
    HttpAnswer answer;
    const char* event;
    const char* reason;  // nullptr: not checked
    LONG lReady;
    const char* family;   // suggestion for "fa"
    const char* friends;  // and for "fr"
  } kCases[] = {
      {"OK", Body(FeedBody("OK", 300, 400, {"family"})), "OnAddressBookCacheReady", nullptr, 1,
       "family (list)", "(null)"},
      {"ok", Body(FeedBody("ok", 300, 400, {"family"})), "OnAddressBookCacheReady", nullptr, 1,
       "family (list)", "(null)"},
      {"NO-CHANGE", Body(FeedBody("NO-CHANGE", 100, 200)), "OnAddressBookCacheReady", nullptr, 1,
       "(null)", "friends (list)"},
      {"No-Change", Body(FeedBody("No-Change", 100, 200)), "OnAddressBookCacheReady", nullptr, 1,
       "(null)", "friends (list)"},
      {"other status word", Body(FeedBody("BUSY", 100, 200)), "OnAddressBookRequestFailed",
       "BUSY", 0, "(null)", "(null)"},
      {"transfer failure", HttpAnswer{{}, ERROR_INTERNET_CANNOT_CONNECT},
       "OnAddressBookRequestFailed", "InternetOpenUrl() failed: 12029", 0, "(null)", "(null)"},
      // A body cut short after its header and a line is no answer, "OK" or not.
      {"body cut short", HttpAnswer{{FeedBody("OK", 300, 400, {"family"})}, 0, 12030},
       "OnAddressBookRequestFailed", "InternetReadFile() failed: 12030", 0, "(null)", "(null)"},
      // Answers without a header line take the branch of an unknown status.
      {"error page", Body("<html><body>500 Internal Server Error</body></html>\n"),
       "OnAddressBookRequestFailed", "", 0, "(null)", "(null)"},
      {"empty body", Body(""), "OnAddressBookRequestFailed", "", 0, "(null)", "(null)"},
      {"refused version", Body("x\t0.9\tOK\t1\ty\t2\tkey\n-\tfamily\n"),
       "OnAddressBookRequestFailed", "", 0, "(null)", "(null)"},
  };
  for (const auto& c : kCases) {
    HostedPage page;
    OpenWithBook(page, {"friends"});
    Reload(page, 0, c.answer);
    ASSERT_EQ(3u, page.events.size()) << c.what;
    EXPECT_EQ(c.event, page.events[2].strName) << c.what;
    if (c.reason) {
      EXPECT_EQ(c.reason, page.events[2].strReason) << c.what;
    }
    EXPECT_EQ(c.lReady, page.Get("IsAddressBookCacheReady").lValue) << c.what;
    // A failed load leaves the address book unusable; "OK" brings the whole book, "NO-CHANGE"
    // the cached one.
    EXPECT_EQ(c.family, Suggest(page, "fa")) << c.what;
    EXPECT_EQ(c.friends, Suggest(page, "fr")) << c.what;
    // Whatever the answer, the cache still holds a whole address book: the next load is told
    // NO-CHANGE and has it.
    ASSERT_TRUE(page.CacheFileExists()) << c.what;
    Reload(page, 0, Body(FeedBody("NO-CHANGE", 300, 400)));
    EXPECT_EQ("OnAddressBookCacheReady", page.events.back().strName) << c.what;
    EXPECT_EQ(c.lReady ? c.family : "(null)", Suggest(page, "fa")) << c.what;
    EXPECT_EQ(c.lReady ? c.friends : "friends (list)", Suggest(page, "fr")) << c.what;
  }
}

TEST(LoaderTest, ReloadThatFailsKeepsTheStatusOfItsOwnAnswer) {
  // The "OK" of the load before never stands for an answer without a header line.
  HostedPage page;
  OpenWithBook(page, {"friends"});
  ASSERT_EQ("OK", page.Get("ResponseType").strText);
  Reload(page, 0, Body(""));
  EXPECT_EQ("", page.Get("ResponseType").strText);
  EXPECT_EQ(0, page.Get("IsAddressBookCacheReady").lValue);
  EXPECT_EQ(0, page.Get("FeedLastModified").lValue);
}

TEST(LoaderTest, FailedCacheWriteDeletesTheCacheFile) {
  HostedPage page;
  OpenWithBook(page, {"friends"});
  ASSERT_TRUE(page.CacheFileExists());
  // A read-only file cannot be written over; the deletion clears the flag first.
  ASSERT_TRUE(SetFileReadOnly(page.CacheFilePath(), true));
  Reload(page, 0, Body(FeedBody("OK", 300, 400, {"family"})));
  ASSERT_EQ(3u, page.events.size());
  EXPECT_EQ("OnAddressBookCacheError", page.events[2].strName);
  EXPECT_EQ("OK", page.Get("ResponseType").strText);
  EXPECT_FALSE(page.CacheFileExists());
  // So the next load asks for the whole feed.
  EXPECT_EQ(kFeedUrl + "&t=0", Reload(page, 0, Body(FeedBody("OK", 300, 400, {"family"}))));
}

TEST(LoaderTest, NoChangeWithoutACacheIsACacheError) {
  HostedPage page;
  page.http.QueueBody(FeedBody("NO-CHANGE", 100, 200));
  page.Open();
  page.FinishLoad();
  ASSERT_EQ(2u, page.events.size());
  EXPECT_EQ("OnAddressBookCacheError", page.events[1].strName);
  // The reason is the cache's failure text; the control keeps the service's word.
  EXPECT_NE("NO-CHANGE", page.events[1].strReason);
  EXPECT_FALSE(page.events[1].strReason.empty());
  EXPECT_EQ("NO-CHANGE", page.Get("ResponseType").strText);
  EXPECT_FALSE(page.CacheFileExists());
  EXPECT_EQ(0, page.Get("IsAddressBookCacheReady").lValue);
}

// A contact deleted at the service does not survive an "OK" reload, in memory or in the cache.
TEST(LoaderTest, ReloadAfterDeletionAtTheServiceDropsTheContact) {
  HostedPage page;
  OpenWithBook(page, {"friends", "family"});
  ASSERT_EQ("friends (list)", Suggest(page, "fr"));
  Reload(page, 0, Body(FeedBody("OK", 300, 400, {"family"})));
  EXPECT_EQ("(null)", Suggest(page, "fr"));
  EXPECT_EQ("family (list)", Suggest(page, "fa"));
  EXPECT_EQ(kFeedUrl + "&t=300&rt=400", Reload(page, 0, Body(FeedBody("NO-CHANGE", 300, 400))));
  EXPECT_EQ("OnAddressBookCacheReady", page.events.back().strName);
  EXPECT_EQ("(null)", Suggest(page, "fr"));
  EXPECT_EQ("family (list)", Suggest(page, "fa"));
}

TEST(LoaderTest, ResponseTimeSurvivesTheTickCounterWrapping) {
  HostedPage page;
  page.ticks.Set(0xFFFFFF00u);
  Latch entered, release;
  page.http.onRequest = [&](const std::string&) {
    entered.Open();
    release.Wait();
  };
  page.http.QueueBody(FeedBody("OK", 1, 2, {"friends"}));
  page.Open();
  entered.Wait();
  page.ticks.Advance(300);  // past 2^32
  release.Open();
  page.FinishLoad();
  EXPECT_EQ(300, page.Get("ResponseTime").lValue);
}

TEST(LoaderTest, QueriesDuringAReloadSeeNoAddressBook) {
  HostedPage page;
  OpenWithBook(page, {"friends"});
  Latch entered, release;
  page.http.onRequest = [&](const std::string&) {
    entered.Open();
    release.Wait();
  };
  page.http.QueueBody(FeedBody("OK", 300, 400, {"friends"}));
  EXPECT_EQ(S_OK, page.CallLong("ReloadCache", 0).hr);
  page.Pump();
  entered.Wait();
  EXPECT_EQ("(null)", Suggest(page, "fr"));
  EXPECT_EQ(0, page.Get("IsAddressBookCacheReady").lValue);
  EXPECT_EQ(0, page.Get("FeedLastModified").lValue);
  EXPECT_EQ(-1, page.Get("ResponseTime").lValue);
  EXPECT_TRUE(page.Get("ResponseType").bNullString);
  release.Open();
  page.FinishLoad();
  EXPECT_EQ("friends (list)", Suggest(page, "fr"));
  EXPECT_EQ(300, page.Get("FeedLastModified").lValue);
}

// The address book is unusable from the moment the page starts a reload: while the loader still
// reads the cache header, before it takes the list, the queries find no book.
TEST(LoaderTest, QueriesWhileTheLoaderReadsTheCacheHeaderSeeNoAddressBook) {
  HostedPage page;
  OpenWithBook(page, {"friends"});
  ASSERT_EQ("friends (list)", Suggest(page, "fr"));
  const std::thread::id pageThread = std::this_thread::get_id();
  Latch entered, release;
  std::atomic<bool> bHeld{false};
  page.store->beforeQuery = [&] {
    if (std::this_thread::get_id() == pageThread || bHeld.exchange(true)) return;
    entered.Open();
    release.Wait();
  };
  page.http.QueueBody(FeedBody("OK", 300, 400, {"friends"}));
  EXPECT_EQ(S_OK, page.CallLong("ReloadCache", 0).hr);
  page.Pump();
  entered.Wait();
  EXPECT_EQ("(null)", Suggest(page, "fr"));
  EXPECT_EQ(0, page.Get("IsAddressBookCacheReady").lValue);
  EXPECT_EQ(0, page.Get("FeedLastModified").lValue);
  EXPECT_EQ(0, page.Get("FeedRequestTime").lValue);
  release.Open();
  page.FinishLoad();
  page.store->beforeQuery = nullptr;
  EXPECT_EQ("friends (list)", Suggest(page, "fr"));
  EXPECT_EQ(1, page.Get("IsAddressBookCacheReady").lValue);
}

// A list query that the page makes while a reload begins sees the whole book or none of it: the
// loader waits for the query before it takes the list, or the query finds the book unusable.
TEST(LoaderTest, QueryOverlappingTheStartOfAReloadSeesAWholeBookOrNone) {
  std::vector<std::string> lists;
  std::string typed;
  for (int i = 0; i < 2000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "l%04d", i);
    lists.push_back(name);
    typed += (i ? ", " : "") + std::string(name);
  }
  std::string allIn;
  for (int i = 0; i < 2000; ++i) allIn += i ? ",1" : "1";
  HostedPage page;
  page.http.Queue(Pieces(FeedBody("OK", 100, 200, lists)));
  page.Open();
  page.FinishLoad();
  ASSERT_EQ(allIn, page.CallText("GetInAddressBookFlags", typed).strText);
  const std::thread::id pageThread = std::this_thread::get_id();
  for (int round = 0; round < 5; ++round) {
    // The query starts once the loader reads the store for the cache header, just before it
    // would take the list.
    Latch loaderStarted;
    page.store->beforeQuery = [&] {
      if (std::this_thread::get_id() != pageThread) loaderStarted.Open();
    };
    page.http.Queue(Pieces(FeedBody("OK", 300 + round, 400, lists)));
    ASSERT_EQ(S_OK, page.CallLong("ReloadCache", 0).hr);
    page.Pump();
    loaderStarted.Wait();
    const ScriptValue flags = page.CallText("GetInAddressBookFlags", typed);
    EXPECT_TRUE(flags.bNullString || flags.strText == allIn) << round << ": " << flags.strText;
    page.FinishLoad();
    page.store->beforeQuery = nullptr;
    EXPECT_EQ("OnAddressBookCacheReady", page.events.back().strName);
    EXPECT_EQ(allIn, page.CallText("GetInAddressBookFlags", typed).strText);
  }
}

}  // namespace
}  // namespace qab
