// `qaddbook demo` in a real terminal: a tmux pane of 100 by 30 cells runs the whole demo (service,
// registration, hosted control, To field) in a state folder of the test's own; the test types into
// it and reads the pane back. What the list shows is checked against the engine's own answers on
// the feed that `qaddbook serve` serves for the same book.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "addressbook/Recipient.h"
#include "e2e-demo/DemoHarness.h"
#include "fakes/TempFolder.h"
#include "host/RunCommand.h"

namespace qab {
namespace {

using e2e::DemoPane;
using e2e::Row;

// Rows of the screen: status, info (response and stamps), the To field, then the list, which
// takes every row down to the two answer rows at the bottom.
const size_t kStatusRow = 1, kInfoRow = 2, kFieldRow = 3, kListRow = 4;

size_t ListRows(size_t screenRows) { return screenRows - 2 - kListRow; }

// Whether the list rows show exactly the first suggestions that fit, the first one chosen, and
// when not all of them fit, the position line below them ("  1-23 of 131").
bool ListShows(const std::string& screen, const std::vector<std::string>& suggestions,
               size_t screenRows) {
  const size_t rows = ListRows(screenRows);
  const bool bAll = suggestions.size() <= rows;
  const size_t shown = bAll ? suggestions.size() : rows - 1;
  for (size_t k = 0; k < shown; ++k) {
    if (Row(screen, kListRow + k) != (k == 0 ? "> " : "  ") + suggestions[k]) return false;
  }
  if (!bAll) {
    return Row(screen, kListRow + shown) ==
           "  1-" + std::to_string(shown) + " of " + std::to_string(suggestions.size());
  }
  return shown == rows || Row(screen, kListRow + shown).empty();
}

size_t CharCount(const std::string& utf8) {
  return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The number after "in " and before " ms" on the info row; -1 without one.
long ResponseMs(const std::string& infoRow) {
  const size_t at = infoRow.find(" in ");
  return at == std::string::npos ? -1 : std::atol(infoRow.c_str() + at + 4);
}

// The percentage at the end of a "slow start: loading [...] N%" status; -1 for another status.
long ShownPercent(const std::string& status) {
  const size_t end = status.rfind("] ");
  if (status.rfind("slow start: loading [", 0) != 0 || end == std::string::npos ||
      status.back() != '%') {
    return -1;
  }
  return std::atol(status.c_str() + end + 2);
}

void ExpectLeftAsItWas(const DemoPane& pane, const char* exitLine) {
  std::string s;
  ASSERT_TRUE(pane.WaitFor("DEMO-DONE", s)) << s;
  EXPECT_NE(std::string::npos, s.find(exitLine)) << s;
  EXPECT_FALSE(pane.Before().empty());
  EXPECT_EQ(pane.Before(), pane.After());
  EXPECT_EQ("0\n", pane.AlternateScreen());
}

// The time the info row shows for the feed's last-modified stamp ("" when the row has none).
std::string ModifiedOf(const std::string& info) {
  const size_t at = info.find("modified: ");
  const size_t end = info.find("  requested: ");
  if (at == std::string::npos || end == std::string::npos || end < at) return std::string();
  return info.substr(at + 10, end - at - 10);
}

// A copy of the sample book with a known modification time.
std::string SampleBookOf(const TempFolder& folder, long modified) {
  const std::string path = folder.File("book.vcf");
  std::ofstream(path, std::ios::binary) << ReadFile(e2e::SampleBook());
  const utimbuf times = {static_cast<time_t>(modified), static_cast<time_t>(modified)};
  utime(path.c_str(), &times);
  return path;
}

// The screen's default list is the ranked one: a last name and a name without its accent are
// found; a recipient taken and sent twice leads its prefix's list, and Ctrl-X forgets it again.
TEST(DemoScreenE2eTest, RankedListFindsAnyWordSentRecipientsLeadAndCtrlXForgets) {
  if (!e2e::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TempFolder state;
  DemoPane pane(state.Path(), "");
  std::string s;
  ASSERT_TRUE(pane.WaitFor("address book ready", s)) << s;
  pane.Type("nov");
  ASSERT_TRUE(pane.WaitFor([](const std::string& t) {
    const std::string row = Row(t, kListRow);
    return row.rfind("> ", 0) == 0 && row.find(" Nov\xC3\xA1k") != std::string::npos;
  }, s)) << s;
  for (int k = 0; k < 3; ++k) pane.Key("BSpace");
  pane.Type("zoe");
  ASSERT_TRUE(pane.WaitFor("> Zo\xC3\xAB", s)) << s;
  // The second suggestion for "zoe", taken and sent: it leads; taken and sent again, it stays.
  pane.Key("Down");
  std::string second;
  ASSERT_TRUE(pane.WaitFor([&](const std::string& t) {
    const std::string row = Row(t, kListRow + 1);
    if (row.rfind("> ", 0) != 0) return false;
    second = row.substr(2);
    return true;
  }, s)) << s;
  for (int send = 0; send < 2; ++send) {
    pane.Key("Tab");
    pane.Key("Enter");
    ASSERT_TRUE(pane.WaitFor("flags: 1", s)) << s;
    pane.Key("C-u");
    pane.Type("zoe");
    ASSERT_TRUE(pane.WaitFor([&](const std::string& t) {
      return Row(t, kListRow) == "> " + second;
    }, s)) << s;
  }
  // Ctrl-X forgets the chosen one: another leads again.
  pane.Key("C-x");
  ASSERT_TRUE(pane.WaitFor([&](const std::string& t) {
    const std::string row = Row(t, kListRow);
    return row.rfind("> ", 0) == 0 && row != "> " + second;
  }, s)) << s;
  pane.Key("C-c");
}

TEST(DemoScreenE2eTest, TypedPrefixesShowTheEnginesSuggestionsTabTakesEnterSends) {
  if (!e2e::HaveTmux() || !e2e::HaveCurl()) GTEST_SKIP() << "tmux or curl is not installed";
  std::string error;
  e2e::ServedBook served(e2e::SampleBook());
  const std::string feed = served.Feed(error);
  ASSERT_FALSE(feed.empty()) << error;

  TempFolder state;
  // The plain prefix list, one option away from the ranked one.
  DemoPane pane(state.Path(), "--prefix-only");
  ASSERT_EQ("", pane.StartOutput());
  std::string s;
  ASSERT_TRUE(pane.WaitFor("address book ready", s)) << s;
  EXPECT_EQ("address book ready", Row(s, kStatusRow)) << s;
  EXPECT_EQ(0u, Row(s, kInfoRow).find("response: OK in ")) << s;
  EXPECT_EQ("To:", Row(s, kFieldRow)) << s;

  // Many suggestions (more than the list has rows), a list, addresses, a name outside ASCII typed
  // in another case, a nickname.
  static const char* const kPrefixes[] = {"jo", "golf", "lucia.k", "JOS\xC3\x89", "kik"};
  for (const char* prefix : kPrefixes) {
    SCOPED_TRACE(prefix);
    const std::vector<std::string> expected = e2e::EngineSuggestions(feed, prefix);
    ASSERT_FALSE(expected.empty());
    pane.Type(prefix);
    ASSERT_TRUE(pane.WaitFor([&](const std::string& t) { return ListShows(t, expected, 30); }, s))
        << s;
    EXPECT_EQ(std::string("To: ") + prefix, Row(s, kFieldRow));
    for (size_t k = CharCount(prefix); k > 0; --k) pane.Key("BSpace");
    ASSERT_TRUE(pane.WaitFor([](const std::string& t) {
      return Row(t, kFieldRow) == "To:" && Row(t, kListRow).empty();
    }, s)) << s;
  }

  // Down chooses the second suggestion and Tab takes it; Tab takes the first one of the list.
  const std::vector<std::string> jo = e2e::EngineSuggestions(feed, "jo");
  const std::vector<std::string> golf = e2e::EngineSuggestions(feed, "golf");
  ASSERT_GE(jo.size(), 2u);
  pane.Type("jo");
  ASSERT_TRUE(pane.WaitFor("> " + jo[0], s)) << s;
  pane.Key("Down");
  ASSERT_TRUE(pane.WaitFor([&](const std::string& t) {
    return Row(t, kListRow + 1) == "> " + jo[1];
  }, s)) << s;
  // What a take puts into the field is the recipient the entry stands for.
  pane.Key("Tab");
  ASSERT_TRUE(pane.WaitFor([&](const std::string& t) {
    return Row(t, kFieldRow) == "To: " + RecipientOf(jo[1]) + "," && Row(t, kListRow).empty();
  }, s)) << s;
  pane.Type("golf");
  ASSERT_TRUE(pane.WaitFor("> " + golf[0], s)) << s;
  pane.Key("Tab");
  const std::string typed = RecipientOf(jo[1]) + ", " + RecipientOf(golf[0]) + ", ";
  ASSERT_TRUE(pane.WaitFor([&](const std::string& t) {
    return Row(t, kFieldRow) == "To: " + e2e::RightTrimmed(typed);
  }, s)) << s;

  // Enter with no list open sends: the bottom rows show what the engine answers for the field,
  // without the empty item after the last take.
  const std::string sent = typed.substr(0, typed.size() - 2);
  const std::string flags = e2e::EngineAnswer("flags", feed, sent);
  const std::string processed = e2e::EngineAnswer("preprocess", feed, sent);
  ASSERT_FALSE(flags.empty());
  pane.Key("Enter");
  ASSERT_TRUE(pane.WaitFor([&](const std::string& t) {
    return Row(t, 28) == "flags: " + flags && Row(t, 29) == "processed: " + processed;
  }, s)) << s;

  // A smaller window: the answers move to its bottom rows and the list takes fewer rows.
  pane.Tmux("resize-window -t demo -x 90 -y 20");
  ASSERT_TRUE(pane.WaitFor([&](const std::string& t) {
    return Row(t, 18) == "flags: " + flags && Row(t, 19) == "processed: " + processed;
  }, s)) << s;
  pane.Type("jo");
  ASSERT_TRUE(pane.WaitFor([&](const std::string& t) {
    return ListShows(t, jo, 20) && Row(t, 18) == "flags: " + flags;
  }, s)) << s;

  pane.Key("C-c");
  ExpectLeftAsItWas(pane, "exit=0");
}

// A nickname and a list taken from the list count as what they name: in the address book, and
// processed as the service's rules have them, as when typed by hand.
TEST(DemoScreenE2eTest, TakenSuggestionsCountAsTheRecipientsTheyName) {
  if (!e2e::HaveTmux() || !e2e::HaveCurl()) GTEST_SKIP() << "tmux or curl is not installed";
  std::string error;
  e2e::ServedBook served(e2e::SampleBook());
  const std::string feed = served.Feed(error);
  ASSERT_FALSE(feed.empty()) << error;
  // The nickname and the list name as the entries spell them.
  const std::string processed = e2e::EngineAnswer("preprocess", feed, "Kiki, Golf-Club");
  EXPECT_EQ("1,1", e2e::EngineAnswer("flags", feed, "Kiki, Golf-Club"));
  ASSERT_FALSE(processed.empty());

  TempFolder state;
  DemoPane pane(state.Path(), "");
  std::string s;
  ASSERT_TRUE(pane.WaitFor("address book ready", s)) << s;
  pane.Type("kiki");
  ASSERT_TRUE(pane.WaitFor("> Kiki (nickname)", s)) << s;
  pane.Key("Tab");
  ASSERT_TRUE(pane.WaitFor([](const std::string& t) { return Row(t, kFieldRow) == "To: Kiki,"; },
                           s))
      << s;
  pane.Type("golf");
  ASSERT_TRUE(pane.WaitFor("> Golf-Club (list)", s)) << s;
  pane.Key("Tab");
  ASSERT_TRUE(pane.WaitFor(
      [](const std::string& t) { return Row(t, kFieldRow) == "To: Kiki, Golf-Club,"; }, s))
      << s;
  pane.Key("Enter");
  ASSERT_TRUE(pane.WaitFor([&](const std::string& t) {
    return Row(t, 28) == "flags: 1,1" && Row(t, 29) == "processed: " + processed;
  }, s)) << s;
  pane.Key("C-c");
  ExpectLeftAsItWas(pane, "exit=0");
}

// A terminal that cannot move the cursor gets the line mode, with a word why.
TEST(DemoScreenE2eTest, ATerminalWithoutCursorAddressingGetsTheLineMode) {
  if (!e2e::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TempFolder state;
  DemoPane pane(state.Path(), "", "TERM=dumb");
  std::string s;
  ASSERT_TRUE(pane.WaitFor("cannot move the cursor", s)) << s;
  EXPECT_NE(std::string::npos,
            s.find("qaddbook demo: the terminal (TERM=dumb) cannot move the cursor; each line "
                   "typed is answered instead"))
      << s;
  pane.Type("kiki");
  pane.Key("Enter");
  ASSERT_TRUE(pane.WaitFor("processed: ", s)) << s;
  EXPECT_NE(std::string::npos, s.find("Kiki (nickname)\nflags: 1\n")) << s;
  pane.Key("C-d");
  ASSERT_TRUE(pane.WaitFor("DEMO-DONE", s)) << s;
  EXPECT_NE(std::string::npos, s.find("exit=0")) << s;
}

TEST(DemoScreenE2eTest, SecondRunLoadsWithNothingChangedAndFreshStartsOver) {
  if (!e2e::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TempFolder folder, state;
  const std::string book = SampleBookOf(folder, 1087214400);
  std::string stamp;  // the first run's, which the book keeps while it does not change
  std::vector<std::string> firstList;
  static const struct {
    const char* option;
    const char* response;
  } kRuns[] = {{"", "response: OK in "}, {"", "response: NO-CHANGE in "},
               {"--fresh", "response: OK in "}};
  for (const auto& run : kRuns) {
    SCOPED_TRACE(run.response);
    DemoPane pane(state.Path(), "--book " + e2e::Quoted(book) + " " + run.option);
    std::string s;
    ASSERT_TRUE(pane.WaitFor("address book ready", s)) << s;
    ASSERT_TRUE(pane.WaitFor([](const std::string& t) {
      return !ModifiedOf(Row(t, kInfoRow)).empty() && ModifiedOf(Row(t, kInfoRow)) != "-";
    }, s)) << s;
    const std::string info = Row(s, kInfoRow);
    // --fresh makes a new secret, so a new feed key and with it a new stamp.
    if (stamp.empty() || std::string(run.option) == "--fresh") {
      stamp = "modified: " + ModifiedOf(info) + "  requested: ";
    }
    EXPECT_EQ(0u, info.find(run.response)) << info;
    EXPECT_NE(std::string::npos, info.find(" ms  " + stamp)) << info;
    EXPECT_EQ(std::string::npos, info.find("requested: -")) << info;

    // Whether loaded from the feed or from the cache, the same suggestions.
    pane.Type("jo");
    ASSERT_TRUE(pane.WaitFor("> Jo", s)) << s;
    std::vector<std::string> list;
    for (size_t k = 0; k < ListRows(30); ++k) list.push_back(Row(s, kListRow + k));
    if (firstList.empty()) firstList = list;
    EXPECT_EQ(firstList, list);
    pane.Key("Escape");  // closes the list
    ASSERT_TRUE(pane.WaitFor([](const std::string& t) { return Row(t, kListRow).empty(); }, s))
        << s;
    pane.Key("Escape");  // leaves
    ExpectLeftAsItWas(pane, "exit=0");
  }
}

TEST(DemoScreenE2eTest, SlowServiceShowsTheProgressBarUntilReady) {
  if (!e2e::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TempFolder state;
  DemoPane pane(state.Path(), "--slow 3000");
  std::string s;
  // The slow start comes after a second; the estimate then moves the bar on.
  ASSERT_TRUE(pane.WaitFor("slow start: loading [", s)) << s;
  ASSERT_TRUE(pane.WaitFor([](const std::string& t) { return ShownPercent(Row(t, kStatusRow)) > 0; },
                           s))
      << s;
  EXPECT_EQ("response: -  modified: -  requested: -", Row(s, kInfoRow)) << s;
  ASSERT_TRUE(pane.WaitFor("address book ready", s)) << s;
  ASSERT_TRUE(pane.WaitFor("response: OK in ", s)) << s;
  EXPECT_GE(ResponseMs(Row(s, kInfoRow)), 3000) << s;
  pane.Key("C-c");
  ExpectLeftAsItWas(pane, "exit=0");
}

TEST(DemoScreenE2eTest, ReloadServesTheChangedBook) {
  if (!e2e::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TempFolder folder, state;
  const std::string book = SampleBookOf(folder, 1087214400);
  DemoPane pane(state.Path(), "--book " + e2e::Quoted(book));
  std::string s;
  ASSERT_TRUE(pane.WaitFor("address book ready", s)) << s;
  ASSERT_TRUE(pane.WaitFor([](const std::string& t) {
    return !ModifiedOf(Row(t, kInfoRow)).empty() && ModifiedOf(Row(t, kInfoRow)) != "-";
  }, s)) << s;
  const std::string before = ModifiedOf(Row(s, kInfoRow));
  pane.Type("quen");
  ASSERT_TRUE(pane.WaitFor([](const std::string& t) { return Row(t, kFieldRow) == "To: quen"; }, s))
      << s;
  EXPECT_EQ("", Row(s, kListRow)) << s;

  // A contact more: Ctrl-R loads the new book and its own stamp.
  std::ofstream(book, std::ios::app) << "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Quentin Quill\r\n"
                                        "N:Quill;Quentin;;;\r\nEMAIL:quentin@example.org\r\n"
                                        "END:VCARD\r\n";
  const utimbuf later = {1087300800, 1087300800};
  ASSERT_EQ(0, utime(book.c_str(), &later));
  pane.Key("C-r");
  ASSERT_TRUE(pane.WaitFor([&](const std::string& t) {
    const std::string now = ModifiedOf(Row(t, kInfoRow));
    return !now.empty() && now != "-" && now != before;
  }, s)) << s;
  EXPECT_EQ("address book ready", Row(s, kStatusRow)) << s;
  EXPECT_EQ(0u, Row(s, kInfoRow).find("response: OK in ")) << s;
  // The list follows the new address book for the text already typed.
  ASSERT_TRUE(pane.WaitFor("> Quentin Quill <quentin@example.org>", s)) << s;
  pane.Key("C-c");
  ExpectLeftAsItWas(pane, "exit=0");
}

// A demo run with piped input beside an open screen, in the same state folder: both stay signed
// in, so a reload on the screen still loads (with nothing changed, from the shared cache).
TEST(DemoScreenE2eTest, AnotherRunBesideTheScreenLeavesItSignedIn) {
  if (!e2e::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TempFolder state;
  DemoPane pane(state.Path(), "");
  std::string s;
  ASSERT_TRUE(pane.WaitFor("address book ready", s)) << s;
  const testing::CommandResult beside =
      testing::RunQaddbook({"demo"}, "kiki\n", {{"XDG_STATE_HOME", state.Path()}});
  EXPECT_EQ(0, beside.exitCode) << beside.err;
  EXPECT_NE(std::string::npos, beside.out.find("Kiki (nickname)\n")) << beside.out;
  pane.Key("C-r");
  ASSERT_TRUE(pane.WaitFor("reloading the address book", s)) << s;
  ASSERT_TRUE(pane.WaitFor([](const std::string& t) {
    return Row(t, kStatusRow) != "reloading the address book";
  }, s)) << s;
  EXPECT_EQ("address book ready", Row(s, kStatusRow)) << s;
  pane.Type("kiki");
  ASSERT_TRUE(pane.WaitFor("> Kiki (nickname)", s)) << s;
  pane.Key("C-c");
  ExpectLeftAsItWas(pane, "exit=0");
}

// Takes away what the next load of the demo run pid needs: its session cookie (the service refuses
// the request), or the cache folder (a file stands in its place, so the cache cannot be written).
void RemoveCookie(const std::string& demoState, pid_t pid) {
  const std::string cookies = demoState + "/cookies." + std::to_string(pid) + ".txt";
  ASSERT_TRUE(std::filesystem::exists(cookies));
  std::ofstream(cookies, std::ios::trunc).close();
}
void BlockCacheFolder(const std::string& demoState, pid_t) {
  const std::string folder = demoState + "/appdata/Orvane/Mail/abcache";
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::ofstream(folder) << "not a folder\n";
}

TEST(DemoScreenE2eTest, FailedReloadShowsItsReason) {
  if (!e2e::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  static const struct {
    void (*breakIt)(const std::string& demoState, pid_t pid);
    const char* status;
    const char* info;
  } kCases[] = {
      {RemoveCookie, "request failed: NOT-SIGNED-IN", "response: NOT-SIGNED-IN in "},
      {BlockCacheFolder, "cache error: Cache Write Failure", "response: OK in "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    TempFolder state;
    DemoPane pane(state.Path(), "");
    std::string s;
    ASSERT_TRUE(pane.WaitFor("address book ready", s)) << s;
    c.breakIt(state.File("qaddbook/demo"), pane.Pid());
    pane.Key("C-r");
    ASSERT_TRUE(pane.WaitFor(c.status, s)) << s;
    ASSERT_TRUE(pane.WaitFor(c.info, s)) << s;
    EXPECT_EQ(c.status, Row(s, kStatusRow)) << s;
    EXPECT_EQ(0u, Row(s, kInfoRow).find(c.info)) << s;
    // The address book is not usable after a failed load: no suggestions.
    pane.Type("jo");
    ASSERT_TRUE(
        pane.WaitFor([](const std::string& t) { return Row(t, kFieldRow) == "To: jo"; }, s))
        << s;
    EXPECT_EQ("", Row(s, kListRow)) << s;
    pane.Key("C-c");
    ExpectLeftAsItWas(pane, "exit=0");
  }
}

// Leaving while the service still holds the feed answer back (for ten minutes) ends the demo at
// once: the held answer is not waited out.
TEST(DemoScreenE2eTest, LeavingDuringAHeldAnswerEndsAtOnceAndRestoresTheTerminal) {
  if (!e2e::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  static const struct {
    int signal;       // sent to the demo, or 0
    const char* key;  // typed when no signal is sent
    const char* exitLine;
  } kCases[] = {{0, "C-c", "exit=0"},
                {SIGTERM, "", "exit=143"},
                {SIGHUP, "", "exit=129"},
                {SIGINT, "", "exit=130"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.exitLine);
    TempFolder state;
    DemoPane pane(state.Path(), "--slow 600000");
    std::string s;
    // In the middle of the held load, with text in the field.
    ASSERT_TRUE(pane.WaitFor("slow start: loading [", s)) << s;
    pane.Type("jo");
    ASSERT_TRUE(pane.WaitFor([](const std::string& t) { return Row(t, kFieldRow) == "To: jo"; }, s))
        << s;
    if (c.signal != 0) {
      ASSERT_GT(pane.Pid(), 0);
      ASSERT_EQ(0, kill(pane.Pid(), c.signal));
    } else {
      pane.Key(c.key);
    }
    ExpectLeftAsItWas(pane, c.exitLine);
  }
}

TEST(DemoScreenE2eTest, UnknownTerminalIsOneLineAndLeavesItAlone) {
  if (!e2e::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TempFolder state;
  DemoPane pane(state.Path(), "", "TERM=no-such-terminal");
  ExpectLeftAsItWas(pane, "exit=1");
  std::string s;
  ASSERT_TRUE(pane.WaitFor("DEMO-DONE", s));
  EXPECT_EQ("qaddbook demo: cannot set up the terminal (TERM=no-such-terminal)", Row(s, 0)) << s;
  EXPECT_EQ("exit=1", Row(s, 1)) << s;
}

}  // namespace
}  // namespace qab
