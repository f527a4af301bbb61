// IQAddBook2 as a page's script sees it: one IDispatch for the old members and the new, the
// availability rules and limits of the string queries, the ranked suggestions as an array, the
// recipient of a taken suggestion, and uses that reach the user's use store.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "HostedPage.h"
#include "addressbook/QAddressBook.h"
#include "control/IQAddBook2.h"

namespace qab {
namespace {

// A feed with two contacts (one with a nickname and a second address) and a list.
std::string ContactFeed() {
  return FeedBody("OK", 100, 200, {"golf-club"}) +
         "c1\tAnna\t\tNovak\tannie\tanna@example.com\tanna@home.example\t\n"
         "c2\tZo\xEB\t\t\xC5ngstr\xF6m\t\tzoe@example.org\t\t\n";
}

void OpenWithContacts(HostedPage& page) {
  page.http.QueueBody(ContactFeed());
  PageOptions options;
  options.params = SignedIn({{"OneEmailPerContact", "no"}});
  page.Open(options);
  page.FinishLoad();
  ASSERT_EQ(std::vector<std::string>({"OnAutoCompleteControlReady", "OnAddressBookCacheReady"}),
            page.EventNames());
}

ScriptValue Suggest(HostedPage& page, const std::string& query, LONG max = 10) {
  VARIANT args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  args[0].vt = VT_BSTR;
  args[0].bstrVal = NarrowToBstr(query);
  args[1].vt = VT_I4;
  args[1].lVal = max;
  ScriptValue v = page.Call("Suggest", {args[0], args[1]});
  VariantClear(&args[0]);
  return v;
}

TEST(RankedMembersTest, OneDispatchAnswersOldAndNewMembersAndBothInterfaces) {
  HostedPage page;
  OpenWithContacts(page);
  EXPECT_EQ("Anna Novak <anna@example.com>", page.CallText("GetFirstSuggestion", std::string("anna")).strText);
  const ScriptValue v = Suggest(page, "nov");
  ASSERT_EQ(S_OK, v.hr);
  EXPECT_EQ(VT_ARRAY | VT_VARIANT, v.vt);
  EXPECT_EQ((std::vector<std::string>{"Anna Novak <anna@example.com>",
                                      "Anna Novak-2 <anna@home.example>"}),
            v.items);
  EXPECT_EQ((std::vector<std::string>{"Zo\xEB \xC5ngstr\xF6m <zoe@example.org>"}),
            Suggest(page, "zoe").items);
  // Both interfaces are answered; IQAddBook keeps its own layout, the same object.
  ComPtr<IQAddBook2> two;
  ASSERT_EQ(S_OK, page.book->QueryInterface(IID_IQAddBook2, reinterpret_cast<void**>(&two)));
  BSTR first = nullptr;
  BSTR zo = NarrowToBstr("zo");
  ASSERT_EQ(S_OK, page.book->GetFirstSuggestion(zo, &first));
  SysFreeString(zo);
  EXPECT_EQ("Zo\xEB \xC5ngstr\xF6m <zoe@example.org>", BstrToNarrow(first));
  SysFreeString(first);
  // DISPIDs: IQAddBook's unchanged, the new ones above them.
  for (const auto& [name, id] : std::vector<std::pair<const char*, DISPID>>{
           {"GetFirstSuggestion", 3}, {"SlowStartThreshold", 19}, {"Suggest", 20},
           {"RecipientOf", 21}, {"NoteSent", 22}, {"Forget", 23}, {"CollectRecipients", 24}}) {
    BSTR bName = NarrowToBstr(name);
    LPOLESTR names[] = {bName};
    DISPID got = DISPID_UNKNOWN;
    EXPECT_EQ(S_OK, page.disp->GetIDsOfNames(IID_NULL, names, 1, 0, &got)) << name;
    EXPECT_EQ(id, got) << name;
    SysFreeString(bName);
  }
}

TEST(RankedMembersTest, ATakenSuggestionIsTheRecipientItNames) {
  HostedPage page;
  OpenWithContacts(page);
  const struct {
    const char* entry;
    const char* recipient;
  } kCases[] = {
      {"Annie (nickname)", "Annie"},
      {"golf-club (list)", "golf-club"},
      {"anna@home.example(2)", "anna@home.example"},
      {"Anna Novak-2 <anna@home.example>", "Anna Novak <anna@home.example>"},
      {"Anna Novak <anna@example.com>", "Anna Novak <anna@example.com>"},
  };
  for (const auto& c : kCases) {
    const ScriptValue v = page.CallText("RecipientOf", std::string(c.entry));
    EXPECT_EQ(S_OK, v.hr) << c.entry;
    EXPECT_EQ(c.recipient, v.strText) << c.entry;
    // What the page inserts counts as the recipient: in the book, with its address.
    EXPECT_EQ("1", page.CallText("GetInAddressBookFlags", v.strText).strText) << c.entry;
  }
}

TEST(RankedMembersTest, SentRecipientsComeFirstAndReachTheUseStore) {
  HostedPage page;
  OpenWithContacts(page);
  EXPECT_EQ("Anna Novak <anna@example.com>", Suggest(page, "").items.at(0));
  EXPECT_EQ(S_OK, page.CallText("NoteSent", std::string("Zo\xEB <zoe@example.org>, x@far.example")).hr);
  EXPECT_EQ(S_OK, page.CallText("NoteSent", std::string("zoe@example.org")).hr);
  EXPECT_EQ((std::vector<std::string>{"Zo\xEB \xC5ngstr\xF6m <zoe@example.org>", "x@far.example"}),
            Suggest(page, "", 2).items);
  const std::string usePath = page.CacheFilePath().substr(0, page.CacheFilePath().size() - 4) +
                              ".use.qac";
  EXPECT_TRUE(std::ifstream(usePath).good()) << usePath;
  // Forgetting drops the collected address and the count.
  EXPECT_EQ(S_OK, page.CallText("Forget", std::string("x@far.example")).hr);
  EXPECT_TRUE(Suggest(page, "far").items.empty());
  // Not collecting: another stranger counts nothing.
  EXPECT_EQ(1, page.Get("CollectRecipients").lValue);
  EXPECT_EQ(S_OK, page.Put("CollectRecipients", 0));
  EXPECT_EQ(0, page.Get("CollectRecipients").lValue);
  EXPECT_EQ(S_OK, page.CallText("NoteSent", std::string("y@far.example")).hr);
  EXPECT_TRUE(Suggest(page, "far").items.empty());
  // The next load reads the uses back.
  page.http.QueueBody(FeedBody("NO-CHANGE", 100, 200));
  EXPECT_EQ(S_OK, page.CallLong("ReloadCache", 0).hr);
  page.Pump();
  page.FinishLoad();
  EXPECT_EQ("Zo\xEB \xC5ngstr\xF6m <zoe@example.org>", Suggest(page, "", 1).items.at(0));
  // DeleteCache takes the uses with the cache.
  EXPECT_EQ(S_OK, page.CallLong("DeleteCache", 0).hr);
  EXPECT_FALSE(std::ifstream(usePath).good());
  EXPECT_EQ("Anna Novak <anna@example.com>", Suggest(page, "", 1).items.at(0));
}

TEST(RankedMembersTest, AvailabilityRulesAndLimits) {
  // Before the window: neutral values.
  {
    HostedPage page;
    page.http.QueueBody(ContactFeed());
    page.Create();
    EXPECT_EQ(S_OK, Suggest(page, "a").hr);
    EXPECT_EQ(VT_EMPTY, Suggest(page, "a").vt);
    EXPECT_TRUE(page.CallText("RecipientOf", std::string("a (list)")).bNullString);
    EXPECT_EQ(S_OK, page.CallText("NoteSent", std::string("a@b.example")).hr);
    EXPECT_EQ(S_OK, page.CallText("Forget", std::string("a@b.example")).hr);
    EXPECT_EQ(1, page.Get("CollectRecipients").lValue);
    EXPECT_EQ(S_OK, page.Put("CollectRecipients", 0));
  }
  // A foreign page: E_FAIL from every new member.
  {
    HostedPage page;
    PageOptions options;
    options.strUrl = kForeignPage;
    page.Open(options);
    EXPECT_EQ(E_FAIL, Suggest(page, "a").hr);
    EXPECT_EQ(E_FAIL, page.CallText("RecipientOf", std::string("a")).hr);
    EXPECT_EQ(E_FAIL, page.CallText("NoteSent", std::string("a")).hr);
    EXPECT_EQ(E_FAIL, page.CallText("Forget", std::string("a")).hr);
    EXPECT_EQ(E_FAIL, page.Get("CollectRecipients").hr);
    EXPECT_EQ(E_FAIL, page.Put("CollectRecipients", 0));
  }
  HostedPage page;
  OpenWithContacts(page);
  // Output pointers first.
  ComPtr<IQAddBook2> two;
  ASSERT_EQ(S_OK, page.book->QueryInterface(IID_IQAddBook2, reinterpret_cast<void**>(&two)));
  EXPECT_EQ(E_POINTER, two->Suggest(nullptr, 10, nullptr));
  EXPECT_EQ(E_POINTER, two->RecipientOf(nullptr, nullptr));
  EXPECT_EQ(E_POINTER, two->get_CollectRecipients(nullptr));
  // The limits: 80 bytes of query, max 1 to 100, 32768 bytes of text.
  EXPECT_EQ(S_OK, Suggest(page, std::string(80, 'a')).hr);
  EXPECT_EQ(E_INVALIDARG, Suggest(page, std::string(81, 'a')).hr);
  EXPECT_EQ(E_INVALIDARG, Suggest(page, "a", 0).hr);
  EXPECT_EQ(E_INVALIDARG, Suggest(page, "a", 101).hr);
  EXPECT_EQ(S_OK, Suggest(page, "a", 100).hr);
  EXPECT_EQ(1u, Suggest(page, "", 1).items.size());
  for (const char* member : {"RecipientOf", "NoteSent", "Forget"}) {
    EXPECT_EQ(S_OK, page.CallText(member, std::string(32768, 'a')).hr) << member;
    EXPECT_EQ(E_INVALIDARG, page.CallText(member, std::string(32769, 'a')).hr) << member;
  }
  // AutoComplete off: empty answers, nothing counted.
  EXPECT_EQ(S_OK, page.Put("UseAutoComplete", 0));
  EXPECT_EQ(VT_EMPTY, Suggest(page, "a").vt);
  EXPECT_TRUE(page.CallText("RecipientOf", std::string("a (list)")).bNullString);
  EXPECT_EQ(S_OK, page.CallText("NoteSent", std::string("anna@example.com")).hr);
  EXPECT_EQ(0u, page.control->m_pAddressBook->m_useHistory.size());
}

}  // namespace
}  // namespace qab
