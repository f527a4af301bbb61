// Diagnostic lines to stderr, a file (appended), a FIFO (only while read) or syslog. Each line
// leaves in one write(2), so lines of threads and processes never mix.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/DebugOutput.h"

namespace qab {
namespace {

// The text as one line, ending in a line feed.
std::string MakeLine(const std::string& text) {
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  line.push_back('\n');
  return line;
}

// One write; a short or failed write is not retried, so the line is never split.
void WriteLine(int fd, const std::string& line) {
  ssize_t n;
  do {
    n = write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
}

class FdOutput : public DebugOutput {
 public:
  // Takes ownership of fd unless it is stderr.
  explicit FdOutput(int fd) : m_fd(fd) {}
  ~FdOutput() override {
    if (m_fd != STDERR_FILENO) close(m_fd);
  }
  void Write(const std::string& text) override { WriteLine(m_fd, MakeLine(text)); }

 private:
  int m_fd;
};

// Opens the FIFO for each line without blocking: with no reader the open fails and the line is
// dropped; a full pipe drops it too.
class FifoOutput : public DebugOutput {
 public:
  explicit FifoOutput(std::string path) : m_strPath(std::move(path)) {}
  void Write(const std::string& text) override {
    std::string line = MakeLine(text);
    // Up to PIPE_BUF bytes reach the reader whole or not at all.
    if (line.size() > PIPE_BUF) {
      line.resize(PIPE_BUF - 1);
      line.push_back('\n');
    }
    int fd = open(m_strPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    // A reader that leaves between open and write would raise SIGPIPE and end the process.
    sigset_t pipeSet, oldSet, pending;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigpending(&pending);
    const bool bWasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
    ssize_t n = write(fd, line.data(), line.size());
    if (n < 0 && errno == EPIPE && !bWasPending) {
      const struct timespec zero = {0, 0};
      sigtimedwait(&pipeSet, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
    close(fd);
  }

 private:
  std::string m_strPath;
};

class SyslogOutput : public DebugOutput {
 public:
  SyslogOutput() { openlog("qaddbook", LOG_PID, LOG_USER); }
  void Write(const std::string& text) override {
    std::string line = MakeLine(text);
    line.pop_back();
    syslog(LOG_DEBUG, "%s", line.c_str());
  }
};

}  // namespace

std::unique_ptr<DebugOutput> NewDebugOutput(const std::string& target) {
  if (target.empty()) return std::make_unique<FdOutput>(STDERR_FILENO);
  if (target == "syslog") return std::make_unique<SyslogOutput>();
  struct stat st;
  if (stat(target.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
    return std::make_unique<FifoOutput>(target);
  int fd = open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::make_unique<FdOutput>(STDERR_FILENO);
  return std::make_unique<FdOutput>(fd);
}

}  // namespace qab
