// DebugTrace levels and the DebugLevel value they come from.
#include <gtest/gtest.h>

#include "fakes/CapturedOutput.h"
#include "fakes/TempFolder.h"
#include "registry/DebugTrace.h"
#include "registry/RegistryKey.h"

namespace qab {
namespace {

// DebugTrace writes a line when the line's level is not above the debug level, which the first
// test checks by counting captured lines. The second test follows the debug level to its source in
// the registry store, where a missing key and a missing value both read as 0.
TEST(DebugTraceTest, ALineAppearsWhenTheLevelIsAtLeastItsOwn) {
  static const struct {
    uint32_t dwDebugLevel, level;
    bool bShown;
  } kCases[] = {
      {0, 1, false}, {1, 1, true},          {1, 2, false},
      {2, 1, true},  {0xFFFFFFFF, 2, true},  // unsigned: the largest level shows everything
      {0, 0, true},
  };
  for (const auto& c : kCases) {
    // A new capture for each case keeps the count to this one call.
    CapturedOutput output;
    DebugTrace("OnAddressBookCacheReady", c.level, c.dwDebugLevel, output);
    EXPECT_EQ(c.bShown ? 1u : 0u, output.Lines().size()) << c.dwDebugLevel << " " << c.level;
  }
}

TEST(DebugTraceTest, DebugLevelIsReadFromTheMachineKey) {
  TempFolder folder;
  auto store = NewFileRegistry({folder.File("machine.reg"), folder.File("user.reg"), ""});
  EXPECT_EQ(0u, ReadDebugLevel(*store));  // no key
  RegistryKey key(*store);
  ASSERT_TRUE(key.OpenCreate(AUTOCOMPLETE_KEY, nullptr));
  EXPECT_EQ(0u, ReadDebugLevel(*store));  // no value
  ASSERT_TRUE(key.SetDWORDValue("DebugLevel", 2));
  EXPECT_EQ(2u, ReadDebugLevel(*store));
}

}  // namespace
}  // namespace qab
