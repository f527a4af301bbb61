// The scripting interface as a page's script sees it: the availability rules and their neutral
// values, the byte limits of the string queries, the UseAutoComplete and DeleteCache rules, and
// the Version text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <regex>

#include "HostedPage.h"
#include "addressbook/QAddressBook.h"

namespace qab {
namespace {

// The kind decides how RunMember reaches a member and what the neutral answer must look like.
// kGetLong is compared with lNeutral, kGetText and kQuery must give a null string, and kMethodLong
// and kPut have only their HRESULT checked.
enum class Kind { kGetLong, kGetText, kQuery, kMethodLong, kPut };

// The name alone does not identify a row: UseAutoComplete stands in the table twice, once as a get
// and once as a put.
struct Member {
  const char* name;
  Kind kind;
  // Rows of the other kinds carry a 0 here that no check reads.
  LONG lNeutral;  // for kGetLong
};

// Every member the approval rule applies to, with its neutral value.
const Member kMembers[] = {
    {"GetFirstSuggestion", Kind::kQuery, 0},
    {"GetNextSuggestion", Kind::kQuery, 0},
    {"IsAddressBookCacheReady", Kind::kGetLong, 0},
    {"ReloadCache", Kind::kMethodLong, 0},
    {"GetInAddressBookFlags", Kind::kQuery, 0},
    {"PreprocessEmailList", Kind::kQuery, 0},
    {"FeedLastModified", Kind::kGetLong, 0},
    {"FeedFormatVersion", Kind::kGetText, 0},
    {"FeedRequestTime", Kind::kGetLong, 0},
    {"UseAutoComplete", Kind::kGetLong, 0},
    {"UseAutoComplete", Kind::kPut, 0},
    {"DeleteCache", Kind::kMethodLong, 0},
    {"IsAutoCompleteControlReady", Kind::kGetLong, 0},
    {"ConsentRequired", Kind::kGetLong, 1},
    {"ResponseTime", Kind::kGetLong, -1},
    {"ResponseType", Kind::kGetText, 0},
    {"SlowStartThreshold", Kind::kGetLong, -1},
};

// Makes one call with a fixed argument, so the same table serves both before the window and on a
// refused page. The result carries the HRESULT together with whatever value the call gave.
ScriptValue RunMember(HostedPage& page, const Member& m) {
  switch (m.kind) {
    case Kind::kGetLong:
    case Kind::kGetText:
      return page.Get(m.name);
    case Kind::kQuery:
      return page.CallText(m.name, std::string("fr"));
    case Kind::kMethodLong:
      // For DeleteCache a 1 means that AutoComplete is turned off as well, so a call that wrongly
      // got through would leave a visible trace in the user's flag.
      return page.CallLong(m.name, 1);
    case Kind::kPut: {
      ScriptValue v;
      // A put returns no value, so only the HRESULT is filled in and the other fields keep their
      // defaults.
      v.hr = page.Put(m.name, 0);
      return v;
    }
  }
  // Reached only by a value outside the enumeration, since each case above returns.
  return {};
}

TEST(ScriptingTest, BeforeTheWindowEveryMemberAnswersItsNeutralValue) {
  HostedPage page;
  page.http.QueueBody(FeedBody("OK", 100, 200, {"friends"}));
  page.Create();
  ASSERT_EQ(S_OK, page.hrLoad);
  // The neutral value of UseAutoComplete is 0 while the field holds 1, so a getter that passed the
  // field through would fail in the loop below.
  ASSERT_EQ(1, page.control->m_bUseAutoComplete);  // the stored field is not what script sees
  for (const Member& m : kMembers) {
    const ScriptValue v = RunMember(page, m);
    EXPECT_EQ(S_OK, v.hr) << m.name;
    if (m.kind == Kind::kGetLong) {
      EXPECT_EQ(m.lNeutral, v.lValue) << m.name;
    }
    if (m.kind == Kind::kGetText || m.kind == Kind::kQuery) {
      EXPECT_TRUE(v.bNullString) << m.name;
    }
  }
  // Nothing was done: no load was asked for, the user's flag is as it was.
  page.Activate();
  // The table held a put of 0 and a DeleteCache with 1. Both write 0 here once the window exists,
  // so a 1 shows that the early calls were dropped and not kept for later.
  EXPECT_EQ(1u, UserValue(page, "Enabled"));
}

TEST(ScriptingTest, AfterTheWindowOnAForeignPageEveryMemberButVersionFails) {
  // The second address has the wrong scheme. The third has a host that ends in the letters of
  // example.com with no dot before them, so a plain suffix comparison would let it through.
  for (const char* url : {kForeignPage, "ftp://mail.example.com/", "http://badexample.com/"}) {
    HostedPage page;
    PageOptions options;
    options.strUrl = url;
    page.Open(options);
    for (const Member& m : kMembers) EXPECT_EQ(E_FAIL, RunMember(page, m).hr) << url << " " << m.name;
    // Version is left out of kMembers because the approval rule does not cover it, so it has to
    // answer even here.
    const ScriptValue version = page.Get("Version");
    EXPECT_EQ(S_OK, version.hr) << url;
    EXPECT_FALSE(version.strText.empty());
    EXPECT_TRUE(page.events.empty()) << url;
    // A refused page must neither raise an event nor send a request.
    EXPECT_TRUE(page.http.Urls().empty()) << url;
  }
}

// The output pointer is checked before anything else, also on a page that is refused.
TEST(ScriptingTest, UnwritableOutputGivesEPointerFirst) {
  // The methods with an input string get null for that as well, so the output check has to come
  // ahead of the input check.
  const std::function<HRESULT(IQAddBook*)> kCalls[] = {
      [](IQAddBook* b) { return b->GetFirstSuggestion(nullptr, nullptr); },
      [](IQAddBook* b) { return b->GetNextSuggestion(nullptr, nullptr); },
      [](IQAddBook* b) { return b->get_Version(nullptr); },
      [](IQAddBook* b) { return b->get_IsAddressBookCacheReady(nullptr); },
      [](IQAddBook* b) { return b->GetInAddressBookFlags(nullptr, nullptr); },
      [](IQAddBook* b) { return b->PreprocessEmailList(nullptr, nullptr); },
      [](IQAddBook* b) { return b->get_FeedLastModified(nullptr); },
      [](IQAddBook* b) { return b->get_FeedFormatVersion(nullptr); },
      [](IQAddBook* b) { return b->get_FeedRequestTime(nullptr); },
      [](IQAddBook* b) { return b->get_UseAutoComplete(nullptr); },
      [](IQAddBook* b) { return b->get_IsAutoCompleteControlReady(nullptr); },
      [](IQAddBook* b) { return b->get_ConsentRequired(nullptr); },
      [](IQAddBook* b) { return b->get_ResponseTime(nullptr); },
      [](IQAddBook* b) { return b->get_ResponseType(nullptr); },
      [](IQAddBook* b) { return b->get_SlowStartThreshold(nullptr); },
  };
  // A usable pointer would give S_OK before the window and E_FAIL on the foreign page after it.
  // E_POINTER in all four combinations therefore shows that the pointer is looked at first.
  for (const char* url : {kApprovedPage, kForeignPage}) {
    HostedPage page;
    PageOptions options;
    options.strUrl = url;
    page.Create(options);
    for (size_t i = 0; i < std::size(kCalls); ++i)
      EXPECT_EQ(E_POINTER, kCalls[i](page.book.Get())) << url << " before the window, call " << i;
    page.Activate();
    page.Pump();
    for (size_t i = 0; i < std::size(kCalls); ++i)
      EXPECT_EQ(E_POINTER, kCalls[i](page.book.Get())) << url << " after the window, call " << i;
    // This compares addresses, not text, which works because url was copied from the same
    // constant. The foreign page requests nothing, so it has no load to finish.
    if (url == kApprovedPage) page.FinishLoad();
  }
}

// The limits are inclusive: 80 bytes for the two suggestion queries and 32768 for the two list
// queries. Each is tried at the limit and one above it.
TEST(ScriptingTest, StringQueriesCountNarrowBytesAfterConversion) {
  HostedPage page;
  OpenWithBook(page);
  // In UTF-8 this character takes two bytes, so 80 of them would be 160 and be refused. The row
  // that accepts 80 shows that the code page form is counted.
  const std::u16string e(1, u'\u00E9');         // one byte in the code page
  const std::u16string pair = u"\U0001F600";    // one "?" for the whole surrogate pair
  const struct {
    const char* member;
    std::u16string text;
    HRESULT hr;
  } kCases[] = {
      {"GetFirstSuggestion", std::u16string(80, u'f'), S_OK},
      {"GetFirstSuggestion", std::u16string(81, u'f'), E_INVALIDARG},
      {"GetNextSuggestion", std::u16string(80, u'f'), S_OK},
      {"GetNextSuggestion", std::u16string(81, u'f'), E_INVALIDARG},
      {"GetFirstSuggestion", [&] { std::u16string s; for (int i = 0; i < 80; ++i) s += e; return s; }(), S_OK},
      {"GetFirstSuggestion", [&] { std::u16string s; for (int i = 0; i < 81; ++i) s += e; return s; }(), E_INVALIDARG},
      // 160 UTF-16 units that become 80 bytes are accepted.
      {"GetFirstSuggestion", [&] { std::u16string s; for (int i = 0; i < 80; ++i) s += pair; return s; }(), S_OK},
      {"GetFirstSuggestion", [&] { std::u16string s; for (int i = 0; i < 81; ++i) s += pair; return s; }(), E_INVALIDARG},
      {"GetInAddressBookFlags", std::u16string(32768, u'a'), S_OK},
      {"GetInAddressBookFlags", std::u16string(32769, u'a'), E_INVALIDARG},
      {"PreprocessEmailList", std::u16string(32768, u'a'), S_OK},
      {"PreprocessEmailList", std::u16string(32769, u'a'), E_INVALIDARG},
  };
  for (const auto& c : kCases) {
    const ScriptValue v = page.CallText(c.member, c.text);
    // The message prints UTF-16 units before conversion, so the surrogate pair rows show 160 and
    // 162 for 80 and 81 bytes.
    EXPECT_EQ(c.hr, v.hr) << c.member << " of " << c.text.size() << " units";
  }
  // The limits refuse, they do not break the search that answers.
  EXPECT_EQ("friends (list)", page.CallText("GetFirstSuggestion", std::string("fr")).strText);
  // Depends on the GetFirstSuggestion call just before it, which already gave the only match for
  // "fr".
  EXPECT_TRUE(page.CallText("GetNextSuggestion", std::string("fr")).bNullString);
  // One flag for each address in the order of the input: friends is in the book, nobody is not.
  EXPECT_EQ("1,0", page.CallText("GetInAddressBookFlags", std::string("friends, nobody")).strText);
}

TEST(ScriptingTest, UseAutoCompletePutOfZeroDeletesTheCacheEvenWhenAlreadyZero) {
  HostedPage page;
  PageOptions options;
  options.strEnabledUser = "";
  page.Open(options);
  ASSERT_EQ(0, page.Get("UseAutoComplete").lValue);
  { std::ofstream(page.CacheFilePath()) << "stale"; }
  ASSERT_TRUE(page.CacheFileExists());
  // The value is 0 already, so a put that returned early on an equal value would leave the stale
  // file behind.
  EXPECT_EQ(S_OK, page.Put("UseAutoComplete", 0));
  EXPECT_FALSE(page.CacheFileExists());
  EXPECT_EQ(0, page.Get("UseAutoComplete").lValue);
}

// The getter gives back exactly the number that was put, while the store holds only 0 or 1. A put
// of 7 therefore reads back as 7 with an Enabled of 1, and only a put of 0 removes the cache file.
TEST(ScriptingTest, UseAutoCompletePutRules) {
  const struct {
    LONG before;  // 0: the user's flag off, else on
    LONG put;
    LONG got;
    uint32_t enabled;
    bool bCacheKept;
  } kCases[] = {
      {1, 1, 1, 1, true},     // the same value changes nothing
      {0, -1, -1, 1, true},   // stored as given, on in the store
      {1, 7, 7, 1, true},
      {1, 0, 0, 0, false},
  };
  for (const auto& c : kCases) {
    HostedPage page;
    PageOptions options;
    if (c.before == 0) options.strEnabledUser = "";
    // Only a page that starts with AutoComplete on loads the feed, so only that one needs an
    // answer queued.
    if (c.before != 0) page.http.QueueBody(FeedBody("OK", 1, 2, {"x"}));
    page.Open(options);
    // The load is finished before the file is written, so that a cache written by the load cannot
    // replace it afterwards.
    if (page.control->m_hGetQabListThread != nullptr) page.FinishLoad();
    { std::ofstream(page.CacheFilePath()) << "kept"; }
    EXPECT_EQ(S_OK, page.Put("UseAutoComplete", c.put));
    EXPECT_EQ(c.got, page.Get("UseAutoComplete").lValue) << c.put;
    EXPECT_EQ(c.enabled, UserValue(page, "Enabled", 0)) << c.put;
    EXPECT_EQ(c.bCacheKept, page.CacheFileExists()) << c.put;
  }
}

TEST(ScriptingTest, DeleteCacheWithoutDisablingKeepsSuggestionsFromMemory) {
  HostedPage page;
  OpenWithBook(page);
  ASSERT_TRUE(page.CacheFileExists());
  // With 0 only the file goes. The book in memory and the user's flag stay, so suggestions
  // continue.
  EXPECT_EQ(S_OK, page.CallLong("DeleteCache", 0).hr);
  EXPECT_FALSE(page.CacheFileExists());
  EXPECT_EQ(1, page.Get("UseAutoComplete").lValue);
  EXPECT_EQ(1, page.Get("IsAddressBookCacheReady").lValue);
  EXPECT_EQ("friends (list)", page.CallText("GetFirstSuggestion", std::string("fr")).strText);

  EXPECT_EQ(S_OK, page.CallLong("DeleteCache", 1).hr);
  EXPECT_EQ(0, page.Get("UseAutoComplete").lValue);
  EXPECT_EQ(0u, UserValue(page, "Enabled"));
  // After a DeleteCache with 1 the page is still approved and has its window, yet the status
  // members are back at the values they give before any load: not ready, -1 and a null string.
  EXPECT_EQ(0, page.Get("IsAddressBookCacheReady").lValue);
  EXPECT_TRUE(page.CallText("GetFirstSuggestion", std::string("fr")).bNullString);
  EXPECT_EQ(-1, page.Get("ResponseTime").lValue);
  EXPECT_TRUE(page.Get("ResponseType").bNullString);
}

TEST(ScriptingTest, FeedFormatVersionDoesNotNeedAUsableAddressBook) {
  HostedPage page;
  PageOptions options;
  options.params = {{"SharedDataURL", "http://feeds.example.com/book"},
                    {"SharedDataURLUserID", "jsmith"},
                    {"SharedDataURLVersion", "1.5"}};
  options.strEnabledUser = "";  // AutoComplete off for jsmith
  page.Open(options);
  ASSERT_EQ(S_OK, page.hrLoad);
  EXPECT_EQ(0, page.Get("IsAddressBookCacheReady").lValue);
  // The text comes from the page's SharedDataURLVersion parameter, so it is there although no feed
  // was loaded and the other two properties stay 0.
  EXPECT_EQ("1.5", page.Get("FeedFormatVersion").strText);
  EXPECT_EQ(0, page.Get("FeedLastModified").lValue);
}

// Each value expected here differs from the member's neutral value in kMembers, for example 0
// against -1 for ResponseTime and 0 against 1 for ConsentRequired, so a neutral answer cannot pass
// for a real one.
TEST(ScriptingTest, StatusPropertiesAfterALoad) {
  HostedPage page;
  OpenWithBook(page);
  EXPECT_EQ(100, page.Get("FeedLastModified").lValue);
  EXPECT_EQ(200, page.Get("FeedRequestTime").lValue);
  EXPECT_EQ("OK", page.Get("ResponseType").strText);
  EXPECT_EQ(0, page.Get("ResponseTime").lValue);  // no time passed on the hand-moved clock
  EXPECT_EQ(0, page.Get("ConsentRequired").lValue);
  EXPECT_EQ(1000, page.Get("SlowStartThreshold").lValue);
  EXPECT_EQ(1, page.Get("IsAutoCompleteControlReady").lValue);
}

TEST(ScriptingTest, VersionNamesProductAndFileVersions) {
  HostedPage page;
  // The page is created but not activated: Version answers before the window too.
  page.Create();
  const ScriptValue v = page.Get("Version");
  ASSERT_EQ(S_OK, v.hr);
  // regex_match has to cover the whole text, so anything before, between or after the two
  // four-part versions fails.
  EXPECT_TRUE(std::regex_match(v.strText,
                               std::regex("Product=\\d+\\.\\d+\\.\\d+\\.\\d+ File=\\d+\\.\\d+\\.\\d+\\.\\d+")))
      << v.strText;
}

}  // namespace
}  // namespace qab
