// The blinding fallback text taken from the machine's settings store.
#include <gtest/gtest.h>

#include "addressbook/FeedText.h"
#include "fakes/CapturedOutput.h"
#include "fakes/TempFolder.h"
#include "registry/EngineSettings.h"
#include "registry/RegistryKey.h"

namespace qab {
namespace {

// The fallback text behind BlindName is state shared by the whole process, so the fixture resets
// it before and after each test. A test puts a candidate into the store, lets ApplyEngineSettings
// pick it up and compares BlindName("ab") with its earlier result. An accepted text changes that
// result silently; a misshapen one leaves it alone and writes a line to output.
class EngineSettingsTest : public ::testing::Test {
 protected:
  EngineSettingsTest()
      : store(NewFileRegistry({folder.File("machine.reg"), folder.File("user.reg"), "/data"})) {
    ResetBlindNameFallback();
  }
  ~EngineSettingsTest() override { ResetBlindNameFallback(); }

  void Store(const std::string& text) {
    RegistryKey key(*store);
    ASSERT_TRUE(key.OpenCreate(AUTOCOMPLETE_KEY, nullptr));
    ASSERT_TRUE(key.SetStringValue(BLIND_NAME_FALLBACK_VALUE, text));
  }

  // Must stay above store, whose initializer takes its file paths from here.
  TempFolder folder;
  std::unique_ptr<Registry> store;
  CapturedOutput output;
};

TEST_F(EngineSettingsTest, StoredFallbackReplacesTheDefault) {
  const std::string before = BlindName("ab");
  Store("Zz0Yy1Xx2Ww3Vv4Uu5");
  EXPECT_TRUE(ApplyEngineSettings(*store, output));
  EXPECT_NE(before, BlindName("ab"));
  EXPECT_EQ(BlindName("Zz0Yy1Xx2Ww3Vv4Uu5"), BlindName("ab"));
  EXPECT_TRUE(output.Lines().empty());
}

TEST_F(EngineSettingsTest, MissingValueKeepsTheDefault) {
  const std::string before = BlindName("ab");
  EXPECT_FALSE(ApplyEngineSettings(*store, output));
  EXPECT_EQ(before, BlindName("ab"));
}

TEST_F(EngineSettingsTest, MisshapenValueIsIgnoredWithoutShowingIt) {
  const std::string before = BlindName("ab");
  // The accepted text has 18 letters and digits. These have 5 characters, then 19 with a
  // punctuation mark, then 18 with a hyphen, so the last one fails by its character alone.
  for (const std::string& text : {std::string("short"), std::string("Zz0Yy1Xx2Ww3Vv4Uu5!"),
                                  std::string("Zz0Yy1Xx2Ww3Vv4U-5")}) {
    Store(text);
    EXPECT_FALSE(ApplyEngineSettings(*store, output)) << text;
    EXPECT_EQ(before, BlindName("ab"));
  }
  ASSERT_EQ(3u, output.Lines().size());
  for (const std::string& line : output.Lines()) {
    EXPECT_EQ(std::string::npos, line.find("Zz0Yy")) << line;
    EXPECT_EQ(std::string::npos, line.find("short")) << line;
  }
}

}  // namespace
}  // namespace qab
