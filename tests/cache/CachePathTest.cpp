// The cache file's path, its folder chain and its deletion, on the real file system.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "addressbook/QAddressBook.h"
#include "cache/CacheFixture.h"
#include "cache/CachePath.h"
#include "fakes/CapturedOutput.h"
#include "platform/Files.h"

namespace qab {
namespace {

class CachePathTest : public CacheFixture {};

TEST_F(CachePathTest, PathIsAppDataFolderChainNameAndExtension) {
  static const struct {
    const char* appData;
    const char* name;
    bool ok;
    const char* path;
  } kCases[] = {
      {"/P/AppData", "x", true, "/P/AppData/Orvane/Mail/abcache/x.qac"},
      {"/P/AppData", "*", true, "/P/AppData/Orvane/Mail/abcache/*.qac"},
      {"/P/AppData", "", false, ""},
      {"/P/AppData", nullptr, false, ""},
      {"", "x", false, ""},
      // The name is one file name in the cache folder, never a way into or out of another.
      {"/P/AppData", "a/b", false, ""},
      {"/P/AppData", "../../x", false, ""},
      {"/P/AppData", "/x", false, ""},
      {"/P/AppData", "x/", false, ""},
      {"/P/AppData", ".", false, ""},
      {"/P/AppData", "..", false, ""},
      {"/P/AppData", "..x", true, "/P/AppData/Orvane/Mail/abcache/..x.qac"},
      {"/P/AppData", "...", true, "/P/AppData/Orvane/Mail/abcache/....qac"},
  };
  for (const auto& c : kCases) {
    UseAppData(c.appData);
    const std::string row = std::string(c.appData) + " " + (c.name ? c.name : "null");
    std::string path = "junk";
    EXPECT_EQ(c.ok, BuildCacheFilePath(*m_pStore, c.name, path)) << row;
    EXPECT_EQ(c.path, path) << row;
  }
}

TEST_F(CachePathTest, AddressBookPathUsesItsUserName) {
  QAddressBook book;
  Attach(book);
  std::string path = "junk";
  EXPECT_FALSE(book.GetCacheFilePath(path));
  EXPECT_EQ("", path);
  EXPECT_FALSE(book.DeleteCache());
  book.m_strUserName = "abcdefghijklmnopqrstuv--";
  ASSERT_TRUE(book.GetCacheFilePath(path));
  EXPECT_EQ(CacheFile("abcdefghijklmnopqrstuv--"), path);
}

TEST_F(CachePathTest, EnsureCreatesTheMissingLevelsOnce) {
  ASSERT_TRUE(std::filesystem::create_directory(m_strAppData + "/Orvane"));
  CapturedOutput output;
  EXPECT_TRUE(EnsureCacheDirectory(*m_pStore, output));
  EXPECT_TRUE(std::filesystem::is_directory(CacheFolder()));
  struct stat st;
  ASSERT_EQ(0, stat(CacheFolder().c_str(), &st));
  EXPECT_EQ(0u, st.st_mode & (S_IRWXG | S_IRWXO));

  // Run again it finds the folder and creates nothing.
  Write(CacheFolder() + "/marker", "m");
  EXPECT_TRUE(EnsureCacheDirectory(*m_pStore, output));
  EXPECT_TRUE(Exists(CacheFolder() + "/marker"));
  EXPECT_TRUE(output.Lines().empty());
}

TEST_F(CachePathTest, EnsureFromAnEmptyAppDataFolder) {
  CapturedOutput output;
  EXPECT_TRUE(EnsureCacheDirectory(*m_pStore, output));
  EXPECT_TRUE(std::filesystem::is_directory(CacheFolder()));
}

TEST_F(CachePathTest, PlainFileInPlaceOfTheFolderCountsAsExisting) {
  std::filesystem::create_directories(m_strAppData + "/Orvane/Mail");
  Write(CacheFolder(), "not a folder");
  CapturedOutput output;
  EXPECT_TRUE(EnsureCacheDirectory(*m_pStore, output));
  EXPECT_TRUE(std::filesystem::is_regular_file(CacheFolder()));
}

TEST_F(CachePathTest, EnsureWithoutAppDataIsQuiet) {
  UseAppData("");
  CapturedOutput output;
  EXPECT_FALSE(EnsureCacheDirectory(*m_pStore, output));
  EXPECT_TRUE(output.Lines().empty());
}

TEST_F(CachePathTest, EnsureReportsALevelThatCannotBeMade) {
  // A missing AppData folder: its first level cannot be created.
  UseAppData(m_strRoot + "/missing/AppData");
  CapturedOutput output;
  EXPECT_FALSE(EnsureCacheDirectory(*m_pStore, output));
  EXPECT_EQ(std::vector<std::string>{"CreateDirectory() failed."}, output.Lines());
}

TEST_F(CachePathTest, EnsureKeepsTheLevelsMadeBeforeAFailure) {
  // A file named "Mail" counts as that level; the folder below it cannot be made.
  std::filesystem::create_directory(m_strAppData + "/Orvane");
  Write(m_strAppData + "/Orvane/Mail", "");
  CapturedOutput output;
  EXPECT_FALSE(EnsureCacheDirectory(*m_pStore, output));
  EXPECT_EQ(std::vector<std::string>{"CreateDirectory() failed."}, output.Lines());
  EXPECT_TRUE(std::filesystem::is_directory(m_strAppData + "/Orvane"));
}

TEST_F(CachePathTest, DeleteCacheOfMissingFileSucceeds) {
  QAddressBook book;
  Attach(book);
  book.m_strUserName = "x";
  EXPECT_TRUE(book.DeleteCache());
  MakeCacheFolder();
  EXPECT_TRUE(book.DeleteCache());
}

TEST_F(CachePathTest, DeleteCacheClearsTheReadOnlyMark) {
  MakeCacheFolder();
  Write(CacheFile("x"), "cache");
  ASSERT_TRUE(SetFileReadOnly(CacheFile("x"), true));
  QAddressBook book;
  Attach(book);
  book.m_strUserName = "x";
  EXPECT_TRUE(book.DeleteCache());
  EXPECT_FALSE(Exists(CacheFile("x")));
}

// A cache file without read bits (mode 000 or 0200) cannot be opened for the delete's lock by its
// owner; clearing the read-only mark must give the read bit back, or every later load would end in
// a cache write failure. The superuser can open any file, so as the superuser the delete runs in
// a child that has become an ordinary user owning the file and its folder.
TEST_F(CachePathTest, DeleteCacheRemovesAFileWithoutReadBits) {
  MakeCacheFolder();
  for (mode_t mode : {0000, 0200}) {
    const std::string path = CacheFile("x");
    Write(path, "cache");
    ASSERT_EQ(0, ::chmod(path.c_str(), mode));
    if (::geteuid() != 0) {
      EXPECT_TRUE(DeleteCacheFile(path)) << mode;
      EXPECT_FALSE(Exists(path)) << mode;
      continue;
    }
    const uid_t kNobody = 65534;
    // The child must reach the file: every folder above it may be passed, the cache folder is
    // the child's.
    for (std::string folder = CacheFolder(); folder.size() > m_strRoot.size();
         folder = folder.substr(0, folder.rfind('/'))) {
      ::chmod(folder.c_str(), 0711);
    }
    ::chmod(m_strRoot.c_str(), 0711);
    ASSERT_EQ(0, ::chown(CacheFolder().c_str(), kNobody, kNobody));
    ASSERT_EQ(0, ::chown(path.c_str(), kNobody, kNobody));
    const pid_t pid = fork();
    ASSERT_NE(-1, pid);
    if (pid == 0) {
      // Exit 0: deleted; 1: not deleted; 77: cannot become another user here.
      if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) _exit(77);
      struct stat st;
      _exit(DeleteCacheFile(path) && ::lstat(path.c_str(), &st) != 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << mode;
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "the test cannot change its user here";
    EXPECT_EQ(0, WEXITSTATUS(status)) << mode;
    EXPECT_FALSE(Exists(path)) << mode;
  }
}

TEST_F(CachePathTest, DeleteCacheFailsWhileTheFileIsOpen) {
  MakeCacheFolder();
  Write(CacheFile("x"), "cache");
  QAddressBook book;
  Attach(book);
  book.m_strUserName = "x";
  {
    File held;
    ASSERT_TRUE(OpenFileExclusive(CacheFile("x"), false, held));
    EXPECT_FALSE(book.DeleteCache());
    EXPECT_TRUE(Exists(CacheFile("x")));
  }
  EXPECT_TRUE(book.DeleteCache());
}

TEST_F(CachePathTest, DeleteCacheLeavesOtherUsersFiles) {
  MakeCacheFolder();
  Write(CacheFile("a"), "a");
  Write(CacheFile("b"), "b");
  QAddressBook book;
  Attach(book);
  book.m_strUserName = "a";
  EXPECT_TRUE(book.DeleteCache());
  EXPECT_FALSE(Exists(CacheFile("a")));
  EXPECT_EQ("b", Contents(CacheFile("b")));
}

TEST_F(CachePathTest, DeleteCacheNeverRemovesAFolder) {
  std::filesystem::create_directories(CacheFile("x"));
  QAddressBook book;
  Attach(book);
  book.m_strUserName = "x";
  EXPECT_FALSE(book.DeleteCache());
  EXPECT_TRUE(std::filesystem::is_directory(CacheFile("x")));
}

}  // namespace
}  // namespace qab
