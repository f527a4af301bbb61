/*
 * Runs the feed, suggest, flags and preprocess subcommands as child processes and compares their
 * exit code and output with fixed text. Each test writes a small tab-separated feed, or a list of
 * ready entries, to the one file of its fixture and passes that path on the command line. Exit
 * code 0 means a result, 1 a refused feed or an empty list, and 2 bad usage or a file that cannot
 * be read.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "fakes/TempFolder.h"
#include "host/RunCommand.h"

namespace qab {
namespace {

using testing::RunQaddbook;

// A header line, three contacts and a mailing list. c1 has a nickname and a second address, and c3
// repeats the address of c2 without a name, so it adds no entry of its own.
const char kFeed[] =
    "x\t1.1\tOK\t100\t\t200\tSecretKey42\n"
    "c1\tjohn\t\tsmith\tjj\tjohn@example.com\t\tj3@example.org\n"
    "c2\tann\t\tlee\t\tann@example.com\n"
    "c3\t\t\t\t\tann@example.com\n"
    "-\tfamily\n";

class FeedCommandTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& bytes) {
    // Opening truncates the file, so a second call in the same test replaces the first content.
    std::ofstream(m_path, std::ios::binary) << bytes;
    return m_path;
  }
  TempFolder m_folder;
  // Initialized from m_folder, so it must stay declared after it.
  const std::string m_path = m_folder.File("feed.txt");
};

TEST_F(FeedCommandTest, PrintsTheHeaderValuesThenTheSortedEntries) {
  auto r = RunQaddbook({"feed", Write(kFeed)});
  EXPECT_EQ(0, r.exitCode) << r.err;
  // The eight entries are in byte order, capitals before small letters. c1 alone gives five: its
  // nickname, and a named and a bare form for each of its two addresses, where the second is
  // marked -2 or (2).
  EXPECT_EQ(
      "version 1.1\nstatus OK\nlast-modified 100\nrequest-time 200\nfeed-key present\n"
      "entries 8\n--\n"
      "Ann Lee <ann@example.com>\nJj (nickname)\nJohn Smith <john@example.com>\n"
      "John Smith-2 <j3@example.org>\nann@example.com\nfamily (list)\nj3@example.org(2)\n"
      "john@example.com\n",
      r.out);
  EXPECT_EQ("", r.err);
  // The output says only that a key is present, never its value.
  EXPECT_EQ(std::string::npos, r.out.find("SecretKey42"));
}

TEST_F(FeedCommandTest, OneEmailPerContactLeavesOutFurtherAddresses) {
  auto r = RunQaddbook({"feed", "--one-email-per-contact", Write(kFeed)});
  EXPECT_EQ(0, r.exitCode) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("entries 6\n"));
  EXPECT_EQ(std::string::npos, r.out.find("(2)"));
}

// The line stops after the fourth field and has no line feed. It must still be read, with 0 for
// the request time that is not there.
TEST_F(FeedCommandTest, HeaderWithoutKeyOrEntries) {
  auto r = RunQaddbook({"feed", Write("x\t1.2\tNO-CHANGE\t5")});
  EXPECT_EQ(0, r.exitCode) << r.err;
  EXPECT_EQ(
      "version 1.2\nstatus NO-CHANGE\nlast-modified 5\nrequest-time 0\nfeed-key absent\n"
      "entries 0\n--\n",
      r.out);
}

TEST_F(FeedCommandTest, RefusedVersionIsOneLineOnStderr) {
  auto r = RunQaddbook({"feed", Write("x\t1.0\tOK\nc\t\t\t\t\ta@example.com\n")});
  EXPECT_EQ(1, r.exitCode);
  EXPECT_EQ("", r.out);
  // Needed before the next check: with an empty text, size() - 1 wraps round to npos, which is
  // also what find returns, and the two would match.
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.size() - 1, r.err.find('\n')) << r.err;
}

TEST_F(FeedCommandTest, UnreadableFile) {
  auto r = RunQaddbook({"feed", m_path + ".missing"});
  EXPECT_EQ(2, r.exitCode);
  EXPECT_EQ("", r.out);
}

TEST_F(FeedCommandTest, FileGoesToTheParserInPiecesOf4096Bytes) {
  // A header line longer than the first piece: its bytes after the first 4096 arrive in the
  // second piece and are read as a contact line.
  std::string header = "x\t1.1\tOK\t1\t\t2\tkey\t";
  // The first 4096 bytes end inside the run of a's. The 904 that are left start the second piece
  // and become the first field of a contact whose name is q, which gives a named and a bare entry.
  header += std::string(5000 - header.size(), 'a');
  const std::string feed = header + "\tq\t\t\t\tspill@example.com\n";
  auto r = RunQaddbook({"feed", Write(feed)});
  EXPECT_EQ(0, r.exitCode) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("entries 2\n--\nQ <spill@example.com>\n"
                                          "spill@example.com\n"))
      << r.out;
}

TEST_F(FeedCommandTest, SuggestOverAFeed) {
  auto r = RunQaddbook({"suggest", Write(kFeed), "jo"});
  EXPECT_EQ(0, r.exitCode) << r.err;
  EXPECT_EQ("John Smith <john@example.com>\nJohn Smith-2 <j3@example.org>\njohn@example.com\n",
            r.out);
  r = RunQaddbook({"suggest", "--one-email-per-contact", m_path, "jo"});
  EXPECT_EQ("John Smith <john@example.com>\njohn@example.com\n", r.out);
}

TEST_F(FeedCommandTest, FlagsAndPreprocess) {
  static const struct {
    const char* command;
    bool entries;
    const char* list;
    int exitCode;
    const char* out;
  } kCases[] = {
      {"flags", false, "jj, j3@example.org; bo@example.net,", 0, "1,1,0,0\n"},
      {"preprocess", false, "\"Ann\" <ann@example.com>; jj , family, john", 0,
       "ann@example.com,jj,family,john@example.com\n"},
      {"flags", false, " \t", 1, ""},
      {"preprocess", false, "", 1, ""},
      {"flags", true, "ann@example.com, family", 0, "1,1\n"},
      {"preprocess", true, "ann", 0, "ann@example.com\n"},
  };
  for (const auto& c : kCases) {
    // With --entries the source holds finished entries, one per line, instead of a feed with a
    // header.
    const std::string source =
        Write(c.entries ? "ann@example.com\nAnn Lee <ann@example.com>\nfamily (list)\n" : kFeed);
    std::vector<std::string> args = {c.command};
    if (c.entries) args.push_back("--entries");
    args.push_back(source);
    args.push_back(c.list);
    auto r = RunQaddbook(args);
    EXPECT_EQ(c.exitCode, r.exitCode) << c.command << " " << c.list << ": " << r.err;
    EXPECT_EQ(c.out, r.out) << c.command << " " << c.list;
  }
}

// The refused rows do without --entries, since only a feed has a header version to refuse. The
// unreadable rows use both kinds of source.
TEST_F(FeedCommandTest, RefusedVersionOrUnreadableSourceFailsEveryCommand) {
  const std::string refused = Write("x\t1.0\tOK\nc\t\t\t\t\ta@example.com\n");
  const std::string missing = m_path + ".missing";
  static const struct {
    const char* command;
    bool entries;
    bool unreadable;
    int exitCode;
  } kCases[] = {
      {"suggest", false, false, 1}, {"flags", false, false, 1}, {"preprocess", false, false, 1},
      {"suggest", true, true, 2},   {"flags", false, true, 2},  {"preprocess", true, true, 2},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> args = {c.command};
    if (c.entries) args.push_back("--entries");
    args.push_back(c.unreadable ? missing : refused);
    args.push_back("a@example.com");
    auto r = RunQaddbook(args);
    // The source path is the last argument but one, which tells the failing rows apart.
    EXPECT_EQ(c.exitCode, r.exitCode) << c.command << " " << args[args.size() - 2];
    EXPECT_EQ("", r.out) << c.command;
    EXPECT_EQ(r.err.size() - 1, r.err.find('\n')) << c.command << ": " << r.err;
  }
}

// feed takes exactly one file and no --entries, while the other commands need both a source and a
// list.
TEST_F(FeedCommandTest, UsageErrors) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"feed"},
                                             {"feed", "--entries", "x"},
                                             {"feed", "a", "b"},
                                             {"flags", "a"},
                                             {"preprocess", "--bogus", "a", "b"},
                                             {"suggest", "a"}}) {
    EXPECT_EQ(2, RunQaddbook(args).exitCode) << args[0] << " " << args.size();
  }
}

}  // namespace
}  // namespace qab
