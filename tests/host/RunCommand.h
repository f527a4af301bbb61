// Runs a program for command-line tests: argv as it is (no shell), standard input from bytes,
// standard output and standard error captured apart, the exit code, and variables added to the
// environment. RunQaddbook runs the qaddbook executable this way.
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

struct CommandResult {
  // The exit status, or 128 + the signal number for a child killed by a signal; -1 when it did not
  // start.
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Variables set for the child on top of the test's own environment, replacing those of that name.
using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs argv[0] (looked up in PATH when it has no slash) with argv, feeding input to its standard
// input and closing it after the last byte. Both outputs are drained while the input is fed, so
// no pipe fills up and blocks.
inline CommandResult RunCommand(const std::vector<std::string>& args, const std::string& input = "",
                                const Environment& extra = {}) {
  CommandResult result;
  if (args.empty()) return result;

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

  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0) return result;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return result;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    return result;
  }

  // A child that exits without reading all its input must not end the test with SIGPIPE: while
  // the input is fed the signal is ignored (the child got the default action back).
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  size_t written = 0;
  int inFd = in[1];
  fcntl(inFd, F_SETFL, O_NONBLOCK);
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  }
  int outFd = out[0], errFd = err[0];
  while (outFd >= 0 || errFd >= 0 || inFd >= 0) {
    pollfd fds[3] = {{inFd, POLLOUT, 0}, {outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (inFd >= 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = write(inFd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
    char buffer[4096];
    for (int k = 1; k < 3; ++k) {
      int& fd = k == 1 ? outFd : errFd;
      if (fd >= 0 && (fds[k].revents & (POLLIN | POLLHUP | POLLERR))) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          close(fd);
          fd = -1;
        } else {
          (k == 1 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
        }
      }
    }
  }
  if (inFd >= 0) close(inFd);
  sigaction(SIGPIPE, &previous, nullptr);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return result;
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Runs the qaddbook executable with args.
inline CommandResult RunQaddbook(const std::vector<std::string>& args,
                                 const std::string& input = "", const Environment& extra = {}) {
  std::vector<std::string> argv = {QADDBOOK_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv, input, extra);
}

}  // namespace testing
}  // namespace qab
