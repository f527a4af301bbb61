// Files on the system's own calls: sharing modes stand for the locks, the read-only attribute for
// the mark, views of mappings reach the file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Random.h"

namespace qab {
namespace {

// Checks the file functions on real files, each test in its own new folder under the system's
// temporary directory. SetUp makes the folder and TearDown removes it with what the test left.
// Write and Contents go through the standard streams and not through the functions under test, so
// a test sets up and inspects bytes independently of them. Try turns a table entry into one of the
// open, create or delete calls, which lets the sharing test run pairs of calls from a list.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsigned char bytes[8];
    ASSERT_TRUE(GetSystemRandomBytes(bytes, sizeof(bytes)));
    std::string name = "qaddbook-files-";
    // Keeps the low four bits of each byte as one hex digit: 0x3F gives index 15, an 'f'. Eight
    // bytes make eight digits.
    for (unsigned char b : bytes) name += "0123456789abcdef"[b & 15];
    m_folder = std::filesystem::temp_directory_path() / name;
    // Returns false for a folder that is already there, so a name clash fails the test instead of
    // mixing its files with others.
    ASSERT_TRUE(std::filesystem::create_directory(m_folder));
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when there may be no folder; with an error code the
    // loop is then skipped without an exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder, ec))
      SetFileReadOnly(entry.path().string(), false);
    std::filesystem::remove_all(m_folder, ec);
  }
  std::string PathOf(const std::string& name) const { return (m_folder / name).string(); }
  void Write(const std::string& name, const std::string& bytes) const {
    // The temporary stream closes at the end of the statement, so it no longer holds the file when
    // the test opens it exclusively.
    std::ofstream(PathOf(name), std::ios::binary | std::ios::trunc) << bytes;
  }
  std::string Contents(const std::string& name) const {
    std::ifstream f(PathOf(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  std::filesystem::path m_folder;
};

enum class Open { Exclusive, Shared, Create, OpenOrCreate, Delete };

// For Delete the file argument is left untouched and only the path counts.
bool Try(Open kind, const std::string& path, File& file) {
  switch (kind) {
    case Open::Exclusive: return OpenFileExclusive(path, false, file);
    case Open::Shared: return OpenFileShared(path, file);
    case Open::Create: return CreateFileExclusive(path, false, file);
    case Open::OpenOrCreate: return OpenOrCreateFileExclusive(path, file);
    case Open::Delete: return DeleteFile(path);
  }
  return false;
}

TEST_F(FilesTest, HeldFileShutsOutConflictingOpens) {
  struct Case {
    Open held;
    Open second;
    bool bAllowed;
  };
  const Case cases[] = {
      {Open::Shared, Open::Shared, true},         {Open::Shared, Open::Exclusive, false},
      {Open::Shared, Open::Create, false},        {Open::Shared, Open::Delete, false},
      {Open::Exclusive, Open::Shared, false},     {Open::Exclusive, Open::Exclusive, false},
      {Open::Exclusive, Open::OpenOrCreate, false}, {Open::Exclusive, Open::Delete, false},
  };
  for (const Case& c : cases) {
    // Written anew in each round, since the round ends by deleting it.
    Write("f", "bytes");
    File held;
    ASSERT_TRUE(Try(c.held, PathOf("f"), held));
    File second;
    EXPECT_EQ(c.bAllowed, Try(c.second, PathOf("f"), second))
        << static_cast<int>(c.held) << " then " << static_cast<int>(c.second);
    second.Close();
    // Both handles must be closed before Contents and DeleteFile, which an open exclusive handle
    // would shut out.
    held.Close();
    EXPECT_EQ("bytes", Contents("f")) << "a refused open leaves the bytes";
    ASSERT_TRUE(DeleteFile(PathOf("f")));
  }
}

TEST_F(FilesTest, CreateCutsAndOpenOrCreateKeeps) {
  Write("f", "old bytes");
  File file;
  ASSERT_TRUE(OpenOrCreateFileExclusive(PathOf("f"), file));
  EXPECT_EQ(9, file.Size());
  file.Close();
  ASSERT_TRUE(CreateFileExclusive(PathOf("f"), true, file));
  EXPECT_EQ(0, file.Size());
  file.Close();
  ASSERT_TRUE(OpenOrCreateFileExclusive(PathOf("new"), file));
  EXPECT_EQ(0, file.Size());
}

TEST_F(FilesTest, ReadOnlyFileIsNeitherCreatedAnewNorDeleted) {
  Write("f", "kept");
  ASSERT_TRUE(SetFileReadOnly(PathOf("f"), true));
  EXPECT_TRUE(IsFileReadOnly(PathOf("f")));
  File file;
  EXPECT_FALSE(CreateFileExclusive(PathOf("f"), false, file));
  EXPECT_FALSE(DeleteFile(PathOf("f")));
  EXPECT_EQ("kept", Contents("f"));
  // Clearing the mark and repeating the delete shows that the mark alone caused the refusal.
  ASSERT_TRUE(SetFileReadOnly(PathOf("f"), false));
  EXPECT_FALSE(IsFileReadOnly(PathOf("f")));
  EXPECT_TRUE(DeleteFile(PathOf("f")));
  EXPECT_FALSE(PathExists(PathOf("f")));
}

TEST_F(FilesTest, FoldersAreNeverOpenedOrDeletedAsFiles) {
  ASSERT_TRUE(CreateDirectory(PathOf("d")));
  EXPECT_FALSE(CreateDirectory(PathOf("d")));
  // The parent does not exist, and CreateDirectory makes only the last folder of a path.
  EXPECT_FALSE(CreateDirectory(PathOf("missing/d")));
  File file;
  EXPECT_FALSE(OpenFileShared(PathOf("d"), file));
  EXPECT_FALSE(CreateFileExclusive(PathOf("d"), false, file));
  EXPECT_FALSE(DeleteFile(PathOf("d")));
  EXPECT_TRUE(PathExists(PathOf("d")));
}

TEST_F(FilesTest, ReadGivesTheBytesThenZero) {
  Write("f", "abcdef");
  File file;
  ASSERT_TRUE(OpenFileShared(PathOf("f"), file));
  char buffer[4];
  EXPECT_EQ(4, file.Read(buffer, 4));
  EXPECT_EQ(0, std::memcmp(buffer, "abcd", 4));
  // Six bytes through a buffer of four come as 4, then 2, then 0 at the end; -1 is kept for a read
  // that fails, here on a closed file.
  EXPECT_EQ(2, file.Read(buffer, 4));
  EXPECT_EQ(0, file.Read(buffer, 4));
  file.Close();
  EXPECT_EQ(-1, file.Read(buffer, 4));
}

TEST_F(FilesTest, WritableMappingGrowsTheFileAndReachesIt) {
  File file;
  ASSERT_TRUE(CreateFileExclusive(PathOf("f"), false, file));
  FileMapping view;
  EXPECT_FALSE(view.Map(file, 8, false)) << "a read view may not pass the end";
  EXPECT_FALSE(view.Map(file, 0, true));
  ASSERT_TRUE(view.Map(file, 8, true));
  EXPECT_EQ(8, file.Size());
  std::memcpy(view.Data(), "12345678", 8);
  // Windows will not shorten a file below a view that is still mapped, so the view goes before the
  // end is moved from 8 to 4.
  view.Unmap();
  ASSERT_TRUE(file.SetEndOfFile(4));
  file.Close();
  EXPECT_EQ("1234", Contents("f"));
  ASSERT_TRUE(OpenFileShared(PathOf("f"), file));
  ASSERT_TRUE(view.Map(file, 4, false));
  EXPECT_EQ(0, std::memcmp(view.Data(), "1234", 4));
}

TEST_F(FilesTest, FindFilesGivesNamesInOrder) {
  // Created out of order, so names returned in the order of creation would fail.
  for (const char* name : {"b.qac", "a.qac", "c.txt"}) Write(name, "x");
  std::vector<std::string> names;
  ASSERT_TRUE(FindFiles(PathOf("*.qac"), names));
  EXPECT_EQ((std::vector<std::string>{"a.qac", "b.qac"}), names);
  // The vector still holds two names here; a search without a match must empty it as well as
  // return false.
  EXPECT_FALSE(FindFiles(PathOf("*.none"), names));
  EXPECT_TRUE(names.empty());
}

}  // namespace
}  // namespace qab
