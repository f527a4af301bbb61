// A program that runs beside a test: started with argv as it is and variables added to the
// environment, standard output read line by line as it comes (a line waited for with a time
// limit), standard input written line by line, standard error kept in a file, and stopped by its
// process id (SIGTERM, then waited for) when the object goes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace qab {
namespace testing {

class Child {
 public:
  Child() = default;
  ~Child() { Stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // False when the program could not be started.
  bool Start(const std::vector<std::string>& args,
             const std::vector<std::pair<std::string, std::string>>& extra,
             const std::string& stderrPath) {
    std::vector<std::string> envStore;
    for (char** e = environ; *e != nullptr; ++e) {
      const char* eq = std::strchr(*e, '=');
      const std::string name(*e, eq ? static_cast<size_t>(eq - *e) : std::strlen(*e));
      bool bReplaced = false;
      for (const auto& variable : extra) bReplaced = bReplaced || variable.first == name;
      if (!bReplaced) envStore.emplace_back(*e);
    }
    for (const auto& variable : extra) envStore.push_back(variable.first + "=" + variable.second);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore = args;
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Its own process group, so that what it starts (a browser) goes with it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int spawned =
        posix_spawnp(&m_pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(in[0]);
    close(out[1]);
    if (spawned != 0) {
      m_pid = 0;
      close(in[1]);
      close(out[0]);
      return false;
    }
    m_nIn = in[1];
    m_nOut = out[0];
    return true;
  }

  // The next line of standard output (without its line feed); false when none came within
  // timeoutMs or the output ended.
  bool ReadLine(std::string& line, int timeoutMs = 30000) {
    for (;;) {
      const size_t end = m_strBuffer.find('\n');
      if (end != std::string::npos) {
        line = m_strBuffer.substr(0, end);
        m_strBuffer.erase(0, end + 1);
        return true;
      }
      if (m_nOut < 0) return false;
      pollfd fd = {m_nOut, POLLIN, 0};
      const int ready = poll(&fd, 1, timeoutMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      char buffer[4096];
      const ssize_t n = read(m_nOut, buffer, sizeof buffer);
      if (n <= 0) {
        close(m_nOut);
        m_nOut = -1;
        continue;
      }
      m_strBuffer.append(buffer, static_cast<size_t>(n));
    }
  }

  bool WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    return m_nIn >= 0 && write(m_nIn, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  pid_t Pid() const { return m_pid; }

  // SIGTERM to the child's process group, then waits for the child. Its wait status; -1 when
  // none was running.
  int Stop() {
    if (m_nIn >= 0) close(m_nIn);
    m_nIn = -1;
    int status = -1;
    if (m_pid > 0) {
      kill(-m_pid, SIGTERM);
      while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
      }
      m_pid = 0;
    }
    if (m_nOut >= 0) close(m_nOut);
    m_nOut = -1;
    return status;
  }

 private:
  pid_t m_pid = 0;
  int m_nIn = -1;
  int m_nOut = -1;
  std::string m_strBuffer;
};

}  // namespace testing
}  // namespace qab
