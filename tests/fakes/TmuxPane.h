// A terminal for tests of a full-screen program: a tmux server of its own (its socket in a
// temporary folder) with one detached session "demo" that runs a command in a UTF-8 locale between
// two snapshots of the terminal's modes, then prints the command's exit code ("exit=N") and a
// closing line and stays open. The test types into the pane and reads it back; the server is
// killed on destruction.
#pragma once

#include <sys/select.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/TempFolder.h"

namespace qab {
namespace testing {

// text as one word for sh, in single quotes.
inline std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The output of a shell command, with its standard error.
inline std::string Shell(const std::string& command) {
  std::string output;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return output;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) output.append(buffer, n);
  pclose(p);
  return output;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) lines.push_back(line);
  return lines;
}

inline bool HaveTmux() { return Shell("command -v tmux").find("tmux") != std::string::npos; }

class TmuxPane {
 public:
  // polls: how many captures WaitFor takes, 20 ms apart, before it gives up.
  explicit TmuxPane(int polls) : m_nPolls(polls) {}
  ~TmuxPane() {
    if (m_bStarted) Tmux("kill-server");
  }
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  // Starts the session of width by height cells. setup: shell lines run first (each ending in a
  // line feed), after the locale is set; command: the shell command under test; doneLine: what is
  // printed after it has ended and the modes are taken again.
  void Start(int width, int height, const std::string& setup, const std::string& command,
             const std::string& doneLine) {
    std::ofstream script(File("run.sh"));
    script << "export LANG=C.UTF-8 LC_ALL=C.UTF-8\n"
           << setup << "stty -g > " << Quoted(File("before")) << "\n"
           << command << "\n"
           << "echo \"exit=$?\"\n"
           << "stty -g > " << Quoted(File("after")) << "\n"
           << "echo " << doneLine << "\n"
           << "exec cat > /dev/null\n";
    script.close();
    m_bStarted = true;
    m_strStart = Tmux("new-session -d -x " + std::to_string(width) + " -y " +
                      std::to_string(height) + " -s demo " + Quoted("sh " + Quoted(File("run.sh"))));
  }

  // A file of the pane's own temporary folder.
  std::string File(const std::string& name) const { return m_folder.File(name); }

  // What tmux printed when the session was started ("" when it started).
  const std::string& StartOutput() const { return m_strStart; }

  std::string Tmux(const std::string& arguments) const {
    return Shell("LC_ALL=C.UTF-8 tmux -u -f /dev/null -S " + Quoted(File("tmux.sock")) + " " +
                 arguments);
  }
  void Type(const std::string& text) const { Tmux("send-keys -t demo -l " + Quoted(text)); }
  void Key(const std::string& name) const { Tmux("send-keys -t demo " + name); }
  std::string Capture() const { return Tmux("capture-pane -p -t demo"); }

  // Polls the pane until done holds for its text (true) or the polls run out (false); screen
  // holds the last text seen.
  bool WaitFor(const std::function<bool(const std::string&)>& done, std::string& screen) const {
    for (int poll = 0; poll < m_nPolls; ++poll) {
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

  // The terminal's modes before the command started and after it ended ("" until taken).
  std::string Before() const { return ReadFile(File("before")); }
  std::string After() const { return ReadFile(File("after")); }
  // "1\n" while the pane shows the alternate screen, "0\n" otherwise.
  std::string AlternateScreen() const {
    return Tmux("display-message -p -t demo " + Quoted("#{alternate_on}"));
  }

 private:
  TempFolder m_folder;
  int m_nPolls;
  bool m_bStarted = false;
  std::string m_strStart;
};

}  // namespace testing
}  // namespace qab
