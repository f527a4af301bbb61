// The diagnostic output on real files, FIFOs, standard error and the system log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "fakes/PrivateMounts.h"
#include "fakes/TempFolder.h"
#include "platform/DebugOutput.h"

namespace qab {
namespace {

// What is in the pipe now, without waiting.
std::string Drain(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof(buffer))) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  return text;
}

TEST(DebugOutputTest, AFileGetsOneLinePerWriteAppended) {
  TempFolder folder;
  const std::string path = folder.File("debug.log");
  { std::ofstream(path) << "kept\n"; }
  auto first = NewDebugOutput(path);
  auto second = NewDebugOutput(path);
  first->Write("OnAutoCompleteControlReady");
  second->Write("RemoveActiveSetupInfo() failed.\n");
  first->Write("two\nlines\r\n");
  EXPECT_EQ("kept\nOnAutoCompleteControlReady\nRemoveActiveSetupInfo() failed.\ntwo lines\n",
            ReadFile(path));
  // A new file is readable by all.
  const std::string created = folder.File("new.log");
  NewDebugOutput(created)->Write("x");
  const mode_t mask = umask(0);
  umask(mask);
  struct stat st;
  ASSERT_EQ(0, stat(created.c_str(), &st));
  EXPECT_EQ(0644u & ~mask, st.st_mode & 0777);
}

TEST(DebugOutputTest, TheEnvironmentNamesTheOutput) {
  TempFolder folder;
  const char* saved = getenv("QADDBOOK_DEBUG_OUTPUT");
  const std::string savedValue = saved ? saved : "";
  setenv("QADDBOOK_DEBUG_OUTPUT", folder.File("named.log").c_str(), 1);
  NewDefaultDebugOutput()->Write("Load() failed.");
  if (saved) {
    setenv("QADDBOOK_DEBUG_OUTPUT", savedValue.c_str(), 1);
  } else {
    unsetenv("QADDBOOK_DEBUG_OUTPUT");
  }
  EXPECT_EQ("Load() failed.\n", ReadFile(folder.File("named.log")));
}

TEST(DebugOutputTest, StandardErrorWhenNoTargetIsNamedOrTheFileCannotBeOpened) {
  TempFolder folder;
  const std::string missingFolder = folder.File("missing/debug.log");
  for (const std::string& target : {std::string(), missingFolder, folder.Path()}) {
    int fds[2];
    ASSERT_EQ(0, pipe2(fds, O_NONBLOCK | O_CLOEXEC));
    const int saved = dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(STDERR_FILENO, dup2(fds[1], STDERR_FILENO));
    NewDebugOutput(target)->Write("OpenCreate(QUSERS_KEY) failed.");
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(fds[1]);
    EXPECT_EQ("OpenCreate(QUSERS_KEY) failed.\n", Drain(fds[0])) << target;
    close(fds[0]);
  }
  EXPECT_FALSE(std::ifstream(missingFolder).good());
}

TEST(DebugOutputTest, AFifoWithoutReaderDropsTheLineWithoutWaiting) {
  TempFolder folder;
  const std::string path = folder.File("debug.fifo");
  ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
  auto output = NewDebugOutput(path);
  output->Write("nobody reads this");  // returns: a blocking open would hang the test here

  int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  output->Write("OnAddressBookCacheReady");
  char buffer[256];
  ssize_t n = read(reader, buffer, sizeof(buffer));
  ASSERT_GT(n, 0);
  EXPECT_EQ("OnAddressBookCacheReady\n", std::string(buffer, static_cast<size_t>(n)));
  // A full pipe drops lines instead of blocking.
  for (int i = 0; i < 5000; ++i) output->Write(std::string(100, 'x'));
  close(reader);
  output->Write("the reader has gone");  // no SIGPIPE ends the process
}

TEST(DebugOutputTest, AFifoGetsLinesCutToPipeBufSoThatEachArrivesWhole) {
  TempFolder folder;
  const std::string path = folder.File("debug.fifo");
  ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
  int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  auto output = NewDebugOutput(path);
  static const struct {
    size_t length;  // of the text written
    size_t kept;    // of the text that arrives, before its line feed
  } kCases[] = {
      {PIPE_BUF - 1, PIPE_BUF - 1},  // with its line feed exactly PIPE_BUF
      {PIPE_BUF, PIPE_BUF - 1},
      {3 * PIPE_BUF, PIPE_BUF - 1},
  };
  for (const auto& c : kCases) {
    output->Write(std::string(c.length, 'x'));
    EXPECT_EQ(std::string(c.kept, 'x') + "\n", Drain(reader)) << c.length;
  }
  close(reader);
}

// The system log is the datagram socket /dev/log. A child puts a socket of its own there, in a
// mount namespace of its own, and hands what arrives back through a pipe.
TEST(DebugOutputTest, SyslogLinesGoToTheSystemLogAsDebugMessagesOfTheUser) {
  TempFolder folder;  // the child's working folder, in case "syslog" were taken as a file name
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    if (chdir(folder.Path().c_str()) != 0) _exit(2);
    // Exit 0: a message was handed on; 77: no private mounts here; others: setup failed.
    std::string error;
    if (!EnterPrivateMounts(error)) _exit(77);
    if (mount("tmpfs", "/dev", "tmpfs", 0, "size=64k,mode=0755") != 0) _exit(77);
    const int log = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    if (log < 0 || bind(log, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) _exit(2);
    NewDebugOutput("syslog")->Write("OnAddressBookCacheReady\nsecond line\n");
    char buffer[4096];
    const ssize_t n = recv(log, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n <= 0) _exit(3);
    if (write(fds[1], buffer, static_cast<size_t>(n)) != n) _exit(4);
    _exit(0);
  }
  close(fds[1]);
  std::string message;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof(buffer))) > 0;)
    message.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mounts can be made here";
  ASSERT_EQ(0, WEXITSTATUS(status));
  // <15>: the user facility (8) at debug level (7); the ident with the process id; one line.
  EXPECT_EQ(0u, message.find("<15>")) << message;
  const std::string tail =
      "qaddbook[" + std::to_string(pid) + "]: OnAddressBookCacheReady second line";
  EXPECT_NE(std::string::npos, message.find(tail)) << message;
  EXPECT_EQ(std::string::npos, message.find('\n')) << message;
}

}  // namespace
}  // namespace qab
