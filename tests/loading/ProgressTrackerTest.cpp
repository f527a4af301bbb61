// The progress estimate's arithmetic, driven tick by tick and report by report, with the values
// read from the WM_PROGRESS messages that reach a window; the tracker's life on the address book,
// also while a loader thread reports into it.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <thread>

#include "addressbook/QAddressBook.h"
#include "fakes/CapturedOutput.h"
#include "loading/FakeHttp.h"
#include "loading/ProgressTracker.h"
#include "loading/RecordingWindow.h"
#include "platform/Thread.h"

namespace qab {
namespace {

using Values = std::vector<LPARAM>;

class ProgressTrackerTest : public ::testing::Test {
 protected:
  // n ticks, giving what they posted.
  Values Ticks(ProgressTracker& tracker, int n) {
    for (int i = 0; i < n; ++i) tracker.OnTimerTick();
    return window.TakeProgress();
  }
  RecordingWindow window;
};

TEST_F(ProgressTrackerTest, FirstTickShowsWhatTheThresholdWouldHaveGathered) {
  static const struct {
    int32_t threshold;
    LPARAM first;
  } kCases[] = {
      {1000, 2500}, {500, 1250}, {499, 1250}, {0, 1250}, {-5, 1250}, {2000, 5000}, {1234, 3085},
      {50000, 125000},  // above 100: posted all the same, the window refuses it
  };
  for (const auto& c : kCases) {
    ProgressTracker tracker(window.Handle(), c.threshold);
    EXPECT_EQ(Values{c.first}, Ticks(tracker, 1)) << c.threshold;
    EXPECT_EQ(std::vector<WPARAM>{1000}, window.scales) << c.threshold;
    window.scales.clear();
  }
}

TEST_F(ProgressTrackerTest, CreepsByHalfAPointTo50ThenBy4Over35To90AndWaits) {
  ProgressTracker tracker(window.Handle(), 1000);
  Values posted = Ticks(tracker, 96);
  ASSERT_EQ(96u, posted.size());
  for (size_t i = 0; i < posted.size(); ++i) EXPECT_EQ(2500 + 500 * LPARAM(i), posted[i]) << i;
  EXPECT_EQ(50000, posted.back());

  // From 50 on each tick adds 4/35 (0.1142857...), so 350 ticks reach 90.
  posted = Ticks(tracker, 1000);
  ASSERT_GE(posted.size(), 349u);
  ASSERT_LE(posted.size(), 351u);
  EXPECT_EQ(50114, posted[0]);
  EXPECT_EQ(50228, posted[1]);
  for (size_t i = 1; i < posted.size(); ++i) EXPECT_GT(posted[i], posted[i - 1]) << i;
  EXPECT_EQ(90000, posted.back());
  EXPECT_DOUBLE_EQ(90.0, tracker.GetCurrent());
}

TEST_F(ProgressTrackerTest, DownloadFillsWhatIsLeftTo97AndNeverGoesBack) {
  ProgressTracker tracker(window.Handle(), 1000);
  Ticks(tracker, 3);  // 2.5, 3.0, 3.5: base 3.5
  static const struct {
    double percent;
    LPARAM posted;  // -1: nothing posted
  } kSteps[] = {
      {0, -1},             // 3.5 + 93.5 x 0 stays 3.5: no change, nothing posted
      {10, 12850},         // 3.5 + 93.5 x 0.10
      {5, -1},             // would go back: the bar stands
      {50, 50250},         // 3.5 + 93.5 x 0.50
      {50.0001, -1},       // same third decimal: nothing new
      {99.9, 96906},       // 3.5 + 93.5 x 0.999 = 96.9065
      {100, 97000},        // complete
  };
  for (const auto& s : kSteps) {
    tracker.OnDownloadProgress(s.percent);
    Values posted = window.TakeProgress();
    if (s.posted < 0) {
      EXPECT_TRUE(posted.empty()) << s.percent;
    } else {
      EXPECT_EQ(Values{s.posted}, posted) << s.percent;
    }
  }
}

TEST_F(ProgressTrackerTest, TicksWhileDataArrivesPostNothing) {
  ProgressTracker tracker(window.Handle(), 1000);
  Ticks(tracker, 2);
  tracker.OnDownloadProgress(20);
  window.TakeProgress();
  EXPECT_TRUE(Ticks(tracker, 50).empty());
  EXPECT_NEAR(3.0 + 94.0 * 0.2, tracker.GetCurrent(), 1e-9);
}

TEST_F(ProgressTrackerTest, AfterTheDownloadTicksRiseWithTicksTimes97OverTicksAtTheEnd) {
  static const struct {
    int ticksBefore;  // ticks before the download completes
    Values after;     // what the next ticks post
  } kCases[] = {
      // ticksAtDownloadEnd 40: 41 x 97 / 40 = 99.425, then 101.85 capped at 100, then nothing new.
      {40, {99425, 100000}},
      {4, {100000}},   // 5 x 97 / 4 is above 100 at once
      {0, {100000}},   // completed before any tick: 100
      {1, {100000}},   // 2 x 97 / 1
  };
  for (const auto& c : kCases) {
    ProgressTracker tracker(window.Handle(), 1000);
    Ticks(tracker, c.ticksBefore);
    tracker.OnDownloadProgress(INFINITY);  // no Content-Length
    EXPECT_EQ(Values{97000}, window.TakeProgress()) << c.ticksBefore;
    EXPECT_EQ(c.after, Ticks(tracker, 5)) << c.ticksBefore;
  }
}

TEST_F(ProgressTrackerTest, BodyWithoutLengthNeverGoesBackBetweenItsPieces) {
  // Every piece of a body without a length reports completion; ticks between them rise to 100,
  // and the next piece keeps the bar there instead of going back to 97.
  ProgressTracker tracker(window.Handle(), 1000);
  Ticks(tracker, 10);
  Values posted;
  for (int piece = 0; piece < 4; ++piece) {
    tracker.OnDownloadProgress(INFINITY);
    const Values more = Ticks(tracker, 3);  // the piece's value, then the ticks'
    posted.insert(posted.end(), more.begin(), more.end());
  }
  ASSERT_FALSE(posted.empty());
  EXPECT_EQ(97000, posted.front());
  for (size_t i = 1; i < posted.size(); ++i) EXPECT_LE(posted[i - 1], posted[i]) << i;
  EXPECT_EQ(100000, posted.back());
  EXPECT_DOUBLE_EQ(100, tracker.GetCurrent());
  // A length that becomes known part way leaves the bar standing as well.
  tracker.OnDownloadProgress(50);
  EXPECT_TRUE(window.TakeProgress().empty());
  EXPECT_DOUBLE_EQ(100, tracker.GetCurrent());
}

TEST_F(ProgressTrackerTest, FirstChunkBeforeAnyTickFollows97TimesThePercentage) {
  ProgressTracker tracker(window.Handle(), 1000);
  tracker.OnDownloadProgress(25);
  EXPECT_EQ(Values{24250}, window.TakeProgress());
  // A tick right after the first one leaves base 0: the bar then reads below the first tick's
  // value and stands.
  ProgressTracker early(window.Handle(), 1000);
  Ticks(early, 1);
  early.OnDownloadProgress(1);
  EXPECT_TRUE(window.TakeProgress().empty());
  EXPECT_DOUBLE_EQ(2.5, early.GetCurrent());
}

TEST_F(ProgressTrackerTest, PostsOnlyWhenTheThirdDecimalChangesOrTheValueIsZero) {
  ProgressTracker tracker(window.Handle(), 1000);
  // Binary fractions, so that value x 1000 is what it reads.
  static const struct {
    double value;
    bool bPosted;
  } kSteps[] = {
      {0, true},  // 0 is always posted
      {0, true},
      {0.00048828125, true},  // 0.488 thousandths cut to 0: new is 0, posted again
      {1.0, true},
      {1.000244140625, false},  // 1000.24 cut to 1000: no change
      {1.5, true},
      {1.50048828125, false},
      {1.501953125, true},  // 1501.95 cut to 1501
      {0.5, true},          // going down is posted too
  };
  for (const auto& s : kSteps) {
    EXPECT_TRUE(tracker.PostProgress(s.value));
    Values posted = window.TakeProgress();
    EXPECT_EQ(s.bPosted, !posted.empty()) << s.value;
    if (!posted.empty()) {
      EXPECT_EQ(static_cast<LPARAM>(s.value * 1000), posted[0]) << s.value;
    }
  }
  ProgressTracker noWindow(nullptr, 1000);
  EXPECT_FALSE(noWindow.PostProgress(5));
  EXPECT_DOUBLE_EQ(5.0, noWindow.GetCurrent());
  EXPECT_FALSE(noWindow.OnTimerTick());
}

TEST(ProgressDlgTest, OneTrackerAtATime) {
  RecordingWindow window;
  CapturedOutput output;
  QAddressBook book;
  book.m_pRegistryOutput = &output;
  EXPECT_FALSE(book.OnProgressTimer());
  EXPECT_FALSE(book.DestroyProgressDlg());
  EXPECT_TRUE(book.CreateProgressDlg(window.Handle(), 1000));
  EXPECT_FALSE(book.CreateProgressDlg(window.Handle(), 1000));
  EXPECT_EQ(std::vector<std::string>{"m_progressTracker already exists."}, output.Lines());
  EXPECT_TRUE(book.OnProgressTimer());
  EXPECT_EQ(Values{2500}, window.TakeProgress());
  EXPECT_TRUE(book.DestroyProgressDlg());
  EXPECT_FALSE(book.OnProgressTimer());
  // A new tracker starts afresh.
  EXPECT_TRUE(book.CreateProgressDlg(window.Handle(), 2000));
  EXPECT_TRUE(book.OnProgressTimer());
  EXPECT_EQ(Values{5000}, window.TakeProgress());
}

TEST(ProgressDlgTest, TrackerComesAndGoesWhileALoaderThreadReports) {
  RecordingWindow window;
  HttpScript script;
  script.reads.push_back("x\t1.1\tOK\t1\t\t2\tk\n");
  for (int i = 0; i < 3000; ++i) script.reads.push_back("-\tlist" + std::to_string(i) + "\n");
  script.dwLength = 10 * 1000 * 1000;
  // The loader waits at its first read until the page side has made its first tracker.
  std::promise<void> go;
  std::shared_future<void> goSignal = go.get_future().share();
  script.beforeRead = [goSignal](int n) {
    if (n == 0) goSignal.wait();
  };
  FakeHttpClient client(script);
  QAddressBook book;
  book.m_pHttpClient = &client;
  struct Load {
    QAddressBook* book;
    bool bOk = false;
  } load{&book};
  HTHREAD thread = CreateThread(
      [](void* p) -> DWORD {
        auto* l = static_cast<Load*>(p);
        std::string text;
        l->bOk = l->book->Download(DOWNLOAD_FEED, "http://a.example/feed", text);
        return 1;
      },
      &load);
  ASSERT_NE(nullptr, thread);
  DWORD code = STILL_ACTIVE;
  int rounds = 0;
  while (GetExitCodeThread(thread, &code) && code == STILL_ACTIVE) {
    book.CreateProgressDlg(window.Handle(), 1000);
    if (rounds == 0) go.set_value();
    book.OnProgressTimer();
    window.Pump();
    book.DestroyProgressDlg();
    ++rounds;
  }
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  EXPECT_TRUE(load.bOk);
  EXPECT_EQ(3000u, book.GetEntryCount());
  EXPECT_GT(rounds, 0);
  for (LPARAM value : window.TakeProgress()) {
    EXPECT_GE(value, 0);
    EXPECT_LE(value, 97000);
  }
}

}  // namespace
}  // namespace qab
