// Registration and removal on a store that cannot be written (a read-only hive folder) or read (a
// hive file that cannot be parsed): the results and messages, and nothing left half-done that a
// later run cannot finish or remove.
#include <sys/stat.h>

#include <fstream>

#include "install/InstallFixture.h"
#include "platform/Files.h"

namespace qab {
namespace {

class StoreFailureTest : public InstallFixture {
 protected:
  void SetMachineFolderWritable(bool bWritable) {
    ASSERT_EQ(0, chmod(folder.File("machine").c_str(), bWritable ? 0755 : 0555));
  }
  std::string MachineHive() { return ReadFile(folder.File("machine/machine.reg")); }
};

TEST_F(StoreFailureTest, ReadOnlyStoreRefusesRegistrationAndRemovalUntilItIsWritable) {
  SeedSystemKeys();
  const std::string before = Export();
  SetMachineFolderWritable(false);
  EXPECT_EQ(E_ACCESSDENIED, DllRegisterServer(*platform));
  // Absent entries of earlier releases are no failure to remove.
  EXPECT_TRUE(Messages().empty());
  EXPECT_TRUE(Logged("AddActiveSetupInfo() failed.\n"));
  EXPECT_EQ(before, Export());

  SetMachineFolderWritable(true);
  ASSERT_EQ(S_OK, DllRegisterServer(*platform));
  const std::string registered = Export();
  Mark();
  SetMachineFolderWritable(false);
  EXPECT_EQ(SELFREG_E_CLASS, DllUnregisterServer(*platform));
  EXPECT_EQ(std::vector<std::string>{Box(IDS_UNREGISTER_FAILED)}, Messages());
  EXPECT_TRUE(Logged("RecursiveDeleteKey(AUTOCOMPLETE_KEY) failed.\n"));
  EXPECT_EQ(registered, Export());

  SetMachineFolderWritable(true);
  Mark();
  ASSERT_EQ(S_OK, DllUnregisterServer(*platform));
  EXPECT_TRUE(Messages().empty());
  DropSharedLeftovers();
  EXPECT_EQ(before, Export());
}

// A store that cannot be changed but holds nothing of the control has nothing to remove.
TEST_F(StoreFailureTest, ReadOnlyStoreWithNothingOfOursUnregistersWithoutAMessage) {
  SeedSystemKeys();
  const std::string before = Export();
  SetMachineFolderWritable(false);
  EXPECT_EQ(S_OK, DllUnregisterServer(*platform));
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(before, Export());
  SetMachineFolderWritable(true);
}

TEST_F(StoreFailureTest, OldEntryThatCannotBeRemovedShowsItsMessageAndRegistrationGoesOn) {
  SetText(HKEY_LOCAL_MACHINE,
          "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvane Mail Auto-Complete",
          "DisplayName", "old");
  SetText(HKEY_LOCAL_MACHINE, "Software\\Orvane\\Uninstaller\\Orvane Address AutoComplete",
          "DisplayName", "old");
  SetMachineFolderWritable(false);
  EXPECT_EQ(E_ACCESSDENIED, DllRegisterServer(*platform));
  EXPECT_EQ((std::vector<std::string>{Box(IDS_ARP_NOT_REMOVED), Box(IDS_APPLIST_NOT_REMOVED)}),
            Messages());
  EXPECT_TRUE(Logged(
      "Unable to remove \"Orvane Address AutoComplete\" from \"Add/Remove Programs\" list."));
  EXPECT_TRUE(
      Logged("Unable to remove \"Orvane Address AutoComplete\" from the application list."));
}

TEST_F(StoreFailureTest, UnparsableMachineHiveIsNeverWritten) {
  const std::string damaged = "[HKEY_LOCAL_MACHINE\\SOFTWARE]\nnot a value line\n";
  std::ofstream(folder.File("machine/machine.reg"), std::ios::binary) << damaged;
  constexpr HRESULT kBadDb = static_cast<HRESULT>(0x800703F1u);
  EXPECT_EQ(kBadDb, DllRegisterServer(*platform));
  EXPECT_EQ(damaged, MachineHive());
  // Entries of earlier releases cannot be told absent: each of the four removals reports.
  EXPECT_EQ((std::vector<std::string>{Box(IDS_ARP_NOT_REMOVED), Box(IDS_APPLIST_NOT_REMOVED),
                                      Box(IDS_ARP_NOT_REMOVED), Box(IDS_APPLIST_NOT_REMOVED)}),
            Messages());
  Mark();
  EXPECT_EQ(SELFREG_E_CLASS, DllUnregisterServer(*platform));
  EXPECT_EQ(std::vector<std::string>{Box(IDS_UNREGISTER_FAILED)}, Messages());
  EXPECT_EQ(damaged, MachineHive());

  // Once the file is repaired, both run through.
  std::ofstream(folder.File("machine/machine.reg"), std::ios::binary | std::ios::trunc) << "";
  ASSERT_EQ(S_OK, DllRegisterServer(*platform));
  ASSERT_EQ(S_OK, DllUnregisterServer(*platform));
}

TEST_F(StoreFailureTest, UnparsableUserHiveLeavesTheCacheFilesForALaterRun) {
  SetText(QUSERS_KEY, "joe\\AutoComplete", "x", "1");  // the user hive file, with AppData
  ASSERT_EQ(S_OK, DllRegisterServer(*platform));
  std::filesystem::create_directories(CacheFolder());
  std::ofstream(CacheFolder() + "/a.qac") << "x";
  const std::string userHive = ReadFile(folder.File("user/user.reg"));
  std::ofstream(folder.File("user/user.reg"), std::ios::binary | std::ios::trunc) << "garbage\n";
  // Without the AppData folder there is no cache folder to clean; the rest is removed.
  EXPECT_EQ(S_OK, DllUnregisterServer(*platform));
  EXPECT_TRUE(PathExists(CacheFolder() + "/a.qac"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "QAddBook.QAutoComplete"));
  std::ofstream(folder.File("user/user.reg"), std::ios::binary | std::ios::trunc) << userHive;
  EXPECT_EQ(S_OK, DllUnregisterServer(*platform));
  EXPECT_FALSE(PathExists(CacheFolder() + "/a.qac"));
}

TEST_F(StoreFailureTest, RestartRequestThatCannotBeRecordedOnTheNtFamilyFails) {
  SetMachineFolderWritable(false);
  EXPECT_FALSE(ReplaceFileOnReboot(*platform, strModulePath.c_str(), nullptr));
  EXPECT_TRUE(std::filesystem::is_empty(folder.File("windows")));
}

}  // namespace
}  // namespace qab
