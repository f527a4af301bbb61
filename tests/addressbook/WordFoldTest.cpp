#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "addressbook/WordFold.h"

namespace qab {
namespace {

// The fold of every byte of the code page, in byte order: ASCII letters small, digits as they
// are, letters with diacritics and ligatures to their small base letters, every other byte
// (controls, space, punctuation, signs, the modifier circumflex and small tilde) separates words.
TEST(WordFoldTest, EveryCodePageValueFoldsToItsBaseLetters) {
  const char* const kExpected[256] = {
      "", "", "", "", "", "", "", "",  // 0x00
      "", "", "", "", "", "", "", "",  // 0x08
      "", "", "", "", "", "", "", "",  // 0x10
      "", "", "", "", "", "", "", "",  // 0x18
      "", "", "", "", "", "", "", "",  // 0x20
      "", "", "", "", "", "", "", "",  // 0x28
      "0", "1", "2", "3", "4", "5", "6", "7",  // 0x30
      "8", "9", "", "", "", "", "", "",  // 0x38
      "", "a", "b", "c", "d", "e", "f", "g",  // 0x40
      "h", "i", "j", "k", "l", "m", "n", "o",  // 0x48
      "p", "q", "r", "s", "t", "u", "v", "w",  // 0x50
      "x", "y", "z", "", "", "", "", "",  // 0x58
      "", "a", "b", "c", "d", "e", "f", "g",  // 0x60
      "h", "i", "j", "k", "l", "m", "n", "o",  // 0x68
      "p", "q", "r", "s", "t", "u", "v", "w",  // 0x70
      "x", "y", "z", "", "", "", "", "",  // 0x78
      "", "", "", "f", "", "", "", "",  // 0x80
      "", "", "s", "", "oe", "", "z", "",  // 0x88
      "", "", "", "", "", "", "", "",  // 0x90
      "", "", "s", "", "oe", "", "z", "y",  // 0x98
      "", "", "", "", "", "", "", "",  // 0xA0
      "", "", "a", "", "", "", "", "",  // 0xA8
      "", "", "", "", "", "m", "", "",  // 0xB0
      "", "", "o", "", "", "", "", "",  // 0xB8
      "a", "a", "a", "a", "a", "a", "ae", "c",  // 0xC0
      "e", "e", "e", "e", "i", "i", "i", "i",  // 0xC8
      "d", "n", "o", "o", "o", "o", "o", "",  // 0xD0
      "o", "u", "u", "u", "u", "y", "th", "ss",  // 0xD8
      "a", "a", "a", "a", "a", "a", "ae", "c",  // 0xE0
      "e", "e", "e", "e", "i", "i", "i", "i",  // 0xE8
      "d", "n", "o", "o", "o", "o", "o", "",  // 0xF0
      "o", "u", "u", "u", "u", "y", "th", "y",  // 0xF8
  };
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(kExpected[b], FoldOf(static_cast<unsigned char>(b)).View())
        << "byte 0x" << std::hex << b;
  }
}

TEST(WordFoldTest, WordsSplitAtEverythingThatIsNoLetterOrDigit) {
  const struct {
    const char* text;
    std::vector<std::string> words;
  } kCases[] = {
      {"Zo\xEB \xC5ngstr\xF6m <zoe.angstrom@example.com>",
       {"zoe", "angstrom", "zoe", "angstrom", "example", "com"}},
      {"first_last-x+tag@mail.example", {"first", "last", "x", "tag", "mail", "example"}},
      {"Stra\xDF" "e \xC6sir", {"strasse", "aesir"}},
      {"\x8C" "uvre (list)", {"oeuvre", "list"}},
      {"O'Brien, Jr.", {"o", "brien", "jr"}},
      {"R2-D2 2024", {"r2", "d2", "2024"}},
      {"\xA0\xB2\xBC", {}},  // no-break space, superscript two, a fraction: no words
      {"", {}},
      {"...", {}},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> words;
    SplitFoldedWords(c.text, words);
    EXPECT_EQ(c.words, words) << c.text;
  }
}

}  // namespace
}  // namespace qab
