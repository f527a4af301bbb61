// Runs a program for command-line tests: argv as it is (no shell), standard input from bytes,
// standard output and standard error captured apart, the exit code, and variables added to the
// environment. RunQaddbook runs the qaddbook executable this way.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "host/ChildProcess.h"

namespace qab {
namespace testing {

struct CommandResult {
  // The exit status, or 128 + the signal number for a child killed by a signal; -1 when it did not
  // start.
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs argv[0] (looked up in PATH when it has no slash) with argv, feeding input to its standard
// input and closing it after the last byte. Both outputs are drained while the input is fed, so
// no pipe fills up and blocks.
inline CommandResult RunCommand(const std::vector<std::string>& args, const std::string& input = "",
                                const Environment& extra = {}) {
  CommandResult result;
  if (args.empty()) return result;

  SpawnedChild child;
  if (!SpawnChild(args, extra, SpawnOptions(), child)) return result;
  const pid_t pid = child.pid;

  // A child that exits without reading all its input must not end the test with SIGPIPE: while
  // the input is fed the signal is ignored (the child got the default action back).
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  size_t written = 0;
  int inFd = child.inFd;
  fcntl(inFd, F_SETFL, O_NONBLOCK);
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  }
  int outFd = child.outFd, errFd = child.errFd;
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
