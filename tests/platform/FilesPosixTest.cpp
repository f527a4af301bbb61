// The file facilities on the real file system: locks between opens and deletes, the read-only
// mark, mappings, searches and folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fakes/TempFolder.h"
#include "platform/Files.h"

namespace qab {
namespace {

class FilesPosixTest : public ::testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return m_folder.File(name); }

  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(PathOf(name), std::ios::binary) << text;
  }
  std::string Contents(const std::string& name) const {
    std::ifstream f(PathOf(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  TempFolder m_folder;
};

TEST_F(FilesPosixTest, ExclusiveFileShutsOutEveryOtherOpenAndDelete) {
  const std::string path = PathOf("x.qac");
  File held;
  ASSERT_TRUE(CreateFileExclusive(path, true, held));
  File other;
  EXPECT_FALSE(CreateFileExclusive(path, false, other));
  EXPECT_FALSE(OpenFileExclusive(path, false, other));
  EXPECT_FALSE(OpenFileShared(path, other));
  EXPECT_FALSE(DeleteFile(path));
  EXPECT_TRUE(PathExists(path));

  held.Close();
  EXPECT_TRUE(OpenFileShared(path, other));
  other.Close();
  EXPECT_TRUE(DeleteFile(path));
  EXPECT_FALSE(PathExists(path));
}

TEST_F(FilesPosixTest, SharedReadersShutOutOnlyExclusiveOpens) {
  Write("x", "content");
  const std::string path = PathOf("x");
  File a, b, c;
  ASSERT_TRUE(OpenFileShared(path, a));
  EXPECT_TRUE(OpenFileShared(path, b));
  EXPECT_FALSE(OpenFileExclusive(path, false, c));
  EXPECT_FALSE(CreateFileExclusive(path, false, c));
  EXPECT_FALSE(DeleteFile(path));
  EXPECT_EQ("content", Contents("x"));
}

TEST_F(FilesPosixTest, CreateCutsAnExistingFileButNotOneHeldElsewhere) {
  Write("x", "old content");
  const std::string path = PathOf("x");
  {
    File reader;
    ASSERT_TRUE(OpenFileExclusive(path, false, reader));
    File writer;
    EXPECT_FALSE(CreateFileExclusive(path, false, writer));
    EXPECT_EQ("old content", Contents("x"));
  }
  File writer;
  ASSERT_TRUE(CreateFileExclusive(path, false, writer));
  EXPECT_EQ(0, writer.Size());
}

TEST_F(FilesPosixTest, ReadOnlyFileCannotBeCreatedAnewOrDeleted) {
  Write("x", "kept");
  const std::string path = PathOf("x");
  ASSERT_TRUE(SetFileReadOnly(path, true));
  EXPECT_TRUE(IsFileReadOnly(path));
  File f;
  // Also when the tests run as the superuser, who could write the file otherwise.
  EXPECT_FALSE(CreateFileExclusive(path, false, f));
  EXPECT_EQ("kept", Contents("x"));
  EXPECT_FALSE(DeleteFile(path));
  EXPECT_TRUE(PathExists(path));
  // Reading stays possible.
  EXPECT_TRUE(OpenFileExclusive(path, false, f));
  f.Close();

  ASSERT_TRUE(SetFileReadOnly(path, false));
  EXPECT_FALSE(IsFileReadOnly(path));
  EXPECT_TRUE(DeleteFile(path));
}

// Clearing the mark must leave a file its owner can open for the delete's lock: a file of mode
// 000 or 0200 has no read bit, and without one only the superuser could open it.
TEST_F(FilesPosixTest, ClearedMarkLeavesTheFileReadableAndWritableByItsOwner) {
  for (mode_t mode : {0000, 0200, 0400, 0444, 0040}) {
    Write("x", "content");
    const std::string path = PathOf("x");
    ASSERT_EQ(0, ::chmod(path.c_str(), mode)) << mode;
    ASSERT_TRUE(SetFileReadOnly(path, false)) << mode;
    struct stat st;
    ASSERT_EQ(0, ::stat(path.c_str(), &st)) << mode;
    EXPECT_EQ(static_cast<mode_t>(S_IRUSR | S_IWUSR), st.st_mode & (S_IRUSR | S_IWUSR)) << mode;
    EXPECT_FALSE(IsFileReadOnly(path)) << mode;
    EXPECT_TRUE(DeleteFile(path)) << mode;
  }
}

// A symbolic link in place of the file is never followed: writing through it would overwrite its
// target. Every open refuses it, deleting removes the link alone, and no mark is set through it.
TEST_F(FilesPosixTest, SymbolicLinkIsNotFollowed) {
  Write("target", "not ours");
  const std::string link = PathOf("x.qac");
  ASSERT_EQ(0, ::symlink(PathOf("target").c_str(), link.c_str()));
  File f;
  EXPECT_FALSE(CreateFileExclusive(link, false, f));
  EXPECT_FALSE(OpenFileExclusive(link, false, f));
  EXPECT_FALSE(OpenFileShared(link, f));
  EXPECT_FALSE(f.IsOpen());
  EXPECT_FALSE(SetFileReadOnly(link, true));
  EXPECT_FALSE(IsFileReadOnly(PathOf("target")));
  EXPECT_EQ("not ours", Contents("target"));

  EXPECT_TRUE(DeleteFile(link));
  struct stat st;
  EXPECT_NE(0, ::lstat(link.c_str(), &st));
  EXPECT_EQ("not ours", Contents("target"));

  // A dangling link is not created through either.
  ASSERT_EQ(0, ::symlink(PathOf("nowhere").c_str(), link.c_str()));
  EXPECT_FALSE(CreateFileExclusive(link, false, f));
  EXPECT_FALSE(PathExists(PathOf("nowhere")));
}

// A FIFO would block an open until a writer came; it is refused at once, as anything that is not
// a plain file.
TEST_F(FilesPosixTest, FifoIsRefusedWithoutBlocking) {
  const std::string path = PathOf("x.qac");
  ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));
  File f;
  EXPECT_FALSE(OpenFileShared(path, f));
  EXPECT_FALSE(OpenFileExclusive(path, false, f));
  EXPECT_FALSE(CreateFileExclusive(path, false, f));
  EXPECT_FALSE(DeleteFile(path));
  EXPECT_TRUE(PathExists(path));
}

