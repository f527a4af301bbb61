// The demo screen in a real terminal: this test program runs itself with --run-screen inside a
// tmux pane of 80 by 24 cells, types into it and reads the pane back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fakes/TmuxPane.h"

namespace qab {
namespace {

using testing::HaveTmux;
using testing::Lines;
using testing::Quoted;

std::string SelfPath() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// The screen program in a pane of 80 by 24 cells, closed by "SCREEN-DONE".
class ScreenPane : public testing::TmuxPane {
 public:
  explicit ScreenPane(const std::string& screenArguments) : TmuxPane(500) {
    Start(80, 24, "", Quoted(SelfPath()) + " --run-screen " + screenArguments, "SCREEN-DONE");
  }
};

// The field row of a screen, without its trailing blanks.
std::string FieldRow(const std::string& screen) {
  for (std::string line : Lines(screen)) {
    if (line.rfind("To: ", 0) == 0) {
      line.erase(line.find_last_not_of(' ') + 1);
      return line;
    }
  }
  return "";
}

void ExpectTerminalRestored(const ScreenPane& pane, const char* exitLine) {
  std::string screen;
  ASSERT_TRUE(pane.WaitFor("SCREEN-DONE", screen)) << screen;
  EXPECT_NE(std::string::npos, screen.find(exitLine)) << screen;
  EXPECT_FALSE(pane.Before().empty());
  EXPECT_EQ(pane.Before(), pane.After());
  EXPECT_EQ("0\n", pane.AlternateScreen());
}

TEST(DemoScreenTest, TypingShowsSuggestionsTabTakesEnterSends) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  ScreenPane pane("");
  ASSERT_EQ("", pane.StartOutput());
  std::string s;
  ASSERT_TRUE(pane.WaitFor("address book ready", s)) << s;
  ASSERT_TRUE(pane.WaitFor("response: OK in 120 ms  modified: 2004-06-14 12:00:00", s)) << s;
  EXPECT_EQ(0u, Lines(s)[0].find("Type a name or address.")) << s;

  // Typed prefixes show the matching entries below the field, the first one chosen.
  pane.Type("jo");
  ASSERT_TRUE(pane.WaitFor("> Joan Doe <joan@example.org>", s)) << s;
  EXPECT_NE(std::string::npos, s.find("  John Smith <john@example.com>")) << s;
  EXPECT_EQ("To: jo", FieldRow(s));

  // Down chooses the next one; Tab takes it and closes the list.
  pane.Key("Down");
  ASSERT_TRUE(pane.WaitFor("> John Smith <john@example.com>", s)) << s;
  pane.Key("Tab");
  ASSERT_TRUE(pane.WaitFor(
      [](const std::string& t) { return FieldRow(t) == "To: John Smith <john@example.com>,"; }, s))
      << s;
  EXPECT_EQ(std::string::npos, s.find("Joan Doe")) << s;

  // Enter on an open list takes the chosen suggestion.
  pane.Type("ma");
  ASSERT_TRUE(pane.WaitFor("> Mark <mark@example.com>", s)) << s;
  pane.Key("Down");
  ASSERT_TRUE(pane.WaitFor("> Mary Major <mary@example.net>", s)) << s;
  pane.Key("Enter");
  const std::string twoTaken = "To: John Smith <john@example.com>, Mary Major <mary@example.net>,";
  ASSERT_TRUE(pane.WaitFor([&](const std::string& t) { return FieldRow(t) == twoTaken; }, s)) << s;

  // UTF-8: a typed ö finds its entry, Backspace removes the whole character, Esc closes the list
  // and Down opens it again.
  pane.Type("J\xC3\xB6");
  ASSERT_TRUE(pane.WaitFor("> J\xC3\xB6rg \xC3\x96lmann <jorg@example.de>", s)) << s;
  pane.Key("BSpace");
  ASSERT_TRUE(pane.WaitFor([&](const std::string& t) { return FieldRow(t) == twoTaken + " J"; }, s))
      << s;
  EXPECT_NE(std::string::npos, s.find("> Joan Doe")) << s;
  pane.Type("\xC3\xB6");
  ASSERT_TRUE(pane.WaitFor("> J\xC3\xB6rg", s)) << s;
  pane.Key("Escape");
  ASSERT_TRUE(pane.WaitFor([](const std::string& t) { return t.find("> J") == std::string::npos; },
                           s))
      << s;
  pane.Key("Down");
  ASSERT_TRUE(pane.WaitFor("> J\xC3\xB6rg", s)) << s;
  pane.Key("Tab");
  // The field is wider than the window now: it scrolls so that the cursor stays in sight.
  ASSERT_TRUE(pane.WaitFor(
      [](const std::string& t) {
        const std::string row = FieldRow(t);
        const std::string tail = "Mary Major <mary@example.net>, J\xC3\xB6rg \xC3\x96lmann <jorg@example.de>,";
        return row.rfind("To: ", 0) == 0 && row.size() > tail.size() &&
               row.compare(row.size() - tail.size(), tail.size(), tail) == 0;
      },
      s))
      << s;

