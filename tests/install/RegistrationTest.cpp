// DllRegisterServer on a real store: the class, type library and category keys, the uninstall
// entries with their branches, the brand rules, old entries, the Active Setup entry and the
// registration time.
#include <cstring>

#include "install/InstallFixture.h"
#include "addressbook/QAddressBook.h"
#include "platform/Files.h"
#include "resources/Identifiers.h"

namespace qab {
namespace {

// The constants here are key paths without their root, so each check names the root itself. The
// upper-case spelling is what registration writes below HKEY_CLASSES_ROOT, while the Active Setup
// key further down spells the same id in lower case.
const char* const kClass = "CLSID\\{5D3A8E21-7C4B-4E90-B1F6-2A9C0D7E4B13}";
const char* const kLib = "TypeLib\\{C4E17B52-0A9D-4B6E-8F23-91D5A6C07E48}\\1.0";
const char* const kIQAddBook = "Interface\\{2B8F6D04-E31A-4C7D-A5B9-0F4E7C92D615}";
const char* const kIQAddBook2 = "Interface\\{E19831CA-5D11-46E9-8673-3AA3CD338C18}";
const char* const kEvents = "Interface\\{8A0C3E79-6D25-41F8-B7E4-C3192F5A0D86}";
// The same key name is used in both lists, kArp and kUninstaller. Registration writes one of the
// two, depending on whether the Uninstaller key exists.
const char* const kArp = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvane Mail AutoComplete";
const char* const kUninstaller = "Software\\Orvane\\Uninstaller\\Orvane Mail AutoComplete";
const char* const kActiveSetup =
    "SOFTWARE\\Microsoft\\Active Setup\\Installed Components\\{5d3a8e21-7c4b-4e90-b1f6-2a9c0d7e4b13}";
const char* const kPsOa = "{00020424-0000-0000-C000-000000000046}";
const char* const kPsDispatch = "{00020420-0000-0000-C000-000000000046}";
// The library id alone, as it stands in the data of the TypeLib values. kLib holds the same id as
// part of a key path with the version behind it.
const char* const kLibId = "{C4E17B52-0A9D-4B6E-8F23-91D5A6C07E48}";

// The project version as the Active Setup entry writes it: four numbers joined by commas.
std::string CommaVersion() {
  // A copy of the project's version text, changed in place. A text of 1.2 has one dot, becomes 1,2
  // and is then filled up to 1,2,0,0.
  std::string text = QADDBOOK_VERSION_TEXT;
  int dots = 0;
  for (char& c : text) {
    if (c == '.') {
      c = ',';
      ++dots;
    }
  }
  // Counts on from the dots already replaced, so a text that has three dots or more gets nothing
  // appended.
  for (; dots < 3; ++dots) text += ",0";
  return text;
}

using RegistrationTest = InstallFixture;

// Runs one registration on the store as the fixture sets it up, without an Uninstaller key, a
// co-brand entry or an InitBrand value. The expected data are therefore those of the plain
// "Orvane" brand and the "Add/Remove Programs" entry.
TEST_F(RegistrationTest, FreshRegistrationWritesEveryKeyAndValue) {
  ASSERT_EQ(S_OK, DllRegisterServer(*platform));
  const std::string m = strModulePath;
  const std::string cls = kClass, lib = kLib, ifc = kIQAddBook, ifc2 = kIQAddBook2, ev = kEvents;
  // One row for each text value expected. Numbers and keys that are only checked for presence do
  // not fit this shape and are tested after the table. A value added to registration needs its row
  // here, because this test does not notice values it does not know.
  const struct {
    RegRoot root;
    std::string key;
    const char* name;  // nullptr: the default value
    std::string data;
  } kValues[] = {
      {HKEY_CLASSES_ROOT, "QAddBook.QAutoComplete.1", nullptr, "QAddBook Class"},
      {HKEY_CLASSES_ROOT, "QAddBook.QAutoComplete.1\\CLSID", nullptr,
       "{5D3A8E21-7C4B-4E90-B1F6-2A9C0D7E4B13}"},
      {HKEY_CLASSES_ROOT, "QAddBook.QAutoComplete", nullptr, "QAddBook Class"},
      {HKEY_CLASSES_ROOT, "QAddBook.QAutoComplete\\CLSID", nullptr,
       "{5D3A8E21-7C4B-4E90-B1F6-2A9C0D7E4B13}"},
      {HKEY_CLASSES_ROOT, "QAddBook.QAutoComplete\\CurVer", nullptr, "QAddBook.QAutoComplete.1"},
      {HKEY_CLASSES_ROOT, cls, nullptr, "QAddBook Class"},
      {HKEY_CLASSES_ROOT, cls + "\\ProgID", nullptr, "QAddBook.QAutoComplete.1"},
      {HKEY_CLASSES_ROOT, cls + "\\VersionIndependentProgID", nullptr, "QAddBook.QAutoComplete"},
      {HKEY_CLASSES_ROOT, cls + "\\InprocServer32", nullptr, m},
      {HKEY_CLASSES_ROOT, cls + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {HKEY_CLASSES_ROOT, cls + "\\ToolboxBitmap32", nullptr, m + ", 101"},
      {HKEY_CLASSES_ROOT, cls + "\\MiscStatus", nullptr, "0"},
      {HKEY_CLASSES_ROOT, cls + "\\MiscStatus\\1", nullptr, "131473"},
      {HKEY_CLASSES_ROOT, cls + "\\TypeLib", nullptr, kLibId},
      {HKEY_CLASSES_ROOT, cls + "\\Version", nullptr, "1.0"},
      {HKEY_CLASSES_ROOT, lib, nullptr, "QAddBook 1.0 Type Library"},
      {HKEY_CLASSES_ROOT, lib + "\\409\\win32", nullptr, m},
      {HKEY_CLASSES_ROOT, lib + "\\FLAGS", nullptr, "0"},
      {HKEY_CLASSES_ROOT, lib + "\\HELPDIR", nullptr, folder.File("bin")},
      {HKEY_CLASSES_ROOT, ifc, nullptr, "IQAddBook"},
      {HKEY_CLASSES_ROOT, ifc + "\\ProxyStubClsid32", nullptr, kPsOa},
      {HKEY_CLASSES_ROOT, ifc + "\\ProxyStubClsid", nullptr, kPsOa},
      {HKEY_CLASSES_ROOT, ifc + "\\TypeLib", nullptr, kLibId},
      {HKEY_CLASSES_ROOT, ifc + "\\TypeLib", "Version", "1.0"},
      {HKEY_CLASSES_ROOT, ifc2, nullptr, "IQAddBook2"},
      {HKEY_CLASSES_ROOT, ifc2 + "\\ProxyStubClsid32", nullptr, kPsOa},
      {HKEY_CLASSES_ROOT, ifc2 + "\\ProxyStubClsid", nullptr, kPsOa},
      {HKEY_CLASSES_ROOT, ifc2 + "\\TypeLib", nullptr, kLibId},
      {HKEY_CLASSES_ROOT, ifc2 + "\\TypeLib", "Version", "1.0"},
      {HKEY_CLASSES_ROOT, ev, nullptr, "_IQAddBookEvents"},
      // A dispatch interface has the dispatch marshaller, a dual one the automation marshaller.
      {HKEY_CLASSES_ROOT, ev + "\\ProxyStubClsid32", nullptr, kPsDispatch},
      {HKEY_CLASSES_ROOT, ev + "\\ProxyStubClsid", nullptr, kPsDispatch},
      {HKEY_CLASSES_ROOT, ev + "\\TypeLib", nullptr, kLibId},
      {HKEY_CLASSES_ROOT, ev + "\\TypeLib", "Version", "1.0"},
      {HKEY_CLASSES_ROOT, "Component Categories\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}", "409",
       "Controls safely initializable from persistent data!"},
      {HKEY_CLASSES_ROOT, "Component Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}", "409",
       "Controls safely scriptable!"},
      {HKEY_LOCAL_MACHINE, kArp, "DisplayName", "Orvane Address AutoComplete"},
      {HKEY_LOCAL_MACHINE, kArp, "UninstallString", m + " unregister"},
      {HKEY_LOCAL_MACHINE, kArp, "DisplayIcon", m + ",-205"},
      {HKEY_LOCAL_MACHINE, kActiveSetup, "Version", CommaVersion()},
  };
  // The message names the key and the value, with "@" for the default value, since a failing row
  // could not be told from the others otherwise.
  for (const auto& v : kValues) {
    EXPECT_EQ(v.data, Text(v.root, v.key, v.name)) << v.key << " " << (v.name ? v.name : "@");
  }
  // For these keys only the presence is checked. The two Implemented Categories ids are the ones
  // whose descriptions are expected under Component Categories in the table.
  for (const std::string& key :
       {cls + "\\Programmable", cls + "\\Control", cls + "\\Insertable",
        cls + "\\Implemented Categories\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}",
        cls + "\\Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}"}) {
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, key)) << key;
  }
  EXPECT_EQ(1u, Number(HKEY_LOCAL_MACHINE, kActiveSetup, "IsInstalled"));
  // The registration time is the fixture clock's reading in seconds and not the real time. The
  // next test advances the clock by 100 and expects 1800000100.
  EXPECT_EQ(1800000000u, Number(AUTOCOMPLETE_KEY, "", "ABRegTime"));
  // The two lists exclude each other: with the entry in kArp there must be none in kUninstaller.
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstaller));
  EXPECT_TRUE(Messages().empty());
}

