/*
 * Checks QAddressBook's prefix search in two ways: against hand-written lists on small books, and
 * against literal::FindFirst and literal::FindNext, an entry-by-entry walk, on random ones. Load
 * fills, sorts and de-duplicates a book; FindFirstSuggestion then starts a search, and
 * FindNextSuggestion goes on from the position the book itself keeps in m_itCursor and
 * m_bLowerCasePass. The random tests load the same entries into two books, run the search on one
 * and the walk on the other, and compare the return values, the entries found and both position
 * fields.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "addressbook/LiteralSearch.h"
#include "addressbook/QAddressBook.h"
#include "platform/CodePage.h"

namespace qab {
namespace {

// Written in byte order, so an entry's place here is also its index after Load: "JO-ANN" precedes
// "Jack" because 'O' (0x4F) is less than 'a' (0x61), and the small initials follow the capitals.
// The "" case and the cursor value 4 in TraceOfJo rely on this.
const std::vector<std::string> kBook = {"JO-ANN (list)", "Jack (nickname)", "Jo (nickname)",
                                        "Joan Lee <A1>", "Kate (nickname)", "jOE (list)",
                                        "jack (list)",   "joe (list)"};

void Load(QAddressBook& book, const std::vector<std::string>& entries) {
  for (const auto& e : entries) book.AddEntry(e);
  book.SortEntries();
  book.RemoveDuplicateEntries();
}

std::vector<std::string> All(QAddressBook& book, const std::string& prefix) {
  std::vector<std::string> found;
  std::string out;
  for (bool more = book.FindFirstSuggestion(prefix, out); more;
       more = book.FindNextSuggestion(prefix, out)) {
    found.push_back(out);
    // Ends a search that would never return false. The books used with All hold at most eight
    // entries, so a working search stays far below this bound.
    if (found.size() > 1000) break;
  }
  return found;
}

TEST(SuggestionSearchTest, PrefixesOnTheSampleBook) {
  static const struct {
    const char* prefix;
    std::vector<std::string> expected;
  } kCases[] = {
      {"jo", {"JO-ANN (list)", "Jo (nickname)", "Joan Lee <A1>", "jOE (list)", "joe (list)"}},
      {"JO", {"JO-ANN (list)", "Jo (nickname)", "Joan Lee <A1>", "jOE (list)", "joe (list)"}},
      {"Jo", {"JO-ANN (list)", "Jo (nickname)", "Joan Lee <A1>", "jOE (list)", "joe (list)"}},
      {"j",
       {"JO-ANN (list)", "Jack (nickname)", "Jo (nickname)", "Joan Lee <A1>", "jOE (list)",
        "jack (list)", "joe (list)"}},
      {"joa", {"Joan Lee <A1>"}},
      {"", kBook},
      {"x", {}},
      {"Joan Lee <A1> and more", {}},
      {"kate (NICKNAME)", {"Kate (nickname)"}},
  };
  QAddressBook book;
  Load(book, kBook);
  for (const auto& c : kCases) EXPECT_EQ(c.expected, All(book, c.prefix)) << c.prefix;
}

// The list is searched in two passes, first for entries with a capital initial, then for those
// with a small one. Here that gives indexes 0, 2 and 3, then 5 and 7, stepping over "Jack" at 1
// and "jack" at 6.
TEST(SuggestionSearchTest, TraceOfJo) {
  QAddressBook book;
  Load(book, kBook);
  std::string out;
  ASSERT_TRUE(book.FindFirstSuggestion("jo", out));
  EXPECT_EQ("JO-ANN (list)", out);
  EXPECT_FALSE(book.m_bLowerCasePass);
  ASSERT_TRUE(book.FindNextSuggestion("jo", out));
  EXPECT_EQ("Jo (nickname)", out);
  ASSERT_TRUE(book.FindNextSuggestion("jo", out));
  EXPECT_EQ("Joan Lee <A1>", out);
  EXPECT_EQ(4u, book.m_itCursor);  // "Kate (nickname)"
  ASSERT_TRUE(book.FindNextSuggestion("jo", out));
  EXPECT_EQ("jOE (list)", out);
  EXPECT_TRUE(book.m_bLowerCasePass);
  ASSERT_TRUE(book.FindNextSuggestion("jo", out));
  EXPECT_EQ("joe (list)", out);
  // The marker shows that a call which finds nothing leaves out as it was. The second failing call
  // shows that the end of a search is lasting.
  out = "kept";
  EXPECT_FALSE(book.FindNextSuggestion("jo", out));
  EXPECT_EQ("kept", out);
  EXPECT_FALSE(book.FindNextSuggestion("jo", out));
}

TEST(SuggestionSearchTest, NoSearchRunning) {
  QAddressBook empty;
  std::string out;
  EXPECT_FALSE(empty.FindFirstSuggestion("", out));
  EXPECT_FALSE(empty.FindNextSuggestion("", out));

  QAddressBook book;
  Load(book, kBook);
  EXPECT_FALSE(book.FindNextSuggestion("jo", out));  // before any FindFirstSuggestion
  ASSERT_TRUE(book.FindFirstSuggestion("jo", out));
  Load(book, {"johanna"});  // a reload de-duplicates, which ends the search
  // "johanna" starts with "jo", so false here comes from the ended search and not from a lack of
  // matches.
  EXPECT_FALSE(book.FindNextSuggestion("jo", out));
}

TEST(SuggestionSearchTest, EntriesThatDifferOnlyInCaseComeCapitalFirst) {
  QAddressBook book;
  Load(book, {"joe (list)", "JOE (list)"});
  // The small one is loaded first; sorting puts "JOE" ahead because 'J' is 0x4A and 'j' is 0x6A.
  // Both survive RemoveDuplicateEntries, so entries that differ in case are not duplicates.
  EXPECT_EQ((std::vector<std::string>{"JOE (list)", "joe (list)"}), All(book, "joe"));
}

TEST(SuggestionSearchTest, CodePageLettersFoldAsTheCodePagePairsThem) {
  QAddressBook book;
  // Some literals are split because a hex escape takes in every hex digit that follows: "\x9A"
  // joined to "a" would be read as the single escape \x9Aa.
  Load(book, {"\xC9lise", "\xE9lodie", "Emma",
              "\x8A\x9A"
              "a",
              "\x9A\x8A"
              "b",
              "\xDF"
              "x"});
  EXPECT_EQ((std::vector<std::string>{"\xC9lise", "\xE9lodie"}), All(book, "\xE9"));
  // Bytes after the first are folded too: \x8A and \x9A are one letter in two cases, so the prefix
  // \x9A\x9A matches them in either order.
  EXPECT_EQ((std::vector<std::string>{"\x8A\x9A"
                                      "a",
                                      "\x9A\x8A"
                                      "b"}),
            All(book, "\x9A\x9A"));
  EXPECT_EQ((std::vector<std::string>{"\xDF"
                                      "x"}),
            All(book, "\xDF"));
}

TEST(SuggestionSearchTest, AnotherPrefixGoesOnFromTheCursor) {
  QAddressBook book;
  Load(book, kBook);
  std::string out;
  ASSERT_TRUE(book.FindFirstSuggestion("j", out));
  EXPECT_EQ("JO-ANN (list)", out);
  // Matches of "joe" after the cursor only.
  ASSERT_TRUE(book.FindNextSuggestion("joe", out));
  EXPECT_EQ("jOE (list)", out);
}

// ---- The search against the entry-by-entry walk ----

struct Alphabet {
  std::string bytes;
};

// Lengths run from 0 to maxLength, both included, so empty entries and prefixes occur. alphabet
// must not be empty, as size() - 1 would wrap round to the largest size_t.
std::string RandomText(std::mt19937& rng, const std::string& alphabet, size_t maxLength) {
  std::uniform_int_distribution<size_t> length(0, maxLength);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string text;
  for (size_t n = length(rng); n > 0; --n) text.push_back(alphabet[pick(rng)]);
  return text;
}

// A small alphabet makes prefixes and entries collide often: ASCII letters in both cases,
// code-page letters and their partners, digits, punctuation that sorts between the capitals and
// the small letters, spaces, high bytes without a case, and the zero byte.
const std::string kAlphabet =
    std::string("aAbBjJoOzZ09 -_[`{~\x8A\x9A\x9F\xFF\xC9\xE9\xDF\xD7\xF7\x80") + '\0';

// Runs one whole search for prefix on both books, from the first call to the one that returns
// false, and checks every result, cursor and pass against the walk.
void ExpectSameWholeSearch(QAddressBook& fast, QAddressBook& slow, const std::string& prefix) {
  // The walk runs on slow through ref, and the checks read its cursor and pass from slow. Two
  // books are needed because the position is stored in the book: on a shared one, each search
  // would move the other's cursor.
  literal::State ref(slow);
  std::string a, b;
  bool more = fast.FindFirstSuggestion(prefix, a);
  ASSERT_EQ(literal::FindFirst(ref, prefix, b), more) << "[" << prefix << "]";
  while (more) {
    ASSERT_EQ(b, a);
    ASSERT_EQ(slow.m_itCursor, fast.m_itCursor);
    more = fast.FindNextSuggestion(prefix, a);
    ASSERT_EQ(literal::FindNext(ref, prefix, b), more) << "[" << prefix << "]";
  }
  ASSERT_EQ(slow.m_itCursor, fast.m_itCursor);
  ASSERT_EQ(slow.m_bLowerCasePass, fast.m_bLowerCasePass);
}

TEST(SuggestionSearchTest, AgreesWithTheLiteralWalkOnRandomBooks) {
  std::mt19937 rng(20261221);
  for (int round = 0; round < 400; ++round) {
    const std::string alphabet = kAlphabet.substr(0, 4 + rng() % (kAlphabet.size() - 4));
    std::vector<std::string> entries;
    const size_t count = rng() % 200;
    for (size_t i = 0; i < count; ++i) entries.push_back(RandomText(rng, alphabet, 6));
    QAddressBook fast, slow;
    Load(fast, entries);
    Load(slow, entries);
    literal::State ref(slow);
    for (int call = 0; call < 300; ++call) {
      const std::string prefix = RandomText(rng, alphabet, 4);
      std::string outFast = "x", outSlow = "x";
      bool gotFast, gotSlow;
      // One call in four starts a search; the others go on, each with a fresh prefix. This also
      // covers going on before any start, after the end, and with a prefix other than the one the
      // search began with.
      const int kind = rng() % 4;
      if (kind == 0) {
        gotFast = fast.FindFirstSuggestion(prefix, outFast);
        gotSlow = literal::FindFirst(ref, prefix, outSlow);
      } else {
        gotFast = fast.FindNextSuggestion(prefix, outFast);
        gotSlow = literal::FindNext(ref, prefix, outSlow);
      }
      ASSERT_EQ(gotSlow, gotFast) << "round " << round << " call " << call << " [" << prefix << "]";
      ASSERT_EQ(outSlow, outFast) << "round " << round << " call " << call;
      ASSERT_EQ(slow.m_itCursor, fast.m_itCursor) << "round " << round << " call " << call;
      ASSERT_EQ(slow.m_bLowerCasePass, fast.m_bLowerCasePass) << "round " << round;
    }
  }
}

TEST(SuggestionSearchTest, AgreesWithTheLiteralWalkOnWholeSearches) {
  // Whole searches with one prefix, from the first call to the last: every matching entry once,
  // in list order, and the same calls as the walk.
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> entries;
    const size_t count = rng() % 2000;
    for (size_t i = 0; i < count; ++i) entries.push_back(RandomText(rng, kAlphabet, 8));
    QAddressBook fast, slow;
    Load(fast, entries);
    Load(slow, entries);
    for (int query = 0; query < 20; ++query) {
      ExpectSameWholeSearch(fast, slow, RandomText(rng, kAlphabet, 3));
      // An ASSERT in a helper function returns from the helper only. Without this check the loops
      // would run on after a mismatch and bury the first failure.
      ASSERT_FALSE(HasFatalFailure()) << "round " << round;
    }
  }
}

TEST(SuggestionSearchTest, AgreesWithTheLiteralWalkWhenEntriesShareLongPrefixes) {
  // Entries that agree on their first eight bytes and more, as the named entries of one name do,
  // so that the lower-bound searches cannot tell them apart by their leading bytes.
  std::mt19937 rng(11);
  const std::vector<std::string> stems = {
      "John Smith", "john smith", "JOHN SMITH", "John Smit", "Jo", "jo", "Joh", "John Smith-2 <"};
  for (int round = 0; round < 60; ++round) {
    std::vector<std::string> entries;
    for (int i = 0; i < 1500; ++i) {
      entries.push_back(stems[rng() % stems.size()] + RandomText(rng, kAlphabet, 6));
    }
    QAddressBook fast, slow;
    Load(fast, entries);
    Load(slow, entries);
    for (int query = 0; query < 30; ++query) {
      std::string prefix = stems[rng() % stems.size()];
      // Cuts the stem anywhere from nothing to its full length, then adds 0 to 2 random bytes:
      // "John Smith" may become "John S" or "John Sm_", so both matches and near misses come up.
      prefix = prefix.substr(0, rng() % (prefix.size() + 1)) + RandomText(rng, kAlphabet, 2);
      for (char& c : prefix) {
        if (rng() % 3 == 0) c = static_cast<char>(AnsiToUpper(static_cast<unsigned char>(c)));
      }
      ExpectSameWholeSearch(fast, slow, prefix);
      ASSERT_FALSE(HasFatalFailure()) << "round " << round;
    }
  }
}

TEST(SuggestionSearchTest, AgreesWithTheLiteralWalkOnPrefixesOfUpTo80Bytes) {
  // Prefixes as long as the control accepts, beyond the room the search keeps on the stack.
  std::mt19937 rng(13);
  for (int round = 0; round < 20; ++round) {
    // RandomText may return an empty string, so it is called until the stem has at least 80 bytes.
    // The cut of up to 80 bytes below then lies within the stem.
    std::string stem;
    while (stem.size() < 80) stem += RandomText(rng, kAlphabet, 80);
    std::vector<std::string> entries;
    for (int i = 0; i < 1000; ++i) {
      std::string e = stem.substr(0, rng() % (stem.size() + 1));
      for (char& c : e) {
        if (rng() % 4 == 0) c = static_cast<char>(AnsiToUpper(static_cast<unsigned char>(c)));
      }
      entries.push_back(e + RandomText(rng, kAlphabet, 4));
    }
    QAddressBook fast, slow;
    Load(fast, entries);
    Load(slow, entries);
    for (int query = 0; query < 20; ++query) {
      // Takes 20 to 80 bytes of the stem and at most one random byte. Half the bytes are then
      // lowered, while a quarter of those in the entries were raised, so matches depend on folding
      // both sides.
      std::string prefix = stem.substr(0, 20 + rng() % 61) + RandomText(rng, kAlphabet, 1);
      for (char& c : prefix) {
        if (rng() % 2 == 0) c = static_cast<char>(AnsiToLower(static_cast<unsigned char>(c)));
      }
      ExpectSameWholeSearch(fast, slow, prefix);
      ASSERT_FALSE(HasFatalFailure()) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace qab
