// The loader thread's branches as the page and the service see them: the freshness parameters on
// the request URL, the answers "OK" and "NO-CHANGE" in any letter case, other status words,
// failed transfers and cache steps, and that an "OK" reload brings the whole address book.
#include <gtest/gtest.h>

#include "HostedPage.h"
#include "addressbook/QAddressBook.h"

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
  }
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

}  // namespace
}  // namespace qab
