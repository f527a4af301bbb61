// The demo screen in a real terminal: this test program runs itself with --run-screen inside a
// tmux pane of 80 by 24 cells, types into it and reads the pane back.
#include <gtest/gtest.h>
#include <sys/select.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/TempFolder.h"

namespace qab {
namespace {

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string SelfPath() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// The output of a shell command, with its standard error.
std::string Shell(const std::string& command) {
  std::string output;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return output;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) output.append(buffer, n);
  pclose(p);
  return output;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) lines.push_back(line);
  return lines;
}

// A tmux server of its own (its socket in a temporary folder) with one detached session that runs
// the screen program in a UTF-8 locale between two snapshots of the terminal's modes, then prints
// its exit code and "SCREEN-DONE" and stays open. The server is killed on destruction.
class ScreenPane {
 public:
  explicit ScreenPane(const std::string& screenArguments) {
    std::ofstream script(m_folder.File("run.sh"));
    script << "export LANG=C.UTF-8 LC_ALL=C.UTF-8\n"
           << "stty -g > " << Quoted(m_folder.File("before")) << "\n"
           << Quoted(SelfPath()) << " --run-screen " << screenArguments << "\n"
           << "echo \"exit=$?\"\n"
           << "stty -g > " << Quoted(m_folder.File("after")) << "\n"
           << "echo SCREEN-DONE\n"
           << "exec cat > /dev/null\n";
    script.close();
    m_strStart = Tmux("new-session -d -x 80 -y 24 -s demo " +
                      Quoted("sh " + Quoted(m_folder.File("run.sh"))));
  }
  ~ScreenPane() { Tmux("kill-server"); }

  const std::string& StartOutput() const { return m_strStart; }

  std::string Tmux(const std::string& arguments) const {
    return Shell("LC_ALL=C.UTF-8 tmux -u -f /dev/null -S " + Quoted(m_folder.File("tmux.sock")) +
                 " " + arguments);
  }
  void Type(const std::string& text) const { Tmux("send-keys -t demo -l " + Quoted(text)); }
  void Key(const std::string& name) const { Tmux("send-keys -t demo " + name); }
  std::string Capture() const { return Tmux("capture-pane -p -t demo"); }

  // Polls the pane until done holds for its text (true) or the polls run out (false, with the
  // last text in the failure message of the caller).
  bool WaitFor(const std::function<bool(const std::string&)>& done, std::string& screen) const {
    for (int poll = 0; poll < 500; ++poll) {
      screen = Capture();
      if (done(screen)) return true;
      timeval pause = {0, 20000};
      select(0, nullptr, nullptr, nullptr, &pause);
    }
    return false;
  }
  bool WaitFor(const std::string& text, std::string& screen) const {
    return WaitFor([&](const std::string& s) { return s.find(text) != std::string::npos; },
                   screen);
  }

  std::string Before() const { return ReadFile(m_folder.File("before")); }
  std::string After() const { return ReadFile(m_folder.File("after")); }
  std::string AlternateScreen() const {
    return Tmux("display-message -p -t demo " + Quoted("#{alternate_on}"));
  }

 private:
  TempFolder m_folder;
  std::string m_strStart;
};

bool HaveTmux() { return Shell("command -v tmux").find("tmux") != std::string::npos; }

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
  pane.Key("Enter");
  ASSERT_TRUE(pane.WaitFor("flags: 1,1,1,0", s)) << s;
  EXPECT_NE(std::string::npos,
            s.find("processed: john@example.com,mary@example.net,jorg@example.de"))
      << s;

  // The screen follows a resize: the answers move to the new bottom rows.
  pane.Tmux("resize-window -t demo -x 100 -y 30");
  ASSERT_TRUE(pane.WaitFor(
      [](const std::string& t) {
        const std::vector<std::string> lines = Lines(t);
        return lines.size() >= 30 && lines[28].rfind("flags: 1,1,1,0", 0) == 0 &&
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
