// DllUnregisterServer on a real store: it takes away exactly what registration wrote, keeps what
// others own, deletes the user's cache files and asks for the module's deletion at restart.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "install/InstallFixture.h"
#include "platform/Files.h"

namespace qab {
namespace {

// The restart list as the system stores it: source and target strings, each ending in a zero,
// and one more zero at the end.
std::string PendingList(const std::vector<std::pair<std::string, std::string>>& pairs) {
  // An empty target means that the source is deleted. The pair "a" and "" gives "a" followed by
  // three zeros: one ends the source, one is the empty target, one ends the list.
  std::string data;
  for (const auto& p : pairs) {
    data += p.first;
    // The zero has to be pushed as a character. Appending it as a string literal would add
    // nothing, because the append stops at the first zero.
    data.push_back('\0');
    data += p.second;
    data.push_back('\0');
  }
  data.push_back('\0');
  return data;
}

// Adds to the fixture a way to read the restart list back and a set of files for the user's cache
// folder.
class UnregistrationTest : public InstallFixture {
 protected:
  // The restart list's type and bytes; type 0 when there is none.
  std::pair<uint32_t, std::string> Pending() {
    RegKeyHandle key;
    uint32_t type = 0;
    std::string data;
    // The key is opened for reading only, so looking for the list does not create it. A missing
    // key and a missing value give the same answer.
    if (store->OpenKey(HKEY_LOCAL_MACHINE, SESSION_MANAGER_KEY, KEY_READ, key) != ERROR_SUCCESS ||
        store->QueryValue(key, PENDING_RENAMES_VALUE, type, data) != ERROR_SUCCESS)
      return {0, ""};
    return {type, data};
  }

