// End to end, registration and removal as they meet the first page: `qaddbook register` lets the
// first page within 15 seconds turn AutoComplete on for its user; after `qaddbook unregister` the
// first page reports the missing registration time and the user's stored flag decides.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "E2eFixture.h"

namespace qab {
namespace testing {
namespace {

const char kNoRegTime[] = "ABFirstRun was 1, but ABRegTime was not present.";

// How often text occurs as a whole line of the diagnostic output file.
size_t CountLines(const std::string& output, const std::string& text) {
  size_t count = 0;
  size_t at = 0;
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    if (output.compare(at, end - at, text) == 0) ++count;
    at = end + 1;
  }
  return count;
}

class RegistrationTest : public E2eTest {
 protected:
  void SetUp() override { StartService(); }
};

TEST_F(RegistrationTest, FirstPageRightAfterRegistrationTurnsAutoCompleteOn) {
  ASSERT_EQ(0, Qaddbook({"register"}).exitCode);
  EXPECT_NE("", QueryDword(kMachineKey, "ABRegTime"));
  EXPECT_EQ("", QueryDword(UserKey(kBlindedName), "Enabled"));

  auto page = OpenPage(SignedIn());
  ASSERT_LE(0, page->WaitForEvent("OnAddressBookCacheReady"));
  EXPECT_EQ(1, page->Value("UseAutoComplete"));
  EXPECT_EQ(0, page->Value("ConsentRequired"));
  EXPECT_EQ(0, page->Close());
  EXPECT_EQ("0x1", QueryDword(UserKey(kBlindedName), "Enabled"));
  EXPECT_EQ("0x0", QueryDword(UserKey(kBlindedName), "ConsentRequired"));
  EXPECT_EQ("0x0", QueryDword(kMachineKey, "ABFirstRun"));
  EXPECT_EQ("", QueryDword(kMachineKey, "ABRegTime"));

  // The rule is spent: the next page of another user finds AutoComplete off and loads nothing.
  auto other = OpenPage({"BlindedName=ZYXWVUTSRQPONMLKJIHGFE--", std::string("KeyID=") + kKeyId});
  ASSERT_LE(0, other->WaitForEvent("OnAutoCompleteControlReady"));
  EXPECT_EQ(0, other->Value("UseAutoComplete"));
  EXPECT_EQ(1, other->Value("ConsentRequired"));
  EXPECT_EQ(0, other->Close());
  EXPECT_EQ(1u, FeedLines(m_service->LogSoFar(1)).size());
  EXPECT_EQ(0u, CountLines(ReadFile(DebugFile()), kNoRegTime));
}

TEST_F(RegistrationTest, AfterUnregistrationTheStoredFlagDecides) {
  static const struct {
    const char* what;
    const char* user;  // a blinded name of its own
    bool bTurnOff;     // the user turns AutoComplete off before the removal
  } kCases[] = {{"left on", "ABCDEFGHIJKLMNOPQRSTUV--", false},
                {"turned off", "BBCDEFGHIJKLMNOPQRSTUV--", true}};
  for (const auto& c : kCases) {
    const std::vector<std::string> params = {std::string("BlindedName=") + c.user,
                                             std::string("KeyID=") + kKeyId};
    // A fresh installation each time: only removal brings the first-run rule back.
    EXPECT_EQ(0, Qaddbook({"unregister"}).exitCode) << c.what;
    ASSERT_EQ(0, Qaddbook({"register"}).exitCode) << c.what;
    auto first = OpenPage(params);
    ASSERT_LE(0, first->WaitForEvent("OnAddressBookCacheReady")) << c.what;
    EXPECT_EQ(1, first->Value("UseAutoComplete")) << c.what;
    if (c.bTurnOff) {
      EXPECT_EQ("0x00000000", first->Put("UseAutoComplete", 0).value("hr", "")) << c.what;
    }
    EXPECT_EQ(0, first->Close()) << c.what;

    std::filesystem::remove(DebugFile());
    EXPECT_EQ(0, Qaddbook({"unregister"}).exitCode) << c.what;
    // Removal takes the machine key and the caches, and keeps the user's own flag.
    EXPECT_FALSE(std::filesystem::exists(CacheFile(c.user))) << c.what;
    EXPECT_EQ("", QueryDword(kMachineKey, "ABFirstRun")) << c.what;
    const std::string enabled = c.bTurnOff ? "0x0" : "0x1";
    EXPECT_EQ(enabled, QueryDword(UserKey(c.user), "Enabled")) << c.what;

    auto second = OpenPage(params);
    ASSERT_LE(0, second->WaitForEvent("OnAutoCompleteControlReady")) << c.what;
    EXPECT_EQ(c.bTurnOff ? 0 : 1, second->Value("UseAutoComplete")) << c.what;
    if (!c.bTurnOff) {
      ASSERT_LE(0, second->WaitForEvent("OnAddressBookCacheReady")) << c.what;
    }
    EXPECT_EQ(0, second->Close()) << c.what;
    EXPECT_EQ(1u, CountLines(ReadFile(DebugFile()), kNoRegTime)) << c.what << "\n"
                                                                  << ReadFile(DebugFile());
    EXPECT_EQ("0x0", QueryDword(kMachineKey, "ABFirstRun")) << c.what;
    EXPECT_EQ(enabled, QueryDword(UserKey(c.user), "Enabled")) << c.what;
    EXPECT_EQ(!c.bTurnOff, std::filesystem::exists(CacheFile(c.user))) << c.what;
  }
}

// The type library's help folder is the folder of the registered module: the executable's, or
// under Wine the DLL's ("C:\\qaddbook", cut at its backslash).
TEST_F(RegistrationTest, TypeLibraryHelpFolderIsTheModulesFolder) {
  ASSERT_EQ(0, Qaddbook({"register"}).exitCode);
  const CommandResult r = Qaddbook(
      {"reg", "query", "HKCR\\TypeLib\\{C4E17B52-0A9D-4B6E-8F23-91D5A6C07E48}\\1.0\\HELPDIR",
       "/ve"});
  ASSERT_EQ(0, r.exitCode) << r.out << r.err;
  const size_t at = r.out.find("REG_SZ");
  ASSERT_NE(std::string::npos, at) << r.out;
  const size_t start = r.out.find_first_not_of(' ', at + 6);
  const std::string helpDir = r.out.substr(start, r.out.find_first_of("\r\n", start) - start);
  if (m_bWindows) {
    EXPECT_EQ("C:\\qaddbook", helpDir);
  } else {
    EXPECT_EQ(std::filesystem::canonical(QADDBOOK_BINARY).parent_path().string(), helpDir);
  }
  EXPECT_EQ(0, Qaddbook({"unregister"}).exitCode);
}

}  // namespace
}  // namespace testing
}  // namespace qab
