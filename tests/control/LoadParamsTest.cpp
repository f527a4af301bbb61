// The page's PARAMs as Load reads them: the three modes, the checks and limits of each value, what
// Load persists on an approved page, and that a page which is not approved leaves nothing behind
// and sends nothing.
#include <gtest/gtest.h>

#include "HostedPage.h"
#include "addressbook/QAddressBook.h"
#include "registry/RegistryKey.h"

namespace qab {
namespace {

// The three PARAMs that together select shared-data mode; without the version, Load falls back to
// signed-in mode. Rows below pick entries by index (0 is the URL, 1 the user id, 2 the version),
// so keep the order.
const Params kShared = {{"SharedDataURL", "http://feeds.example.com/book"},
                        {"SharedDataURLUserID", "jsmith"},
                        {"SharedDataURLVersion", "1.2"}};

// Takes params by value, so constants such as kShared stay unchanged. Extras go at the end, and a
// name given twice stays in the list twice.
Params With(Params params, const Params& extra) {
  params.insert(params.end(), extra.begin(), extra.end());
  return params;
}

Params Demo(const char* value = "yes", const Params& extra = {}) {
  return With({{"DemoModeEnabled", value}}, extra);
}

// What a row expects of the control after Load. A default Expect asks only that Load succeeds. The
// strings are bare pointers, so whatever they point to must outlive the loop over the rows.
struct Expect {
  HRESULT hr = S_OK;
  const char* user = nullptr;  // nullptr: not checked
  const char* keyId = nullptr;
  int nAllEmails = -1;  // -1: not checked
  int nLoadOnStartup = -1;
  LONG lThreshold = -1;
  int nConsent = -1;
  const char* host = nullptr;
};

struct ParamCase {
  const char* what;
  Params params;
  Expect expect;
};

// The other fields stay unset because the loop checks nothing beyond the HRESULT and m_bLoaded
// once a failure is expected.
Expect Fails() {
  Expect e;
  e.hr = E_FAIL;
  return e;
}

TEST(LoadParamsTest, ModesChecksAndDefaults) {
  // The user id limit from both sides: 127 bytes load, 128 fail. The 127-byte string is also the
  // expected user through c_str(), so it has to live as long as the table.
  const std::string user127(127, 'u'), user128(128, 'u');
  auto user = [](const char* u) {
    Expect e;
    e.user = u;
    return e;
  };
  auto threshold = [](LONG ms) {
    Expect e;
    e.lThreshold = ms;
    return e;
  };
  auto allEmails = [](int n) {
    Expect e;
    e.nAllEmails = n;
    return e;
  };
  // The first row also passes OneEmailPerContact "no" and SlowStartThreshold "700". Seeing 0 and
  // 1000 here, not 1 and 700, shows that this mode left them unread.
  Expect shared;
  shared.user = "jsmith";
  shared.nAllEmails = 0;
  shared.nLoadOnStartup = TRUE;
  shared.lThreshold = 1000;
  shared.nConsent = FALSE;
  shared.host = QADDBOOK_DEFAULT_AB_HOST;
  Expect signedIn;
  signedIn.user = kBlindedName;
  signedIn.keyId = kKeyId;
  signedIn.nAllEmails = 0;
  signedIn.nLoadOnStartup = TRUE;
  signedIn.lThreshold = 1000;
  signedIn.nConsent = FALSE;  // AutoComplete is on for the user
  // Demo PARAMs carry neither a user nor a key id: the user comes from the queued answer
  // "OK:jsmith", and the key id is the fixed text "NONE".
  Expect demo = user("jsmith");
  demo.keyId = "NONE";
  Expect hostSet;
  hostSet.host = "ab2.example.com";
  Expect noStartup;
  noStartup.nLoadOnStartup = FALSE;

  // Thresholds are read as a leading number: "750ms" gives 750 and " +600" gives 600. Anything
  // below 500, such as 499 or -800, and text without a number give the default 1000 instead of
  // failing Load. nAllEmails is the reverse of OneEmailPerContact, and "No" switches it while
  // "false" does not.
  const ParamCase kCases[] = {
      // Shared-data mode ignores the PARAMs of the other modes.
      {"shared data",
       With(kShared, {{"OneEmailPerContact", "no"},
                      {"LoadAddressBookOnStartup", "no"},
                      {"SlowStartThreshold", "700"},
                      {"ABHostName", "ab2.example.com"},
                      {"BlindedName", kBlindedName}}),
       shared},
      {"shared data without version is signed-in mode",
       SignedIn({{"SharedDataURL", "http://feeds.example.com/book"},
                 {"SharedDataURLUserID", "jsmith"}}),
       signedIn},
      {"shared data without version and nothing else", {kShared[0], kShared[1]}, Fails()},
      {"shared data with a bad URL", {{"SharedDataURL", "ftp://x.example.com/"}, kShared[1], kShared[2]},
       Fails()},
      {"shared data with a bad version", {kShared[0], kShared[1], {"SharedDataURLVersion", "1..2"}},
       Fails()},
      {"user id of 127 bytes", {kShared[0], {"SharedDataURLUserID", user127}, kShared[2]},
       user(user127.c_str())},
      {"user id of 128 bytes", {kShared[0], {"SharedDataURLUserID", user128}, kShared[2]}, Fails()},
      {"signed in", SignedIn(), signedIn},
      {"empty blinded name", {{"BlindedName", ""}, {"KeyID", kKeyId}}, Fails()},
      {"no key id", {{"BlindedName", kBlindedName}}, Fails()},
      {"empty key id", {{"BlindedName", kBlindedName}, {"KeyID", ""}}, Fails()},
      {"blinded name that fails its check", {{"BlindedName", "short--"}, {"KeyID", kKeyId}},
       Fails()},
      {"nothing at all", {}, Fails()},
      {"demo YES", Demo("YES"), demo},
      {"demo Yes", Demo("Yes"), demo},
      {"demo true", Demo("true"), Fails()},
      {"OneEmailPerContact No", SignedIn({{"OneEmailPerContact", "No"}}), allEmails(1)},
      {"OneEmailPerContact false", SignedIn({{"OneEmailPerContact", "false"}}), allEmails(0)},
      {"LoadAddressBookOnStartup NO", SignedIn({{"LoadAddressBookOnStartup", "NO"}}), noStartup},
      {"threshold 499", SignedIn({{"SlowStartThreshold", "499"}}), threshold(1000)},
      {"threshold 500", SignedIn({{"SlowStartThreshold", "500"}}), threshold(500)},
      {"threshold 750ms", SignedIn({{"SlowStartThreshold", "750ms"}}), threshold(750)},
      {"threshold +600", SignedIn({{"SlowStartThreshold", " +600"}}), threshold(600)},
      {"threshold -800", SignedIn({{"SlowStartThreshold", "-800"}}), threshold(1000)},
      {"threshold empty", SignedIn({{"SlowStartThreshold", ""}}), threshold(1000)},
      {"threshold text", SignedIn({{"SlowStartThreshold", "soon"}}), threshold(1000)},
      {"host name", SignedIn({{"ABHostName", "ab2.example.com"}}), hostSet},
      {"host name that fails its check", SignedIn({{"ABHostName", "ab2_example.com"}}), Fails()},
  };
  for (const auto& c : kCases) {
    HostedPage page;
    // Has to be queued before Create, because Load runs inside Create and makes the check there.
    page.http.QueueBody("OK:jsmith");  // the sign-in check of demo mode
    PageOptions options;
    options.params = c.params;
    page.Create(options);
    const Expect& e = c.expect;
    EXPECT_EQ(e.hr, page.hrLoad) << c.what;
    QAddBook& control = *page.control;
    // m_bLoaded is compared with exactly TRUE or FALSE, so another nonzero value would not pass.
    EXPECT_EQ(SUCCEEDED(e.hr) ? TRUE : FALSE, control.m_bLoaded) << c.what;
    if (FAILED(e.hr)) continue;
    // The book is dereferenced next, so a null pointer ends the whole test here, including the
    // rows still to come.
    ASSERT_NE(nullptr, control.m_pAddressBook) << c.what;
    const QAddressBook& book = *control.m_pAddressBook;
    // Unset expectations compare the field with itself.
    EXPECT_EQ(e.user ? e.user : book.m_strUserName, book.m_strUserName) << c.what;
    EXPECT_EQ(e.keyId ? e.keyId : book.m_strKeyID, book.m_strKeyID) << c.what;
    // Unset is tested with >= 0 because 0 is a real expectation: 0 requires false, 1 requires
    // true, and -1 compares the field with itself.
    EXPECT_EQ(e.nAllEmails >= 0 ? e.nAllEmails != 0 : book.m_bAllEmailsPerContact,
              book.m_bAllEmailsPerContact) << c.what;
    EXPECT_EQ(e.nLoadOnStartup >= 0 ? e.nLoadOnStartup : control.m_bLoadAddressBookOnStartup,
              control.m_bLoadAddressBookOnStartup) << c.what;
    EXPECT_EQ(e.lThreshold >= 0 ? e.lThreshold : control.m_lSlowStartThreshold,
              control.m_lSlowStartThreshold) << c.what;
    EXPECT_EQ(e.nConsent >= 0 ? e.nConsent : control.m_bConsentRequired,
              control.m_bConsentRequired) << c.what;
    EXPECT_EQ(e.host ? e.host : book.m_strHostName, book.m_strHostName) << c.what;
  }
}

TEST(LoadParamsTest, DemoModeAsksWhoIsSignedIn) {
  // A refusal and a check that cannot be made differ: "NO:" fails Load, while no answer at all
  // lets it succeed with an empty user. A line end after the name makes the answer invalid; it is
  // not trimmed off.
  const struct {
    const char* what;
    std::vector<std::string> answer;  // empty: the check cannot be made
    HRESULT hr;
    const char* user;
    LONG lEnabled;
  } kCases[] = {
      {"answered", {"OK:jsmith"}, S_OK, "jsmith", 1},
      {"answered in small letters", {"ok:a:jsmith"}, S_OK, "jsmith", 1},
      {"not signed in", {"NO:"}, E_FAIL, "", 0},
      {"answer with a line end", {"OK:jsmith\n"}, E_FAIL, "", 0},
      {"check fails", {}, S_OK, "", 0},  // the user stays unknown, the flags as they were
  };
  for (const auto& c : kCases) {
    HostedPage page;
    if (!c.answer.empty()) page.http.Queue(HttpAnswer{c.answer, 0});
    PageOptions options;
    options.params = Demo("yes");
    // The default enabled user is kBlindedName. Enabling jsmith instead makes a flag of 1 show
    // that the setting was looked up for the user named in the answer.
    options.strEnabledUser = "jsmith";
    page.Create(options);
    EXPECT_EQ(c.hr, page.hrLoad) << c.what;
    // Exactly one request in every row: a failed check is not repeated, and no address book load
    // starts because the page is never activated.
    EXPECT_EQ(std::vector<std::string>{QADDBOOK_COOKIE_CHECK_URL}, page.http.Urls()) << c.what;
    // The address book object must exist even in the rows where Load returns E_FAIL.
    ASSERT_NE(nullptr, page.control->m_pAddressBook);
    EXPECT_EQ(c.user, page.control->m_pAddressBook->m_strUserName) << c.what;
    EXPECT_EQ("NONE", page.control->m_pAddressBook->m_strKeyID) << c.what;
    EXPECT_EQ(c.lEnabled, page.control->m_bUseAutoComplete) << c.what;
  }
}

TEST(LoadParamsTest, HostNameIsPersistedAndAFailedWriteFailsLoad) {
  {
    // The enclosing block destroys this page before the next one is made, since only one
    // HostedPage may exist at a time.
    HostedPage page;
    PageOptions options;
    options.params = SignedIn({{"ABHostName", "ab2.example.com"}});
    page.Create(options);
    EXPECT_EQ(S_OK, page.hrLoad);
    RegistryKey key(*page.store);
    std::string host;
    ASSERT_TRUE(key.Open(AUTOCOMPLETE_KEY, nullptr));
    EXPECT_TRUE(key.QueryStringValue("ABHostName", host));
    EXPECT_EQ("ab2.example.com", host);
  }
  HostedPage page;
  // Only the ABHostName write is refused, so the E_FAIL below can be put down to that value alone.
  // The hook must be in place before Create runs Load.
  page.store->failSetValue = [](const std::string& name) {
    return name == "ABHostName" ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
  };
  PageOptions options;
  options.params = SignedIn({{"ABHostName", "ab3.example.com"}});
  page.Create(options);
  EXPECT_EQ(E_FAIL, page.hrLoad);
  EXPECT_EQ(FALSE, page.control->m_bLoaded);
  ASSERT_NE(nullptr, page.control->m_pAddressBook);
  // The new host name is already in the address book although storing it failed, so a failed Load
  // does not restore the earlier name.
  EXPECT_EQ("ab3.example.com", page.control->m_pAddressBook->m_strHostName);
}

const char kRegisterFiles[] =
    "SOFTWARE\\Microsoft\\Code Store Database\\Distribution Units\\"
    "{5D3A8E21-7C4B-4E90-B1F6-2A9C0D7E4B13}\\Contains\\Files";
const char kFolderValue[] = "C:\\WINDOWS\\Downloaded Program Files\\QAddBook.dll";

// The data texts name the fate each value should meet when an approved page loads; the tests
// compare value names only. A failed ASSERT leaves just this helper, and the calling test goes on.
void SeedDownloadRegister(HostedPage& page) {
  RegistryKey key(*page.store);
  ASSERT_TRUE(key.OpenCreate(HKEY_LOCAL_MACHINE, kRegisterFiles));
  ASSERT_TRUE(key.SetStringValue("qaddbook.dll", "kept"));
  ASSERT_TRUE(key.SetStringValue(kFolderValue, "deleted"));
}

// A missing key gives an empty list, so a test that expects names also notices when the whole key
// is gone.
std::vector<std::string> DownloadRegister(HostedPage& page) {
  RegistryKey key(*page.store);
  std::vector<std::string> names;
  if (!key.Open(HKEY_LOCAL_MACHINE, kRegisterFiles)) return names;
  std::string name;
  for (bool more = key.EnumFirstValue(name); more; more = key.EnumNextValue(name))
    names.push_back(name);
  return names;
}

// The surviving value has the same file name, in small letters and without a folder. Matching on
// the file name alone would remove it too.
TEST(LoadParamsTest, DownloadRegisterLosesOnlyTheModuleInAFolder) {
  HostedPage page;
  SeedDownloadRegister(page);
  page.Create();
  EXPECT_EQ(S_OK, page.hrLoad);
  EXPECT_EQ(std::vector<std::string>{"qaddbook.dll"}, DownloadRegister(page));
}

// A page that is not approved (or whose address cannot be read) has its PARAMs checked, but Load
// writes nothing to the store and sends no request.
TEST(LoadParamsTest, PageNotApprovedLeavesNothingBehind) {
  // The last two rows use the approved address but give the control no way to read it, so an
  // unknown address must count as not approved.
  const struct {
    const char* what;
    const char* url;
    bool bSite;
    bool bBrowser;
    Params params;
  } kCases[] = {
      {"foreign page, demo", kForeignPage, true, true,
       Demo("yes", {{"ABHostName", "ab2.example.com"}})},
      {"foreign page, signed in", kForeignPage, true, true,
       SignedIn({{"ABHostName", "ab2.example.com"}})},
      {"foreign page, shared data", kForeignPage, true, true, kShared},
      {"no browser, signed in", kApprovedPage, true, false,
       SignedIn({{"ABHostName", "ab2.example.com"}})},
      {"no site, demo", kApprovedPage, false, true, Demo("yes")},
  };
  for (const auto& c : kCases) {
    HostedPage page;
    SeedDownloadRegister(page);
    page.http.QueueBody("OK:jsmith");
    // Taken after seeding, so the register entries belong to the baseline, and before Create, so
    // anything Load writes shows up as a difference.
    const std::string before = page.StoreSnapshot();
    PageOptions options;
    options.strUrl = c.url;
    options.bSite = c.bSite;
    options.site.bBrowser = c.bBrowser;
    options.params = c.params;
    // Create would otherwise turn AutoComplete on for a user in the store, and the snapshots would
    // differ without Load having written anything.
    options.strEnabledUser = "";
    page.Create(options);
    EXPECT_EQ(S_OK, page.hrLoad) << c.what;
    // Load does not start the address book load; activation and a pump do. Without them the empty
    // request list would say nothing about the start-up load.
    page.Activate();
    page.Pump();
    EXPECT_EQ(before, page.StoreSnapshot()) << c.what;
    EXPECT_TRUE(page.http.Urls().empty()) << c.what;
    EXPECT_EQ(2u, DownloadRegister(page).size()) << c.what;
    // Load returned S_OK, so the page learns of the refusal only here, when a script property
    // fails.
    EXPECT_EQ(E_FAIL, page.Get("IsAutoCompleteControlReady").hr) << c.what;
  }
  // The checks still apply.
  HostedPage page;
  PageOptions options;
  options.strUrl = kForeignPage;
  options.params = SignedIn({{"ABHostName", "bad_host"}});
  page.Create(options);
  EXPECT_EQ(E_FAIL, page.hrLoad);
}

}  // namespace
}  // namespace qab
