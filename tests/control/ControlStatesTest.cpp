// The control's window: the states it leaves the control in (refused, disabled, AutoComplete off,
// no load at start-up), the start of loads and their refusal, the slow-start timer and progress
// events on the hand-moved clock, and the waits of window destruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "HostedPage.h"
#include "addressbook/QAddressBook.h"
#include "loading/ProgressTracker.h"
#include "platform/Window.h"

namespace qab {
namespace {

using Names = std::vector<std::string>;

// Holds the loader thread inside its feed request until released; entered opens once the
// request has been made.
struct HeldRequest {
  Latch entered;
  Latch release;
  // Call it before the page is opened, because the hook is read on the loader thread without a
  // lock. The hook keeps a pointer to this object, which must therefore outlive the held request.
  // A latch never shuts again, so requests made after release pass straight through.
  void Arm(HostedPage& page) {
    page.http.onRequest = [this](const std::string&) {
      entered.Open();
      release.Wait();
    };
  }
};

// Works only between Create and Activate in these tests: the path comes from the address book that
// Create leaves in the control, and the file must exist before activation decides whether to
// delete it.
void WriteStaleCache(HostedPage& page) {
  const std::string path = page.CacheFilePath();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << "stale";
}

TEST(ControlStatesTest, WithoutSiteOrBrowserThePageIsRefused) {
  ScopedDebugLevel level(2);
  // The host is an approved one, so only the length can refuse this address: 31 characters of
  // page, 3 of "?q=" and 2084 a's make 2118.
  const std::string longPage = std::string(kApprovedPage) + "?q=" + std::string(2084, 'a');
  const struct {
    const char* what;
    std::string url;
    bool bSite;
    PageSiteOptions site;
    const char* line;
  } kCases[] = {
      {"no site", kApprovedPage, false, {}, "GetCurrentUrl failed"},
      {"no browser", kApprovedPage, true, {true, false}, "GetCurrentUrl failed"},
      {"no command target", kApprovedPage, true, {false, true}, "GetCurrentUrl failed"},
      {"address over 2084 bytes", longPage, true, {}, "GetCurrentUrl failed"},
      {"foreign page", kForeignPage, true, {}, "IsApprovedUrl failed"},
  };
  for (const auto& c : kCases) {
    HostedPage page;
    PageOptions options;
    options.strUrl = c.url;
    options.bSite = c.bSite;
    options.site = c.site;
    page.Open(options);
    // Refusal does not show in Load, which still succeeds. It shows in the members: the ready
    // property fails while Version still answers, and no address book, event or request ever comes
    // into being.
    EXPECT_EQ(S_OK, page.hrLoad) << c.what;
    EXPECT_TRUE(page.HasOutputLine(c.line)) << c.what;
    EXPECT_EQ(E_FAIL, page.Get("IsAutoCompleteControlReady").hr) << c.what;
    EXPECT_EQ(S_OK, page.Get("Version").hr) << c.what;
    EXPECT_EQ(nullptr, page.control->m_pAddressBook) << c.what;
    EXPECT_TRUE(page.events.empty()) << c.what;
    EXPECT_TRUE(page.http.Urls().empty()) << c.what;
  }
}

TEST(ControlStatesTest, RefusalReasonsNeedDebugLevelTwo) {
  // The same refusal as in the "no site" row above, one debug level lower: the state is identical
  // and only the output line is missing.
  ScopedDebugLevel level(1);
  HostedPage page;
  PageOptions options;
  options.bSite = false;
  page.Open(options);
  EXPECT_FALSE(page.HasOutputLine("GetCurrentUrl failed"));
  EXPECT_EQ(E_FAIL, page.Get("IsAutoCompleteControlReady").hr);
}

// An approved page whose Load failed, or never ran: no ready event, ready 1, nothing loads.
TEST(ControlStatesTest, FailedLoadLeavesTheControlDisabled) {
  ScopedDebugLevel level(2);
  for (bool bLoad : {true, false}) {
    HostedPage page;
    PageOptions options;
    options.bLoad = bLoad;
    // In the pass without Load these parameters never reach the control, because Create calls
    // InitNew instead. Both passes must end in the same disabled state.
    options.params = {{"DemoModeEnabled", "no"}};
    page.Open(options);
    EXPECT_EQ(bLoad ? E_FAIL : S_OK, page.hrLoad);
    EXPECT_TRUE(page.HasOutputLine("Load() failed.")) << bLoad;
    EXPECT_TRUE(page.events.empty()) << bLoad;
    EXPECT_EQ(1, page.Get("IsAutoCompleteControlReady").lValue) << bLoad;
    EXPECT_EQ(nullptr, page.control->m_pAddressBook) << bLoad;
    // The members accept the calls without an error but have no effect: the 1 put into
    // UseAutoComplete here reads back as 0 below.
    EXPECT_EQ(S_OK, page.CallLong("ReloadCache", 1).hr);
    EXPECT_EQ(S_OK, page.CallLong("DeleteCache", 1).hr);
    EXPECT_EQ(S_OK, page.Put("UseAutoComplete", 1));
    // Delivers whatever the calls above may have posted and any timer due by then, so the checks
    // that follow also rule out a load that starts late.
    page.Advance(200);
    EXPECT_EQ(nullptr, page.control->m_hGetQabListThread) << bLoad;
    EXPECT_TRUE(page.http.Urls().empty()) << bLoad;
    EXPECT_EQ(0, page.Get("UseAutoComplete").lValue) << bLoad;
    EXPECT_TRUE(page.CallText("GetFirstSuggestion", std::string("fr")).bNullString);
  }
}

TEST(ControlStatesTest, AutoCompleteOffDeletesTheCacheAndLoadsNothing) {
  HostedPage page;
  PageOptions options;
  // With no enabled user, Create writes no Enabled value into the user's settings, which leaves
  // AutoComplete off.
  options.strEnabledUser = "";
  page.Create(options);
  WriteStaleCache(page);
  page.Activate();
  EXPECT_FALSE(page.CacheFileExists());
  EXPECT_EQ(Names{"OnAutoCompleteControlReady"}, page.EventNames());
  page.Pump();
  EXPECT_EQ(nullptr, page.control->m_hGetQabListThread);
  // ReloadCache posts the message; its handler does nothing while AutoComplete is off.
  EXPECT_EQ(S_OK, page.CallLong("ReloadCache", 0).hr);
  MSG msg;
  // PM_NOREMOVE leaves the message queued, so the Advance below still delivers it and really runs
  // the handler. The Pump above emptied the queue first, so the message found here comes from
  // ReloadCache.
  ASSERT_TRUE(PeekMessage(&msg, page.control->GetWindow(), 0, 0, PM_NOREMOVE));
  EXPECT_EQ(WM_GETQABLIST, msg.message);
  page.Advance(200);
  EXPECT_EQ(nullptr, page.control->m_hGetQabListThread);
  EXPECT_TRUE(page.http.Urls().empty());
  EXPECT_EQ(Names{"OnAutoCompleteControlReady"}, page.EventNames());
}

TEST(ControlStatesTest, NoLoadAtStartUpUntilThePageAsks) {
  HostedPage page;
  PageOptions options;
  options.params = SignedIn({{"LoadAddressBookOnStartup", "no"}});
  page.Create(options);
  WriteStaleCache(page);
  page.Activate();
  // Long enough for a start-up load or a slow-start tick to show itself; the stale file must
  // survive as well, since AutoComplete is on.
  page.Advance(1000);
  EXPECT_TRUE(page.CacheFileExists());
  EXPECT_TRUE(page.http.Urls().empty());
  // Queued only now. An earlier load would have found no answer and still left its URL in the
  // list, so the final count of one covers that case too.
  page.http.QueueBody(FeedBody("OK", 1, 2, {"friends"}));
  EXPECT_EQ(S_OK, page.CallLong("ReloadCache", 0).hr);
  page.Pump();
  page.FinishLoad();
  EXPECT_EQ((Names{"OnAutoCompleteControlReady", "OnAddressBookCacheReady"}), page.EventNames());
  EXPECT_EQ(1u, page.http.Urls().size());
}

TEST(ControlStatesTest, SecondLoadRequestWhileOneRunsIsRefused) {
  HostedPage page;
  HeldRequest held;
  held.Arm(page);
  page.http.QueueBody(FeedBody("OK", 1, 2, {"friends"}));
  page.Open();
  held.entered.Wait();
  EXPECT_EQ(S_OK, page.CallLong("ReloadCache", 0).hr);
  // Delivers the message ReloadCache posted while the loader is still held in its request, so the
  // handler meets a running thread. ReloadCache itself returned S_OK, because the refusal happens
  // later, in the handler.
  page.Pump();
  EXPECT_TRUE(page.HasOutputLine("GetQabList thread already exists."));
  // Sent directly, the same message shows the handler's own result, -1 for a refused load.
  EXPECT_EQ(-1, SendMessage(page.control->GetWindow(), WM_GETQABLIST, 1, 0));
  held.release.Open();
  page.FinishLoad();
  EXPECT_EQ((Names{"OnAutoCompleteControlReady", "OnAddressBookCacheReady"}), page.EventNames());
  EXPECT_EQ(1u, page.http.Urls().size());
}

TEST(ControlStatesTest, LoadEndingBeforeTheThresholdShowsNoProgress) {
  HostedPage page;
  OpenWithBook(page);
  // OpenWithBook has already moved the clock by 200, so this step carries it past the 1000 ms
  // threshold with the load finished.
  page.Advance(1000);  // the slow-start tick finds no thread
  page.Advance(200);
  EXPECT_EQ((Names{"OnAutoCompleteControlReady", "OnAddressBookCacheReady"}), page.EventNames());
}

TEST(ControlStatesTest, SlowStartFiresAndProgressFollowsTheClock) {
  HostedPage page;
  HeldRequest held;
  held.Arm(page);
  page.http.QueueBody(FeedBody("OK", 1, 2, {"friends"}));
  page.Open();
  held.entered.Wait();
  // One millisecond short of the threshold. The next step reaches exactly 1000, and OnSlowStart
  // must fire there and not before.
  page.Advance(999);
  EXPECT_EQ(Names{"OnAutoCompleteControlReady"}, page.EventNames());
  page.Advance(1);
  EXPECT_EQ((Names{"OnAutoCompleteControlReady", "OnSlowStart"}), page.EventNames());
  // Each step of 200 brings one progress tick while the loader is held, which moves the clock from
  // 1000 to 1600.
  for (int i = 0; i < 3; ++i) page.Advance(200);
  held.release.Open();
  page.FinishLoad();
  std::vector<double> percents;
  for (const auto& e : page.events)
    if (e.strName == "OnSlowStartProgress") percents.push_back(e.dPercent);
  // 2.5 at the first tick after the threshold, 0.5 more per tick, then 97 when the whole body
  // has arrived.
  EXPECT_EQ((std::vector<double>{2.5, 3.0, 3.5, 97}), percents);
  EXPECT_EQ("OnAddressBookCacheReady", page.events.back().strName);
  EXPECT_EQ(1, page.Get("IsAddressBookCacheReady").lValue);
  // 999 + 1 + 3 * 200 = 1600. The 200 that FinishLoad adds come after the thread has ended and do
  // not count.
  EXPECT_EQ(1600, page.Get("ResponseTime").lValue);
}

// A load whose response has arrived (state 3, writing the cache) is not slow.
TEST(ControlStatesTest, NoSlowStartOnceTheResponseHasArrived) {
  HostedPage page;
  Latch held, release;
  std::atomic<bool> bArmed{false};
  const std::thread::id pageThread = std::this_thread::get_id();
  // Set before Open, as the loader thread reads both hooks. The end of the body arms the gate, and
  // the loader's next settings query then stops at it, which is after the response and before the
  // load is done.
  page.http.onBodyEnd = [&] { bArmed = true; };
  page.store->beforeQuery = [&] {
    // The page thread must never wait here, since it is the one that opens release. Its test comes
    // first so that a query of its own does not use up the flag; exchange lets only one loader
    // query be held.
    if (std::this_thread::get_id() == pageThread || !bArmed.exchange(false)) return;
    held.Open();
    release.Wait();
  };
  page.http.QueueBody(FeedBody("OK", 1, 2, {"friends"}));
  page.Open();
  held.Wait();
  EXPECT_EQ(3, page.control->m_nThreadState.load());
  // Passes the slow-start threshold while the thread still exists, so only its state can keep
  // OnSlowStart from firing.
  page.Advance(1000);
  release.Open();
  page.FinishLoad();
  EXPECT_EQ((Names{"OnAutoCompleteControlReady", "OnAddressBookCacheReady"}), page.EventNames());
}

TEST(ControlStatesTest, ProgressMessagesOutsideZeroToHundredAreRefused) {
  HostedPage page;
  OpenWithBook(page);
  // The percentage is value divided by scale: 2500 / 1000 gives 2.5, and 100001 / 1000 is just
  // over 100 and refused. A scale of 0 is refused too, and -1 arrives as a large unsigned number
  // outside the range.
  const struct {
    WPARAM scale;
    LPARAM value;
    LRESULT result;
    double percent;  // the event's value; -1 none
  } kCases[] = {
      {1000, 100000, 0, 100},
      {1000, 2500, 0, 2.5},
      {1000, 0, 0, 0},
      {1000, 100001, -1, -1},
      {1000, static_cast<LPARAM>(static_cast<ULONG>(-1)), -1, -1},
      {0, 5, -1, -1},
  };
  for (const auto& c : kCases) {
    // Drops the start-up events and those of the row before, so each row sees just its own event
    // or none.
    page.events.clear();
    EXPECT_EQ(c.result, SendMessage(page.control->GetWindow(), WM_PROGRESS, c.scale, c.value))
        << c.value;
    if (c.percent < 0) {
      EXPECT_TRUE(page.events.empty()) << c.value;
    } else {
      ASSERT_EQ(1u, page.events.size()) << c.value;
      EXPECT_EQ("OnSlowStartProgress", page.events[0].strName);
      EXPECT_EQ(c.percent, page.events[0].dPercent);
    }
  }
  EXPECT_TRUE(page.HasOutputLine("OnProgress() failed."));
}

TEST(ControlStatesTest, ClosingDuringALoadWaitsAndStillFiresTheResult) {
  HostedPage page;
  HeldRequest held;
  held.Arm(page);
  // Without this the window thread would wait for a loader that is itself waiting for the latch,
  // and closing would never return.
  page.ticks.onSleep = [&] { held.release.Open(); };  // the window thread waits: let it end
  page.http.QueueBody(FeedBody("OK", 1, 2, {"friends"}));
  page.Open();
  held.entered.Wait();
  page.CloseWindow();
  // The wait lets time pass, so slow-start events may come first; the result comes last, once.
  const Names names = page.EventNames();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ("OnAddressBookCacheReady", names.back());
  // Closing must report the result of the load once, neither losing it nor repeating it.
  EXPECT_EQ(1, std::count(names.begin(), names.end(), "OnAddressBookCacheReady"));
  EXPECT_EQ(nullptr, page.control->m_hGetQabListThread);
  EXPECT_EQ(nullptr, page.control->m_pAddressBook);
  EXPECT_EQ(S_OK, page.Get("IsAddressBookCacheReady").hr);
  EXPECT_EQ(0, page.Get("IsAddressBookCacheReady").lValue);
  EXPECT_TRUE(page.CallText("GetFirstSuggestion", std::string("fr")).bNullString);
}

TEST(ControlStatesTest, ControlReleasedWithoutClosingDestroysItsWindow) {
  HostedPage page;
  HeldRequest held;
  held.Arm(page);
  page.ticks.onSleep = [&] { held.release.Open(); };
  page.http.QueueBody(FeedBody("OK", 1, 2, {"friends"}));
  page.Open();
  held.entered.Wait();
  // Taken now because ReleaseWithoutClose sets control to null. The handle is then used to check
  // that giving up the last references destroyed the window without a Close.
  const HWND hwnd = page.control->GetWindow();
  page.ReleaseWithoutClose();
  EXPECT_FALSE(IsWindow(hwnd));
  page.Advance(2000);  // no timer of the gone control comes due
  EXPECT_EQ(1u, page.http.Urls().size());
}

TEST(ControlStatesTest, PollTickWithoutThreadFiresTheCurrentResultAgain) {
  const struct {
    bool bAnswer;
    const char* event;
  } kCases[] = {{true, "OnAddressBookCacheReady"}, {false, "OnAddressBookRequestFailed"}};
  for (const auto& c : kCases) {
    HostedPage page;
    // Without a queued answer the request fails to connect, which produces the failure event for
    // the second row.
    if (c.bAnswer) page.http.QueueBody(FeedBody("OK", 1, 2, {"friends"}));
    page.Open();
    page.FinishLoad();
    ASSERT_EQ((Names{"OnAutoCompleteControlReady", c.event}), page.EventNames());
    // Sent by hand, since the load is over and its thread handle is cleared. The handler reports
    // the result it still holds, so the event and its reason must match the first report.
    SendMessage(page.control->GetWindow(), WM_TIMER, TIMERID_GETDOCUMENT, 0);
    EXPECT_EQ((Names{"OnAutoCompleteControlReady", c.event, c.event}), page.EventNames());
    EXPECT_EQ(page.events[1].strReason, page.events[2].strReason);
  }
}

}  // namespace
}  // namespace qab
