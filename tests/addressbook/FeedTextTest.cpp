#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "addressbook/FeedText.h"

namespace qab {
namespace {

TEST(FeedTextTest, CapitalizeChangesOnlyAFirstAsciiSmallLetter) {
  static const struct {
    const char* text;
    const char* expected;
  } kCases[] = {
      {"jj", "Jj"},
      {"Jj", "Jj"},
      {"1a", "1a"},
      {"", ""},
      {"z", "Z"},
      {"a b", "A b"},
      {"\xE9t\xE9", "\xE9t\xE9"},  // bytes of 128 and above stay
      {"`x", "`x"},
      {"{x", "{x"},  // the bytes around a to z
  };
  for (const auto& c : kCases) EXPECT_EQ(c.expected, Capitalize(c.text)) << c.text;
}

TEST(FeedTextTest, BlindNameWalksTheInputThreeBytesAtATime) {
  // «kate» has four bytes: positions 0 to 3 use k,a,t / e,k,a / t,e,k / a,t,e, then it repeats.
  const std::string blinded = BlindName("kate");
  EXPECT_EQ("9JwX9JwX9JwX9JwX9JwX9J--", blinded);
  for (size_t k = 4; k < 22; ++k) EXPECT_EQ(blinded[k - 4], blinded[k]) << k;
}

TEST(FeedTextTest, BlindNameMapsEachRemainderClass) {
  static const struct {
    const char* name;
    const char* expected;
  } kCases[] = {
      {"ann.lee", "t6RmXCct6RmXCct6RmXCct--"},  // small letters, capitals and digits
      // Bytes of 128 and above count as negative: r < 0 gives 97 + r, a letter or a digit or
      // another byte below 'a'.
      {"\xE9t\xE9", "XXXXXXXXXXXXXXXXXXXXXX--"},
      {"\x80\x80\x80", "5555555555555555555555--"},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.expected, BlindName(c.name)) << c.name;
}

TEST(FeedTextTest, ShortNamesUseTheFallback) {
  ResetBlindNameFallback();
  const std::string fallback = BlindName("");
  ASSERT_EQ(24u, fallback.size());
  EXPECT_EQ("--", fallback.substr(22));
  for (size_t k = 0; k < 22; ++k)
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(fallback[k])));
  EXPECT_EQ(fallback, BlindName("a"));
  EXPECT_EQ(fallback, BlindName("ab"));
  EXPECT_NE(fallback, BlindName("abc"));

  ASSERT_TRUE(SetBlindNameFallback("Zz0123456789abcdef"));
  EXPECT_EQ(BlindName("Zz0123456789abcdef"), BlindName("ab"));
  EXPECT_NE(fallback, BlindName("ab"));
  ResetBlindNameFallback();
  EXPECT_EQ(fallback, BlindName("ab"));
}

TEST(FeedTextTest, FallbackMustBeEighteenLettersAndDigits) {
  static const char* const kRefused[] = {
      "",
      "Zz0123456789abcde",
      "Zz0123456789abcdefg",
      "Zz0123456789abcde-",
      "Zz0123456789abcde\xE9",
      "Zz0123456789 bcdef",
  };
  ResetBlindNameFallback();
  const std::string fallback = BlindName("");
  for (const char* text : kRefused) {
    EXPECT_FALSE(SetBlindNameFallback(text)) << text;
    EXPECT_EQ(fallback, BlindName("")) << text;
  }
}

}  // namespace
}  // namespace qab