// Compares whole exports of the store, so a key that the second run adds, loses or leaves behind
// shows up without being named here.
TEST_F(RegistrationTest, SecondRegistrationWritesTheSameWithANewRegistrationTime) {
  ASSERT_EQ(S_OK, DllRegisterServer(*platform));
  const std::string first = Export();
  // Something an earlier registration left below the class key does not survive.
  SetText(HKEY_CLASSES_ROOT, std::string(kClass) + "\\Programmable\\Old", nullptr, "x");
  // A direct child of the class key under a name registration does not use. With the one above,
  // which lies below a key that registration does write, it shows that the class key is emptied to
  // its full depth first.
  SetText(HKEY_CLASSES_ROOT, std::string(kClass) + "\\Stale", nullptr, "x");
  // Without this step both runs would write the same time, and the test could not tell a renewed
  // time from one left alone.
  clock.Advance(100);
  ASSERT_EQ(S_OK, DllRegisterServer(*platform));
  EXPECT_EQ(1800000100u, Number(AUTOCOMPLETE_KEY, "", "ABRegTime"));
  // The time is the one difference allowed between the two runs. It is set back to the first run's
  // value so that the exports can be compared as a whole.
  RegistryKey key(*store);
  ASSERT_TRUE(key.OpenCreate(AUTOCOMPLETE_KEY, nullptr));
  ASSERT_TRUE(key.SetDWORDValue("ABRegTime", 1800000000u));
  EXPECT_EQ(first, Export());
  EXPECT_TRUE(Messages().empty());
}

