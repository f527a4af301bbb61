// The command-line conventions of the qaddbook executable, run as the real executable: help in
// its four forms, usage errors that name the wrong word, and the version report.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/RunCommand.h"

// The ncurses version report; its header's macros clash with the test framework's names.
extern "C" const char* curses_version(void);

namespace qab {
namespace {

using testing::CommandResult;
using testing::RunQaddbook;

// Runs the executable with different command lines and checks which stream the text lands on, the
// exit code and the wording. Help that was asked for goes to standard output with 0, whereas a
// usage error leaves standard output empty and gives 2. Lines and ListedCommands take the printed
// text apart, so that the per-command help test walks the commands the program itself lists. The
// version tests compute their expectation from the build's macro and the linked libraries instead
// of fixed numbers.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', start)) {
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  // Keeps a last line without a line feed: "a\nb" gives two lines, and so does "a\nb\n", with no
  // empty third one.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The commands `qaddbook help` lists: the first word of each line below "commands:".
std::vector<std::string> ListedCommands(const std::string& help) {
  std::vector<std::string> names;
  bool bIn = false;
  for (const std::string& line : Lines(help)) {
    if (line == "commands:") {
      bIn = true;
    } else if (bIn && line.empty()) {
      // The blank line after the list ends it; text further down would otherwise be taken for
      // command names.
      break;
    } else if (bIn) {
      // Skips the indent and cuts at the next space, so "  seal  text" gives "seal". For a line of
      // one word find gives npos, and substr then stops at the end of the line.
      const size_t start = line.find_first_not_of(' ');
      names.push_back(line.substr(start, line.find(' ', start) - start));
    }
  }
  return names;
}

TEST(CommandLineTest, HelpInEveryFormListsTheCommandsOnStdout) {
  const CommandResult first = RunQaddbook({"--help"});
  EXPECT_EQ(0, first.exitCode);
  EXPECT_EQ("", first.err);
  // Position 0 means the text starts with the usage line, not merely that it holds it.
  EXPECT_EQ(0u, first.out.find("usage: qaddbook COMMAND [ARGS]\n"));
  const std::vector<std::string> names = ListedCommands(first.out);
  // Each of these must be listed; a further command does not fail the test.
  for (const char* name :
       {"demo", "serve", "host", "register", "unregister", "suggest", "feed", "flags", "preprocess",
        "regex", "validate", "reg", "seal", "open", "cache", "help", "version"}) {
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), name)) << name;
  }
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-h"}, {"help"}}) {
    const CommandResult r = RunQaddbook(args);
    EXPECT_EQ(0, r.exitCode) << args.back();
    EXPECT_EQ(first.out, r.out) << args.back();
    EXPECT_EQ("", r.err) << args.back();
  }
  // Without a command: the same list, as a usage error.
  const CommandResult none = RunQaddbook({});
  EXPECT_EQ(2, none.exitCode);
  EXPECT_EQ("", none.out);
  // Byte for byte the help text, moved to the other stream.
  EXPECT_EQ(first.out, none.err);
}

TEST(CommandLineTest, EveryCommandsHelpIsItsUsageAndOptions) {
  // The names come from the help output, so a newly listed command is covered here without a
  // change to the test. It must then answer help NAME, NAME --help and NAME -h with the same text.
  for (const std::string& name : ListedCommands(RunQaddbook({"--help"}).out)) {
    SCOPED_TRACE(name);
    const CommandResult help = RunQaddbook({"help", name});
    EXPECT_EQ(0, help.exitCode);
    EXPECT_EQ("", help.err);
    EXPECT_EQ(0u, help.out.find("usage: qaddbook " + name)) << help.out;
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{name, "--help"}, {name, "-h"}}) {
      const CommandResult r = RunQaddbook(args);
      EXPECT_EQ(0, r.exitCode) << args[1];
      EXPECT_EQ(help.out, r.out) << args[1];
      EXPECT_EQ("", r.err) << args[1];
    }
  }
  // --help after other options, in an option's place, is help too; as a value it is a value.
  const CommandResult late = RunQaddbook({"serve", "--delay", "5", "--help"});
  EXPECT_EQ(0, late.exitCode);
  EXPECT_EQ(0u, late.out.find("usage: qaddbook serve "));
  // The line feed and the indent tie the match to a line of the option list, since the usage line
  // may name the option too.
  EXPECT_NE(std::string::npos, late.out.find("\n  --book USER=SOURCE "));
  // After "--" the word --help is the SOURCE and x the PREFIX. Were it still read as an option,
  // the exit code would be 0 and the help would be on standard output.
  const CommandResult value = RunQaddbook({"suggest", "--", "--help", "x"});
  EXPECT_EQ(2, value.exitCode);  // the file "--help" cannot be read
  EXPECT_EQ("", value.out);
}