TEST_F(FilesPosixTest, OpenOrCreateKeepsBytesAndShutsOthersOut) {
  const std::string path = PathOf("WinInit.ini");
  File file;
  ASSERT_TRUE(OpenOrCreateFileExclusive(path, file));
  EXPECT_EQ(0, file.Size());
  File other;
  EXPECT_FALSE(OpenOrCreateFileExclusive(path, other));
  EXPECT_FALSE(OpenFileShared(path, other));
  file.Close();
  Write("WinInit.ini", "[Rename]\r\n");
  ASSERT_TRUE(OpenOrCreateFileExclusive(path, file));
  EXPECT_EQ(10, file.Size());
  file.Close();
  EXPECT_EQ("[Rename]\r\n", Contents("WinInit.ini"));
  ASSERT_TRUE(SetFileReadOnly(path, true));
  EXPECT_FALSE(OpenOrCreateFileExclusive(path, file));
  EXPECT_FALSE(OpenOrCreateFileExclusive(m_folder.Path(), file));
}

TEST_F(FilesPosixTest, FolderIsNotAFile) {
  ASSERT_TRUE(CreateDirectory(PathOf("d")));
  const std::string path = PathOf("d");
  File f;
  EXPECT_FALSE(CreateFileExclusive(path, false, f));
  EXPECT_FALSE(OpenFileExclusive(path, false, f));
  EXPECT_FALSE(OpenFileShared(path, f));
  EXPECT_FALSE(DeleteFile(path));
  EXPECT_TRUE(PathExists(path));
}

