// The seal, open and cache inspect subcommands, run as the executable.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "addressbook/QAddressBook.h"
#include "cache/CacheFile.h"
#include "cache/CacheFixture.h"

namespace qab {
namespace {

// Runs the built executable through the shell and judges it by exit code and standard output
// alone. Files for the runs go below the fixture's per-test root, and the shell's own redirections
// feed and catch binary data. The inspect tests first write a cache in-process with the library,
// then have the executable read it, so both sides must agree on format and pass phrase. Exit code
// 2 is expected for bad arguments and refused seal or open runs, 1 for an inspect that finds the
// cache stale, refused or missing.
class CacheCommandTest : public CacheFixture {
 protected:
  // Runs the executable with arguments (a shell fragment); returns the exit code and fills the
  // standard output.
  static int Run(const std::string& arguments, std::string& output) {
    // Tests reuse one string for several runs, so text of an earlier run must not survive into the
    // next check.
    output.clear();
    std::string command = std::string("'") + QADDBOOK_BINARY + "' " + arguments + " 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    // -1 lies outside the 0 to 255 of real exit codes, so no expected code can match it by
    // accident.
    if (p == nullptr) return -1;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0) output.append(buffer, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Holds only for paths without a single quote, which would end the shell quoting early.
  std::string Quoted(const std::string& path) const { return "'" + path + "'"; }

  // Writes the example cache (entries «a» and «b», stamps 5 and 7) sealed with pass phrase.
  std::string WriteExampleCache(bool allEmails) {
    QAddressBook book;
    book.m_strFeedKey = "the feed key";
    book.m_lFeedLastModified = 5;
    book.m_lFeedRequestTime = 7;
    book.m_bAllEmailsPerContact = allEmails;
    book.AddEntry("a");
    book.AddEntry("b");
    const std::string path = m_strRoot + "/user.qac";
    // EXPECT, not ASSERT: the fatal form returns without a value and does not compile in a
    // function returning a string.
    EXPECT_TRUE(WriteToCacheFile(book, path, CACHE_FORMAT_VERSION));
    // The second line shows that the pass phrase ends at the first line break: the body sealed
    // with "the feed key" must still open.
    Write(m_strRoot + "/pass", "the feed key\nnot part of it");
    Write(m_strRoot + "/wrong", "another key\n");
    return path;
  }
};

TEST_F(CacheCommandTest, SealThenOpenGivesTheInput) {
  Write(m_strRoot + "/pass", "k\n");
  // The length is given because the text ends in a zero byte, which a plain literal conversion
  // would drop.
  Write(m_strRoot + "/in", std::string("a\tb\t\0", 5));
  std::string out;
  ASSERT_EQ(0, Run("seal --pass-file " + Quoted(m_strRoot + "/pass") + " < " +
                       Quoted(m_strRoot + "/in") + " > " + Quoted(m_strRoot + "/sealed"),
                   out));
  // Sealing adds 24 bytes: 5 + 24 = 29.
  EXPECT_EQ(29u, Contents(m_strRoot + "/sealed").size());
  ASSERT_EQ(0, Run("open --pass-file " + Quoted(m_strRoot + "/pass") + " < " +
                       Quoted(m_strRoot + "/sealed"),
                   out));
  EXPECT_EQ(std::string("a\tb\t\0", 5), out);
}

TEST_F(CacheCommandTest, OpenRefusesAnotherPassPhraseAndBadArguments) {
  Write(m_strRoot + "/pass", "k\n");
  Write(m_strRoot + "/other", "K\n");
  Write(m_strRoot + "/in", "body");
  std::string out;
  ASSERT_EQ(0, Run("seal --pass-file " + Quoted(m_strRoot + "/pass") + " < " +
                       Quoted(m_strRoot + "/in") + " > " + Quoted(m_strRoot + "/sealed"),
                   out));
  EXPECT_EQ(2, Run("open --pass-file " + Quoted(m_strRoot + "/other") + " < " +
                       Quoted(m_strRoot + "/sealed"),
                   out));
  // A refused open must not leave partial plain text on standard output.
  EXPECT_EQ("", out);
  EXPECT_EQ(2, Run("open < /dev/null", out));
  EXPECT_EQ(2, Run("seal --pass-file", out));
  EXPECT_EQ(2, Run("seal --pass-file " + Quoted(m_strRoot + "/missing") + " < /dev/null", out));
}

TEST_F(CacheCommandTest, InspectWithPassPhraseListsTheEntries) {
  // Written with the flag off, so the inspect below needs --one-email-per-contact for its header
  // check to pass.
  const std::string path = WriteExampleCache(false);
  std::string out;
  EXPECT_EQ(0, Run("cache inspect " + Quoted(path) + " --one-email-per-contact --pass-file " +
                       Quoted(m_strRoot + "/pass"),
                   out));
  EXPECT_NE(std::string::npos, out.find("last-modified: 5\n")) << out;
  EXPECT_NE(std::string::npos, out.find("version: 1.9.2\n")) << out;
  EXPECT_NE(std::string::npos, out.find("request time: 7\n")) << out;
  EXPECT_NE(std::string::npos, out.find("key id: NONE\n")) << out;
  EXPECT_NE(std::string::npos, out.find("all e-mails: 0\n")) << out;
  EXPECT_NE(std::string::npos, out.find("header ok\n")) << out;
  // Two entries with their TABs and a closing zero byte make 5 bytes, plus 24 for the seal.
  EXPECT_NE(std::string::npos, out.find("body length: 29\n")) << out;
  EXPECT_NE(std::string::npos, out.find("body ok\n--\na\nb\n")) << out;
  EXPECT_EQ(std::string::npos, out.find("the feed key")) << out;
}

TEST_F(CacheCommandTest, InspectVerdicts) {
  const std::string path = WriteExampleCache(true);
  static const struct {
    const char* options;
    int exitCode;
    const char* verdict;
  } kCases[] = {
      {"", 0, "header ok\n"},
      {"--one-email-per-contact", 1, "header stale\n"},
      {"--key-id OTHER", 1, "header stale\n"},
      {"--version 1.9.3", 1, "header stale\n"},
      {"--version 1.9.1", 0, "header ok\n"},
      {"--pass-file WRONG", 1, "body refused\n"},
  };
  // The file holds version 1.9.2: asking for 1.9.3 makes it stale, asking for 1.9.1 does not.
  for (const auto& c : kCases) {
    std::string options = c.options;
    size_t at = options.find("WRONG");
    // The table is static and the root folder is known only at run time, so the path replaces the
    // 5-letter marker here.
    if (at != std::string::npos) options.replace(at, 5, Quoted(m_strRoot + "/wrong"));
    std::string out;
    EXPECT_EQ(c.exitCode, Run("cache inspect " + Quoted(path) + " " + options, out)) << c.options;
    EXPECT_NE(std::string::npos, out.find(c.verdict)) << c.options << "\n" << out;
    // The "--" line precedes the entries, so its absence shows that none were listed.
    EXPECT_EQ(std::string::npos, out.find("--\n")) << c.options;
  }
}

TEST_F(CacheCommandTest, InspectBadArgumentsAndMissingFile) {
  std::string out;
  EXPECT_EQ(2, Run("cache", out));
  EXPECT_EQ(2, Run("cache list", out));
  EXPECT_EQ(2, Run("cache inspect", out));
  // The file "f" need not exist: code 2 rather than 1 shows that the arguments are refused first.
  EXPECT_EQ(2, Run("cache inspect f --key-id", out));
  EXPECT_EQ(2, Run("cache inspect f --bogus", out));
  EXPECT_EQ(1, Run("cache inspect " + Quoted(m_strRoot + "/missing.qac"), out));
}

}  // namespace
}  // namespace qab
