// The string table's texts with the brand filled in, and the brand rules on a real store.
#include <gtest/gtest.h>

#include "fakes/TempFolder.h"
#include "platform/Registry.h"
#include "registry/RegistryKey.h"
#include "resources/StringTable.h"

namespace qab {
namespace {

// The brand is passed in, so this test needs no registry. Each known number must give its full
// text with "Acme" in the brand's place.
TEST(StringTableTest, BrandedTextsOfTheMessages) {
  static const struct {
    unsigned id;
    const char* text;
  } kCases[] = {
      {102, "Acme Address AutoComplete"},
      {103, "Unable to unregister Acme Address AutoComplete."},
      {104, "Unable to remove the class ID for Acme Address AutoComplete."},
      {105, "Unable to delete the Dynamic Link Library (DLL) for Acme Address AutoComplete."},
      {106, "Unable to remove \"Acme Address AutoComplete\" from \"Add/Remove Programs\" list."},
      {107, "Unable to remove \"Acme Address AutoComplete\" from the application list."},
  };
  for (const auto& c : kCases) {
    std::string out;
    ASSERT_TRUE(LoadBrandedString(c.id, "Acme", out)) << c.id;
    EXPECT_EQ(c.text, out) << c.id;
  }
  // An unknown number returns false and must leave the caller's string as it was.
  std::string out = "kept";
  EXPECT_FALSE(LoadBrandedString(108, "Acme", out));
  EXPECT_EQ("kept", out);
}

// The limit lies between 28 characters, which are used, and 29, which are not.
TEST(StringTableTest, InitBrandShorterThan29CharactersReplacesTheDefault) {
  TempFolder folder;
  auto store = NewFileRegistry({folder.File("m.reg"), folder.File("u.reg"), ""});
  // Nothing has been written to the store yet, so this is the default brand.
  EXPECT_EQ("Orvane", ReadBrand(*store));
  static const struct {
    size_t length;
    bool bUsed;
  } kCases[] = {{4, true}, {28, true}, {29, false}, {30, false}};
  // Each case overwrites InitBrand in the same store. A text that is too long must lead back to
  // the default, not to the shorter one stored before it.
  for (const auto& c : kCases) {
    const std::string text(c.length, 'x');
    RegistryKey key(*store);
    ASSERT_TRUE(key.OpenCreate(AUTOCOMPLETE_KEY, nullptr));
    ASSERT_TRUE(key.SetStringValue("InitBrand", text));
    EXPECT_EQ(c.bUsed ? text : "Orvane", ReadBrand(*store)) << c.length;
  }
  // Read once and kept: a later change does not reach a brand already read.
  Brand brand(*store);
  RegistryKey key(*store);
  ASSERT_TRUE(key.OpenCreate(AUTOCOMPLETE_KEY, nullptr));
  ASSERT_TRUE(key.SetStringValue("InitBrand", "First"));
  // When the Brand object was made, the store still held the 30-character text of the last case.
  // Getting "First" shows that the store is read at the first Get(), not in the constructor.
  EXPECT_EQ("First", brand.Get());
  ASSERT_TRUE(key.SetStringValue("InitBrand", "Second"));
  EXPECT_EQ("First", brand.Get());
}

}  // namespace
}  // namespace qab
