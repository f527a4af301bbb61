// Child processes for tests. SpawnChild starts a program for a test: argv as it is (no shell),
// variables added to the environment, pipes on its standard input and output (and error, unless
// that goes to a file or to the test's own). RunCommand, the servers the tests start and
// ChildProcess build on it. ChildProcess is an interactive child on those pipes: output lines
// are collected as they arrive; a test waits for the line it expects (poll() with an upper bound),
// never for a time. Its destructor ends a child that still runs (SIGKILL to its process id) and
// reaps it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace qab {
namespace testing {

// Variables set for the child on top of the test's own environment, replacing those of that name.
using Environment = std::vector<std::pair<std::string, std::string>>;

// How a child is started. Standard input and output are always pipes.
struct SpawnOptions {
  // Standard error goes to this file (created or emptied) instead of a pipe when it is not "".
  std::string stderrPath;
  // The child writes its standard error to the test's own (stderrPath is then not used).
  bool bSharedStderr = false;
  // The child leads a process group of its own, so that a signal to -pid also reaches what it
  // starts.
  bool bOwnProcessGroup = false;
  // The child gets the default action for SIGPIPE back even when the test ignores it.
  bool bDefaultSigpipe = true;
};

// The started child: its process id and the test's ends of its pipes (-1 where there is none).
struct SpawnedChild {
  pid_t pid = -1;
  int inFd = -1;
  int outFd = -1;
  int errFd = -1;
};

// The test's environment with extra on top, as "NAME=value" strings.
inline std::vector<std::string> ChildEnvironment(const Environment& extra) {
  std::vector<std::string> envStore;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    const std::string name(*e, eq ? static_cast<size_t>(eq - *e) : std::strlen(*e));
    bool bReplaced = false;
    for (const auto& variable : extra) bReplaced = bReplaced || variable.first == name;
    if (!bReplaced) envStore.emplace_back(*e);
  }
  for (const auto& variable : extra) envStore.push_back(variable.first + "=" + variable.second);
  return envStore;
}

