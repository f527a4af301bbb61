// The seal, open and cache inspect subcommands, run as the executable.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "addressbook/QAddressBook.h"
#include "cache/CacheFile.h"
#include "fakes/TempFolder.h"
#include "host/RunCommand.h"

namespace qab {
namespace {

using testing::RunQaddbook;

// Runs the executable on files in a temporary folder and compares its exit code, standard output
// and standard error with exact expectations. The seal and open tests pipe a body through one
// process and then the next, while the inspect tests first build a real cache with
// WriteToCacheFile. Exit code 2 goes with bad arguments, an unreadable pass file or a body that
// open refuses; inspect gives 1 for a stale header, a refused body or a cache it cannot open.
class CacheCommandTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string path = m_folder.File(name);
    // The unnamed stream is destroyed at the end of this statement, so the bytes are flushed and
    // the file closed before a child process gets the path.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
  }

  // Writes the example cache (entries «a» and «b», stamps 5 and 7) sealed with the pass phrase of
  // the file "pass"; "wrong" holds another pass phrase.
  std::string WriteExampleCache(bool allEmails) {
    QAddressBook book;
    book.m_strFeedKey = "the feed key";
    book.m_lFeedLastModified = 5;
    book.m_lFeedRequestTime = 7;
    book.m_bAllEmailsPerContact = allEmails;
    book.AddEntry("a");
    book.AddEntry("b");
    const std::string path = m_folder.File("user.qac");
    EXPECT_TRUE(WriteToCacheFile(book, path, CACHE_FORMAT_VERSION));
    // The cache is sealed with the first line alone, so the second line checks that the command
    // stops reading the pass phrase at the line feed.
    Write("pass", "the feed key\nnot part of it");
    Write("wrong", "another key\n");
    return path;
  }

  TempFolder m_folder;
};

TEST_F(CacheCommandTest, SealThenOpenGivesTheInput) {
  const std::string pass = Write("pass", "k\n");
  // The explicit length keeps the final NUL byte, which a plain C string would drop; a body has to
  // survive the pipes as binary data.
  const std::string input("a\tb\t\0", 5);
  const auto sealed = RunQaddbook({"seal", "--pass-file", pass}, input);
  ASSERT_EQ(0, sealed.exitCode) << sealed.err;
  EXPECT_EQ("", sealed.err);
  // Sealing adds 24 bytes whatever the body: 5 bytes in, 29 out.
  EXPECT_EQ(input.size() + 24, sealed.out.size());
  const auto opened = RunQaddbook({"open", "--pass-file", pass}, sealed.out);
  ASSERT_EQ(0, opened.exitCode) << opened.err;
  EXPECT_EQ(input, opened.out);
  EXPECT_EQ("", opened.err);
}

TEST_F(CacheCommandTest, RefusalsAndBadArgumentsAreNamedOnStandardError) {
  const std::string pass = Write("pass", "k\n");
  // Differs from the right pass phrase in case alone.
  const std::string other = Write("other", "K\n");
  const std::string missing = m_folder.File("missing");
  const auto sealed = RunQaddbook({"seal", "--pass-file", pass}, "body");
  ASSERT_EQ(0, sealed.exitCode) << sealed.err;
  static const struct {
    std::vector<std::string> args;  // OTHER, MISSING: the files above
    bool sealedInput;
    const char* err;  // standard error; MISSING stands for the file's path
  } kCases[] = {
      {{"open", "--pass-file", "OTHER"}, true, "qaddbook open: the body does not open (code -2)\n"},
      {{"open"}, false, "qaddbook open: needs --pass-file F\nusage: qaddbook open --pass-file F\n"},
      {{"seal", "--pass-file"},
       false,
       "qaddbook seal: --pass-file needs a value (F)\nusage: qaddbook seal --pass-file F\n"},
      {{"seal", "--pass-file", "MISSING"},
       false,
       "qaddbook seal: cannot read the pass file MISSING\n"},
      {{"open", "--pass-file", "MISSING"},
       true,
       "qaddbook open: cannot read the pass file MISSING\n"},
  };
  // Puts the real paths in place of the words, in arguments and expected messages alike. Each
  // search starts again at the beginning, so the loop ends because the inserted path does not hold
  // the upper-case word itself; the files' lower-case names matter here.
  auto fill = [&](std::string text) {
    for (const auto& [word, path] : {std::pair<std::string, std::string>{"OTHER", other},
                                     std::pair<std::string, std::string>{"MISSING", missing}}) {
      for (size_t at; (at = text.find(word)) != std::string::npos;)
        text.replace(at, word.size(), path);
    }
    return text;
  };
  for (const auto& c : kCases) {
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(fill(arg));
    const auto r = RunQaddbook(args, c.sealedInput ? sealed.out : "");
    EXPECT_EQ(2, r.exitCode) << c.err;
    EXPECT_EQ("", r.out) << c.err;
    EXPECT_EQ(fill(c.err), r.err);
  }
}