TEST(CommandLineTest, UsageErrorsNameTheWrongWordThenTheUsage) {
  // A row needs at least two words, because the trace below prints args[1]. The row with \x1b
  // checks that a control character is shown as the text \x1B instead of reaching the terminal
  // raw.
  static const struct {
    std::vector<std::string> args;
    const char* first;  // the first line on stderr
  } kCases[] = {
      {{"serve", "--bogus"}, "qaddbook serve: unknown option --bogus"},
      {{"serve", "--help=1"}, "qaddbook serve: unknown option --help=1"},
      {{"serve", "--listen"}, "qaddbook serve: --listen needs a value (ADDR:PORT)"},
      {{"serve", "--book", "demo=x", "stray"}, "qaddbook serve: unexpected argument stray"},
      {{"host", "--url", "u", "--bogus"}, "qaddbook host: unknown option --bogus"},
      {{"host", "--listen", "1", "--url", "u"}, "qaddbook host: needs either --url or --listen"},
      {{"host", "--listen", "x"}, "qaddbook host: --listen takes [ADDR:]PORT"},
      {{"demo", "--bogus\x1b"}, "qaddbook demo: unknown option --bogus\\x1B"},
      {{"register", "now"}, "qaddbook register: unexpected argument now"},
      {{"suggest", "--bogus", "a", "b"}, "qaddbook suggest: unknown option --bogus"},
      {{"suggest", "source"}, "qaddbook suggest: needs SOURCE and PREFIX"},
      {{"version", "--bogus"}, "qaddbook version: unknown option --bogus"},
      {{"help", "bogus"}, "qaddbook help: unknown command bogus"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args[1]);
    const CommandResult r = RunQaddbook(c.args);
    EXPECT_EQ(2, r.exitCode);
    EXPECT_EQ("", r.out);
    const std::vector<std::string> lines = Lines(r.err);
    // Has to stop the test, as lines[1] is read below.
    ASSERT_LE(2u, lines.size()) << r.err;
    EXPECT_EQ(c.first, lines[0]);
    const std::string usage = "usage: qaddbook " + c.args[0];
    // Compares just the start, as the command's own arguments follow on the same line.
    EXPECT_EQ(usage, lines[1].substr(0, usage.size()));
  }
  const CommandResult unknown = RunQaddbook({"bogus"});
  EXPECT_EQ(2, unknown.exitCode);
  EXPECT_EQ(0u, unknown.err.find("qaddbook: unknown command bogus\nusage: qaddbook COMMAND"));
}

// The version the build reports everywhere, then the libraries as this process, which links the
// same ones, sees them.
TEST(CommandLineTest, VersionNamesTheBuildAndTheLibrariesItRunsOn) {
  std::string version = QADDBOOK_VERSION_TEXT;
  for (size_t dots = std::count(version.begin(), version.end(), '.'); dots < 3; ++dots) {
    version += ".0";
  }
  const std::string expected = "qaddbook " + version + "\n" + OpenSSL_version(OPENSSL_VERSION) +
                               "\nlibcurl " + curl_version_info(CURLVERSION_NOW)->version + "\n" +
                               curses_version() + "\n";
  for (const char* word : {"--version", "version"}) {
    const CommandResult r = RunQaddbook({word});
    EXPECT_EQ(0, r.exitCode) << word;
    EXPECT_EQ(expected, r.out) << word;
    EXPECT_EQ("", r.err) << word;
  }
}

// The control's own Version text carries the same product version.
TEST(CommandLineTest, VersionIsTheControlsVersion) {
  const CommandResult r = RunQaddbook({"host", "--url", "http://mail.example.com/compose"},
                                      "{\"id\":1,\"get\":\"Version\"}\n");
  ASSERT_EQ(0, r.exitCode) << r.err;
  // The first line is "qaddbook " and the four-part version; the libraries follow on later lines.
  const std::string first = Lines(RunQaddbook({"--version"}).out)[0];
  const std::string product = "Product=" + first.substr(std::string("qaddbook ").size()) + " ";
  EXPECT_NE(std::string::npos, r.out.find(product)) << r.out;
}

TEST(CommandLineTest, CookieFileThatCannotBeReadIsRefused) {
  const std::string missing = "/nonexistent/qaddbook-cookies";
  // Covers the option before and after the others, with --url and with --listen. The last row
  // names a directory, which exists but cannot be read as a file.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"host", "--cookies", missing, "--url", "http://mail.example.com/compose"},
           {"host", "--listen", "0", "--cookies", missing},
           {"host", "--cookies", "/", "--url", "http://mail.example.com/compose"}}) {
    SCOPED_TRACE(args[1] + " " + args[2]);
    // The request is waiting on standard input, so the empty output below shows that the host gave
    // up before answering it.
    const CommandResult r = RunQaddbook(args, "{\"id\":1,\"get\":\"Version\"}\n");
    EXPECT_EQ(2, r.exitCode);
    EXPECT_EQ("", r.out);
    // The path is word 2 where --cookies comes first and word 4 in the --listen row. The system's
    // reason after the colon is left unchecked.
    EXPECT_EQ(0u, r.err.find("qaddbook host: the cookie file " +
                             args[args[1] == "--cookies" ? 2 : 4] + " cannot be read: "))
        << r.err;
  }
}

}  // namespace
}  // namespace qab