// Uninstaller key present: the entry goes to that list and the "Add/Remove Programs" one
// disappears. Otherwise the "Add/Remove Programs" entry is written, but without a DisplayName if a
// co-brand entry has a name of its own. The last row shows that the uninstaller wins when both are
// there.
TEST_F(RegistrationTest, UninstallerAndCoBrandDecideTheEntry) {
  static const struct {
    bool bUninstaller;
    const char* coBrandName;  // nullptr: no co-brand entry
    bool bArp, bArpDisplayName, bUninstallerEntry;
  } kCases[] = {
      {false, nullptr, true, true, false},
      {true, nullptr, false, false, true},
      {false, "Marlix Orvane Applications", true, false, false},
      {false, "", true, true, false},  // an empty co-brand name does not count
      {true, "Marlix Orvane Applications", false, false, true},
  };
  for (const auto& c : kCases) {
    // The rows must not see each other's keys. The Uninstaller key made for the second row would
    // otherwise still be there in the third, which expects the opposite entry.
    Reset();
    RegistryKey key(*store);
    // An entry of the product that the uninstaller's listing replaces.
    SetText(HKEY_LOCAL_MACHINE, kArp, "UninstallString", "old");
    // The bare key is enough to switch lists. It holds no value here.
    if (c.bUninstaller) {
      ASSERT_TRUE(key.OpenCreate(HKEY_LOCAL_MACHINE, "Software\\Orvane\\Uninstaller"));
    }
    // A null name leaves the co-brand key out, while an empty one creates it with an empty
    // DisplayName. Both rows expect the product's own DisplayName, but they get there by different
    // ways.
    if (c.coBrandName != nullptr) {
      SetText(HKEY_LOCAL_MACHINE,
              "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Marlix Orvane Applications",
              "DisplayName", c.coBrandName);
    }
    ASSERT_EQ(S_OK, DllRegisterServer(*platform));
    // A label for failures, such as "1-" for an uninstaller without a co-brand, or "0" followed by
    // the co-brand's name.
    const std::string row = std::to_string(c.bUninstaller) + (c.coBrandName ? c.coBrandName : "-");
    // The key was seeded with an "old" command above, so its absence in the uninstaller rows means
    // that registration deleted it and did not merely skip writing it.
    EXPECT_EQ(c.bArp, KeyExists(HKEY_LOCAL_MACHINE, kArp)) << row;
    // False covers two cases: the key is gone, as in the uninstaller rows, or it is there without
    // this value, as in the third row.
    EXPECT_EQ(c.bArpDisplayName, HasValue(HKEY_LOCAL_MACHINE, kArp, "DisplayName")) << row;
    if (c.bArp) {
      EXPECT_EQ(strModulePath + " unregister", Text(HKEY_LOCAL_MACHINE, kArp, "UninstallString"));
      EXPECT_EQ(strModulePath + ",-205", Text(HKEY_LOCAL_MACHINE, kArp, "DisplayIcon"));
    }
    EXPECT_EQ(c.bUninstallerEntry, KeyExists(HKEY_LOCAL_MACHINE, kUninstaller)) << row;
    if (c.bUninstallerEntry) {
      EXPECT_EQ("Orvane Address AutoComplete",
                Text(HKEY_LOCAL_MACHINE, kUninstaller, "DisplayName"));
      EXPECT_EQ(strModulePath + " unregister",
                Text(HKEY_LOCAL_MACHINE, kUninstaller, "UninstallString"));
      EXPECT_EQ(
          "Allows Orvane Mail to provide addressee suggestions from your Orvane Address Book as "
          "you type in the To, Cc and Bcc fields of the Orvane Mail compose page.",
          Text(HKEY_LOCAL_MACHINE, kUninstaller, "Details"));
      EXPECT_EQ(strModulePath, Text(HKEY_LOCAL_MACHINE, kUninstaller, "full_path"));
    }
    EXPECT_TRUE(Messages().empty()) << row;
  }
}

