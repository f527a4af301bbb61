// The e-mail list processing against its first form (EmailListReference.h) on random address
// books and lists: the same results, and the same search cursor and pass afterwards.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "addressbook/EmailListReference.h"
#include "addressbook/QAddressBook.h"

namespace qab {
namespace {

// Bytes that make the look-ups interesting: letters in both cases (also of the code page:
// É/é, Š/š, Ÿ/ÿ), the bytes the name token stops at, the no-break space and brackets that it
// reads as space and angle brackets, digits, and a zero byte.
const char kAlphabet[] = "aAbBjJ.@-_1 <>,;:'\"[]\xC9\xE9\x8A\x9A\x9F\xFF\xA0\xDF";
const char* const kWords[] = {"a",        "A",        "ann",     "Ann", "ANN", "jj",   "Jj",  "b",
                              "\xE9lise", "\xC9lise", "ann.lee", "x",   "",    "\xFF", "\x9F"};
const char* const kDomains[] = {"@x.com", "@X.COM", "@x.com.au", "@y.org"};

std::string Pick(std::mt19937& rng, const char* const* words, size_t n) { return words[rng() % n]; }

std::string RandomBytes(std::mt19937& rng, size_t maxLength) {
  std::string s;
  for (size_t n = rng() % (maxLength + 1); n > 0; --n) {
    const unsigned r = rng() % 40;
    // Now and then any byte at all, so that every letter pair of the code page takes part.
    s += r == 0  ? '\0'
         : r < 8 ? static_cast<char>(rng() % 256)
                 : kAlphabet[rng() % (sizeof(kAlphabet) - 1)];
  }
  return s;
}

std::string Word(std::mt19937& rng) {
  return rng() % 4 == 0 ? RandomBytes(rng, 3) : Pick(rng, kWords, std::size(kWords));
}

std::string Address(std::mt19937& rng) {
  std::string local = Word(rng);
  if (local.empty()) local = "q";
  return local + Pick(rng, kDomains, std::size(kDomains));
}

// An entry in one of the shapes the feed makes, or random bytes.
std::string Entry(std::mt19937& rng) {
  switch (rng() % 8) {
    case 0:
      return Address(rng);
    case 1:
      return Word(rng) + " (nickname)";
    case 2:
      return Word(rng) + " " + Word(rng) + " <" + Address(rng) + ">";
    case 3:
      return Address(rng) + "(2)";
    case 4:
      return Word(rng) + " (list)";
    case 5:
      return Word(rng) + "-2 <" + Address(rng) + ">";
    default:
      return RandomBytes(rng, 8);
  }
}

std::string Item(std::mt19937& rng) {
  static const char* const kSpace[] = {"", " ", "\t", " \r\n", "\xA0"};
  std::string core;
  switch (rng() % 6) {
    case 0:
      core = Address(rng);
      break;
    case 1:
      core = "\"" + Word(rng) + "\" <" + Address(rng) + ">";
      break;
    case 2:
      core = "";
      break;
    case 3:
      core = RandomBytes(rng, 4);
      break;
    default:
      core = Word(rng);
      break;
  }
  return Pick(rng, kSpace, std::size(kSpace)) + core + Pick(rng, kSpace, std::size(kSpace));
}

std::string List(std::mt19937& rng) {
  std::string list;
  for (size_t n = 1 + rng() % 8; n > 0; --n) {
    list += Item(rng);
    if (n > 1 || rng() % 4 == 0) list += rng() % 2 ? ',' : ';';
  }
  return list;
}

void Fill(QAddressBook& book, const std::vector<std::string>& entries, int shape) {
  for (const auto& e : entries) book.AddEntry(e);
  if (shape >= 1) book.SortEntries();
  if (shape >= 2) book.RemoveDuplicateEntries();
}

// The search state a later FindNextSuggestion would see; the pass matters only while the cursor
// is on an entry.
void ExpectSameState(const QAddressBook& a, const QAddressBook& b, const std::string& what) {
  EXPECT_EQ(a.m_itCursor, b.m_itCursor) << what;
  if (a.m_itCursor != EntryList::npos && a.m_itCursor == b.m_itCursor) {
    EXPECT_EQ(a.m_bLowerCasePass, b.m_bLowerCasePass) << what;
  }
}

std::string Printable(const std::string& s) {
  std::string p;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      p += static_cast<char>(c);
    } else {
      static const char kHex[] = "0123456789abcdef";
      p += "\\x";
      p += kHex[c >> 4];
      p += kHex[c & 15];
    }
  }
  return p;
}