TEST_F(CacheCommandTest, InspectWithPassPhraseListsTheEntries) {
  const std::string path = WriteExampleCache(false);
  // The cache was written with one e-mail per contact, so the same option is needed here for the
  // header to count as ok.
  const auto r = RunQaddbook(
      {"cache", "inspect", path, "--one-email-per-contact", "--pass-file", m_folder.File("pass")});
  EXPECT_EQ(0, r.exitCode) << r.err;
  EXPECT_EQ("", r.err);
  // The last piece spans several lines on purpose: it pins the separator directly after the
  // verdict and both entries in order behind it.
  for (const char* line :
       {"last-modified: 5\n", "version: 1.9.2\n", "request time: 7\n", "key id: NONE\n",
        "all e-mails: 0\n", "header ok\n", "body length: 29\n", "body ok\n--\na\nb\n"}) {
    EXPECT_NE(std::string::npos, r.out.find(line)) << line << " in\n" << r.out;
  }
  // The pass phrase must not leak into the report.
  EXPECT_EQ(std::string::npos, r.out.find("the feed key")) << r.out;
}

TEST_F(CacheCommandTest, InspectVerdicts) {
  // Written with every e-mail per contact, which is what inspect expects without options; that
  // makes the first row ok and --one-email-per-contact stale.
  const std::string path = WriteExampleCache(true);
  // The cache carries version 1.9.2, so asking as 1.9.3 finds it stale while asking as the older
  // 1.9.1 still accepts it.
  static const struct {
    std::vector<std::string> options;  // WRONG: the file with another pass phrase
    int exitCode;
    const char* verdict;
  } kCases[] = {
      {{}, 0, "header ok\n"},
      {{"--one-email-per-contact"}, 1, "header stale\n"},
      {{"--key-id", "OTHER"}, 1, "header stale\n"},
      {{"--version", "1.9.3"}, 1, "header stale\n"},
      {{"--version", "1.9.1"}, 0, "header ok\n"},
      {{"--pass-file", "WRONG"}, 1, "body refused\n"},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> args = {"cache", "inspect", path};
    for (const std::string& option : c.options)
      args.push_back(option == "WRONG" ? m_folder.File("wrong") : option);
    const auto r = RunQaddbook(args);
    const std::string what = c.options.empty() ? "" : c.options[0];
    EXPECT_EQ(c.exitCode, r.exitCode) << what;
    EXPECT_NE(std::string::npos, r.out.find(c.verdict)) << what << "\n" << r.out;
    // No row opens the body, so the separator that precedes the entries must be absent.
    EXPECT_EQ(std::string::npos, r.out.find("--\n")) << what;
    EXPECT_EQ("", r.err) << what;  // a verdict is no error
  }
}

TEST_F(CacheCommandTest, InspectBadArgumentsAndMissingFiles) {
  const std::string usage =
      "usage: qaddbook cache inspect FILE [--pass-file F] [--key-id ID]\n"
      "                      [--one-email-per-contact] [--version V]\n";
  const std::string needs = "qaddbook cache: needs inspect FILE\n" + usage;
  const std::string missing = m_folder.File("missing.qac");
  // A good cache for the last row, so that the pass file is the one thing that can fail there.
  const std::string cache = WriteExampleCache(true);
  // The rows with "f" expect the complaint about the option, not about the file: options are
  // checked before FILE is opened.
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  } cases[] = {
      {{"cache"}, 2, needs},
      {{"cache", "list"}, 2, needs},
      {{"cache", "inspect"}, 2, needs},
      {{"cache", "inspect", "f", "--key-id"}, 2, "qaddbook cache: --key-id needs a value\n" + usage},
      {{"cache", "inspect", "f", "--bogus"}, 2, "qaddbook cache: unknown option --bogus\n" + usage},
      {{"cache", "inspect", missing}, 1, "qaddbook cache: cannot open " + missing + "\n"},
      {{"cache", "inspect", cache, "--pass-file", missing},
       2,
       "qaddbook cache: cannot read the pass file " + missing + "\n"},
  };
  for (const auto& c : cases) {
    const auto r = RunQaddbook(c.args);
    EXPECT_EQ(c.exitCode, r.exitCode) << c.err;
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ("", r.out) << c.err;
  }
}

}  // namespace
}  // namespace qab