// The suffix " Address AutoComplete" has 21 characters. A brand of 19 gives 40 and just fits the
// uninstaller's limit; one of 20 gives 41 and falls back there, yet fits the other list. A brand
// of 28 gives 49, the most that list takes.
TEST_F(RegistrationTest, InitBrandFillsDisplayNamesWithinTheirLimits) {
  const std::string b19(19, 'b'), b20(20, 'c'), b28(28, 'd'), b29(29, 'e'), b30(30, 'f');
  const std::string fallback = "Orvane Address AutoComplete";
  // Marks the row in which InitBrand is not set at all, which is not the same as an empty value.
  static const std::string none = "<none>";
  const struct {
    std::string initBrand;
    std::string arpName;          // the "Add/Remove Programs" DisplayName (49 characters at most)
    std::string uninstallerName;  // the uninstaller's DisplayName (40 at most)
    // What the brand object returns after registration. It is limited separately from the names:
    // with 20 characters the uninstaller's name falls back, but the brand itself is kept.
    std::string brandText;
  } kCases[] = {
      {"Acme", "Acme Address AutoComplete", "Acme Address AutoComplete", "Acme"},
      {b19, b19 + " Address AutoComplete", b19 + " Address AutoComplete", b19},
      {b20, b20 + " Address AutoComplete", fallback, b20},
      {b28, b28 + " Address AutoComplete", fallback, b28},
      {b29, fallback, fallback, "Orvane"},  // 29 characters or more: ignored
      {b30, fallback, fallback, "Orvane"},
      {none, fallback, fallback, "Orvane"},
  };
  for (const auto& c : kCases) {
    // Each brand runs through both lists, because only one DisplayName is written per registration
    // and the two have different limits.
    for (bool bUninstaller : {false, true}) {
      Reset();
      if (c.initBrand != none) SetText(AUTOCOMPLETE_KEY, "", "InitBrand", c.initBrand);
      // The value is of no interest. Writing it creates the Uninstaller key, which is what selects
      // the list.
      if (bUninstaller) SetText(HKEY_LOCAL_MACHINE, "Software\\Orvane\\Uninstaller", "x", "1");
      ASSERT_EQ(S_OK, DllRegisterServer(*platform));
      EXPECT_EQ(c.brandText, brand->Get()) << c.initBrand;
      if (bUninstaller) {
        EXPECT_EQ(c.uninstallerName, Text(HKEY_LOCAL_MACHINE, kUninstaller, "DisplayName"))
            << c.initBrand;
      } else {
        EXPECT_EQ(c.arpName, Text(HKEY_LOCAL_MACHINE, kArp, "DisplayName")) << c.initBrand;
      }
    }
  }
  std::string title;
  // Here the brand is passed in directly, so the composed title is tested without the store.
  ASSERT_TRUE(LoadBrandedString(IDS_PROJNAME, "Acme", title));
  EXPECT_EQ("Acme Address AutoComplete", title);
}