TEST_F(FilesPosixTest, MissingFile) {
  const std::string path = PathOf("missing");
  File f;
  EXPECT_FALSE(OpenFileExclusive(path, false, f));
  EXPECT_FALSE(OpenFileShared(path, f));
  EXPECT_FALSE(DeleteFile(path));
  EXPECT_FALSE(PathExists(path));
  EXPECT_FALSE(SetFileReadOnly(path, false));
  EXPECT_FALSE(PathExists(""));
}

TEST_F(FilesPosixTest, NewFileIsPrivateToItsOwner) {
  File f;
  ASSERT_TRUE(CreateFileExclusive(PathOf("x"), false, f));
  struct stat st;
  ASSERT_EQ(0, stat(PathOf("x").c_str(), &st));
  EXPECT_EQ(0u, st.st_mode & (S_IRWXG | S_IRWXO));
}

TEST_F(FilesPosixTest, WritableMappingGrowsTheFileAndWritesThrough) {
  const std::string path = PathOf("x");
  File f;
  ASSERT_TRUE(CreateFileExclusive(path, true, f));
  {
    FileMapping view;
    ASSERT_TRUE(view.Map(f, 1024, true));
    EXPECT_EQ(1024, f.Size());
    std::memcpy(view.Data(), "hello", 5);
  }
  ASSERT_TRUE(f.SetEndOfFile(5));
  f.Close();
  EXPECT_EQ("hello", Contents("x"));
}

TEST_F(FilesPosixTest, ReadMappingOfWholeFileOnly) {
  Write("x", "abc");
  Write("empty", "");
  File f, e;
  ASSERT_TRUE(OpenFileExclusive(PathOf("x"), true, f));
  FileMapping view;
  EXPECT_FALSE(view.Map(f, 4, false));
  EXPECT_EQ(nullptr, view.Data());
  ASSERT_TRUE(view.Map(f, 3, false));
  EXPECT_EQ(0, std::memcmp(view.Data(), "abc", 3));
  EXPECT_EQ(3, f.Size());

  ASSERT_TRUE(OpenFileExclusive(PathOf("empty"), true, e));
  FileMapping none;
  EXPECT_FALSE(none.Map(e, static_cast<size_t>(e.Size()), false));
}

TEST_F(FilesPosixTest, ReadGivesBytesThenZeroAtTheEnd) {
  Write("x", "abcdef");
  File f;
  ASSERT_TRUE(OpenFileShared(PathOf("x"), f));
  char buffer[16];
  EXPECT_EQ(6, f.Read(buffer, sizeof(buffer)));
  EXPECT_EQ(0, f.Read(buffer, sizeof(buffer)));
  f.Close();
  EXPECT_EQ(-1, f.Read(buffer, sizeof(buffer)));
}

TEST_F(FilesPosixTest, FindFilesByPattern) {
  Write("a.qac", "");
  Write("b.qac", "");
  Write("notes.txt", "");
  std::vector<std::string> names;
  ASSERT_TRUE(FindFiles(PathOf("*.qac"), names));
  EXPECT_EQ((std::vector<std::string>{"a.qac", "b.qac"}), names);
  EXPECT_FALSE(FindFiles(PathOf("*.none"), names));
  EXPECT_TRUE(names.empty());
}