  // Three names end in .qac and must go, the use file among them. The fourth does not and must
  // stay. The folder is created first, because an output stream does not make one.
  void MakeCacheFiles() {
    std::filesystem::create_directories(CacheFolder());
    for (const char* name : {"a.qac", "b.qac", "a.use.qac", "notes.txt"})
      std::ofstream(CacheFolder() + "/" + name) << "x";
  }
};

// Snapshot, registration, some use, removal, then the snapshot again. What is meant to stay behind
// is checked by name before the final comparison.
TEST_F(UnregistrationTest, RemovesExactlyWhatRegistrationWrote) {
  SeedSystemKeys();
  const std::string before = Export();
  ASSERT_EQ(S_OK, DllRegisterServer(*platform));
  // A control ran and used the machine key.
  SetText(AUTOCOMPLETE_KEY, "", "ABHostName", "address.example.com");
  MakeCacheFiles();

  ASSERT_EQ(S_OK, DllUnregisterServer(*platform));
  EXPECT_TRUE(Messages().empty());
  // The shared category descriptions stay, and so does the user's flag.
  EXPECT_EQ("Controls safely scriptable!",
            Text(HKEY_CLASSES_ROOT, "Component Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}",
                 "409"));
  EXPECT_EQ(1u, Number(QUSERS_KEY, "joe\\AutoComplete", "Enabled"));
  // Registration did not write ABHostName, yet it goes too: the machine key is removed whole and
  // not value by value.
  EXPECT_FALSE(KeyExists(AUTOCOMPLETE_KEY, ""));
  // The module goes at the next restart.
  EXPECT_EQ(std::make_pair(REG_MULTI_SZ, PendingList({{"\\??\\" + strModulePath, ""}})),
            Pending());
  // The cache files and the use file are gone; the other file and the folder stay.
  EXPECT_FALSE(PathExists(CacheFolder() + "/a.use.qac"));
  EXPECT_FALSE(PathExists(CacheFolder() + "/a.qac"));
  EXPECT_FALSE(PathExists(CacheFolder() + "/b.qac"));
  EXPECT_TRUE(PathExists(CacheFolder() + "/notes.txt"));
  // The restart request is still in the store here. The exports can match only after such intended
  // leftovers are dropped, so this must follow the checks on them.
  DropSharedLeftovers();
  EXPECT_EQ(before, Export());
}

// Another copy of the module (the same build in another folder) removes what the registered copy
// wrote, its library's interface keys included.
TEST_F(UnregistrationTest, AnotherCopyOfTheModuleRemovesWhatTheRegisteredOneWrote) {
  SeedSystemKeys();
  const std::string before = Export();
  ASSERT_EQ(S_OK, DllRegisterServer(*platform));
  // Kept because settings.strModulePath is switched to the copy and back in each pass.
  const std::string registered = settings.strModulePath;
  // The first pass uses the registration made above. The second has to register again, as the
  // first pass removed everything, and then deletes the registered file.
  for (bool bKeepRegistered : {true, false}) {
    SCOPED_TRACE(bKeepRegistered ? "registered copy still there" : "registered copy gone");
    const std::string copy = folder.File("other/qaddbook.so");
    std::filesystem::create_directories(folder.File("other"));
    // The copy must exist as a file, since removal returns S_FALSE when the module's path leads
    // nowhere.
    std::ofstream(copy) << "module";
    if (!bKeepRegistered) {
      ASSERT_EQ(S_OK, DllRegisterServer(*platform));
      // Deleted only after registration, so that the keys in the store point to a module that is
      // no longer there.
      std::filesystem::remove(registered);
    }
    settings.strModulePath = copy;
    // Makes the platform take the copy for the running module. Registration ran before this, still
    // under the registered path.
    Rebuild();
    ASSERT_EQ(S_OK, DllUnregisterServer(*platform));
    // No interface key of the library is left.
    RegKeyHandle key;
    std::string name;
    std::vector<std::string> interfaces;
    if (store->OpenKey(HKEY_CLASSES_ROOT, "Interface", KEY_READ, key) == ERROR_SUCCESS) {
      // Walks the subkeys by index until the store reports no further one. Nothing is deleted
      // meanwhile, so the indexes do not shift.
      for (uint32_t k = 0; store->EnumKey(key, k, name) == ERROR_SUCCESS; ++k) {
        RegistryKey typeLib(*store);
        std::string owner;
        // An interface belongs to the library if the default value of its TypeLib subkey is the
        // library's id. Keys without that subkey or value are passed over.
        if (typeLib.Open(HKEY_CLASSES_ROOT, ("Interface\\" + name + "\\TypeLib").c_str()) &&
            typeLib.QueryStringValue(nullptr, owner) &&
            owner == "{C4E17B52-0A9D-4B6E-8F23-91D5A6C07E48}")
          interfaces.push_back(name);
      }
    }
    // Comparing with an empty list, instead of asking whether it is empty, prints the names that
    // are left over when the test fails.
    EXPECT_EQ(std::vector<std::string>{}, interfaces);
    DropSharedLeftovers();
    EXPECT_EQ(before, Export());
    // Puts the registered path and its file back. The next pass registers under that path before
    // it switches to the copy again.
    settings.strModulePath = registered;
    std::ofstream(registered) << "module";
    Rebuild();
  }
}

// An AppData folder whose name holds "*": the cache files of the folder go, and no file named by
// the text before the "*".
TEST_F(UnregistrationTest, AppDataWithAStarInItsNameLosesOnlyItsCacheFiles) {
  // If the path were cut at the "*", it would end in "a". Joined with the names "u.qac" and
  // "v.qac" it would then hit "au.qac" and "av.qac" in the parent folder, which is why files of
  // those names are placed there.
  const std::string appData = folder.File("a*b");
  const std::string cache = appData + "/Orvane/Mail/abcache";
  std::filesystem::create_directories(cache);
  std::filesystem::create_directories(folder.File("a"));
  // Removal finds the cache folder through this value, so pointing it at the odd name is all the
  // setup needed.
  SetText(SHELL_FOLDERS_KEY, "", "AppData", appData);
  for (const char* name : {"u.qac", "v.qac"}) std::ofstream(cache + "/" + name) << "x";
  for (const char* name : {"au.qac", "av.qac"}) std::ofstream(folder.File(name)) << "x";
  // Nothing was registered in this test. The cache files are deleted all the same.
  ASSERT_EQ(S_OK, DllUnregisterServer(*platform));
  EXPECT_FALSE(PathExists(cache + "/u.qac"));
  EXPECT_FALSE(PathExists(cache + "/v.qac"));
  EXPECT_TRUE(PathExists(folder.File("au.qac")));
  EXPECT_TRUE(PathExists(folder.File("av.qac")));
}

TEST_F(UnregistrationTest, SecondRunFindsNothingAndShowsNoMessage) {
  ASSERT_EQ(S_OK, DllRegisterServer(*platform));
  ASSERT_EQ(S_OK, DllUnregisterServer(*platform));
  EXPECT_EQ(S_OK, DllUnregisterServer(*platform));
  EXPECT_TRUE(Messages().empty());
  // The only change is the second restart request.
  const std::string source = "\\??\\" + strModulePath;
  // The second request is appended after the first although it names the same file: the list is
  // not searched for duplicates.
  EXPECT_EQ(PendingList({{source, ""}, {source, ""}}), Pending().second);
}

TEST_F(UnregistrationTest, UnregisteringWhatWasNeverRegisteredSucceeds) {
  EXPECT_EQ(S_OK, DllUnregisterServer(*platform));
  EXPECT_TRUE(Messages().empty());
}

TEST_F(UnregistrationTest, ForeignSubkeysOfTheProgIdStay) {
  ASSERT_EQ(S_OK, DllRegisterServer(*platform));
  // Added after registration, in the place another program would use. The ProgID key must then
  // stay as its parent, while the CLSID subkey written by registration goes.
  SetText(HKEY_CLASSES_ROOT, "QAddBook.QAutoComplete\\Shell", nullptr, "someone else's");
  ASSERT_EQ(S_OK, DllUnregisterServer(*platform));
  EXPECT_EQ("someone else's", Text(HKEY_CLASSES_ROOT, "QAddBook.QAutoComplete\\Shell", nullptr));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "QAddBook.QAutoComplete\\CLSID"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "QAddBook.QAutoComplete.1"));
}

