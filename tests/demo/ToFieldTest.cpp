// The To field's editing rules: the item suggestions are asked for, taking a suggestion, editing
// UTF-8 text one whole character at a time, and the UTF-8 conversions.
#include "demo/ToField.h"

#include <gtest/gtest.h>

#include <string>

namespace qab {
namespace {

TEST(ToFieldTest, LastItemIsAfterTheLastDelimiterWithoutLeadingBlanks) {
  static const struct {
    const char* text;
    const char* item;
  } kCases[] = {
      {"", ""},
      {"jo", "jo"},
      {"  jo", "jo"},                 // leading blanks of the only item
      {"ann@x.com, jo", "jo"},
      {"ann@x.com,\t jo", "jo"},      // tabs are blanks too
      {"a, b; c", "c"},               // a semicolon delimits like a comma
      {"a, b, ", ""},                 // nothing typed after the last comma yet
      {"a,", ""},
      {"a, ann lee", "ann lee"},      // inner blanks stay
      {"a, jo ", "jo "},              // a trailing blank stays: a second word may follow
      {"\"Lee, Ann\" <a@x>", "Ann\" <a@x>"},  // no quoting: the comma in quotes delimits
      {"a, J\xC3\xB6", "J\xC3\xB6"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.item, LastItem(c.text)) << c.text;
  }
}

TEST(ToFieldTest, TakingASuggestionReplacesTheLastItem) {
  static const struct {
    const char* text;
    const char* suggestion;
    const char* result;
  } kCases[] = {
      {"jo", "John <j@x>", "John <j@x>, "},
      {"a@x, jo", "John <j@x>", "a@x, John <j@x>, "},
      {"a@x,   jo", "John <j@x>", "a@x,   John <j@x>, "},  // the user's blanks stay
      {"a@x;jo", "John <j@x>", "a@x;John <j@x>, "},
      {"a@x, ", "John <j@x>", "a@x, John <j@x>, "},
  };
  for (const auto& c : kCases) {
    ToField field{c.text, 0};  // the cursor may be anywhere; it ends at the end
    TakeSuggestion(field, c.suggestion);
    EXPECT_EQ(c.result, field.text) << c.text;
    EXPECT_EQ(field.text.size(), field.cursor) << c.text;
  }
}

// Runs keys on a field whose cursor starts at the end: B backspace, D delete, L left, R right,
// H home, E end, and any other byte sequence after "+" up to the next "|" is typed.
ToField RunKeys(const std::string& text, const std::string& keys) {
  ToField field{text, text.size()};
  for (size_t k = 0; k < keys.size(); ++k) {
    switch (keys[k]) {
      case 'B': DeleteBack(field); break;
      case 'D': DeleteForward(field); break;
      case 'L': MoveLeft(field); break;
      case 'R': MoveRight(field); break;
      case 'H': MoveHome(field); break;
      case 'E': MoveEnd(field); break;
      case '+': {
        const size_t end = keys.find('|', k);
        InsertText(field, keys.substr(k + 1, end - k - 1));
        k = end;
        break;
      }
    }
  }
  return field;
}

TEST(ToFieldTest, EditingMovesOverWholeCharacters) {
  // é is two bytes, € three, 😀 four.
  static const struct {
    const char* text;
    const char* keys;
    const char* result;
    size_t cursor;
  } kCases[] = {
      {"a\xC3\xA9", "B", "a", 1},
      {"a\xE2\x82\xAC", "B", "a", 1},
      {"a\xF0\x9F\x98\x80", "B", "a", 1},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "BB", "\xC3\xA9", 2},
      {"a\xC3\xA9z", "LB", "az", 1},           // the character before the cursor
      {"a\xC3\xA9z", "LLD", "az", 1},          // the character after it
      {"a\xC3\xA9z", "LL+\xE2\x82\xAC|", "a\xE2\x82\xAC\xC3\xA9z", 4},
      {"ab", "HB", "ab", 0},                   // nothing before the start
      {"ab", "D", "ab", 2},                    // nothing after the end
      {"ab", "HRRR", "ab", 2},                 // right stops at the end
      {"ab", "H+x|E+y|", "xaby", 4},
      {"a\x80", "B", "a", 1},                  // a stray byte is one character
      {"\xC3\xA9\x80", "LB", "\x80", 0},
      {"", "B", "", 0},
  };
  for (const auto& c : kCases) {
    const ToField field = RunKeys(c.text, c.keys);
    EXPECT_EQ(c.result, field.text) << c.keys;
    EXPECT_EQ(c.cursor, field.cursor) << c.keys;
  }
}

TEST(ToFieldTest, Utf8Conversions) {
  static const struct {
    const char* text;
    std::u32string chars;
    const char* valid;
  } kCases[] = {
      {"J\xC3\xB6rg", U"J\u00F6rg", "J\xC3\xB6rg"},
      {"\xF0\x9F\x98\x80", U"\U0001F600", "\xF0\x9F\x98\x80"},
      {"a\x80z", U"a\uFFFDz", "a\xEF\xBF\xBDz"},              // stray continuation byte
      {"\xC0\xAF", U"\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xE2\x82", U"\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // truncated
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.chars, CharsFromUtf8(c.text)) << c.text;
    EXPECT_EQ(c.valid, ValidUtf8(c.text)) << c.text;
  }
  EXPECT_EQ("\xE2\x82\xAC", Utf8FromChar(U'\u20AC'));
  EXPECT_EQ("", Utf8FromChar(0xD800));
  EXPECT_EQ("", Utf8FromChar(0x110000));
}

}  // namespace
}  // namespace qab
