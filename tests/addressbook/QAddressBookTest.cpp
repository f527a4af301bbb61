/*
 * Checks the entry list of QAddressBook: adding, sorting, dropping duplicates, lower-bound lookup
 * and the suggestion search. Most tests append entries, call SortEntries and then read the list
 * back or look something up, since lookups count on unsigned byte order. The walk over the entries
 * and the suggestion search share one cursor, m_itCursor, so finishing a walk also ends a search.
 * Larger cases compare the results with std::sort and std::unique on the same texts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "addressbook/QAddressBook.h"

namespace qab {
namespace {

// Moves the book's shared cursor to the end, so a search begun before this call cannot be
// continued after it.
std::vector<std::string> Walk(QAddressBook& book) {
  std::vector<std::string> entries;
  std::string entry;
  for (bool more = book.GetFirstEntry(entry); more; more = book.GetNextEntry(entry)) {
    entries.push_back(entry);
  }
  return entries;
}

// Only appends; a test that needs byte order must sort afterwards or pass the entries already in
// order.
void Fill(QAddressBook& book, const std::vector<std::string>& entries) {
  for (const auto& e : entries) book.AddEntry(e);
}

TEST(QAddressBookTest, EmptyList) {
  QAddressBook book;
  // The preset value shows that a failed call leaves the output untouched.
  std::string out = "kept";
  EXPECT_FALSE(book.GetFirstEntry(out));
  EXPECT_EQ("kept", out);
  book.SortEntries();
  book.RemoveDuplicateEntries();
  EXPECT_EQ(0u, book.GetEntryCount());
  EXPECT_EQ(EntryList::npos, book.LowerBound(0, ""));
}

TEST(QAddressBookTest, SortOrdersByUnsignedBytesAndDuplicatesGo) {
  QAddressBook book;
  Fill(book, {"ann (list)", "Anna (nickname)", "ANN (list)", "ann (list)"});
  book.SortEntries();
  // Capitals sort before small letters, so "ANN" precedes "Anna" ('N' is below 'n') and both
  // precede "ann". Sorting alone keeps both equal entries.
  EXPECT_EQ((std::vector<std::string>{"ANN (list)", "Anna (nickname)", "ann (list)", "ann (list)"}),
            Walk(book));
  book.RemoveDuplicateEntries();
  EXPECT_EQ((std::vector<std::string>{"ANN (list)", "Anna (nickname)", "ann (list)"}), Walk(book));
  EXPECT_EQ(3u, book.GetEntryCount());
}

TEST(QAddressBookTest, BytesOfHighValueSortAfterAscii) {
  QAddressBook book;
  // The explicit length 4 keeps the zero byte and the 'c' after it, which a plain literal would
  // lose. As a prefix, "ab" sorts before it.
  Fill(book, {"\xE9t\xE9", "zed", "", "1", " x", "\x80", "Zed", std::string("ab\0c", 4), "ab"});
  book.SortEntries();
  EXPECT_EQ((std::vector<std::string>{"", " x", "1", "Zed", "ab", std::string("ab\0c", 4), "zed",
                                      "\x80", "\xE9t\xE9"}),
            Walk(book));
}

TEST(QAddressBookTest, OneEntryIsKept) {
  QAddressBook book;
  book.AddEntry("only");
  book.RemoveDuplicateEntries();
  EXPECT_EQ((std::vector<std::string>{"only"}), Walk(book));
}

TEST(QAddressBookTest, EmptyEntriesAndDuplicatesAreAccepted) {
  QAddressBook book;
  Fill(book, {"", "", "b", "a", "b", ""});
  book.SortEntries();
  book.RemoveDuplicateEntries();
  EXPECT_EQ((std::vector<std::string>{"", "a", "b"}), Walk(book));
}

TEST(QAddressBookTest, LowerBound) {
  QAddressBook book;
  Fill(book, {"ann (list)", "Anna (nickname)", "ANN (list)", "ann (list)"});
  book.SortEntries();
  // Sorted, the list is ANN at 0, Anna at 1 and ann at 2 and 3, as duplicates are not removed
  // here. A start at 4, the size, or at npos finds nothing, even for an empty key.
  static const struct {
    size_t from;
    const char* key;
    size_t expected;
  } kCases[] = {
      {0, "Ann", 1},  // "Anna (nickname)"
      {0, "Z", 2},    // "ann (list)"
      {0, "zzz", EntryList::npos},
      {0, "", 0},
      {3, "Ann", 3},  // from a later position
      {2, "ANN (list)", 2},
      {4, "", EntryList::npos},
      {EntryList::npos, "", EntryList::npos},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.expected, book.LowerBound(c.from, c.key)) << c.from << " " << c.key;
  }
}

TEST(QAddressBookTest, LowerBoundOnManyEntriesSharingLongPrefixes) {
  // Many entries share their first eight bytes, so the search cannot stop at the samples.
  QAddressBook book;
  std::vector<std::string> sorted;
  for (int i = 0; i < 1000; ++i) {
    // The numbers run from 100000 to 106993, all six digits long, so the entries are distinct and
    // each has exactly one position.
    std::string e = "John Smith <" + std::to_string(100000 + i * 7) + ">";
    sorted.push_back(e);
    book.AddEntry(e);
  }
  std::sort(sorted.begin(), sorted.end());
  book.SortEntries();
  // Steps of 37 end exactly on 999, the last index, so the npos case below is reached.
  for (size_t probe = 0; probe < sorted.size(); probe += 37) {
    EXPECT_EQ(probe, book.LowerBound(0, sorted[probe]));
    std::string below = sorted[probe];
    below.back() = '=';  // sorts just before '>'
    EXPECT_EQ(probe, book.LowerBound(0, below));
    // An entry plus a zero byte is the smallest text greater than that entry, so the answer is the
    // next position.
    EXPECT_EQ(probe + 1 < sorted.size() ? probe + 1 : EntryList::npos,
              book.LowerBound(0, sorted[probe] + '\0'));
  }
}

TEST(QAddressBookTest, SortAgreesWithPlainByteOrderOnHardTexts) {
  // Long shared prefixes, zero bytes, texts that are prefixes of others, high bytes, and many
  // texts in one run of their first two bytes: every stage of the sort is used.
  std::mt19937 rng(99);
  // The length is given because the first byte is zero. The literal is split after \x01 because
  // the letters a and b would otherwise be read as more hex digits.
  const std::string alphabet = std::string(
      "\0\x01"
      "ab\x7f\x80\xff",
      7);
  for (int round = 0; round < 40; ++round) {
    std::vector<std::string> texts;
    const std::string stem(rng() % 60, 'J');
    for (int i = 0; i < 3000; ++i) {
      // Cutting the stem at a random length makes some texts prefixes of others; with no bytes
      // added below, a text can even be empty.
      std::string t = stem.substr(0, rng() % (stem.size() + 1));
      for (size_t n = rng() % 40; n > 0; --n) t.push_back(alphabet[rng() % alphabet.size()]);
      texts.push_back(t);
    }
    QAddressBook book;
    Fill(book, texts);
    book.SortEntries();
    // std::string compares bytes as unsigned, the same order the book must produce.
    std::sort(texts.begin(), texts.end());
    ASSERT_EQ(texts, Walk(book)) << "round " << round;
    book.RemoveDuplicateEntries();
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    ASSERT_EQ(texts, Walk(book)) << "round " << round;
  }
}

TEST(QAddressBookTest, SecondLoadKeepsEntriesTheFirstHad) {
  QAddressBook book;
  Fill(book, {"a", "old", "b"});
  book.SortEntries();
  book.RemoveDuplicateEntries();
  // Appends behind the sorted entries, giving a, b, old, b, new, a, so sorting must come again
  // before duplicates are removed.
  Fill(book, {"b", "new", "a"});
  book.SortEntries();
  book.RemoveDuplicateEntries();
  EXPECT_EQ((std::vector<std::string>{"a", "b", "new", "old"}), Walk(book));
}

TEST(QAddressBookTest, CacheWalkLeavesTheCursorAtTheEnd) {
  QAddressBook book;
  Fill(book, {"a", "b"});
  book.SortEntries();
  Walk(book);
  // The end is npos, not the size: a cursor left at 2 would point at "c" once it is appended
  // below.
  EXPECT_EQ(EntryList::npos, book.m_itCursor);
  std::string out;
  EXPECT_FALSE(book.FindNextSuggestion("a", out));
  // The end stays the end when entries are appended afterwards.
  book.AddEntry("c");
  EXPECT_FALSE(book.GetNextEntry(out));
  EXPECT_FALSE(book.FindNextSuggestion("c", out));
}

TEST(QAddressBookTest, ClearAndRefillInStoredOrderIsSearchable) {
  QAddressBook book;
  Fill(book, {"zz", "yy"});
  book.SortEntries();
  book.ClearEntries();
  EXPECT_EQ(0u, book.GetEntryCount());
  Fill(book, {"Ann", "ann", "bob"});  // the cache reader adds sorted entries without sorting
  std::string out;
  ASSERT_TRUE(book.FindFirstSuggestion("an", out));
  EXPECT_EQ("Ann", out);
  ASSERT_TRUE(book.FindNextSuggestion("an", out));
  EXPECT_EQ("ann", out);
  EXPECT_FALSE(book.FindNextSuggestion("an", out));
}

// A search that runs while the list is reloaded must not go on at its old position in the new
// list: clearing ends it, as removing duplicates does.
TEST(QAddressBookTest, ClearingEndsARunningSearch) {
  static const struct {
    const char* what;
    bool bClear;  // else duplicate removal
  } kCases[] = {{"cleared", true}, {"duplicates removed", false}};
  for (const auto& c : kCases) {
    QAddressBook book;
    Fill(book, {"a1", "a2", "a3", "a4"});
    book.SortEntries();
    std::string out;
    ASSERT_TRUE(book.FindFirstSuggestion("a", out)) << c.what;
    ASSERT_EQ("a1", out) << c.what;
    if (c.bClear) {
      book.ClearEntries();
      // The first search left the cursor at 1, which would now give "a6" if clearing had kept it.
      Fill(book, {"a5", "a6", "a7"});
    } else {
      // The second "a4" lands next to the first, so the list stays in order without another sort.
      Fill(book, {"a4"});
      book.RemoveDuplicateEntries();
    }
    EXPECT_FALSE(book.FindNextSuggestion("a", out)) << c.what << ": " << out;
    // Only the old search has ended; a new one starts afresh on the current list.
    ASSERT_TRUE(book.FindFirstSuggestion("a", out)) << c.what;
  }
}

}  // namespace
}  // namespace qab
