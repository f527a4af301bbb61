/*
 * Runs qaddbook suggest on small entry files and checks which lines come back for a prefix.
 * WriteEntries puts raw bytes into the test's folder and returns the path, the child process reads
 * that file, and its captured output is compared byte for byte. The last two tests cover files
 * that cannot be read.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "fakes/TempFolder.h"
#include "host/RunCommand.h"

namespace qab {
namespace {

using testing::RunQaddbook;

class SuggestCommandTest : public ::testing::Test {
 protected:
  // Binary mode keeps "\r\n" and high bytes as given, and the stream is closed before the path is
  // returned.
  std::string WriteEntries(const std::string& bytes) {
    std::ofstream(m_path, std::ios::binary) << bytes;
    return m_path;
  }
  TempFolder m_folder;
  // Must be declared after m_folder, because members are initialized in order of declaration.
  const std::string m_path = m_folder.File("suggest.txt");
};

TEST_F(SuggestCommandTest, PrintsEverySuggestionInListOrder) {
  // The prefix ignores case, the order does not: "JO", "Jo", "jO", "jo" follow the byte values.
  // The repeated "joe (list)" appears once.
  const std::string file = WriteEntries(
      "joe (list)\nJO-ANN (list)\nKate (nickname)\njOE (list)\n"
      "Jo (nickname)\njoe (list)\nJack (nickname)");
  auto r = RunQaddbook({"suggest", "--entries", file, "jo"});
  EXPECT_EQ(0, r.exitCode) << r.err;
  EXPECT_EQ("JO-ANN (list)\nJo (nickname)\njOE (list)\njoe (list)\n", r.out);
}

TEST_F(SuggestCommandTest, EmptyLinesAreEntriesAndNothingIsTrimmed) {
  const std::string file = WriteEntries("\n a \nb\r\n\n");
  auto r = RunQaddbook({"suggest", "--entries", file, ""});
  EXPECT_EQ(0, r.exitCode);
  EXPECT_EQ("\n a \nb\r\n", r.out);  // "" once (duplicates go), " a ", "b\r"
}

TEST_F(SuggestCommandTest, PrefixBytesAreTakenAsTheCodePage) {
  const std::string file = WriteEntries("\xC9lise\n\xE9mile\nEmma\n");
  // \xE9 and \xC9 are the small and capital letter of one pair in Windows-1252, so both names
  // match.
  auto r = RunQaddbook({"suggest", "--entries", file, "\xE9"});
  EXPECT_EQ("\xC9lise\n\xE9mile\n", r.out);
}

TEST_F(SuggestCommandTest, NoSuggestionIsNoError) {
  auto r = RunQaddbook({"suggest", "--entries", WriteEntries("a\n"), "zz"});
  EXPECT_EQ(0, r.exitCode);
  EXPECT_EQ("", r.out);
}

TEST_F(SuggestCommandTest, UnreadableFileIsNamedOnStderr) {
  // The second path exists but is a folder, which must fail like a missing file.
  for (const std::string& path : {std::string("/nonexistent/entries.txt"), m_folder.Path()}) {
    auto r = RunQaddbook({"suggest", "--entries", path, "a"});
    EXPECT_EQ(2, r.exitCode) << path;
    EXPECT_NE(std::string::npos, r.err.find(path)) << r.err;
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n'));
    EXPECT_EQ("", r.out);
  }
}

TEST_F(SuggestCommandTest, FileNameWithALineFeedStaysOnOneLine) {
  auto r = RunQaddbook({"suggest", "--entries", "/nonexistent/a\nb", "a"});
  EXPECT_EQ(2, r.exitCode);
  EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("/nonexistent/a\\x0Ab")) << r.err;
}

}  // namespace
}  // namespace qab