TEST_F(RegistrationTest, EntriesOfEarlierReleasesAreRemoved) {
  const char* const kOld[] = {
      "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvane Mail Auto-Complete",
      "Software\\Orvane\\Uninstaller\\Orvane Mail Auto-Complete",
      "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvane Address AutoComplete",
      "Software\\Orvane\\Uninstaller\\Orvane Address AutoComplete",
  };
  // The value sits in a subkey, so the old entry has a child. A key with children does not go by a
  // plain delete, which makes this a test of recursive removal as well.
  for (const char* key : kOld) SetText(HKEY_LOCAL_MACHINE, std::string(key) + "\\Sub", "a", "b");
  ASSERT_EQ(S_OK, DllRegisterServer(*platform));
  for (const char* key : kOld) EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, key)) << key;
  EXPECT_TRUE(Messages().empty());
}

// A category register that cannot be made, as when the system's manager is missing.
class MissingCategoryManager : public ComponentCategoryManager {
 public:
  // Hands out no object together with the failure code, so a caller has to look at the result
  // before it uses the pointer.
  HRESULT CreateCatRegister(std::unique_ptr<CatRegister>& out) override {
    out.reset();
    return static_cast<HRESULT>(0x80040154u);  // class not registered
  }
};

TEST_F(RegistrationTest, CategoryFailureIsTheResultAndUnregistrationStillRemovesEverything) {
  SeedSystemKeys();
  // Taken after the system's keys are seeded, since those must also be found unchanged at the end.
  const std::string before = Export();
  MissingCategoryManager missing;
  pCategories = &missing;
  // The fixture's platform takes up the changed pointer only when it is built anew. The manager
  // itself must outlive both calls below, as the fixture holds just its address.
  Rebuild();
  EXPECT_EQ(static_cast<HRESULT>(0x80040154u), DllRegisterServer(*platform));
  // Everything before the categories was written; the registration time was not.
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kClass));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kArp));
  // The time is written after the categories. A registration that stopped there therefore does not
  // open the period in which a first control turns AutoComplete on.
  EXPECT_FALSE(HasValue(AUTOCOMPLETE_KEY, "", "ABRegTime"));
  // The category manager still fails at this point, and removal succeeds nevertheless.
  EXPECT_EQ(S_OK, DllUnregisterServer(*platform));
  DropSharedLeftovers();
  EXPECT_EQ(before, Export());
}