TEST(EmailListDifferentialTest, SameResultsAndStateAsWalkingEveryItem) {
  std::mt19937 rng(20261222);
  for (int round = 0; round < 1500; ++round) {
    std::vector<std::string> entries;
    for (size_t n = rng() % 40; n > 0; --n) entries.push_back(Entry(rng));
    // Sorted and de-duplicated as after a load, sorted only, and as appended.
    const int shape = round % 3 == 0 ? 0 : round % 3 == 1 ? 1 : 2;
    QAddressBook book, reference;
    Fill(book, entries, 2 - shape);
    Fill(reference, entries, 2 - shape);
    for (int call = 0; call < 12; ++call) {
      const std::string list = List(rng);
      const std::string what =
          "round " + std::to_string(round) + " list \"" + Printable(list) + "\"";
      std::string out = "junk", expected = "junk";
      if (call % 2 == 0) {
        ASSERT_EQ(reference::GetInAddressBookFlags(reference, list, expected),
                  book.GetInAddressBookFlags(list, out))
            << what;
      } else {
        ASSERT_EQ(reference::PreprocessEmailList(reference, list, expected),
                  book.PreprocessEmailList(list, out))
            << what;
      }
      ASSERT_EQ(expected, out) << what;
      ExpectSameState(reference, book, what);
      if (HasFailure()) return;
    }
  }
}

// Entries whose name token ends at each byte it never holds, or that begin with such a byte, and
// tokens around the longest one the table reads directly: every name is found as the walk finds
// it.
TEST(EmailListDifferentialTest, NameTokensAtTheirEdgesAreFoundAsTheWalkFindsThem) {
  const std::string kStops("\0 \"',:;<>@[\\]\xA0", 14);
  std::vector<std::string> entries, names;
  // A token of its own for each byte, so that no other entry answers its look-ups.
  for (size_t i = 0; i < kStops.size(); ++i) {
    const char stop = kStops[i];
    const std::string token = std::string("t") + static_cast<char>('a' + i);
    entries.push_back(token + stop + "lee <" + token + "@x.com>");
    entries.push_back(stop + token + "U <" + token + "@y.org>");
    entries.push_back(token + "V" + stop);
    for (const char* tail : {"", "lee", "U", "V"}) names.push_back(token + tail);
  }
  for (size_t length : {4095, 4096, 4097, 5000}) {
    const std::string token(length, 'q');
    entries.push_back(token + " <q@x.com>");
    entries.push_back(token);
    names.push_back(token);
    names.push_back(token.substr(1));
  }
  for (const char* name : {"TA", "tA", "q", ""}) names.push_back(name);
  for (int shape = 0; shape < 3; ++shape) {
    QAddressBook book, reference;
    Fill(book, entries, 2 - shape);
    Fill(reference, entries, 2 - shape);
    for (const std::string& name : names) {
      const std::string what = "shape " + std::to_string(shape) + " name of " +
                               std::to_string(name.size()) + " bytes \"" +
                               Printable(name.substr(0, 16)) + "\"";
      std::string out = "junk", expected = "junk";
      ASSERT_EQ(reference::GetInAddressBookFlags(reference, name, expected),
                book.GetInAddressBookFlags(name, out))
          << what;
      ASSERT_EQ(expected, out) << what;
      ASSERT_EQ(reference::PreprocessEmailList(reference, name, expected),
                book.PreprocessEmailList(name, out))
          << what;
      ASSERT_EQ(expected, out) << what;
      ExpectSameState(reference, book, what);
    }
  }
}

}  // namespace
}  // namespace qab
