// The file store on real files: damaged and read-only hives, seeding, leftovers of killed writers,
// and many processes writing at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "fakes/CapturedOutput.h"
#include "fakes/TempFolder.h"
#include "platform/Registry.h"
#include "platform/posix/RegistryHive.h"

namespace qab {
namespace {

// Runs the file-backed registry store on real files in a temporary folder and checks both the
// result codes and what ends up on disk. Stores made on the same two hive files stand for separate
// users of the registry, and forked children stand for separate processes, some under another user
// id. Tests prepare a file or its permissions, make calls through a store, then look at the file's
// text, mode or inode. The last tests let threads and processes compete for one hive and kill a
// writer in the middle of its work, to show that no committed value is lost.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Gives the four bytes of a REG_DWORD, lowest first, whatever the byte order of the machine:
// Dword(150) is 96 00 00 00 in hex.
std::string Dword(uint32_t value) {
  std::string data(4, '\0');
  for (int i = 0; i < 4; ++i) data[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return data;
}

// Stores are locals of the test bodies, so they are gone before folder and output are destroyed;
// the stores get a pointer to output and must not outlive it.
class RegistryPosixTest : public ::testing::Test {
 protected:
  // The order is machine hive, user hive, application data folder. The last is only a text to be
  // found again in the seeded user hive.
  RegistryPaths Paths() const {
    return {folder.File("machine.reg"), folder.File("user.reg"), "/data/home"};
  }
  // Each call makes another store on the same two files, so a test can hold a writer and a reader
  // side by side.
  std::unique_ptr<Registry> NewStore() { return NewFileRegistry(Paths(), &output); }

  TempFolder folder;
  CapturedOutput output;
};

// QADDBOOK_REGISTRY moves both hives but not the application data folder. An empty variable counts
// as unset, as the third case shows, and HOME is the fallback for the user hive and the data
// folder only.
TEST(RegistryPathsTest, LocationsComeFromTheEnvironment) {
  // The order matters: values[i] in a case below belongs to kVariables[i].
  static const char* const kVariables[] = {"QADDBOOK_REGISTRY", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                           "HOME"};
  static const struct {
    const char* values[4];  // nullptr: unset
    const char* machine;
    const char* user;
    const char* appData;
  } kCases[] = {
      {{"/r", "/c", "/d", "/h"}, "/r/machine.reg", "/r/user.reg", "/d"},
      {{nullptr, "/c", "/d", "/h"}, "/var/lib/qaddbook/machine.reg", "/c/qaddbook/user.reg", "/d"},
      {{"", nullptr, nullptr, "/h"},
       "/var/lib/qaddbook/machine.reg",
       "/h/.config/qaddbook/user.reg",
       "/h/.local/share"},
      // XDG folders count only as absolute paths.
      {{nullptr, "rel", "rel", "/h"},
       "/var/lib/qaddbook/machine.reg",
       "/h/.config/qaddbook/user.reg",
       "/h/.local/share"},
  };
  // The flag keeps an unset variable apart from one set to the empty string, so that each can be
  // put back as it was.
  std::vector<std::pair<bool, std::string>> saved;
  for (const char* name : kVariables) {
    const char* value = getenv(name);
    // The text is copied at once, because the setenv calls below may invalidate the pointer that
    // getenv returned.
    saved.emplace_back(value != nullptr, value != nullptr ? value : "");
  }
  for (const auto& c : kCases) {
    for (int i = 0; i < 4; ++i) {
      if (c.values[i] != nullptr) {
        setenv(kVariables[i], c.values[i], 1);
      } else {
        unsetenv(kVariables[i]);
      }
    }
    const RegistryPaths paths = GetDefaultRegistryPaths();
    // EXPECT and not ASSERT: an early return would skip the loop that restores the environment,
    // and later tests in this process would see the changed variables.
    EXPECT_EQ(c.machine, paths.strMachineHive) << c.user;
    EXPECT_EQ(c.user, paths.strUserHive) << c.user;
    EXPECT_EQ(c.appData, paths.strAppData) << c.user;
  }
  for (int i = 0; i < 4; ++i) {
    if (saved[i].first) {
      setenv(kVariables[i], saved[i].second.c_str(), 1);
    } else {
      unsetenv(kVariables[i]);
    }
  }
}

// The two stores meet only through the files, so each result of reader shows that it looks at the
// file again after writer has changed it.
TEST_F(RegistryPosixTest, ChangesReachAnotherStoreOnTheSameFiles) {
  auto writer = NewStore();
  auto reader = NewStore();
  RegKeyHandle key;
  ASSERT_EQ(ERROR_SUCCESS,
            writer->CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\A", KEY_ALL_ACCESS, key));
  // The length 6 is given because of the NUL: a, NUL, b, quote, backslash and newline are the
  // characters the text form has to escape or could cut short.
  ASSERT_EQ(ERROR_SUCCESS, writer->SetValue(key, "v", REG_SZ, std::string("a\0b\"\\\n", 6)));
  RegKeyHandle readKey;
  // Key and value names are looked up here in another case than they were written in.
  ASSERT_EQ(ERROR_SUCCESS, reader->OpenKey(HKEY_LOCAL_MACHINE, "software\\a", KEY_READ, readKey));
  uint32_t type = 0;
  std::string data;
  ASSERT_EQ(ERROR_SUCCESS, reader->QueryValue(readKey, "V", type, data));
  EXPECT_EQ(REG_SZ, type);
  EXPECT_EQ(std::string("a\0b\"\\\n", 6), data);
  // A key deleted by the other store is gone for the handle too.
  RegKeyHandle root;
  ASSERT_EQ(ERROR_SUCCESS, writer->OpenKey(HKEY_LOCAL_MACHINE, "", KEY_ALL_ACCESS, root));
  ASSERT_EQ(ERROR_SUCCESS, writer->DeleteKey(root, "SOFTWARE\\A"));
  EXPECT_EQ(ERROR_KEY_DELETED, reader->QueryValue(readKey, "v", type, data));
  // data still held the six bytes of the earlier query, so this shows that a failing query clears
  // it.
  EXPECT_EQ("", data);
}

// Creating A\B also creates A. Deleting has to go from the bottom up: A is refused while B is
// below it and accepted once B is gone. An empty path, which would mean the handle's own key, is
// refused as a parameter error.
TEST_F(RegistryPosixTest, AKeyWithSubkeysIsNotDeletedAlone) {
  auto store = NewStore();
  RegKeyHandle key, root;
  ASSERT_EQ(ERROR_SUCCESS, store->CreateKey(HKEY_CURRENT_USER, "A\\B", KEY_ALL_ACCESS, key));
  ASSERT_EQ(ERROR_SUCCESS, store->OpenKey(HKEY_CURRENT_USER, "", KEY_ALL_ACCESS, root));
  EXPECT_EQ(ERROR_ACCESS_DENIED, store->DeleteKey(root, "A"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, store->DeleteKey(root, "A\\C"));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, store->DeleteKey(root, ""));
  EXPECT_EQ(ERROR_SUCCESS, store->DeleteKey(root, "A\\B"));
  EXPECT_EQ(ERROR_SUCCESS, store->DeleteKey(root, "A"));
}

// The seed is visible to reads before any file exists and is written out with the first change.
// After that it is not added again, or the value deleted below would come back.
TEST_F(RegistryPosixTest, ANewUserHiveIsSeededWithAppData) {
  auto store = NewStore();
  RegKeyHandle key;
  const char* shellFolders =
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
  // Read before the file exists: the hive as it will be created.
  ASSERT_EQ(ERROR_SUCCESS, store->OpenKey(HKEY_CURRENT_USER, shellFolders, KEY_READ, key));
  uint32_t type = 0;
  std::string data;
  ASSERT_EQ(ERROR_SUCCESS, store->QueryValue(key, "AppData", type, data));
  EXPECT_EQ("/data/home", data);
  // Opening and querying must not create the file as a side effect.
  EXPECT_FALSE(std::filesystem::exists(folder.File("user.reg")));
  // An unrelated key is created, so the AppData line found in the file can only come from the
  // seed.
  ASSERT_EQ(ERROR_SUCCESS,
            store->CreateKey(HKEY_CURRENT_USER, "SOFTWARE\\Orvane\\Profiles", KEY_ALL_ACCESS, key));
  const std::string text = ReadFile(folder.File("user.reg"));
  EXPECT_NE(std::string::npos, text.find("\"AppData\"=\"/data/home\"")) << text;
  // Once the file exists, it alone decides: a person may remove the value.
  ASSERT_EQ(ERROR_SUCCESS, store->OpenKey(HKEY_CURRENT_USER, shellFolders, KEY_ALL_ACCESS, key));
  ASSERT_EQ(ERROR_SUCCESS, store->DeleteValue(key, "AppData"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, store->QueryValue(key, "AppData", type, data));
  // The machine hive gets no seed.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, store->OpenKey(HKEY_LOCAL_MACHINE, shellFolders, KEY_READ, key));
}

TEST_F(RegistryPosixTest, ADamagedHiveIsKeptAsItWasAndNamedOnce) {
  const std::string damaged =
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n\"v\"=dword:1\nnot a value line\n";
  WriteFile(folder.File("machine.reg"), damaged);
  auto store = NewStore();
  RegKeyHandle key;
  EXPECT_EQ(ERROR_BADDB, store->OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\A", KEY_READ, key));
  EXPECT_EQ(ERROR_BADDB, store->CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\B", KEY_ALL_ACCESS, key));
  EXPECT_EQ(ERROR_BADDB, store->OpenKey(HKEY_LOCAL_MACHINE, "", KEY_ALL_ACCESS, key));
  // A failed CreateKey must not have rewritten the file with what could be parsed.
  EXPECT_EQ(damaged, ReadFile(folder.File("machine.reg")));
  const auto lines = output.Lines();
  // Three calls failed on this hive, yet it is reported once.
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find(folder.File("machine.reg"))) << lines[0];
  EXPECT_NE(std::string::npos, lines[0].find("line 3")) << lines[0];
  // The other hive works on.
  EXPECT_EQ(ERROR_SUCCESS, store->CreateKey(HKEY_CURRENT_USER, "SOFTWARE\\B", KEY_ALL_ACCESS, key));
}

// Replacing a file by rename asks for write permission on its folder, not on the file. The mode
// 0444 would therefore not stop a replacement by itself; the store has to heed the mode of the
// hive it is about to replace.
TEST_F(RegistryPosixTest, AReadOnlyHiveRefusesWritesAndStillReads) {
  auto store = NewStore();
  RegKeyHandle key;
  ASSERT_EQ(ERROR_SUCCESS,
            store->CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\A", KEY_ALL_ACCESS, key));
  ASSERT_EQ(ERROR_SUCCESS, store->SetValue(key, "v", REG_DWORD, Dword(7)));
  const std::string before = ReadFile(folder.File("machine.reg"));
  ASSERT_EQ(0, chmod(folder.File("machine.reg").c_str(), 0444));
  // The handle was opened for writing before the mode changed, so the permission has to be checked
  // again at the change and not only when a key is opened.
  EXPECT_EQ(ERROR_ACCESS_DENIED, store->SetValue(key, "v", REG_DWORD, Dword(8)));
  EXPECT_EQ(ERROR_ACCESS_DENIED,
            store->OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\A", KEY_ALL_ACCESS, key));
  EXPECT_EQ(ERROR_ACCESS_DENIED,
            store->CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\B", KEY_ALL_ACCESS, key));
  ASSERT_EQ(ERROR_SUCCESS, store->OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\A", KEY_READ, key));
  uint32_t type = 0;
  std::string data;
  ASSERT_EQ(ERROR_SUCCESS, store->QueryValue(key, "v", type, data));
  EXPECT_EQ(Dword(7), data);
  EXPECT_EQ(before, ReadFile(folder.File("machine.reg")));
}

// Pins which error wins when both apply: a key that is not there is reported as missing even if
// the hive could not be written, and only an existing key gives access denied.
TEST_F(RegistryPosixTest, AMissingKeyOfAReadOnlyHiveIsNotFoundForWriting) {
  auto store = NewStore();
  RegKeyHandle key;
  ASSERT_EQ(ERROR_SUCCESS, store->CreateKey(HKEY_CURRENT_USER, "A", KEY_ALL_ACCESS, key));
  ASSERT_EQ(0, chmod(folder.Path().c_str(), 0555));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, store->OpenKey(HKEY_CURRENT_USER, "B", KEY_ALL_ACCESS, key));
  EXPECT_EQ(ERROR_ACCESS_DENIED, store->OpenKey(HKEY_CURRENT_USER, "A", KEY_ALL_ACCESS, key));
}

// Here the files keep their modes and the folder is what forbids the change, since neither a
// temporary file nor a new hive can be created in it.
TEST_F(RegistryPosixTest, AReadOnlyFolderRefusesWritesAndStillReads) {
  auto store = NewStore();
  RegKeyHandle key;
  ASSERT_EQ(ERROR_SUCCESS, store->CreateKey(HKEY_CURRENT_USER, "A", KEY_ALL_ACCESS, key));
  ASSERT_EQ(0, chmod(folder.Path().c_str(), 0555));
  EXPECT_EQ(ERROR_ACCESS_DENIED, store->CreateKey(HKEY_CURRENT_USER, "B", KEY_ALL_ACCESS, key));
  // The machine hive does not exist yet, so this is the refusal to create a file, not to replace
  // one.
  EXPECT_EQ(ERROR_ACCESS_DENIED, store->CreateKey(HKEY_LOCAL_MACHINE, "B", KEY_ALL_ACCESS, key));
  EXPECT_EQ(ERROR_SUCCESS, store->OpenKey(HKEY_CURRENT_USER, "A", KEY_READ, key));
}

TEST_F(RegistryPosixTest, AHiveOfAnotherUserRefusesWritesAndStillReads) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  auto store = NewStore();
  RegKeyHandle key;
  ASSERT_EQ(ERROR_SUCCESS,
            store->CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\A", KEY_ALL_ACCESS, key));
  ASSERT_EQ(ERROR_SUCCESS, store->SetValue(key, "v", REG_DWORD, Dword(7)));
  ASSERT_EQ(0, chmod(folder.Path().c_str(), 0755));  // root's folder and 0644 file, readable by all
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child reports through its exit code, a different one for each step, because a gtest
  // failure recorded in its copy of the memory would not reach the parent. It leaves with _exit,
  // so the fixture's destructors do not run a second time in the child.
  if (pid == 0) {
    // The group has to go first: after setuid has given up root, the process may no longer change
    // its group.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    auto other = NewFileRegistry(Paths());
    RegKeyHandle handle;
    if (other->OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\A", KEY_ALL_ACCESS, handle) !=
        ERROR_ACCESS_DENIED)
      _exit(11);
    if (other->CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\B", KEY_ALL_ACCESS, handle) !=
        ERROR_ACCESS_DENIED)
      _exit(12);
    // Reading must still work, so the refusals above come from missing write permission and not
    // from a hive the child cannot reach.
    uint32_t type = 0;
    std::string data;
    if (other->OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\A", KEY_READ, handle) != ERROR_SUCCESS ||
        other->QueryValue(handle, "v", type, data) != ERROR_SUCCESS || data != Dword(7))
      _exit(13);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  // A child ended by a signal has no exit code, so this is checked before the code is looked at.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

// The child may change the hive but may only read the lock file, so taking the lock must not
// depend on opening that file for writing.
TEST_F(RegistryPosixTest, ALockFileOfAnotherUserDoesNotStopAWriterWhoMayChangeTheHive) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  auto store = NewStore();
  RegKeyHandle key;
  ASSERT_EQ(ERROR_SUCCESS,
            store->CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\A", KEY_ALL_ACCESS, key));
  // A hive shared for writing; the lock file stays root's, readable by all.
  ASSERT_EQ(0, chmod(folder.Path().c_str(), 0777));
  // The hive itself must be writable for others as well as the folder, because a store refuses to
  // replace a hive whose mode forbids writing.
  ASSERT_EQ(0, chmod(folder.File("machine.reg").c_str(), 0666));
  ASSERT_EQ(0, chmod(folder.File("machine.reg.lock").c_str(), 0644));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    auto other = NewFileRegistry(Paths());
    RegKeyHandle handle;
    if (other->OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\A", KEY_ALL_ACCESS, handle) != ERROR_SUCCESS)
      _exit(11);
    _exit(other->SetValue(handle, "v", REG_DWORD, Dword(7)) == ERROR_SUCCESS ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  uint32_t type = 0;
  std::string data;
  // The parent uses the handle it opened before the fork and must see the value the child wrote.
  ASSERT_EQ(ERROR_SUCCESS, store->QueryValue(key, "v", type, data));
  EXPECT_EQ(Dword(7), data);
}

// The leftover holds half a section line, which would not parse. The read succeeds all the same,
// so the temporary file is not taken for the hive; user.reg itself does not exist at this point.
TEST_F(RegistryPosixTest, TheNextWriterRemovesAKilledWritersTemporaryFile) {
  WriteFile(folder.File("user.reg.tmp"), "[HKEY_CURRENT_USER\\Half");
  auto store = NewStore();
  RegKeyHandle key;
  ASSERT_EQ(ERROR_SUCCESS, store->OpenKey(HKEY_CURRENT_USER, "", KEY_READ, key));
  EXPECT_TRUE(std::filesystem::exists(folder.File("user.reg.tmp")));  // readers leave it
  ASSERT_EQ(ERROR_SUCCESS, store->CreateKey(HKEY_CURRENT_USER, "A", KEY_ALL_ACCESS, key));
  EXPECT_FALSE(std::filesystem::exists(folder.File("user.reg.tmp")));
}

// A rename puts a new file in place of the old one, together with the new file's mode, so the
// store has to carry the old mode over at each write.
TEST_F(RegistryPosixTest, AReplacedHiveKeepsItsPermissions) {
  auto store = NewStore();
  RegKeyHandle key;
  ASSERT_EQ(ERROR_SUCCESS, store->CreateKey(HKEY_CURRENT_USER, "A", KEY_ALL_ACCESS, key));
  struct stat st;
  ASSERT_EQ(0, stat(folder.File("user.reg").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);  // the user's own settings
  // 0640 differs from the 0600 a new hive gets, so a replacement that simply used the default
  // would show.
  ASSERT_EQ(0, chmod(folder.File("user.reg").c_str(), 0640));
  ASSERT_EQ(ERROR_SUCCESS, store->SetValue(key, "v", REG_SZ, "x"));
  ASSERT_EQ(0, stat(folder.File("user.reg").c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 0777);
}

TEST_F(RegistryPosixTest, ThreadsOfOneProcessExcludeEachOtherToo) {
  // Each change takes its own lock descriptor, so threads sharing one store still take turns.
  auto store = NewStore();
  RegKeyHandle key;
  ASSERT_EQ(ERROR_SUCCESS, store->CreateKey(HKEY_CURRENT_USER, "Count", KEY_ALL_ACCESS, key));
  // UpdateValue has to keep the lock from reading the old value until the new one is written. If
  // two threads could read the same count, one increment would be lost and the total would stay
  // below 150, which is three threads times 50 rounds.
  auto increment = [&] {
    for (int i = 0; i < 50; ++i) {
      store->UpdateValue(key, "n", [](bool, uint32_t& type, std::string& data) {
        // On the first call the value does not exist and data is empty, so counting starts at 0.
        // The two low bytes are enough for a count that ends at 150.
        uint32_t count = data.size() == 4 ? static_cast<unsigned char>(data[0]) +
                                                (static_cast<unsigned char>(data[1]) << 8)
                                          : 0;
        type = REG_DWORD;
        data = Dword(count + 1);
        return true;
      });
    }
  };
  std::thread first(increment), second(increment), third(increment);
  first.join();
  second.join();
  third.join();
  uint32_t type = 0;
  std::string data;
  ASSERT_EQ(ERROR_SUCCESS, store->QueryValue(key, "n", type, data));
  EXPECT_EQ(Dword(150), data);
}

// Waits for the child and says whether it ended with exit code 0.
bool ChildSucceeded(pid_t pid) {
  int status = 0;
  // waitpid gives -1 on an error, and status then says nothing.
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The inode of the file at path, 0 when there is none. Every write renames a new file over the
// hive, so a hive that was not written keeps its inode.
ino_t InodeOf(const std::string& path) {
  struct stat st;
  // Two missing files both give 0 and would compare as equal, so a caller has to be sure that the
  // file exists before it takes equal inodes as proof.
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// n key names joined into a path.
std::string Levels(size_t n) {
  std::string path;
  // Levels(3) is k0\k1\k2. The digit starts again at 0 after ten levels, which does no harm, as
  // each name lies below a different parent.
  for (size_t i = 0; i < n; ++i) path += (i ? "\\k" : "k") + std::to_string(i % 10);
  return path;
}

TEST_F(RegistryPosixTest, WritesStopAtTheLimitsTheHiveTextCanHold) {
  // What is written must parse again: a name or a depth the parser refuses would make every later
  // call on the hive fail. So the limits hold on the way in, and one past them writes nothing.
  const std::string longest(MAX_VALUE_NAME_LENGTH, 'v');
  // One byte past the limit, so together with the longest name allowed it pins the exact boundary.
  const std::string tooLong(MAX_VALUE_NAME_LENGTH + 1, 'v');
  // These three helpers build the change of a table row as a function to be run later. They
  // capture their arguments by value, because a path built in the table is a temporary that is
  // gone by the time the row is run.
  auto setValue = [](const std::string& name) {
    return [name](Registry& store, RegKeyHandle& key) {
      return store.SetValue(key, name, REG_SZ, "x");
    };
  };
  auto updateValue = [](const std::string& name) {
    return [name](Registry& store, RegKeyHandle& key) {
      return store.UpdateValue(key, name, [](bool, uint32_t& type, std::string& data) {
        type = REG_SZ;
        data = "x";
        return true;
      });
    };
  };
  auto createKey = [](RegRoot root, const std::string& path) {
    return [root, path](Registry& store, RegKeyHandle&) {
      // A handle of its own, so that the loop's key keeps pointing at SOFTWARE\Limits for the rows
      // that set values.
      RegKeyHandle created;
      return store.CreateKey(root, path, KEY_ALL_ACCESS, created);
    };
  };
  // Rows that are refused have no readBack. The others check their change through a different
  // store than the one that made it.
  const struct {
    const char* what;
    std::function<long(Registry&, RegKeyHandle&)> change;
    long result;
    std::function<bool(Registry&)> readBack;  // for a change that is made
  } cases[] = {
      {"value name of 16383 bytes", setValue(longest), ERROR_SUCCESS,
       [&](Registry& store) {
         RegKeyHandle key;
         uint32_t type = 0;
         std::string data;
         return store.OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Limits", KEY_READ, key) == 0 &&
                store.QueryValue(key, longest, type, data) == 0 && data == "x";
       }},
      {"value name of 16384 bytes", setValue(tooLong), ERROR_INVALID_PARAMETER, nullptr},
      {"updated value name of 16384 bytes", updateValue(tooLong), ERROR_INVALID_PARAMETER, nullptr},
      {"key name of 255 bytes", createKey(HKEY_LOCAL_MACHINE, std::string(255, 'k')), ERROR_SUCCESS,
       [](Registry& store) {
         RegKeyHandle key;
         // Created with small k and opened with capitals, so a name of full length is also found
         // regardless of case.
         return store.OpenKey(HKEY_LOCAL_MACHINE, std::string(255, 'K'), KEY_READ, key) == 0;
       }},
      {"key name of 256 bytes", createKey(HKEY_LOCAL_MACHINE, std::string(256, 'k')),
       ERROR_INVALID_PARAMETER, nullptr},
      {"512 levels", createKey(HKEY_LOCAL_MACHINE, Levels(MAX_KEY_DEPTH)), ERROR_SUCCESS,
       [](Registry& store) {
         RegKeyHandle key;
         return store.OpenKey(HKEY_LOCAL_MACHINE, Levels(MAX_KEY_DEPTH), KEY_READ, key) == 0;
       }},
      {"513 levels", createKey(HKEY_LOCAL_MACHINE, Levels(MAX_KEY_DEPTH + 1)),
       ERROR_INVALID_PARAMETER, nullptr},
      // The classes root lies two levels down in the machine hive, and they count.
      {"510 levels below the classes root", createKey(HKEY_CLASSES_ROOT, Levels(MAX_KEY_DEPTH - 2)),
       ERROR_SUCCESS,
       [](Registry& store) {
         RegKeyHandle key;
         // HKEY_CLASSES_ROOT is SOFTWARE\Classes of the machine hive, so 510 levels below it make
         // 512 and are accepted, while 511 make 513 and are refused.
         return store.OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\" + Levels(MAX_KEY_DEPTH - 2),
                              KEY_READ, key) == 0;
       }},
      {"511 levels below the classes root", createKey(HKEY_CLASSES_ROOT, Levels(MAX_KEY_DEPTH - 1)),
       ERROR_INVALID_PARAMETER, nullptr},
  };
  auto store = NewStore();
  RegKeyHandle key;
  ASSERT_EQ(ERROR_SUCCESS,
            store->CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Limits", KEY_ALL_ACCESS, key));
  for (const auto& c : cases) {
    // Taken anew for each row, as the rows share one hive and build on each other's changes.
    const std::string before = ReadFile(folder.File("machine.reg"));
    EXPECT_EQ(c.result, c.change(*store, key)) << c.what;
    if (c.result != ERROR_SUCCESS) {
      // A refusal must come before anything is written, even if the file would only have gained
      // the parent keys.
      EXPECT_EQ(before, ReadFile(folder.File("machine.reg"))) << c.what;
    }
    // Another store reads the hive, and can still change it.
    auto reader = NewStore();
    // Parses the file directly too, so that a text the parser refuses is shown with its error line
    // and not just as a failed call.
    Hive hive;
    std::string error;
    EXPECT_TRUE(
        ParseHiveText(ReadFile(folder.File("machine.reg")), "HKEY_LOCAL_MACHINE", hive, error))
        << c.what << ": " << error;
    // An empty std::function counts as false, which skips the rows that have nothing to read back.
    if (c.readBack) {
      EXPECT_TRUE(c.readBack(*reader)) << c.what;
    }
    RegKeyHandle other;
    // The first row creates this key and later rows find it in place; either way the call fails if
    // the hive has become unreadable.
    EXPECT_EQ(ERROR_SUCCESS,
              reader->CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\After", KEY_ALL_ACCESS, other))
        << c.what;
  }
  // The stores made by NewStore all report to output, so a complaint about a damaged hive from one
  // of them would show here.
  EXPECT_TRUE(output.Lines().empty());
}

// Whether a write took place is seen from the inode, as the text alone cannot tell an untouched
// file from one replaced by an equal copy.
TEST_F(RegistryPosixTest, AChangeThatChangesNothingWritesNothing) {
  auto store = NewStore();
  RegKeyHandle key;
  ASSERT_EQ(ERROR_SUCCESS,
            store->CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kept", KEY_ALL_ACCESS, key));
  ASSERT_EQ(ERROR_SUCCESS, store->SetValue(key, "v", REG_DWORD, Dword(7)));
  const struct {
    const char* what;
    std::function<long()> call;
    long result;
  } cases[] = {
      {"create an existing key, spelt otherwise",
       [&] {
         RegKeyHandle again;
         return store->CreateKey(HKEY_LOCAL_MACHINE, "software\\KEPT", KEY_ALL_ACCESS, again);
       },
       ERROR_SUCCESS},
      {"open for writing",
       [&] {
         RegKeyHandle again;
         return store->OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kept", KEY_ALL_ACCESS, again);
       },
       ERROR_SUCCESS},
      {"delete a missing value", [&] { return store->DeleteValue(key, "missing"); },
       ERROR_FILE_NOT_FOUND},
      {"update that declines",
       [&] {
         // A callback that returns false calls the change off: UpdateValue then answers
         // ERROR_CANTWRITE and the file stays.
         return store->UpdateValue(key, "v", [](bool, uint32_t&, std::string&) { return false; });
       },
       ERROR_CANTWRITE},
  };
  for (const auto& c : cases) {
    const ino_t before = InodeOf(folder.File("machine.reg"));
    // Shows that the file exists; otherwise 0 before and 0 after would pass for an unchanged hive.
    ASSERT_NE(0u, before);
    EXPECT_EQ(c.result, c.call()) << c.what;
    EXPECT_EQ(before, InodeOf(folder.File("machine.reg"))) << c.what;
  }
  // The probe sees a write that does change something.
  const ino_t before = InodeOf(folder.File("machine.reg"));
  // Without this check the rows above would also pass if the inode stayed the same on a real
  // write.
  ASSERT_EQ(ERROR_SUCCESS, store->SetValue(key, "v", REG_DWORD, Dword(8)));
  EXPECT_NE(before, InodeOf(folder.File("machine.reg")));
}

// A value counts as unchanged when type and data both match; the spelling of its name does not
// matter. The rows run in order on one value and depend on what the row before has left.
TEST_F(RegistryPosixTest, SettingAValueToWhatItHoldsRewritesNothing) {
  auto store = NewStore();
  RegKeyHandle key;
  ASSERT_EQ(ERROR_SUCCESS,
            store->CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kept", KEY_ALL_ACCESS, key));
  ASSERT_EQ(ERROR_SUCCESS, store->SetValue(key, "Value", REG_DWORD, Dword(7)));
  const struct {
    const char* what;
    std::function<long()> call;
    // Compared with whether the inode changed, so the table proves both the skipped writes and the
    // needed ones.
    bool bWrites;
  } cases[] = {
      {"same type and data", [&] { return store->SetValue(key, "Value", REG_DWORD, Dword(7)); },
       false},
      {"name spelt otherwise", [&] { return store->SetValue(key, "VALUE", REG_DWORD, Dword(7)); },
       false},
      {"update leaving it as it is",
       [&] {
         return store->UpdateValue(key, "value",
                                   [](bool, uint32_t&, std::string&) { return true; });
       },
       false},
      {"same bytes as another type", [&] { return store->SetValue(key, "Value", 11, Dword(7)); },
       true},
      {"other data", [&] { return store->SetValue(key, "Value", 11, Dword(8)); }, true},
      {"a new empty value",
       [&] {
         // The callback leaves data empty, yet the value did not exist before, so creating it is a
         // change and must be written.
         return store->UpdateValue(key, "new", [](bool, uint32_t&, std::string&) { return true; });
       },
       true},
  };
  for (const auto& c : cases) {
    // Read again before each row: once an old hive has been replaced, the file system may give its
    // inode to a later one, so only the files just before and just after a single call can be
    // compared.
    const ino_t before = InodeOf(folder.File("machine.reg"));
    EXPECT_EQ(ERROR_SUCCESS, c.call()) << c.what;
    EXPECT_EQ(c.bWrites, before != InodeOf(folder.File("machine.reg"))) << c.what;
  }
}

// A hive file that exists but cannot be read is not an empty hive: every call on it fails, and no
// change replaces it.
TEST_F(RegistryPosixTest, AHiveInPlaceOfWhichStandsAFolderIsNeitherEmptyNorReplaced) {
  // Reading a folder fails for every user, the superuser too.
  ASSERT_TRUE(std::filesystem::create_directory(folder.File("machine.reg")));
  ASSERT_TRUE(std::filesystem::create_directory(folder.File("user.reg")));
  auto store = NewStore();
  RegKeyHandle key;
  // The classes root is stored in the machine hive, so it has to fail along with it.
  for (RegRoot root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT}) {
    // ERROR_CANTREAD and not ERROR_FILE_NOT_FOUND: a store that took the failed read for a missing
    // file would start with an empty hive.
    EXPECT_EQ(ERROR_CANTREAD, store->OpenKey(root, "", KEY_READ, key)) << root;
    EXPECT_EQ(ERROR_CANTREAD, store->CreateKey(root, "SOFTWARE\\New", KEY_ALL_ACCESS, key)) << root;
  }
  // No seed stands in for the unreadable user hive.
  EXPECT_EQ(ERROR_CANTREAD,
            store->OpenKey(HKEY_CURRENT_USER,
                           "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                           KEY_READ, key));
  EXPECT_TRUE(std::filesystem::is_directory(folder.File("machine.reg")));
  EXPECT_TRUE(std::filesystem::is_directory(folder.File("user.reg")));
}

// The same for a file its user may write but not read.
TEST_F(RegistryPosixTest, AHiveItsUserMayWriteButNotReadIsNeitherEmptyNorReplaced) {
  // A write-only file: the superuser reads it all the same, so as root the check runs as an
  // ordinary user who owns the folder and the file.
  auto store = NewStore();
  RegKeyHandle key;
  ASSERT_EQ(ERROR_SUCCESS,
            store->CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\A", KEY_ALL_ACCESS, key));
  ASSERT_EQ(ERROR_SUCCESS, store->SetValue(key, "v", REG_DWORD, Dword(7)));
  const std::string hive = folder.File("machine.reg");
  const std::string before = ReadFile(hive);
  // Write permission only. The folder stays writable for its owner, so nothing but the failed read
  // keeps CreateKey from replacing the hive with one that holds only the new key.
  ASSERT_EQ(0, chmod(hive.c_str(), 0200));
  const bool bRoot = geteuid() == 0;
  if (bRoot) {
    // Folder, hive and lock file are all handed over, so that the child's calls can fail only
    // because the hive is unreadable and not because something else belongs to root.
    for (const std::string& path : {folder.Path(), hive, hive + ".lock"})
      ASSERT_EQ(0, chown(path.c_str(), 65534, 65534)) << path;
  }
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (bRoot && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
    auto other = NewFileRegistry(Paths());
    RegKeyHandle handle;
    if (other->OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\A", KEY_READ, handle) != ERROR_ACCESS_DENIED)
      _exit(11);
    if (other->CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\B", KEY_ALL_ACCESS, handle) !=
        ERROR_ACCESS_DENIED)
      _exit(12);
    _exit(0);
  }
  EXPECT_TRUE(ChildSucceeded(pid));
  // Makes the file readable again for the comparison, which an ordinary user could not do with
  // mode 0200.
  ASSERT_EQ(0, chmod(hive.c_str(), 0600));
  EXPECT_EQ(before, ReadFile(hive));
}

// Checks two kinds of loss. The names are different for each process and round, so a writer that
// started from an old copy of the file would drop values of others; the shared Counter shows an
// update whose reading and writing were not under one lock.
TEST_F(RegistryPosixTest, EightProcessesWritingAtOnceLoseNothing) {
  constexpr int kProcesses = 8;
  constexpr int kRounds = 200;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Made after the fork, so each child has a store and handles of its own and the processes
      // share nothing but the files.
      auto store = NewFileRegistry(Paths());
      RegKeyHandle key;
      if (store->CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", KEY_ALL_ACCESS, key) != 0)
        _exit(1);
      for (int i = 0; i < kRounds; ++i) {
        const std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
        if (store->SetValue(key, name, REG_DWORD, Dword(i)) != ERROR_SUCCESS) _exit(2);
        long result =
            store->UpdateValue(key, "Counter", [](bool, uint32_t& type, std::string& data) {
              uint32_t count = 0;
              // Reads the little-endian bytes from the highest down: 2c 01 00 00 gives 0x12c, that
              // is 300. Empty data, as on the very first update, gives 0.
              for (size_t b = data.size(); b-- > 0;)
                count = (count << 8) | static_cast<unsigned char>(data[b]);
              type = REG_DWORD;
              data = Dword(count + 1);
              return true;
            });
        if (result != ERROR_SUCCESS) _exit(3);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) EXPECT_TRUE(ChildSucceeded(pid));

  Hive hive;
  std::string error;
  ASSERT_TRUE(
      ParseHiveText(ReadFile(folder.File("machine.reg")), "HKEY_LOCAL_MACHINE", hive, error))
      << error;
  HiveKey* key = hive.root.FindSubkey("SOFTWARE")->FindSubkey("Shared");
  ASSERT_NE(nullptr, key);
  // 8 processes times 200 rounds make 1600 values, and Counter is one more.
  EXPECT_EQ(size_t{kProcesses * kRounds + 1}, key->values.size());
  for (int p = 0; p < kProcesses; ++p) {
    for (int i = 0; i < kRounds; ++i) {
      const std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
      HiveValue* value = key->FindValue(name);
      ASSERT_NE(nullptr, value) << name;
      EXPECT_EQ(Dword(i), value->data) << name;
    }
  }
  HiveValue* counter = key->FindValue("Counter");
  ASSERT_NE(nullptr, counter);
  // One increment per round in each process, so 1600 if none was lost.
  EXPECT_EQ(Dword(kProcesses * kRounds), counter->data);
}

// Each round starts a child that writes v0, v1 and so on, kills it at a random moment and then
// checks the file. The hive lives on from round to round, so values from early rounds must survive
// the later kills too.
TEST_F(RegistryPosixTest, AWriterKilledAtAnyMomentLeavesAWholeHive) {
  // The fixed seed repeats the same acknowledgement counts and delays in each run; where exactly
  // the kill lands still depends on scheduling.
  std::mt19937 random(12345);
  int committed = 0;  // values v0 .. v(committed-1) were reported as written
  for (int round = 0; round < 40; ++round) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      auto store = NewFileRegistry(Paths());
      RegKeyHandle key;
      if (store->CreateKey(HKEY_CURRENT_USER, "SOFTWARE\\Killed", KEY_ALL_ACCESS, key) != 0)
        _exit(1);
      // The fork copied committed, so the child goes on where the last round ended. That value may
      // already be in the file, if the previous child was killed after writing it and before
      // reporting it; setting it again is harmless, as number and text belong together.
      for (int i = committed;; ++i) {
        // The length follows from the number, 0 to 96 characters, so the parent can work out the
        // expected text without being told.
        if (store->SetValue(key, "v" + std::to_string(i), REG_SZ, std::string(i % 97, 'x')) != 0)
          _exit(2);
        // Reported only once the call has returned, that is once the value is committed.
        if (write(fds[1], &i, sizeof(i)) != sizeof(i)) _exit(3);
      }
    }
    // While the parent still held the writing end, the read loop after the kill would never see
    // the end of the pipe and would block.
    close(fds[1]);
    // Waits for 1 to 20 reported values, so the kill hits a child that is already busy writing and
    // each round adds at least one value.
    const int acks = 1 + static_cast<int>(random() % 20);
    int last = -1;
    for (int n = 0; n < acks; ++n)
      ASSERT_EQ(static_cast<ssize_t>(sizeof(last)), read(fds[0], &last, sizeof(last)));
    // The child is inside its next write; a random spin of up to 3 ms picks the stage (lock,
    // read, temporary file, fsync, rename) the kill lands in. Nothing is waited for.
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 3000);
    while (std::chrono::steady_clock::now() < until) {
    }
    kill(pid, SIGKILL);
    int status = 0;
    // Once the child has been collected it can send nothing more, so the loop below drains a fixed
    // remainder and then meets the end of the pipe.
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    // Acknowledgements still in the pipe were committed too.
    int more = 0;
    while (read(fds[0], &more, sizeof(more)) == static_cast<ssize_t>(sizeof(more))) last = more;
    close(fds[0]);
    // The numbers start at 0, so a last report of 17 means that the 18 values v0 to v17 must be
    // there.
    committed = last + 1;

    Hive hive;
    std::string error;
    // The text must parse as a whole, wherever the kill landed: the old hive or the new one, but
    // no mixture and no cut-off file.
    ASSERT_TRUE(ParseHiveText(ReadFile(folder.File("user.reg")), "HKEY_CURRENT_USER", hive, error))
        << "round " << round << ": " << error;
    HiveKey* key = hive.root.FindSubkey("SOFTWARE")->FindSubkey("Killed");
    ASSERT_NE(nullptr, key);
    // Goes only up to committed. One further value may be in the file, written but not reported,
    // and that is allowed.
    for (int i = 0; i < committed; ++i) {
      HiveValue* value = key->FindValue("v" + std::to_string(i));
      ASSERT_NE(nullptr, value) << "round " << round << ", v" << i;
      EXPECT_EQ(std::string(i % 97, 'x'), value->data);
    }
  }
}

}  // namespace
}  // namespace qab