// Only "*" and "?" in the last part are wildcards: a folder named "x[ab]" or "x*" is that folder
// alone, and "[" in a name stands for itself.
TEST_F(FilesPosixTest, FindFilesTakesOtherCharactersLiterally) {
  static const struct {
    const char* pattern;
    std::vector<std::string> names;
  } kCases[] = {
      {"x[ab]/*.qac", {"1.qac"}},        // not the folder "xa"
      {"x*/*.qac", {"3.qac"}},           // not "x[ab]", "xa" nor "x\\a"
      {"x\\a/*.qac", {"4.qac"}},         // not "xa"
      {"xa/[a].qac", {"[a].qac"}},       // not "a.qac"
      {"xa/?.qac", {"2.qac", "a.qac"}},  // the last part's wildcards still work
  };
  for (const char* folder : {"x[ab]", "xa", "x*", "x\\a"}) {
    ASSERT_TRUE(CreateDirectory(PathOf(folder))) << folder;
  }
  Write("x[ab]/1.qac", "");
  Write("xa/2.qac", "");
  Write("xa/a.qac", "");
  Write("xa/[a].qac", "");
  Write("x*/3.qac", "");
  Write("x\\a/4.qac", "");
  for (const auto& c : kCases) {
    std::vector<std::string> names;
    FindFiles(PathOf(c.pattern), names);
    EXPECT_EQ(c.names, names) << c.pattern;
  }
}

TEST_F(FilesPosixTest, CreateDirectoryNeedsAFreeNameAndAParent) {
  EXPECT_TRUE(CreateDirectory(PathOf("d")));
  EXPECT_FALSE(CreateDirectory(PathOf("d")));
  EXPECT_FALSE(CreateDirectory(PathOf("missing/d")));
  Write("file", "");
  EXPECT_FALSE(CreateDirectory(PathOf("file")));
  EXPECT_TRUE(PathExists(PathOf("d")));
}

// Sets an environment variable for the life of the object and puts the old state back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : m_name(name) {
    const char* old = std::getenv(name);
    m_bHad = old != nullptr;
    if (m_bHad) m_old = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (m_bHad) {
      setenv(m_name, m_old.c_str(), 1);
    } else {
      unsetenv(m_name);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* m_name;
  bool m_bHad = false;
  std::string m_old;
};

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A missing data folder (XDG_DATA_HOME, or ~/.local/share on a new account) is made for a folder
// in it, owner only, with the folders above it; no other missing folder is.
TEST_F(FilesPosixTest, CreateDirectoryMakesAMissingDataFolderAndOnlyThatOne) {
  {
    ScopedVariable data("XDG_DATA_HOME", PathOf("new/data/").c_str());
    EXPECT_FALSE(CreateDirectory(PathOf("new/other/Orvane")));
    EXPECT_FALSE(PathExists(PathOf("new")));
    EXPECT_FALSE(CreateDirectory(PathOf("new/data/Orvane/Mail")));  // not the data folder's own
    EXPECT_FALSE(PathExists(PathOf("new")));
    EXPECT_TRUE(CreateDirectory(PathOf("new/data/Orvane")));
    EXPECT_EQ(0700u, ModeOf(PathOf("new")));
    EXPECT_EQ(0700u, ModeOf(PathOf("new/data")));
    EXPECT_EQ(0700u, ModeOf(PathOf("new/data/Orvane")));
    EXPECT_FALSE(CreateDirectory(PathOf("new/data/Orvane")));  // it exists now
    EXPECT_TRUE(CreateDirectory(PathOf("new/data/Orvane/Mail")));
  }
  {
    // A relative XDG_DATA_HOME does not count: the data folder is below the home folder.
    ScopedVariable data("XDG_DATA_HOME", "relative");
    ScopedVariable home("HOME", PathOf("home").c_str());
    ASSERT_TRUE(CreateDirectory(PathOf("home")));
    EXPECT_TRUE(CreateDirectory(PathOf("home/.local/share/Orvane")));
    EXPECT_EQ(0700u, ModeOf(PathOf("home/.local")));
    EXPECT_EQ(0700u, ModeOf(PathOf("home/.local/share")));
  }
  {
    // A file where the data folder would be is not replaced.
    ScopedVariable data("XDG_DATA_HOME", PathOf("plain").c_str());
    Write("plain", "");
    EXPECT_FALSE(CreateDirectory(PathOf("plain/Orvane")));
  }
}

}  // namespace
}  // namespace qab
