// What the end-to-end tests of `qaddbook demo` run it with: a tmux pane of its own for the screen,
// the feed the bundled service serves for a book (fetched from `qaddbook serve` with curl, the
// oracle of the suggestions), and the conversions between the code page and UTF-8.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fakes/TempFolder.h"
#include "fakes/TmuxPane.h"
#include "host/RunCommand.h"
#include "platform/CodePage.h"

namespace qab {
namespace e2e {

// The sample book the demo serves when no --book is given.
inline std::string SampleBook() { return QADDBOOK_SOURCE_DIR "/samples/book.vcf"; }

using testing::HaveTmux;
using testing::Lines;
using testing::Quoted;
using testing::Shell;

inline std::string RightTrimmed(std::string line) {
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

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
    const std::vector<std::string> args = {QADDBOOK_BINARY, "serve", "--listen", "127.0.0.1:0",
                                           "--cookie-file", "demo=" + m_folder.File("cookies"),
                                           "--book", "demo=" + book};
    testing::SpawnOptions options;
    options.bSharedStderr = true;
    testing::SpawnedChild child;
    if (!testing::SpawnChild(args, {}, options, child)) return;
    m_pid = child.pid;
    // The service reads nothing from its standard input.
    close(child.inFd);
    const int outFd = child.outFd;
    // The first line names the port; a service that does not start closes its output instead.
    std::string line;
    char c;
    pollfd fd = {outFd, POLLIN, 0};
    while (m_pid > 0 && poll(&fd, 1, 30000) > 0 && read(outFd, &c, 1) == 1 && c != '\n') line += c;
    close(outFd);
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

// `qaddbook demo ARGUMENTS` in a pane of 100 by 30 cells with XDG_STATE_HOME set to stateHome,
// closed by "DEMO-DONE". Pid() is the demo's process id.
class DemoPane : public testing::TmuxPane {
 public:
  // environment: further shell assignments for the demo ("TERM=x"), or "".
  DemoPane(const std::string& stateHome, const std::string& arguments,
           const std::string& environment = "")
      : TmuxPane(750) {
    Start(100, 30,
          "export XDG_STATE_HOME=" + Quoted(stateHome) + "\n" + "unset QADDBOOK_DEBUG_OUTPUT\n" +
              (environment.empty() ? "" : "export " + environment + "\n"),
          "sh -c 'echo $$ > \"$0\"; exec \"$@\"' " + Quoted(File("pid")) + " " +
              Quoted(QADDBOOK_BINARY) + " demo " + arguments,
          "DEMO-DONE");
  }

  // The demo's process id, once it has started; 0 before.
  pid_t Pid() const { return static_cast<pid_t>(std::atol(ReadFile(File("pid")).c_str())); }
};

// Row k of a screen without its trailing blanks ("" past the last row).
inline std::string Row(const std::string& screen, size_t k) {
  const std::vector<std::string> lines = Lines(screen);
  return k < lines.size() ? RightTrimmed(lines[k]) : std::string();
}

}  // namespace e2e
}  // namespace qab
