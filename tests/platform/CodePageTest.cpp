#include <gtest/gtest.h>

#include "platform/CodePage.h"

namespace qab {
namespace {

TEST(CodePageTest, EveryByteSurvivesTheRoundTrip) {
  std::string all;
  // The counter is an int because an unsigned char would wrap at 255 and never end the loop. Byte
  // 0 is included, so an embedded NUL must not cut the text short.
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  const std::u16string wide = AnsiToWide(all);
  ASSERT_EQ(256u, wide.size());
  EXPECT_EQ(all, WideToAnsi(wide));
}

// The conversion into a caller's buffer takes ASCII in blocks: every length up to past two
// blocks, all ASCII and with one byte above 0x7F at each place, gives the units byte by byte,
// and the unit after the text is left alone.
TEST(CodePageTest, ConversionInPlaceMatchesTheByteByByteOneAtEveryLength) {
  for (size_t n = 0; n <= 40; ++n) {
    for (size_t high = 0; high <= n; ++high) {
      std::string text;
      for (size_t i = 0; i < n; ++i) text.push_back(static_cast<char>('a' + i % 26));
      if (high < n) text[high] = static_cast<char>(0x80 + high % 0x80);
      std::u16string out(n + 1, u'#');
      AnsiToWide(text.data(), text.size(), out.data());
      EXPECT_EQ(AnsiToWide(text), out.substr(0, n)) << n << " " << high;
      EXPECT_EQ(u'#', out[n]) << n << " " << high;
    }
  }
}

TEST(CodePageTest, WideCharactersMapToTheirBytes) {
  static const struct {
    char16_t wide;
    unsigned char narrow;
  } kCases[] = {
      {u'A', 'A'},    {0x20AC, 0x80}, {0x0160, 0x8A}, {0x0178, 0x9F},
      {0x00E9, 0xE9}, {0x2122, 0x99}, {0x0081, 0x81}, {0x00FF, 0xFF},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(std::string(1, static_cast<char>(c.narrow)), WideToAnsi(std::u16string(1, c.wide)))
        << std::hex << c.wide;
    EXPECT_EQ(std::u16string(1, c.wide), AnsiToWide(std::string(1, static_cast<char>(c.narrow))));
  }
}

TEST(CodePageTest, UnmappableCharactersAndLoneSurrogatesBecomeQuestionMarks) {
  // A valid surrogate pair counts as one character. In the last row the first 0xD800 has no
  // partner and gives one "?", then 0xD800 0xDC00 pair up and give the second.
  static const struct {
    std::u16string wide;
    const char* narrow;
  } kCases[] = {
      {u"a\u0100b", "a?b"},              // A with macron: no best fit
      {u"\u4E2D", "?"},                  // CJK
      {u"x\U0001F600y", "x?y"},          // one character outside the BMP: one "?"
      {std::u16string(1, 0xD800), "?"},  // lone high surrogate
      {std::u16string{0xDC00, u'a'}, "?a"},
      {std::u16string{0xD800, 0xD800, 0xDC00}, "??"},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.narrow, WideToAnsi(c.wide));
}

TEST(CodePageTest, CaseMappingPairsTheLettersOfTheCodePage) {
  // No single offset fits: 0xC0 to 0xE0 is 0x20, 0x8A to 0x9A is 0x10, 0x9F to 0xFF is 0x60.
  static const struct {
    unsigned char capital, small;
  } kPairs[] = {{'A', 'a'},   {'Z', 'z'},   {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8E, 0x9E},
                {0x9F, 0xFF}, {0xC0, 0xE0}, {0xC8, 0xE8}, {0xDE, 0xFE}};
  for (const auto& p : kPairs) {
    EXPECT_EQ(p.small, AnsiToLower(p.capital)) << int(p.capital);
    EXPECT_EQ(p.capital, AnsiToUpper(p.small)) << int(p.small);
    EXPECT_EQ(p.small, AnsiToLower(p.small));
    EXPECT_EQ(p.capital, AnsiToUpper(p.capital));
  }
  // Not letters, or letters without a partner in the code page.
  for (unsigned char c : {0x31, 0x40, 0x5B, 0x60, 0x7B, 0xD7, 0xF7, 0xDF, 0xB5, 0x83, 0xAA, 0x80}) {
    // 0xD7 and 0xF7 lie 0x20 apart like a letter pair, but are the multiplication and division
    // signs.
    EXPECT_EQ(c, AnsiToLower(c)) << int(c);
    EXPECT_EQ(c, AnsiToUpper(c)) << int(c);
  }
  // Every capital sorts before its small form.
  for (int c = 0; c < 256; ++c) EXPECT_LE(AnsiToUpper(c), AnsiToLower(c)) << c;
}

TEST(CodePageTest, EqualNoCaseFoldsThroughTheCodePage) {
  EXPECT_TRUE(AnsiEqualNoCase("Ann Lee", "aNN lEE"));
  EXPECT_TRUE(AnsiEqualNoCase("\xC8te", "\xE8TE"));
  EXPECT_FALSE(AnsiEqualNoCase("ann", "anna"));
  // 0x5B and 0x7B differ only in bit 0x20, so folding by that bit alone would wrongly match them.
  EXPECT_FALSE(AnsiEqualNoCase("[", "{"));
}

}  // namespace
}  // namespace qab
