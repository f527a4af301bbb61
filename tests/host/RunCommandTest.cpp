// The process runner the command-line tests share.
#include <gtest/gtest.h>

#include <string>

#include "host/RunCommand.h"

namespace qab {
namespace {

using testing::RunCommand;

TEST(RunCommandTest, InputIsFedWhileBothOutputsAreDrained) {
  // More than any pipe holds, both ways: a runner that fed everything first would block.
  std::string input;
  // Counting lines make up at least 1 MiB (2^20 bytes), so a lost, repeated or swapped block shows
  // in the comparison.
  for (int i = 0; input.size() < (1u << 20); ++i) input += std::to_string(i) + "\n";
  const auto r = RunCommand({"cat"}, input);
  EXPECT_EQ(0, r.exitCode);
  EXPECT_EQ(input, r.out);
  EXPECT_EQ("", r.err);
}

// The child exits with its input unread, so a write can fail with EPIPE. The runner then closes
// its end and still reports the child's own exit code.
TEST(RunCommandTest, AChildThatReadsNoInputDoesNotEndTheTest) {
  const auto r = RunCommand({"true"}, std::string(1 << 20, 'x'));
  EXPECT_EQ(0, r.exitCode);
}

TEST(RunCommandTest, ArgumentsReachTheChildAsTheyAre) {
  // printf repeats its format for each argument, so "|" marks where one ends; the empty last
  // argument gives the final "||".
  const auto r = RunCommand({"printf", "%s|", "a b", "$HOME", "'x'; *", ""});
  EXPECT_EQ(0, r.exitCode);
  EXPECT_EQ("a b|$HOME|'x'; *||", r.out);
}

TEST(RunCommandTest, StandardErrorIsKeptApart) {
  // With -d, ls prints "/" itself and not its content, which makes the output predictable.
  const auto r = RunCommand({"ls", "-d", "/", "/nonexistent-runner-path"});
  EXPECT_NE(0, r.exitCode);
  EXPECT_EQ("/\n", r.out);
  EXPECT_NE(std::string::npos, r.err.find("/nonexistent-runner-path")) << r.err;
}

TEST(RunCommandTest, ExtraVariablesReplaceThoseOfTheSameName) {
  setenv("QADDBOOK_RUNNER_TEST", "outer", 1);
  const auto r = RunCommand({"env"}, "", {{"QADDBOOK_RUNNER_TEST", "inner"}});
  // Removed again so that children of later tests do not inherit it.
  unsetenv("QADDBOOK_RUNNER_TEST");
  EXPECT_EQ(0, r.exitCode);
  EXPECT_NE(std::string::npos, r.out.find("QADDBOOK_RUNNER_TEST=inner\n")) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("QADDBOOK_RUNNER_TEST=outer")) << r.out;
}

TEST(RunCommandTest, ExitCodesSignalsAndProgramsThatDoNotStart) {
  EXPECT_EQ(1, RunCommand({"false"}).exitCode);
  // $$ is the shell's own process id, so the shell kills itself and the result is 128 + 9 = 137.
  EXPECT_EQ(128 + 9, RunCommand({"sh", "-c", "kill -9 $$"}).exitCode);
  EXPECT_EQ(-1, RunCommand({"/nonexistent/program"}).exitCode);
  EXPECT_EQ(-1, RunCommand({}).exitCode);
}

}  // namespace
}  // namespace qab