TEST_F(UnregistrationTest, UninstallerEntryIsRemovedToo) {
  // Has to come before registration, which picks the list by the presence of this key.
  SetText(HKEY_LOCAL_MACHINE, "Software\\Orvane\\Uninstaller", "x", "1");
  ASSERT_EQ(S_OK, DllRegisterServer(*platform));
  ASSERT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\Orvane\\Uninstaller\\Orvane Mail AutoComplete"));
  ASSERT_EQ(S_OK, DllUnregisterServer(*platform));
  EXPECT_FALSE(
      KeyExists(HKEY_LOCAL_MACHINE, "Software\\Orvane\\Uninstaller\\Orvane Mail AutoComplete"));
  // Only the product's own entry goes. The key above it was there before registration and is kept.
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\Orvane\\Uninstaller"));
}

TEST_F(UnregistrationTest, BrandIsReadBeforeTheMachineKeyGoes) {
  // InitBrand lives in the machine key, which removal deletes before it gets to the module. A
  // brand read only when the message is built would no longer find "Acme".
  SetText(AUTOCOMPLETE_KEY, "", "InitBrand", "Acme");
  ASSERT_EQ(S_OK, DllRegisterServer(*platform));
  // A fresh brand, as in a new process: the message after the key is gone still carries it.
  settings.strModulePath = folder.File("bin/gone.so");
  Rebuild();
  // The module file does not exist, so the deletion cannot be requested. That gives S_FALSE and a
  // message, not a failure code.
  EXPECT_EQ(S_FALSE, DllUnregisterServer(*platform));
  EXPECT_EQ(std::vector<std::string>{Box(IDS_DLL_NOT_DELETED, "Acme")}, Messages());
  EXPECT_TRUE(Logged(
      "Unable to delete the Dynamic Link Library (DLL) for Acme Address AutoComplete."));
}

// Without a usable module path, removal stops before the uninstall entry and the cache files. Both
// are then still there for a second run, which finishes the work once the path is right again.
TEST_F(UnregistrationTest, ModulePathUnavailableStopsBeforeTheUninstallEntryAndCache) {
  static const struct {
    const char* what;
    std::string modulePath;
  } kCases[] = {
      {"missing file", "/nonexistent/qaddbook.so"},
      {"longer than 260", "/" + std::string(300, 'p')},
  };
  for (const auto& c : kCases) {
    Reset();
    ASSERT_EQ(S_OK, DllRegisterServer(*platform));
    MakeCacheFiles();
    // Changed only after registration, which needs the valid path for the keys it writes. The
    // longer case has 301 characters with its slash.
    settings.strModulePath = c.modulePath;
    Rebuild();
    EXPECT_EQ(S_FALSE, DllUnregisterServer(*platform)) << c.what;
    EXPECT_EQ(std::vector<std::string>{Box(IDS_DLL_NOT_DELETED)}, Messages()) << c.what;
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE,
                          "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvane Mail "
                          "AutoComplete"))
        << c.what;
    EXPECT_TRUE(PathExists(CacheFolder() + "/a.qac")) << c.what;
    // Type 0 is what Pending returns for a missing list, so no request was recorded.
    EXPECT_EQ(0u, Pending().first) << c.what;
    settings.strModulePath = strModulePath;
    Rebuild();
    EXPECT_EQ(S_OK, DllUnregisterServer(*platform)) << c.what;
    EXPECT_FALSE(PathExists(CacheFolder() + "/a.qac")) << c.what;
  }
}

