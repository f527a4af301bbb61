// The session cookie file on a real folder: written as a new file of mode 0600 renamed over the
// old one, never through a symbolic link planted at its name, never over something that is not a
// regular file; and `qaddbook serve --cookie-file` refuses such a name with exit 2.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "fakes/TempFolder.h"
#include "host/RunCommand.h"
#include "service/ServiceSecrets.h"

namespace qab {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(CookieFileTest, AnExistingFileIsReplacedByANewOneOfMode0600) {
  TempFolder folder;
  const std::string path = folder.File("cookies");
  std::ofstream(path) << "old\n";
  ASSERT_EQ(0, chmod(path.c_str(), 0644));
  struct stat before {};
  ASSERT_EQ(0, stat(path.c_str(), &before));
  std::string error;
  ASSERT_TRUE(WriteSessionCookieFile(path, "example.com", "TOKEN", error)) << error;
  struct stat after {};
  ASSERT_EQ(0, lstat(path.c_str(), &after));
  EXPECT_TRUE(S_ISREG(after.st_mode));
  EXPECT_EQ(0600u, after.st_mode & 07777);
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file, not the old one written through
  EXPECT_NE(std::string::npos, ReadAll(path).find(".example.com\tTRUE\t/\tFALSE\t0\t"));
  EXPECT_NE(std::string::npos, ReadAll(path).find("\tTOKEN\n"));
  // Nothing else is left in the folder.
  EXPECT_EQ(0, system(("test \"$(ls -A '" + folder.Path() + "')\" = cookies").c_str()));
}

TEST(CookieFileTest, ALinkOrSomethingElseAtTheNameIsRefusedAndLeftAlone) {
  TempFolder folder;
  const std::string target = folder.File("target");
  std::ofstream(target) << "precious\n";
  const std::string link = folder.File("cookies");
  ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
  std::string error;
  EXPECT_FALSE(WriteSessionCookieFile(link, "example.com", "TOKEN", error));
  EXPECT_EQ(link + ": is a symbolic link; a cookie file is written only as a file of its own",
            error);
  EXPECT_EQ("precious\n", ReadAll(target));
  char linked[256] = {};
  EXPECT_GT(readlink(link.c_str(), linked, sizeof linked - 1), 0);
  EXPECT_EQ(target, std::string(linked));
  const std::string dangling = folder.File("dangling");
  ASSERT_EQ(0, symlink(folder.File("nowhere").c_str(), dangling.c_str()));
  EXPECT_FALSE(WriteSessionCookieFile(dangling, "example.com", "TOKEN", error));
  EXPECT_NE(0, access(folder.File("nowhere").c_str(), F_OK));
  const std::string fifo = folder.File("fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  EXPECT_FALSE(WriteSessionCookieFile(fifo, "example.com", "TOKEN", error));
  EXPECT_EQ(fifo + ": is not a regular file", error);
  EXPECT_FALSE(WriteSessionCookieFile(folder.Path(), "example.com", "TOKEN", error));
}

TEST(CookieFileTest, ServeRefusesACookieFileThatIsALink) {
  TempFolder folder;
  const std::string book = folder.File("ann.tsv");
  std::ofstream(book) << "c\tann\t\t\t\tann@example.com\n";
  const std::string target = folder.File("target");
  std::ofstream(target) << "precious\n";
  const std::string link = folder.File("cookies");
  ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
  const auto r = testing::RunQaddbook(
      {"serve", "--listen", "127.0.0.1:0", "--book", "ann=" + book, "--cookie-file",
       "ann=" + link},
      "", {{"QADDBOOK_REGISTRY", folder.Path()}});
  EXPECT_EQ(2, r.exitCode) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("is a symbolic link")) << r.err;
  EXPECT_EQ("precious\n", ReadAll(target));
}

}  // namespace
}  // namespace qab