  // Enter with no list open sends: the flags and the processed list of the whole field.
  // The empty item the last take left is not sent.
  pane.Key("Enter");
  ASSERT_TRUE(pane.WaitFor("flags: 1,1,1", s)) << s;
  EXPECT_EQ(std::string::npos, s.find("flags: 1,1,1,")) << s;
  EXPECT_NE(std::string::npos,
            s.find("processed: john@example.com,mary@example.net,jorg@example.de"))
      << s;

  // The screen follows a resize: the answers move to the new bottom rows.
  pane.Tmux("resize-window -t demo -x 100 -y 30");
  ASSERT_TRUE(pane.WaitFor(
      [](const std::string& t) {
        const std::vector<std::string> lines = Lines(t);
        return lines.size() >= 30 && lines[28].rfind("flags: 1,1,1", 0) == 0 &&
               lines[29].rfind("processed: ", 0) == 0;
      },
      s))
      << s;

  pane.Key("C-r");
  ASSERT_TRUE(pane.WaitFor("reloading the address book", s)) << s;
  pane.Key("C-c");
  ExpectTerminalRestored(pane, "exit=0");
}

TEST(DemoScreenTest, KeysTypedAheadActOnTheFieldAsTyped) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  ScreenPane pane("");
  std::string s;
  ASSERT_TRUE(pane.WaitFor("address book ready", s)) << s;
  // One write: the Tab must take a suggestion for "jo", not for what was there before.
  pane.Key("j o Tab m a r Home x End Left BSpace");
  ASSERT_TRUE(pane.WaitFor(
      [](const std::string& t) { return FieldRow(t) == "To: xJoan Doe <joan@example.org>, mr"; }, s))
      << s;
  pane.Key("C-c");
  ExpectTerminalRestored(pane, "exit=0");
}

// Row k of a screen without its trailing blanks ("" past the last row).
std::string Row(const std::string& screen, size_t k) {
  const std::vector<std::string> lines = Lines(screen);
  if (k >= lines.size()) return "";
  std::string line = lines[k];
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

// The list scrolls with the choice and says where its visible part stands; in a window of 30 by
// 6 cells it takes the answer rows and still shows the choice.
TEST(DemoScreenTest, TheListScrollsWithTheChoiceAndShowsWhereItStands) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  ScreenPane pane("--people 150");
  std::string s;
  ASSERT_TRUE(pane.WaitFor("address book ready", s)) << s;
  pane.Type("pe");
  // 24 rows: 18 for the list, 17 of them suggestions and one the position line.
  ASSERT_TRUE(pane.WaitFor("  1-17 of 150", s)) << s;
  EXPECT_EQ("> Person 001 <p001@example.com>", Row(s, 4)) << s;
  EXPECT_EQ("  Person 017 <p017@example.com>", Row(s, 20)) << s;
  EXPECT_EQ("  1-17 of 150", Row(s, 21)) << s;
  std::string downs;
  for (int k = 0; k < 20; ++k) downs += k == 0 ? "Down" : " Down";
  pane.Key(downs);
  ASSERT_TRUE(pane.WaitFor("  5-21 of 150", s)) << s;
  EXPECT_EQ("  Person 005 <p005@example.com>", Row(s, 4)) << s;
  EXPECT_EQ("> Person 021 <p021@example.com>", Row(s, 20)) << s;
  pane.Key("Up");
  ASSERT_TRUE(pane.WaitFor("> Person 020 <p020@example.com>", s)) << s;
  EXPECT_EQ("  5-21 of 150", Row(s, 21)) << s;
  // Page Down moves by a page, and the list stops at its end.
  pane.Key("NPage NPage NPage NPage NPage NPage NPage NPage NPage NPage");
  ASSERT_TRUE(pane.WaitFor("  134-150 of 150", s)) << s;
  EXPECT_EQ("> Person 150 <p150@example.com>", Row(s, 20)) << s;

  pane.Tmux("resize-window -t demo -x 30 -y 6");
  ASSERT_TRUE(pane.WaitFor("  150-150 of 150", s)) << s;
  EXPECT_EQ("To: pe", Row(s, 3)) << s;
  EXPECT_EQ("> Person 150 <p150@example.com", Row(s, 4)) << s;
  pane.Key("Up");
  ASSERT_TRUE(pane.WaitFor("  149-149 of 150", s)) << s;
  EXPECT_EQ("> Person 149 <p149@example.com", Row(s, 4)) << s;
  pane.Key("Tab");
  ASSERT_TRUE(pane.WaitFor([](const std::string& t) { return Row(t, 4).empty(); }, s)) << s;
  pane.Key("C-c");
  ExpectTerminalRestored(pane, "exit=0");
}

