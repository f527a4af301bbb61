// The regex and validate subcommands, run as the real executable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/RunCommand.h"

namespace qab {
namespace {

using testing::RunQaddbook;

// Runs tables of arguments through the real executable and compares the exit code and output of
// each row. Both subcommands exit with 0 for a usable answer and with 2 for input they cannot work
// with; validate adds 1 for a text that fails its check. A bad pattern is reported on standard
// output, whereas a missing argument goes to standard error with the usage.
TEST(TextCommandsTest, Regex) {
  // A match prints its start and its length: ab* in "xabbb" gives 1 4, for the four bytes from
  // offset 1. Without a text the pattern is still compiled, so a faulty one is reported.
  static const struct {
    std::vector<std::string> args;
    int exitCode;
    const char* out;
    const char* err;  // standard error
  } kCases[] = {
      {{"regex", "ab*", "xabbb", "zzz", "a"}, 0, "match 1 4\nnomatch\nmatch 0 1\n", ""},
      {{"regex", "x?"}, 0, "", ""},
      {{"regex", "x?", ""}, 0, "match 0 0\n", ""},
      {{"regex", "a**", "aa"}, 2, "error 17 nested *?+\n", ""},
      {{"regex", "(ab", "ab"}, 2, "error 13 unterminated ()\n", ""},
      {{"regex", "ab\\"}, 2, "error 22 trailing \\\n", ""},
      {{"regex", "\x91+", "a\x91\x91"}, 0, "match 1 2\n", ""},  // bytes used as they are
      {{"regex"}, 2, "", "qaddbook regex: needs a PATTERN\nusage: qaddbook regex PATTERN [TEXT...]\n"},
  };
  for (const auto& c : kCases) {
    const auto r = RunQaddbook(c.args);
    // The remainder picks the pattern, or args[0] when the list has one element: 1 % 1 is 0.
    EXPECT_EQ(c.exitCode, r.exitCode) << c.args[1 % c.args.size()];
    EXPECT_EQ(c.out, r.out) << c.args[1 % c.args.size()];
    EXPECT_EQ(c.err, r.err) << c.args[1 % c.args.size()];
  }
}

TEST(TextCommandsTest, Validate) {
  // The kinds email, token and displayname print what they extract and exit with 0 even when that
  // is nothing; the others print valid or invalid. The literal with \x91 is split because a
  // hexadecimal escape would take the following b as another digit.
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
    const auto r = RunQaddbook(c.args);
    EXPECT_EQ(c.exitCode, r.exitCode) << c.args[1] << " " << c.args.back();
    EXPECT_EQ(c.out, r.out) << c.args[1] << " " << c.args.back();
    // Only a usage error speaks on standard error, with the usage line.
    if (c.exitCode == 2) {
      // The wording between the prefix and the usage line is left open.
      EXPECT_EQ(0u, r.err.find("qaddbook validate: ")) << r.err;
      EXPECT_NE(std::string::npos, r.err.find("\nusage: qaddbook validate ")) << r.err;
    } else {
      EXPECT_EQ("", r.err) << c.args[1] << " " << c.args.back();
    }
  }
}

}  // namespace
}  // namespace qab