// The limit is exclusive: a control 14 seconds after registration turns the flag on, one at 15
// seconds does not.
TEST_F(RegistrationTest, FirstControlWithinFifteenSecondsTurnsAutoCompleteOn) {
  static const struct {
    int64_t after;
    uint32_t enabled;
  } kCases[] = {{3, 1}, {14, 1}, {15, 0}, {20, 0}};
  for (const auto& c : kCases) {
    Reset();
    ASSERT_EQ(S_OK, DllRegisterServer(*platform));
    // A clock of its own for the control, set to the registration time plus the row's delay. The
    // fixture's clock stays where it is.
    ManualClock later(clock.NowSeconds() + c.after);
    QAddressBook book;
    book.m_strUserName = "joe";
    book.m_pRegistryStore = store.get();
    book.m_pRegistryClock = &later;
    book.m_pRegistryOutput = &output;
    EXPECT_EQ(static_cast<int>(c.enabled), book.ReadAutoCompleteEnabledFlag()) << c.after;
    // The time is used up by the first reading even when it came too late, so the rule applies to
    // one control per registration.
    EXPECT_FALSE(HasValue(AUTOCOMPLETE_KEY, "", "ABRegTime")) << c.after;
  }
}

// The text has 36 characters and two braces, 38 in all, and the closing zero makes 39. A buffer of
// 38 is therefore one byte short.
TEST_F(RegistrationTest, FormatClsidNeedsRoomForBracesAndZero) {
  char buffer[64];
  // The fill makes a write visible: after the refused call the first byte must still be 'x'.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_FALSE(FormatClsid(*platform, CLSID_QAddBook, buffer, 38));
  EXPECT_TRUE(Logged("szCLSID length is too small.\n"));
  EXPECT_EQ('x', buffer[0]);
  ASSERT_TRUE(FormatClsid(*platform, CLSID_QAddBook, buffer, 39));
  EXPECT_STREQ("{5d3a8e21-7c4b-4e90-b1f6-2a9c0d7e4b13}", buffer);
}

TEST_F(RegistrationTest, ActiveSetupRefusesAClsidOfAnotherLength) {
  // No text, one that is too short, and one that is a single character too long although it begins
  // with a valid id.
  for (const char* text : {static_cast<const char*>(nullptr), "{5d3a8e21}",
                           "{5d3a8e21-7c4b-4e90-b1f6-2a9c0d7e4b13}x"}) {
    EXPECT_FALSE(AddActiveSetupInfo(*platform, text));
    EXPECT_FALSE(RemoveActiveSetupInfo(*platform, text));
  }
  EXPECT_TRUE(Logged("AddActiveSetupInfo: Invalid clsid.\n"));
  EXPECT_TRUE(Logged("RemoveActiveSetupInfo: Invalid clsid.\n"));
  // The parent key is checked, so a refused call must not leave even an empty part of the path
  // behind.
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Active Setup"));
}

TEST_F(RegistrationTest, FileVersionComesFromTheFixedFileInformation) {
  const unsigned char* data = nullptr;
  size_t size = 0;
  ASSERT_TRUE(FindVersionResource(data, size));
  // The block's first word is its length; the key "VS_VERSION_INFO" follows in UTF-16.
  ASSERT_GE(size, 92u);
  // The length is stored low byte first. Bytes 0x5C and 0x03, for example, give 0x035C, which is
  // 860.
  EXPECT_EQ(size, size_t{data[0]} | size_t{data[1]} << 8);
  const char* key = "VS_VERSION_INFO";
  // Each character takes two bytes from offset 6 on: character 1 is at byte 8, and its high byte
  // at 9 is zero because the key is plain ASCII.
  for (size_t i = 0; key[i] != '\0'; ++i) {
    EXPECT_EQ(key[i], data[6 + 2 * i]) << i;
    EXPECT_EQ(0, data[7 + 2 * i]) << i;
  }
  std::string version;
  ASSERT_TRUE(GetFileVersion(*platform, version));
  EXPECT_EQ(CommaVersion(), version);
}

}  // namespace
}  // namespace qab
