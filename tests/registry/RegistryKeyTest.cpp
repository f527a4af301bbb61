// RegistryKey and ResolveRootKey on the real file store in a temporary folder.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fakes/TempFolder.h"
#include "registry/RegistryKey.h"

namespace qab {
namespace {


// Runs RegistryKey against a store whose machine and user hives are files in a temporary folder,
// so a test can also inspect the text written to them. A RegistryKey holds one open key at a time:
// a new open replaces it, and a failed open leaves none. Roots are either real hives or pseudo
// roots, which ResolveRootKey turns into a hive and a path. Tests usually create a key with
// OpenCreate, work on its values through the same object and reopen it to check what is there.
class RegistryKeyTest : public ::testing::Test {
 protected:
  // The third path is what the store seeds as the AppData shell folder.
  RegistryKeyTest()
      : store(NewFileRegistry(
            {folder.File("machine.reg"), folder.File("user.reg"), "/home/someone/.local/share"})) {}

  // Must stay above store, whose initializer takes its file paths from here.
  TempFolder folder;
  std::unique_ptr<Registry> store;
};

// A pseudo root puts its own path in front of the subkey, while a real root passes the subkey
// through. Null and empty subkeys add nothing, not even a trailing backslash. The return value
// tells whether the root was a pseudo root; both outputs are filled either way.
TEST(ResolveRootKeyTest, PseudoRootsGiveTheirPaths) {
  static const struct {
    RegRoot root;
    const char* subkey;
    bool bPseudo;
    RegRoot realRoot;
    const char* path;
  } kCases[] = {
      {SHELL_FOLDERS_KEY, nullptr, true, HKEY_CURRENT_USER,
       "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"},
      {AUTOCOMPLETE_KEY, "", true, HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane\\AutoComplete"},
      {QUSERS_KEY, "joe\\AutoComplete", true, HKEY_CURRENT_USER,
       "SOFTWARE\\Orvane\\Profiles\\joe\\AutoComplete"},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\x", false, HKEY_LOCAL_MACHINE, "SOFTWARE\\x"},
      {HKEY_CURRENT_USER, nullptr, false, HKEY_CURRENT_USER, ""},
      {-5, "a", false, -5, "a"},  // not one of the module's pseudo roots
  };
  for (const auto& c : kCases) {
    RegRoot realRoot = 0;
    std::string path;
    EXPECT_EQ(c.bPseudo, ResolveRootKey(c.root, c.subkey, realRoot, path)) << c.root;
    EXPECT_EQ(c.realRoot, realRoot) << c.root;
    EXPECT_EQ(c.path, path) << c.root;
  }
}

TEST_F(RegistryKeyTest, EveryValueOperationFailsWithoutAKey) {
  RegistryKey key(*store);
  // The "x" is a marker: a failed query or enumeration must clear the output, not leave the old
  // text.
  std::string text = "x";
  EXPECT_FALSE(key.SetStringValue("a", "b"));
  EXPECT_FALSE(key.QueryStringValue("a", text));
  EXPECT_EQ("", text);
  EXPECT_FALSE(key.SetDWORDValue("a", 1));
  // There is no separate failure result here; the caller gets its own default back.
  EXPECT_EQ(7u, key.QueryDWORDValue("a", 7));
  EXPECT_FALSE(key.DeleteValue("a"));
  text = "x";
  EXPECT_FALSE(key.EnumFirstValue(text));
  EXPECT_EQ("", text);
  // A failed open leaves no key either.
  ASSERT_TRUE(key.OpenCreate(AUTOCOMPLETE_KEY, nullptr));
  // The object held a writable key until this call, so the refusal on the next line shows that the
  // old key was let go.
  EXPECT_FALSE(key.Open(AUTOCOMPLETE_KEY, "missing"));
  EXPECT_FALSE(key.SetStringValue("a", "b"));
}

TEST_F(RegistryKeyTest, OpenFindsOnlyExistingKeysAndOpenCreateMakesThem) {
  RegistryKey key(*store);
  EXPECT_FALSE(key.Open(AUTOCOMPLETE_KEY, nullptr));
  EXPECT_FALSE(key.OpenReadWrite(AUTOCOMPLETE_KEY, nullptr));
  // Missing parents are created on the way, which is why "joe" alone can be opened next.
  ASSERT_TRUE(key.OpenCreate(QUSERS_KEY, "joe\\AutoComplete"));
  EXPECT_TRUE(key.Open(QUSERS_KEY, "joe"));
  EXPECT_TRUE(
      key.OpenReadWrite(HKEY_CURRENT_USER, "SOFTWARE\\Orvane\\Profiles\\joe\\AutoComplete"));
  // A key opened for reading only refuses changes.
  ASSERT_TRUE(key.Open(QUSERS_KEY, "joe"));
  EXPECT_FALSE(key.SetDWORDValue("Enabled", 1));
}

TEST_F(RegistryKeyTest, SetStringValueWithNullNameWritesTheDefaultAndEmptyNameFails) {
  RegistryKey key(*store);
  ASSERT_TRUE(key.OpenCreate(AUTOCOMPLETE_KEY, nullptr));
  EXPECT_FALSE(key.SetStringValue("", "empty"));
  ASSERT_TRUE(key.SetStringValue(nullptr, "default text"));
  std::string text;
  ASSERT_TRUE(key.QueryStringValue(nullptr, text));
  EXPECT_EQ("default text", text);
  // Success with an empty name is a real answer here. A failed enumeration clears the name as
  // well, so the return value has to tell the two apart.
  EXPECT_TRUE(key.EnumFirstValue(text));
  EXPECT_EQ("", text);  // the default value is the only one, with the empty name
  EXPECT_FALSE(key.EnumNextValue(text));
  EXPECT_NE(std::string::npos, ReadFile(folder.File("machine.reg")).find("@=\"default text\""));
}

TEST_F(RegistryKeyTest, DWORDAndDeleteRefuseNullAndEmptyNames) {
  RegistryKey key(*store);
  ASSERT_TRUE(key.OpenCreate(AUTOCOMPLETE_KEY, nullptr));
  // If null or empty names were taken to mean the default value, the calls below would overwrite
  // or delete this text.
  ASSERT_TRUE(key.SetStringValue(nullptr, "kept"));
  EXPECT_FALSE(key.SetDWORDValue(nullptr, 1));
  EXPECT_FALSE(key.SetDWORDValue("", 1));
  EXPECT_FALSE(key.DeleteValue(nullptr));
  EXPECT_FALSE(key.DeleteValue(""));
  std::string text;
  EXPECT_TRUE(key.QueryStringValue(nullptr, text));
  EXPECT_EQ("kept", text);
}

TEST_F(RegistryKeyTest, NamesCompareWithoutAsciiCaseAndKeepTheirSpelling) {
  RegistryKey key(*store);
  ASSERT_TRUE(key.OpenCreate(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane\\AutoComplete"));
  ASSERT_TRUE(key.SetDWORDValue("DebugLevel", 1));
  ASSERT_TRUE(key.Open(AUTOCOMPLETE_KEY, nullptr));
  EXPECT_EQ(1u, key.QueryDWORDValue("debuglevel", 0));
  // The path in another case reaches the existing key instead of making a second one.
  ASSERT_TRUE(key.OpenCreate(HKEY_LOCAL_MACHINE, "software\\ORVANE\\autocomplete"));
  ASSERT_TRUE(key.SetDWORDValue("DEBUGLEVEL", 2));
  EXPECT_EQ(2u, key.QueryDWORDValue("DebugLevel", 0));
  std::string name;
  // The second write changed the number but not the name: one value is listed, spelled as it was
  // first written.
  ASSERT_TRUE(key.EnumFirstValue(name));
  EXPECT_EQ("DebugLevel", name);
  EXPECT_FALSE(key.EnumNextValue(name));
  const std::string text = ReadFile(folder.File("machine.reg"));
  EXPECT_NE(std::string::npos, text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\AutoComplete]"))
      << text;
  // Case is ASCII only: a code-page letter's other case is another name.
  ASSERT_TRUE(key.SetDWORDValue("\xC9t\xE9", 3));
  // In Latin-1, 0xC9 and 0xE9 are the two cases of one letter. They do not match here, so the
  // lookup misses and gives the default 9.
  EXPECT_EQ(9u, key.QueryDWORDValue("\xE9t\xE9", 9));
}

TEST_F(RegistryKeyTest, QueryStringValueReadsThroughA2048ByteBuffer) {
  RegistryKey key(*store);
  ASSERT_TRUE(key.OpenCreate(AUTOCOMPLETE_KEY, nullptr));
  std::string text;
  // 2047 characters and the ending zero fill the 2048 bytes exactly. One character more can still
  // be stored below, but no longer read.
  ASSERT_TRUE(key.SetStringValue("Fits", std::string(2047, 'a')));
  EXPECT_TRUE(key.QueryStringValue("Fits", text));
  EXPECT_EQ(2047u, text.size());
  ASSERT_TRUE(key.SetStringValue("TooLong", std::string(2048, 'a')));
  text = "x";
  EXPECT_FALSE(key.QueryStringValue("TooLong", text));
  EXPECT_EQ("", text);
  // The type is not checked: a DWORD gives its bytes up to the first zero.
  ASSERT_TRUE(key.SetDWORDValue("Number", 0x00004241));
  // The number is kept with its low byte first, as 41 42 00 00, which reads as "AB" and ends at
  // the first zero.
  EXPECT_TRUE(key.QueryStringValue("Number", text));
  EXPECT_EQ("AB", text);
  EXPECT_FALSE(key.QueryStringValue("Missing", text));
}

TEST_F(RegistryKeyTest, QueryDWORDValueGivesTheDefaultUnlessFourBytesOrFewer) {
  RegistryKey key(*store);
  ASSERT_TRUE(key.OpenCreate(AUTOCOMPLETE_KEY, nullptr));
  ASSERT_TRUE(key.SetDWORDValue("Number", 0xDEADBEEF));
  ASSERT_TRUE(key.SetStringValue("Short", "7"));    // "7" and its zero: 0x0037
  ASSERT_TRUE(key.SetStringValue("Long", "1234"));  // five bytes with the zero
  static const struct {
    const char* name;
    uint32_t expected;
  } kCases[] = {{"Number", 0xDEADBEEF}, {"Short", 0x37}, {"Long", 99}, {"Missing", 99}};
  // 99 stands for the default. A value shorter than four bytes fills the low bytes and leaves the
  // upper ones zero.
  for (const auto& c : kCases) EXPECT_EQ(c.expected, key.QueryDWORDValue(c.name, 99)) << c.name;
}

TEST_F(RegistryKeyTest, DeleteValueRemovesOnlyThatValue) {
  RegistryKey key(*store);
  ASSERT_TRUE(key.OpenCreate(AUTOCOMPLETE_KEY, nullptr));
  ASSERT_TRUE(key.SetDWORDValue("ABRegTime", 5));
  ASSERT_TRUE(key.SetDWORDValue("ABFirstRun", 0));
  EXPECT_TRUE(key.DeleteValue("abregtime"));
  EXPECT_FALSE(key.DeleteValue("ABRegTime"));
  EXPECT_EQ(7u, key.QueryDWORDValue("ABRegTime", 7));
  // The stored 0 differs from the default 7, so this shows that the value is still there.
  EXPECT_EQ(0u, key.QueryDWORDValue("ABFirstRun", 7));
}

TEST_F(RegistryKeyTest, EnumNextValueMovesOnPastANameThatDoesNotFit) {
  RegistryKey key(*store);
  ASSERT_TRUE(key.OpenCreate(AUTOCOMPLETE_KEY, nullptr));
  ASSERT_TRUE(key.SetDWORDValue("First", 1));
  // With its ending zero this name takes 2049 bytes, one more than fits.
  ASSERT_TRUE(key.SetDWORDValue(std::string(2048, 'n').c_str(), 2));
  ASSERT_TRUE(key.SetDWORDValue("Third", 3));
  std::string name;
  ASSERT_TRUE(key.EnumFirstValue(name));
  EXPECT_EQ("First", name);
  // False does not have to mean the end: the position has moved past the long name, and the next
  // call gives "Third". The last call, after "Third", fails because nothing is left.
  EXPECT_FALSE(key.EnumNextValue(name));
  EXPECT_EQ("", name);
  ASSERT_TRUE(key.EnumNextValue(name));
  EXPECT_EQ("Third", name);
  EXPECT_FALSE(key.EnumNextValue(name));
  // EnumFirstValue starts over.
  ASSERT_TRUE(key.EnumFirstValue(name));
  EXPECT_EQ("First", name);
}

TEST_F(RegistryKeyTest, ClassesRootIsTheMachineHivesClassesKey) {
  RegistryKey key(*store);
  // Written through the classes root and read back through the machine hive, so both paths must
  // lead to the same key.
  ASSERT_TRUE(key.OpenCreate(HKEY_CLASSES_ROOT, "QAddBook.QAutoComplete"));
  ASSERT_TRUE(key.SetStringValue(nullptr, "QAddBook Class"));
  ASSERT_TRUE(key.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\QAddBook.QAutoComplete"));
  std::string text;
  EXPECT_TRUE(key.QueryStringValue(nullptr, text));
  EXPECT_EQ("QAddBook Class", text);
}

TEST_F(RegistryKeyTest, RecursiveDeleteKeyWithEmptySubkeyTouchesNothing) {
  RegistryKey key(*store);
  ASSERT_TRUE(key.OpenCreate(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane\\AutoComplete"));
  ASSERT_TRUE(key.SetDWORDValue("DebugLevel", 1));
  key.Close();
  // Comparing the whole file catches any change, not just the loss of this key.
  const std::string before = ReadFile(folder.File("machine.reg"));
  // An empty subkey would name the hive itself, so it is refused as invalid data before anything
  // is deleted.
  EXPECT_EQ(ERROR_INVALID_DATA, RegistryKey::RecursiveDeleteKey(*store, HKEY_LOCAL_MACHINE, ""));
  EXPECT_EQ(ERROR_INVALID_DATA,
            RegistryKey::RecursiveDeleteKey(*store, HKEY_LOCAL_MACHINE, nullptr));
  EXPECT_EQ(before, ReadFile(folder.File("machine.reg")));
}

TEST_F(RegistryKeyTest, RecursiveDeleteKeyRemovesTheWholeTreeAndNothingBeside) {
  RegistryKey key(*store);
  // "Orvane Mail Extra" begins with the name of the deleted key; a deletion that matched paths by
  // prefix alone would take it too.
  for (const char* path : {"SOFTWARE\\Orvane\\Uninstaller\\Orvane Mail\\a\\b",
                           "SOFTWARE\\Orvane\\Uninstaller\\Orvane Mail\\c",
                           "SOFTWARE\\Orvane\\Uninstaller\\Orvane Mail Extra"}) {
    ASSERT_TRUE(key.OpenCreate(HKEY_LOCAL_MACHINE, path)) << path;
    ASSERT_TRUE(key.SetDWORDValue("v", 1));
  }
  key.Close();
  EXPECT_EQ(ERROR_SUCCESS,
            RegistryKey::RecursiveDeleteKey(*store, HKEY_LOCAL_MACHINE,
                                            "SOFTWARE\\Orvane\\Uninstaller\\Orvane Mail"));
  EXPECT_FALSE(key.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane\\Uninstaller\\Orvane Mail"));
  EXPECT_TRUE(key.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane\\Uninstaller\\Orvane Mail Extra"));
  EXPECT_TRUE(key.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane\\Uninstaller"));
  // A second deletion reports the missing key, unlike RecursiveDeletePseudoKey, which counts it as
  // done.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND,
            RegistryKey::RecursiveDeleteKey(*store, HKEY_LOCAL_MACHINE,
                                            "SOFTWARE\\Orvane\\Uninstaller\\Orvane Mail"));
  // This function takes real hives; a pseudo root is answered as an invalid handle.
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegistryKey::RecursiveDeleteKey(*store, AUTOCOMPLETE_KEY, "x"));
}

TEST_F(RegistryKeyTest, PseudoRootDeletionCountsAMissingKeyAsDone) {
  RegistryKey key(*store);
  EXPECT_TRUE(RegistryKey::RecursiveDeletePseudoKey(*store, AUTOCOMPLETE_KEY, nullptr));
  // The nested keys come first; the next line then opens their parent to give it a value, so the
  // deletion meets both subkeys and values.
  ASSERT_TRUE(key.OpenCreate(AUTOCOMPLETE_KEY, "Nested\\Deeper"));
  ASSERT_TRUE(key.OpenCreate(AUTOCOMPLETE_KEY, nullptr));
  ASSERT_TRUE(key.SetDWORDValue("ABFirstRun", 0));
  key.Close();
  EXPECT_TRUE(RegistryKey::RecursiveDeletePseudoKey(*store, AUTOCOMPLETE_KEY, nullptr));
  EXPECT_FALSE(key.Open(AUTOCOMPLETE_KEY, nullptr));
  EXPECT_TRUE(key.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane"));
  // A real hive is refused here, the reverse of RecursiveDeleteKey. SOFTWARE exists by now, so
  // opening it afterwards proves that it was spared.
  EXPECT_FALSE(RegistryKey::RecursiveDeletePseudoKey(*store, HKEY_LOCAL_MACHINE, "SOFTWARE"));
  EXPECT_TRUE(key.Open(HKEY_LOCAL_MACHINE, "SOFTWARE"));
}

TEST_F(RegistryKeyTest, ShellFoldersHoldTheSeededAppData) {
  RegistryKey key(*store);
  // No test code wrote this key: it is there as soon as the fixture has made the store.
  ASSERT_TRUE(key.Open(SHELL_FOLDERS_KEY, nullptr));
  std::string text;
  ASSERT_TRUE(key.QueryStringValue("AppData", text));
  EXPECT_EQ("/home/someone/.local/share", text);
}

}  // namespace
}  // namespace qab
