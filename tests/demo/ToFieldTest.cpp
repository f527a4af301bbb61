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

// "|" in text marks the cursor; without it the cursor is at the end.
ToField FieldOf(const std::string& marked) {
  const size_t bar = marked.find('|');
  if (bar == std::string::npos) return ToField{marked, marked.size()};
  return ToField{marked.substr(0, bar) + marked.substr(bar + 1), bar};
}

std::string Marked(const ToField& field) {
  return field.text.substr(0, field.cursor) + "|" + field.text.substr(field.cursor);
}

TEST(ToFieldTest, TheItemUnderTheCursorIsTheOneSuggestionsAreFor) {
  static const struct {
    const char* text;
    const char* item;
  } kCases[] = {
      {"|", ""},
      {"jo|", "jo"},
      {"j|o", "jo"},                        // the whole item, wherever the cursor is in it
      {"|jo", "jo"},
      {"jo|, ma", "jo"},                    // the item before the delimiter
      {"jo,| ma", "ma"},                    // the one after it
      {"jo, |ma", "ma"},
      {"jo,   |  ma", "ma"},                // in the leading blanks
      {"a, jo |, ma", "jo"},                // a delimiter follows: no trailing blank
      {"a, jo |", "jo "},                   // the last item keeps it
      {"a;b|;c", "b"},
      {"a, b, |", ""},
      {"a, |, c", ""},                      // an empty item in the middle
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.item, ItemText(FieldOf(c.text))) << c.text;
  }
}

TEST(ToFieldTest, TakingASuggestionReplacesTheItemUnderTheCursor) {
  static const struct {
    const char* text;
    const char* recipient;
    const char* result;  // with the cursor marked
  } kCases[] = {
      {"jo", "John <j@x>", "John <j@x>, |"},
      {"a@x, jo", "John <j@x>", "a@x, John <j@x>, |"},
      {"a@x,   jo", "John <j@x>", "a@x,   John <j@x>, |"},  // the user's blanks stay
      {"a@x;jo", "John <j@x>", "a@x;John <j@x>, |"},
      {"a@x, ", "John <j@x>", "a@x, John <j@x>, |"},
      {"a@x, j|o", "John <j@x>", "a@x, John <j@x>, |"},      // the last item, cursor inside
      {"jo|, ma", "John <j@x>", "John <j@x>|, ma"},          // an item a delimiter follows
      {"a, j|o  ; ma", "kiki", "a, kiki|; ma"},
      {"a, |, c", "kiki", "a, kiki|, c"},
  };
  for (const auto& c : kCases) {
    ToField field = FieldOf(c.text);
    TakeSuggestion(field, c.recipient);
    EXPECT_EQ(c.result, Marked(field)) << c.text;
  }
}

TEST(ToFieldTest, TheSentListHasNoEmptyLastItem) {
  static const struct {
    const char* text;
    const char* sent;
  } kCases[] = {
      {"kiki, golf-club, ", "kiki, golf-club"},  // as a take leaves the field
      {"kiki,", "kiki"},
      {"kiki;  \t", "kiki"},
      {"kiki, golf-club", "kiki, golf-club"},
      {"a,, ", "a,"},                            // only the last empty item goes
      {", ", ""},
      {"", ""},
      {"  ", "  "},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.sent, SentList(c.text)) << c.text;
  }
}

// Runs keys on a field whose cursor starts at the end: B backspace, D delete, L left, R right,
// H home, E end, U, K and W the kills of Ctrl-U, Ctrl-K and Ctrl-W, and any other byte sequence
// after "+" up to the next "|" is typed.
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
      case 'U': KillToStart(field); break;
      case 'K': KillToEnd(field); break;
      case 'W': KillWordBack(field); break;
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
      {"a, John Smith", "LLLLLU", "Smith", 0},        // Ctrl-U: all before the cursor
      {"a, John Smith", "LLLLLK", "a, John ", 8},     // Ctrl-K: all from the cursor on
      {"a, John Smith", "W", "a, John ", 8},          // Ctrl-W: the word before the cursor
      {"a, John Smith  ", "W", "a, John ", 8},        // with the blanks after it
      {"a, John <j@x>, ", "W", "a, John ", 8},        // a word ends at blanks only
      {"a, John Smith", "LLLLLW", "a, Smith", 3},
      {"a, J\xC3\xB6rg", "W", "a, ", 3},
      {"ab", "HU", "ab", 0},                          // nothing to kill
      {"ab", "K", "ab", 2},
      {"", "W", "", 0},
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