// Starts args[0] (looked up in PATH when it has no slash) with args, the environment of
// ChildEnvironment(extra) and pipes on its standard input, output and (unless options send it to a
// file) error. The pipes are close-on-exec on the test's side. False, with nothing left open, when
// it cannot be started.
inline bool SpawnChild(const std::vector<std::string>& args, const Environment& extra,
                       const SpawnOptions& options, SpawnedChild& child) {
  child = SpawnedChild();
  if (args.empty()) return false;
  std::vector<std::string> envStore = ChildEnvironment(extra);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore = args;
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  const bool bErrPipe = !options.bSharedStderr && options.stderrPath.empty();
  int in[2], out[2], err[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (pipe2(out, O_CLOEXEC) != 0) {
    for (int fd : in) close(fd);
    return false;
  }
  if (bErrPipe && pipe2(err, O_CLOEXEC) != 0) {
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (bErrPipe) {
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  } else if (!options.bSharedStderr) {
    posix_spawn_file_actions_addopen(&actions, 2, options.stderrPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  short flags = 0;
  sigset_t defaults;
  sigemptyset(&defaults);
  if (options.bDefaultSigpipe) {
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    flags |= POSIX_SPAWN_SETSIGDEF;
  }
  if (options.bOwnProcessGroup) {
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  if (flags != 0) posix_spawnattr_setflags(&attributes, flags);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(in[0]);
  close(out[1]);
  if (bErrPipe) close(err[1]);
  if (spawned != 0) {
    for (int fd : {in[1], out[0], err[0]}) {
      if (fd >= 0) close(fd);
    }
    return false;
  }
  child.pid = pid;
  child.inFd = in[1];
  child.outFd = out[0];
  child.errFd = err[0];
  return true;
}

// The upper bound of every wait: far above what any step takes, below the test's own timeout.
constexpr int kChildWaitMs = 60000;

class ChildProcess {
 public:
  enum Stream { kOut = 0, kErr = 1 };
  using LineMatch = std::function<bool(const std::string&)>;

  ChildProcess() = default;
  ~ChildProcess() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      Reap();
    }
    for (int fd : {m_inFd, m_fds[0], m_fds[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts args[0] (looked up in PATH when it has no slash) with the test's environment and extra
  // on top, replacing variables of the same name. False when it cannot be started.
  bool Start(const std::vector<std::string>& args, const Environment& extra = {}) {
    if (m_pid > 0) return false;
    // The test ignores SIGPIPE (a child may go before it reads its input); the child gets the
    // default action back.
    signal(SIGPIPE, SIG_IGN);
    SpawnedChild child;
    if (!SpawnChild(args, extra, SpawnOptions(), child)) return false;
    m_pid = child.pid;
    m_inFd = child.inFd;
    m_fds[kOut] = child.outFd;
    m_fds[kErr] = child.errFd;
    return true;
  }

  pid_t Pid() const { return m_pid; }

  // Writes line and a line feed to the child's standard input. False when the input is closed or
  // the child no longer reads it.
  bool WriteLine(const std::string& line) {
    if (m_inFd < 0) return false;
    const std::string data = line + "\n";
    size_t written = 0;
    while (written < data.size()) {
      const ssize_t n = write(m_inFd, data.data() + written, data.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      written += static_cast<size_t>(n);
    }
    return true;
  }

  // Ends the child's standard input.
  void CloseInput() {
    if (m_inFd >= 0) close(m_inFd);
    m_inFd = -1;
  }

  // Waits until stream holds a line at index from or later that match accepts. Its index; -1 when
  // the stream ended or kChildWaitMs passed without one.
  long WaitForLine(Stream stream, const LineMatch& match, size_t from = 0) {
    const auto deadline = Deadline();
    for (;;) {
      for (size_t i = from; i < m_lines[stream].size(); ++i) {
        if (match(m_lines[stream][i])) return static_cast<long>(i);
      }
      from = std::max(from, m_lines[stream].size());
      if (m_fds[stream] < 0 || !Pump(deadline)) {
        // What the last round read may still hold the line.
        for (size_t i = from; i < m_lines[stream].size(); ++i) {
          if (match(m_lines[stream][i])) return static_cast<long>(i);
        }
        return -1;
      }
    }
  }

  // Waits until stream holds at least n lines. False when it ended or the bound passed first.
  bool WaitForLines(Stream stream, size_t n) {
    const auto deadline = Deadline();
    while (m_lines[stream].size() < n) {
      if (m_fds[stream] < 0 || !Pump(deadline)) return m_lines[stream].size() >= n;
    }
    return true;
  }

  // Every complete line read from stream so far (and the unterminated rest once it ended).
  const std::vector<std::string>& Lines(Stream stream) const { return m_lines[stream]; }

  // Sends sig to the child's process id.
  void Signal(int sig) {
    if (m_pid > 0) kill(m_pid, sig);
  }

  // Closes the input, reads both outputs to their end and reaps the child. Its exit status, 128 +
  // the signal for a child ended by a signal, or -1 when the outputs did not end within
  // kChildWaitMs (the child is then killed). Called again, the same result.
  int WaitForExit() {
    CloseInput();
    if (m_pid <= 0) return m_nExitCode;
    const auto deadline = Deadline();
    while (m_fds[kOut] >= 0 || m_fds[kErr] >= 0) {
      if (!Pump(deadline)) break;
    }
    if (m_fds[kOut] >= 0 || m_fds[kErr] >= 0) {
      kill(m_pid, SIGKILL);
      Reap();
      return -1;
    }
    return Reap();
  }

 private:
  using Clock = std::chrono::steady_clock;
  static Clock::time_point Deadline() {
    return Clock::now() + std::chrono::milliseconds(kChildWaitMs);
  }

  // One round: waits for either output until deadline and reads what is there. False when the
  // deadline passed or both outputs have ended.
  bool Pump(Clock::time_point deadline) {
    if (m_fds[kOut] < 0 && m_fds[kErr] < 0) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fds[2] = {{m_fds[kOut], POLLIN, 0}, {m_fds[kErr], POLLIN, 0}};
    const int ready = poll(fds, 2, static_cast<int>(left));
    if (ready < 0) return errno == EINTR;
    if (ready == 0) return false;
    for (int k = 0; k < 2; ++k) {
      if (m_fds[k] < 0 || (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[4096];
      const ssize_t n = read(m_fds[k], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(m_fds[k]);
        m_fds[k] = -1;
        if (!m_partial[k].empty()) m_lines[k].push_back(m_partial[k]);
        m_partial[k].clear();
        continue;
      }
      m_partial[k].append(buffer, static_cast<size_t>(n));
      for (size_t eol; (eol = m_partial[k].find('\n')) != std::string::npos;) {
        m_lines[k].push_back(m_partial[k].substr(0, eol));
        m_partial[k].erase(0, eol + 1);
      }
    }
    return true;
  }

  // Waits for the child and keeps its exit status (-1 when it cannot be had).
  int Reap() {
    int status = 0;
    m_nExitCode = -1;
    while (waitpid(m_pid, &status, 0) < 0) {
      if (errno != EINTR) {
        m_pid = -1;
        return m_nExitCode;
      }
    }
    m_pid = -1;
    m_nExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return m_nExitCode;
  }

  pid_t m_pid = -1;
  int m_nExitCode = -1;
  int m_inFd = -1;
  int m_fds[2] = {-1, -1};
  std::string m_partial[2];
  std::vector<std::string> m_lines[2];
};

}  // namespace testing
}  // namespace qab
