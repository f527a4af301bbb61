// What the end-to-end tests of `qaddbook demo` run it with: a tmux pane of its own for the screen,
// the feed the bundled service serves for a book (fetched from `qaddbook serve` with curl, the
// oracle of the suggestions), and the conversions between the code page and UTF-8.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/TempFolder.h"
#include "host/RunCommand.h"
#include "platform/CodePage.h"

namespace qab {
namespace e2e {

// The sample book the demo serves when no --book is given.
inline std::string SampleBook() { return QADDBOOK_SOURCE_DIR "/samples/book.vcf"; }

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

inline std::string RightTrimmed(std::string line) {
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

inline bool HaveTmux() { return Shell("command -v tmux").find("tmux") != std::string::npos; }
inline bool HaveCurl() { return Shell("command -v curl").find("curl") != std::string::npos; }

// Code page text as UTF-8 (every byte of the code page is one character of the first plane).
inline std::string Utf8FromAnsi(const std::string& text) {
  std::string out;
  for (char16_t c : AnsiToWide(text)) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// UTF-8 text of the first plane in the code page (the tests' texts are well formed).
inline std::string AnsiFromUtf8(const std::string& text) {
  std::u16string wide;
  for (size_t k = 0; k < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[k]);
    const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : 3;
    char16_t value = length == 1 ? c : length == 2 ? (c & 0x1F) : (c & 0x0F);
    for (size_t j = 1; j < length && k + j < text.size(); ++j) {
      value = static_cast<char16_t>((value << 6) | (static_cast<unsigned char>(text[k + j]) & 0x3F));
    }
    wide += value;
    k += length;
  }
  return WideToAnsi(wide);
}

// `qaddbook serve` for one book of the user "demo" on a free loopback port, stopped by its process
// id (SIGTERM) on destruction. Feed() fetches the whole feed it serves, as the demo's control asks
// for it on a first run, with curl through the service as a proxy.
class ServedBook {
 public:
  explicit ServedBook(const std::string& book) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::vector<std::string> args = {QADDBOOK_BINARY, "serve", "--listen", "127.0.0.1:0",
                                           "--cookie-file", "demo=" + m_folder.File("cookies"),
                                           "--book", "demo=" + book};
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    // The first line names the port; a service that does not start closes its output instead.
    std::string line;
    char c;
    pollfd fd = {out[0], POLLIN, 0};
    while (m_pid > 0 && poll(&fd, 1, 30000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    const std::string head = "listening on 127.0.0.1:";
    if (line.rfind(head, 0) == 0) m_strPort = line.substr(head.size());
  }
  ~ServedBook() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    int status = 0;
    waitpid(m_pid, &status, 0);
  }
  ServedBook(const ServedBook&) = delete;
  ServedBook& operator=(const ServedBook&) = delete;

  // The feed's path, or "" (with the reason in error) when it could not be fetched.
  std::string Feed(std::string& error) const {
    if (m_strPort.empty()) {
      error = "the service did not start";
      return "";
    }
    const std::string feed = m_folder.File("feed.txt");
    const testing::CommandResult r = testing::RunCommand(
        {"curl", "-sS", "-f", "-o", feed, "-b", m_folder.File("cookies"), "-x",
         "http://127.0.0.1:" + m_strPort,
         "http://address.example.com/qab2/us?v=XM&f=AC&tags=none&ver=1.1&t=0"},
        "", {{"no_proxy", ""}, {"NO_PROXY", ""}});
    if (r.exitCode != 0) {
      error = "curl: " + r.err;
      return "";
    }
    return feed;
  }

 private:
  TempFolder m_folder;
  pid_t m_pid = -1;
  std::string m_strPort;
};

// What the engine's own command answers on a feed file, in UTF-8: `qaddbook suggest` (one line per
// suggestion), `qaddbook flags` and `qaddbook preprocess` (one line).
inline std::vector<std::string> EngineSuggestions(const std::string& feed,
                                                  const std::string& prefix) {
  std::vector<std::string> out;
  const testing::CommandResult r = testing::RunQaddbook({"suggest", feed, AnsiFromUtf8(prefix)});
  for (const std::string& line : Lines(r.out)) out.push_back(Utf8FromAnsi(line));
  return out;
}
inline std::string EngineAnswer(const char* command, const std::string& feed,
                                const std::string& list) {
  const testing::CommandResult r = testing::RunQaddbook({command, feed, AnsiFromUtf8(list)});
  const std::vector<std::string> lines = Lines(r.out);
  return lines.empty() ? std::string() : Utf8FromAnsi(lines[0]);
}

// A tmux server of its own (its socket in a temporary folder) with one detached session of 100 by
// 30 cells that runs `qaddbook demo ARGUMENTS` with XDG_STATE_HOME set to stateHome in a UTF-8
// locale, between two snapshots of the terminal's modes; then it prints the exit code and
// "DEMO-DONE" and stays open. Pid() is the demo's process id. The server is killed on destruction.
class DemoPane {
 public:
  // environment: further shell assignments for the demo ("TERM=x"), or "".
  DemoPane(const std::string& stateHome, const std::string& arguments,
           const std::string& environment = "") {
    std::ofstream script(m_folder.File("run.sh"));
    script << "export LANG=C.UTF-8 LC_ALL=C.UTF-8 XDG_STATE_HOME=" << Quoted(stateHome) << "\n"
           << "unset QADDBOOK_DEBUG_OUTPUT\n"
           << (environment.empty() ? "" : "export " + environment + "\n")
           << "stty -g > " << Quoted(m_folder.File("before")) << "\n"
           << "sh -c 'echo $$ > \"$0\"; exec \"$@\"' " << Quoted(m_folder.File("pid")) << " "
           << Quoted(QADDBOOK_BINARY) << " demo " << arguments << "\n"
           << "echo \"exit=$?\"\n"
           << "stty -g > " << Quoted(m_folder.File("after")) << "\n"
           << "echo DEMO-DONE\n"
           << "exec cat > /dev/null\n";
    script.close();
    m_strStart = Tmux("new-session -d -x 100 -y 30 -s demo " +
                      Quoted("sh " + Quoted(m_folder.File("run.sh"))));
  }
  ~DemoPane() { Tmux("kill-server"); }
  DemoPane(const DemoPane&) = delete;
  DemoPane& operator=(const DemoPane&) = delete;

  const std::string& StartOutput() const { return m_strStart; }

  std::string Tmux(const std::string& arguments) const {
    return Shell("LC_ALL=C.UTF-8 tmux -u -f /dev/null -S " + Quoted(m_folder.File("tmux.sock")) +
                 " " + arguments);
  }
  void Type(const std::string& text) const { Tmux("send-keys -t demo -l " + Quoted(text)); }
  void Key(const std::string& name) const { Tmux("send-keys -t demo " + name); }
  std::string Capture() const { return Tmux("capture-pane -p -t demo"); }

  // Polls the pane until done holds for its text (true) or about fifteen seconds of polls have
  // passed (false); screen holds the last text seen.
  bool WaitFor(const std::function<bool(const std::string&)>& done, std::string& screen) const {
    for (int poll = 0; poll < 750; ++poll) {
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

  // The demo's process id, once it has started; 0 before.
  pid_t Pid() const { return static_cast<pid_t>(std::atol(ReadFile(m_folder.File("pid")).c_str())); }
  std::string Before() const { return ReadFile(m_folder.File("before")); }
  std::string After() const { return ReadFile(m_folder.File("after")); }
  std::string AlternateScreen() const {
    return Tmux("display-message -p -t demo " + Quoted("#{alternate_on}"));
  }

 private:
  TempFolder m_folder;
  std::string m_strStart;
};

// Row k of a screen without its trailing blanks ("" past the last row).
inline std::string Row(const std::string& screen, size_t k) {
  const std::vector<std::string> lines = Lines(screen);
  return k < lines.size() ? RightTrimmed(lines[k]) : std::string();
}

}  // namespace e2e
}  // namespace qab