TEST_F(UnregistrationTest, RestartRequestOnTheNtFamilyLeavesWinInitAlone) {
  // A null target asks for deletion and is stored as an empty string, without the prefix. A real
  // target gets the same prefix as the source, as the second request shows.
  ASSERT_TRUE(ReplaceFileOnReboot(*platform, strModulePath.c_str(), nullptr));
  ASSERT_TRUE(ReplaceFileOnReboot(*platform, "/a/old", "/a/new"));
  EXPECT_EQ(std::make_pair(REG_MULTI_SZ, PendingList({{"\\??\\" + strModulePath, ""},
                                                      {"\\??\\/a/old", "\\??\\/a/new"}})),
            Pending());
  EXPECT_TRUE(std::filesystem::is_empty(folder.File("windows")));
}

TEST_F(UnregistrationTest, RestartRequestFailsWhenTheVersionIsUnknown) {
  settings.strWindowsFamily = "OS/2";
  Rebuild();
  // The answer is in the return value. isNT is passed because the call needs it and is not looked
  // at afterwards.
  bool isNT = true;
  EXPECT_FALSE(IsWindowsNT(*platform, isNT));
  EXPECT_FALSE(ReplaceFileOnReboot(*platform, strModulePath.c_str(), nullptr));
  EXPECT_EQ(0u, Pending().first);
  EXPECT_TRUE(std::filesystem::is_empty(folder.File("windows")));
}

// A line in the [Rename] section has the target first and the source second, the other way round
// from the registry list, with NUL as the target for a deletion. The new line goes directly below
// the section's heading, ahead of older lines; without a section, one is added at the end.
TEST_F(UnregistrationTest, WinInitRenameSectionOnTheWindows95Family) {
  settings.strWindowsFamily = "95";
  const std::string m = strModulePath;
  static const struct {
    const char* what;
    const char* fileName;  // nullptr: no file yet
    std::string before;
    const char* newPath;
    std::string after;
  } kCases[] = {
      {"no file", nullptr, "", nullptr, "[Rename]\r\nNUL=" + m + "\r\n"},
      {"section with lines", "WinInit.ini", "[Rename]\r\nNUL=C:\\OLD.DLL\r\nx=y\r\n", nullptr,
       "[Rename]\r\nNUL=" + m + "\r\nNUL=C:\\OLD.DLL\r\nx=y\r\n"},
      {"section after another", "WININIT.INI", "[boot]\r\nshell=x\r\n[Rename]\r\na=b\r\n",
       "/new", "[boot]\r\nshell=x\r\n[Rename]\r\n/new=" + m + "\r\na=b\r\n"},
      {"no section", "WinInit.Ini", "[boot]\r\nshell=x\r\n", nullptr,
       "[boot]\r\nshell=x\r\n[Rename]\r\nNUL=" + m + "\r\n"},
      {"empty file", "wininit.ini", "", nullptr, "[Rename]\r\nNUL=" + m + "\r\n"},
  };
  for (const auto& c : kCases) {
    // The rows spell the file name differently. On a file system that tells case apart, a file
    // left from the row before would be a second candidate.
    std::filesystem::remove_all(folder.File("windows"));
    std::filesystem::create_directories(folder.File("windows"));
    // With no file given, the path uses the spelling under which a new file is created.
    const std::string path = folder.File("windows/") + (c.fileName ? c.fileName : "WinInit.Ini");
    // Binary mode keeps the CR LF pairs as they are written, since the comparison below is made
    // byte for byte.
    if (c.fileName != nullptr) std::ofstream(path, std::ios::binary) << c.before;
    Rebuild();
    ASSERT_TRUE(ReplaceFileOnReboot(*platform, m.c_str(), c.newPath)) << c.what;
    EXPECT_EQ(c.after, ReadFile(path)) << c.what;
    // The request goes to WinInit.ini only: the family has no restart list in the registry.
    EXPECT_EQ(0u, Pending().first) << c.what;
    // One entry in the folder means that an existing file was found whatever the case of its name,
    // and no second one was made beside it.
    EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(folder.File("windows")),
                               std::filesystem::directory_iterator()))
        << c.what;
  }
}

