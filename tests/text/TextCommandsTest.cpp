// The regex and validate subcommands, run as the real executable.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// POSIX leaves this declaration to the program; the child gets the environment of the test through
// it.
extern char** environ;

namespace {

// exitCode stays -1 when the pipe or the spawn fails or a signal ends the child, so such a run
// cannot equal an expected exit code.
struct Outcome {
  int exitCode = -1;
  std::string out;
};

// Runs qaddbook with args (bytes as they are, no shell) and collects its standard output.
Outcome RunQaddbook(const std::vector<std::string>& args) {
  Outcome outcome;
  int fds[2];
  if (pipe(fds) != 0) return outcome;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in the order they were added: the write end becomes its standard
  // output, then the read end is closed.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 0, 0);
  std::vector<char*> argv;
  std::string binary = QADDBOOK_BINARY;
  argv.push_back(&binary[0]);
  // argv takes pointers to writable characters, so they point into copies, which is complete
  // before the first pointer is taken and lives until the spawn is done.
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write end before reading, or read would never see the end of the
  // output.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return outcome;
  }
  char buffer[4096];
  // Reads to the end before waiting: a child that filled the pipe would block while the parent
  // waited for it to exit.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) outcome.out.append(buffer, n);
  close(fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  return outcome;
}

// A subject that does not match still exits with 0; 2 is for a pattern that does not compile or is
// absent.
TEST(TextCommandsTest, Regex) {
  static const struct {
    std::vector<std::string> args;
    int exitCode;
    const char* out;
  } kCases[] = {
      {{"regex", "ab*", "xabbb", "zzz", "a"}, 0, "match 1 4\nnomatch\nmatch 0 1\n"},
      {{"regex", "x?"}, 0, ""},
      {{"regex", "x?", ""}, 0, "match 0 0\n"},
      {{"regex", "a**", "aa"}, 2, "error 17 nested *?+\n"},
      {{"regex", "(ab", "ab"}, 2, "error 13 unterminated ()\n"},
      {{"regex", "ab\\"}, 2, "error 22 trailing \\\n"},
      {{"regex", "\x91+", "a\x91\x91"}, 0, "match 1 2\n"},  // bytes used as they are
      {{"regex"}, 2, ""},
  };
  for (const auto& c : kCases) {
    Outcome outcome = RunQaddbook(c.args);
    // The remainder picks the pattern as the label, or argument 0 when the subcommand stands
    // alone.
    EXPECT_EQ(c.exitCode, outcome.exitCode) << c.args[1 % c.args.size()];
    EXPECT_EQ(c.out, outcome.out) << c.args[1 % c.args.size()];
  }
}

// The extracting kinds print what they found and exit with 0 even when that is empty; the checking
// kinds answer 0 or 1. An unknown kind or an absent value gives 2 and no output.
TEST(TextCommandsTest, Validate) {
  // One user id is split into two literals because a hex escape takes every hex digit after it,
  // and would swallow the "b".
  static const struct {
    std::vector<std::string> args;
    int exitCode;
    const char* out;
  } kCases[] = {
      {{"validate", "email", "Ann <ann@example.com>"}, 0, "ann@example.com\n"},
      {{"validate", "email", "nobody"}, 0, "\n"},
      {{"validate", "token", "[Sales] Team"}, 0, "Sales\n"},
      {{"validate", "displayname", "Ann Lee <a@b.c>"}, 0, "Ann Lee \n"},
      {{"validate", "blindedid", "abcdefghijklmnopqrstuv--"}, 0, "valid\n"},
      {{"validate", "blindedid", "abcdefghijklmnopqrstuvw-"}, 1, "invalid\n"},
      {{"validate", "userid",
        "a\x91"
        "b"},
       0,
       "valid\n"},
      {{"validate", "userid", "a'b"}, 1, "invalid\n"},
      {{"validate", "hostname", "mail.example.com"}, 0, "valid\n"},
      {{"validate", "hostname", "mail.example.com:80"}, 1, "invalid\n"},
      {{"validate", "httpurl", "https://a.example.com/x/y?z=1"}, 0, "valid\n"},
      {{"validate", "httpurl", "HTTP://a.example.com"}, 1, "invalid\n"},
      {{"validate", "version", "1.9.2"}, 0, "valid\n"},
      {{"validate", "version", "1.2.3.4.5"}, 1, "invalid\n"},
      {{"validate", "colour", "red"}, 2, ""},
      {{"validate", "email"}, 2, ""},
  };
  for (const auto& c : kCases) {
    Outcome outcome = RunQaddbook(c.args);
    EXPECT_EQ(c.exitCode, outcome.exitCode) << c.args[1] << " " << c.args.back();
    EXPECT_EQ(c.out, outcome.out) << c.args[1] << " " << c.args.back();
  }
}

}  // namespace
