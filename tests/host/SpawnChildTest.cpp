// The spawning core every test's child processes start through: where standard error goes, the
// process group, and the start that fails.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "fakes/TempFolder.h"
#include "host/ChildProcess.h"

namespace qab {
namespace {

using testing::SpawnChild;
using testing::SpawnedChild;
using testing::SpawnOptions;

// Everything fd gives until its end; closes it.
std::string ReadToEnd(int fd) {
  std::string text;
  char buffer[4096];
  // read gives 0 at the end and -1 on an error, and both stop the loop. The end comes once no
  // process holds the write side open any more.
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

// Waits for the child and codes its end as RunCommand does. It blocks while the child runs, so a
// child that reads its input needs that closed first.
int Reap(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SpawnChildTest, StandardErrorGoesToAPipeOrToTheFileNamed) {
  TempFolder folder;
  const std::string errFile = folder.File("err");
  // The pipe round must come first: the file does not exist yet, and ReadFile then gives the ""
  // expected at the end of the round.
  for (const bool bToFile : {false, true}) {
    SpawnOptions options;
    if (bToFile) options.stderrPath = errFile;
    SpawnedChild child;
    ASSERT_TRUE(SpawnChild({"sh", "-c", "echo out; echo err >&2"}, {}, options, child));
    close(child.inFd);
    EXPECT_EQ("out\n", ReadToEnd(child.outFd));
    if (bToFile) {
      EXPECT_EQ(-1, child.errFd);
    } else {
      // Reading one pipe after the other works here because a few bytes fit in a pipe; a child
      // with much error output would block.
      EXPECT_EQ("err\n", ReadToEnd(child.errFd));
    }
    EXPECT_EQ(0, Reap(child.pid));
    EXPECT_EQ(bToFile ? "err\n" : "", ReadFile(errFile)) << bToFile;
  }
}

TEST(SpawnChildTest, TheChildLeadsAProcessGroupOfItsOwnOnlyWhenAsked) {
  for (const bool bOwn : {false, true}) {
    SpawnOptions options;
    options.bOwnProcessGroup = bOwn;
    SpawnedChild child;
    // The child waits for its input to end, so that its group can be asked for.
    ASSERT_TRUE(SpawnChild({"cat"}, {}, options, child));
    // A group's id is the pid of its leader. Without the option the child stays in the group of
    // the test process.
    EXPECT_EQ(bOwn ? child.pid : getpgrp(), getpgid(child.pid)) << bOwn;
    // Ends the input of cat, which then exits; without this the read and the wait below would
    // hang.
    close(child.inFd);
    EXPECT_EQ("", ReadToEnd(child.outFd));
    close(child.errFd);
    EXPECT_EQ(0, Reap(child.pid));
  }
}

TEST(SpawnChildTest, ExtraVariablesReplaceThoseOfTheSameName) {
  SpawnedChild child;
  // The child's shell expands the variables, so the output shows the environment it really got,
  // with the blank in "a b" kept.
  ASSERT_TRUE(SpawnChild({"sh", "-c", "echo \"$HOME|$QAB_SPAWN_TEST\""},
                         {{"HOME", "/elsewhere"}, {"QAB_SPAWN_TEST", "a b"}}, SpawnOptions(),
                         child));
  close(child.inFd);
  EXPECT_EQ("/elsewhere|a b\n", ReadToEnd(child.outFd));
  close(child.errFd);
  EXPECT_EQ(0, Reap(child.pid));
}

TEST(SpawnChildTest, AProgramThatDoesNotExistLeavesNothingOpen) {
  SpawnedChild child;
  EXPECT_FALSE(SpawnChild({"/nonexistent-spawn-path/program"}, {}, SpawnOptions(), child));
  // After a failed start the fields hold -1, so a caller has no process to wait for and no
  // descriptor to close.
  EXPECT_EQ(-1, child.pid);
  EXPECT_EQ(-1, child.inFd);
  EXPECT_EQ(-1, child.outFd);
  EXPECT_EQ(-1, child.errFd);
  EXPECT_FALSE(SpawnChild({}, {}, SpawnOptions(), child));
}

}  // namespace
}  // namespace qab