TEST_F(UnregistrationTest, WinInitLastLineWithoutLineBreakKeepsTheSectionLineApart) {
  settings.strWindowsFamily = "95";
  Rebuild();
  const std::string path = folder.File("windows/WinInit.ini");
  // The last line ends without a line break. Appended as it is, the heading would run on as
  // "shell=x[Rename]" and not start a section, so a CR LF has to come first.
  std::ofstream(path, std::ios::binary) << "[boot]\r\nshell=x";
  ASSERT_TRUE(ReplaceFileOnReboot(*platform, "/m", nullptr));
  EXPECT_EQ("[boot]\r\nshell=x\r\n[Rename]\r\nNUL=/m\r\n", ReadFile(path));
}

TEST_F(UnregistrationTest, WinInitLineMustFitWithItsZero) {
  settings.strWindowsFamily = "95";
  Rebuild();
  // "NUL=" + path + CR LF + zero: 1024 bytes fit, 1025 do not.
  const std::string fits = "/" + std::string(1024 - 4 - 2 - 1 - 1, 'f');
  const std::string tooLong = fits + "g";
  // The longer path comes first, so that the next line can show that a refused request does not
  // create the file.
  EXPECT_FALSE(ReplaceFileOnReboot(*platform, tooLong.c_str(), nullptr));
  EXPECT_FALSE(PathExists(folder.File("windows/WinInit.Ini")));
  ASSERT_TRUE(ReplaceFileOnReboot(*platform, fits.c_str(), nullptr));
  EXPECT_EQ("[Rename]\r\nNUL=" + fits + "\r\n", ReadFile(folder.File("windows/WinInit.Ini")));
}

TEST_F(UnregistrationTest, WinInitRefusesPathsWithLineBreaks) {
  settings.strWindowsFamily = "95";
  Rebuild();
  // Written as it is, this source would end its own line and start another one in the section. The
  // next call tries the same with the target and a lone line feed.
  EXPECT_FALSE(ReplaceFileOnReboot(*platform, "/m\r\nNUL=/etc/passwd", nullptr));
  EXPECT_FALSE(ReplaceFileOnReboot(*platform, "/m", "/n\nNUL=/x"));
  EXPECT_FALSE(PathExists(folder.File("windows/WinInit.Ini")));
}

TEST_F(UnregistrationTest, WinInitHeldElsewhereIsLeftAsItWas) {
  settings.strWindowsFamily = "95";
  Rebuild();
  const std::string path = folder.File("windows/WinInit.ini");
  std::ofstream(path, std::ios::binary) << "[Rename]\r\n";
  File held;
  // Holds the file open exclusively during the request, which must then fail and not write past
  // the holder.
  ASSERT_TRUE(OpenFileExclusive(path, false, held));
  EXPECT_FALSE(ReplaceFileOnReboot(*platform, "/m", nullptr));
  // Released before the file is read back for the comparison.
  held.Close();
  EXPECT_EQ("[Rename]\r\n", ReadFile(path));
}

TEST_F(UnregistrationTest, DebugMonitorGetsTheTrace) {
  settings.strDebugMonitor = folder.File("monitor.log");
  settings.strWindowsFamily = "95";
  Rebuild();
  ASSERT_TRUE(ReplaceFileOnReboot(*platform, "/m", nullptr));
  // The whole text is compared, so any further trace line would fail the test. The trace reports
  // MoveFileEx as failed although the call succeeds: on this family the request is then carried
  // out through WinInit.ini.
  EXPECT_EQ("ReplaceFileOnReboot\nMoveFileEx failed\n", ReadFile(folder.File("monitor.log")));
}

}  // namespace
}  // namespace qab