// The suggestions are those of the item under the cursor, and Tab replaces that item; the line
// editor's keys work as in a shell.
TEST(DemoScreenTest, SuggestionsFollowTheCursorAndTheLineEditorKeysWork) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  ScreenPane pane("");
  std::string s;
  ASSERT_TRUE(pane.WaitFor("address book ready", s)) << s;
  pane.Type("jo, ma");
  ASSERT_TRUE(pane.WaitFor("> Mark <mark@example.com>", s)) << s;
  pane.Key("Left Left Left Left");
  ASSERT_TRUE(pane.WaitFor("> Joan Doe <joan@example.org>", s)) << s;
  EXPECT_EQ(std::string::npos, s.find("Mark <mark@example.com>")) << s;
  pane.Key("Down Tab");
  ASSERT_TRUE(pane.WaitFor(
      [](const std::string& t) { return FieldRow(t) == "To: John Smith <john@example.com>, ma"; },
      s))
      << s;
  static const struct {
    const char* keys;
    const char* field;
  } kSteps[] = {
      {"C-e", "To: John Smith <john@example.com>, ma"},
      {"C-w", "To: John Smith <john@example.com>,"},  // the word and the blank before it
      {"C-w", "To: John Smith"},
      {"C-a C-k", "To:"},
      {"a b c d", "To: a b c d"},
      {"Left Left C-u", "To:  d"},  // all before the cursor
      {"C-a DC", "To: d"},
      {"End x Home y", "To: ydx"},
      {"C-e BSpace", "To: yd"},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.keys);
    if (std::string(step.keys) == "a b c d") {
      pane.Type(step.keys);
    } else {
      pane.Key(step.keys);
    }
    const std::string field = step.field;
    ASSERT_TRUE(pane.WaitFor([&](const std::string& t) { return Row(t, 3) == field; }, s)) << s;
  }
  pane.Key("C-c");
  ExpectTerminalRestored(pane, "exit=0");
}

// A list the page refuses gets the reason on both answer rows.
TEST(DemoScreenTest, ARefusedListSaysWhy) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  ScreenPane pane("--refuse-over 8");
  std::string s;
  ASSERT_TRUE(pane.WaitFor("address book ready", s)) << s;
  pane.Type("mark@example.com");
  ASSERT_TRUE(pane.WaitFor([](const std::string& t) { return FieldRow(t) == "To: mark@example.com"; },
                           s))
      << s;
  pane.Key("Enter");
  ASSERT_TRUE(pane.WaitFor("flags: none: the list is longer than the fake takes", s)) << s;
  EXPECT_NE(std::string::npos, s.find("processed: none: the list is longer than the fake takes"))
      << s;
  pane.Key("C-c");
  ExpectTerminalRestored(pane, "exit=0");
}

TEST(DemoScreenTest, EveryWayOutLeavesTheTerminalAsItWas) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  static const struct {
    const char* arguments;
    const char* key;
    const char* exitLine;
    const char* message;  // on the normal screen afterwards, or ""
  } kCases[] = {
      {"", "C-c", "exit=0", ""},
      {"", "C-d", "exit=0", ""},
      {"", "Escape", "exit=0", ""},
      {"--raise-on-reload 15", "C-r", "exit=143", ""},  // SIGTERM
      {"--raise-on-reload 1", "C-r", "exit=129", ""},   // SIGHUP
      {"--raise-on-reload 2", "C-r", "exit=130", ""},   // SIGINT
      {"--throw-on-reload", "C-r", "exit=1", "the screen failed: the page went away"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.arguments) + " " + c.key);
    ScreenPane pane(c.arguments);
    std::string s;
    ASSERT_TRUE(pane.WaitFor("address book ready", s)) << s;
    pane.Key(c.key);
    ExpectTerminalRestored(pane, c.exitLine);
    if (*c.message != '\0') {
      ASSERT_TRUE(pane.WaitFor(c.message, s)) << s;
    }
  }
}

}  // namespace
}  // namespace qab
