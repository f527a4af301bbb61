#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "addressbook/QAddressBook.h"

namespace qab {
namespace {

// A1 is ann.lee@example.com; B (bo@example.net) is not in the book.
void Load(QAddressBook& book) {
  for (const char* e : {"ann.lee@example.com", "Ann Lee <ann.lee@example.com>", "Jj (nickname)",
                        "family (list)", "carl@example.org(2)", "\xC9lise (nickname)",
                        "Dee (nickname)", "Dee Fox <dee@example.com>"}) {
    book.AddEntry(e);
  }
  book.SortEntries();
  book.RemoveDuplicateEntries();
}

struct ListCase {
  const char* list;
  bool result;
  const char* expected;
};

TEST(EmailListTest, InAddressBookFlags) {
  static const ListCase kCases[] = {
      {"ann.lee@example.com", true, "1"},
      {"Ann <ann.lee@example.com>", true, "1"},
      {"\"Ann Lee\" <ANN.LEE@EXAMPLE.COM>", true, "1"},  // case-blind
      {"bo@example.net", true, "0"},
      {"ann.lee@example.com, bo@example.net; ann.lee@example.com", true, "1,0,1"},
      {"ann.lee@example.com, bo@example.net; ann.lee@example.com,", true, "1,0,1,0"},
      {",ann.lee@example.com", true, "0,1"},
      {"ann.lee@example.com,,ann.lee@example.com", true, "1,0,1"},
      {"carl@example.org", true, "1"},  // an entry with a suffix after the address
      {"jj", true, "1"},
      {"JJ", true, "1"},
      {"family", true, "1"},
      {"ann", true, "1"},       // the first word of a display name
      {"ann.lee", true, "1"},   // the part of an address before its at sign
      {"ann lee", true, "0"},   // several words never match
      {"fam", true, "0"},       // a prefix of a name is not the name
      {"\xE9lise", true, "1"},  // letters of the code page fold too
      {"\v jj\f", true, "1"},
      {"\xA0jj", true, "0"},  // a no-break space is not white space
      {" , ", true, "0,0"},
      {"jj, \t,jj", true, "1,0,1"},  // a blank item examines every entry and is not found
      {"jj;;", true, "1,0,0"},       // an empty item, then the empty last item
      {"", false, ""},
      {" \t\r\n", false, ""},
  };
  QAddressBook book;
  Load(book);
  for (const auto& c : kCases) {
    std::string out = "junk";
    EXPECT_EQ(c.result, book.GetInAddressBookFlags(c.list, out)) << c.list;
    EXPECT_EQ(c.expected, out) << c.list;
  }
}

TEST(EmailListTest, ProcessedList) {
  static const ListCase kCases[] = {
      {"\"Ann Lee\" <ann.lee@example.com>; jj , family", true, "ann.lee@example.com,jj,family"},
      {"jj", true, "jj"},  // the nickname entry holds no address
      {"ann", true, "ann.lee@example.com"},
      {"ANN", true, "ann.lee@example.com"},
      {"bo@example.net", true, "bo@example.net"},
      {"x,,y", true, "x,y"},
      {"\"Ann Lee\" <ann.lee@example.com>", true, "ann.lee@example.com"},
      {"  ann lee  ", true, "ann lee"},
      {"dee", true, "dee@example.com"},  // the nickname entry is passed over for the named one
      {"carl", true, "carl@example.org"},
      {"a, ,b", true, "a,,b"},  // a blank item keeps its place between commas
      {" ,b", true, "b"},
      {", ,", true, ""},  // at the start a blank item leaves nothing
      {"x;", true, "x"},
      {"Bo <bo@example.net>, ann", true, "bo@example.net,ann.lee@example.com"},
      {"", false, ""},
      {"\r\n ", false, ""},
  };
  QAddressBook book;
  Load(book);
  for (const auto& c : kCases) {
    std::string out = "junk";
    EXPECT_EQ(c.result, book.PreprocessEmailList(c.list, out)) << c.list;
    EXPECT_EQ(c.expected, out) << c.list;
  }
}

TEST(EmailListTest, AddressIsFoundBehindALongerEntryInCapitals) {
  // "ANN.LEE@EXAMPLE.COM.AU" sorts before "ann.lee@example.com" and begins with it, ignoring case.
  QAddressBook book;
  for (const char* e : {"ann.lee@example.com", "ANN.LEE@EXAMPLE.COM.AU", "bo@example.net.nz",
                        "BO@EXAMPLE.NET(2)"}) {
    book.AddEntry(e);
  }
  book.SortEntries();
  std::string out;
  ASSERT_TRUE(
      book.GetInAddressBookFlags("ann.lee@example.com, bo@example.net, bo@example.ne", out));
  EXPECT_EQ("1,1,0", out);
}

// Names are answered from a table made for the entries of the moment; every change of the entries
// must make it anew, or a look-up would find entries that are gone, miss new ones, or read
// positions that moved.
TEST(EmailListTest, NameTableFollowsEveryChangeOfTheEntries) {
  static const struct {
    const char* what;
    std::vector<const char*> before;
    std::function<void(QAddressBook&)> change;
    const char* list;
    const char* flags;
    const char* processed;
  } kCases[] = {
      {"cleared",
       {"Ann <ann@x.com>", "Jj (nickname)"},
       [](QAddressBook& b) { b.ClearEntries(); },
       "ann,jj",
       "0,0",
       "ann,jj"},
      {"cleared and refilled",
       {"Ann <ann@x.com>"},
       [](QAddressBook& b) {
         b.ClearEntries();
         b.AddEntry("Bob <bob@x.com>");
       },
       "ann,bob",
       "0,1",
       "ann,bob@x.com"},
      {"appended in order",
       {"Ann <ann@x.com>"},
       [](QAddressBook& b) { b.AddEntry("Bob <bob@x.com>"); },
       "ann,bob",
       "1,1",
       "ann@x.com,bob@x.com"},
      {"appended and sorted",
       {"Bob <bob@x.com>"},
       [](QAddressBook& b) {
         b.AddEntry("Ann <ann@x.com>");
         b.SortEntries();
       },
       "ann,bob",
       "1,1",
       "ann@x.com,bob@x.com"},
      // Duplicate removal moves the later entries to other positions.
      {"duplicates removed",
       {"Ann <ann@x.com>", "Ann <ann@x.com>", "Ann <ann@x.com>", "Bob <bob@x.com>"},
       [](QAddressBook& b) { b.RemoveDuplicateEntries(); },
       "bob,ann",
       "1,1",
       "bob@x.com,ann@x.com"},
  };
  for (const auto& c : kCases) {
    QAddressBook book;
    for (const char* e : c.before) book.AddEntry(e);
    book.SortEntries();
    std::string out;
    // Both operations once before the change, so that the table exists.
    ASSERT_TRUE(book.GetInAddressBookFlags(c.list, out)) << c.what;
    ASSERT_TRUE(book.PreprocessEmailList(c.list, out)) << c.what;
    c.change(book);
    ASSERT_TRUE(book.GetInAddressBookFlags(c.list, out)) << c.what;
    EXPECT_EQ(c.flags, out) << c.what;
    ASSERT_TRUE(book.PreprocessEmailList(c.list, out)) << c.what;
    EXPECT_EQ(c.processed, out) << c.what;
  }
}

// The search state a list call leaves is the one its last look-up's walk leaves: a
// FindNextSuggestion after the call goes on from there, as it did when every item walked.
TEST(EmailListTest, SearchGoesOnFromTheLastLookUp) {
  QAddressBook book;
  for (const char* e :
       {"Ann (nickname)", "Ann Lee <ann@x.com>", "Anna <anna@x.com>", "Bob (list)"}) {
    book.AddEntry(e);
  }
  book.SortEntries();
  std::string out;
  // The look-up of "ann" stops at its first entry whose token is "ann".
  ASSERT_TRUE(book.GetInAddressBookFlags("bob, ann", out));
  EXPECT_EQ("1,1", out);
  std::string next;
  ASSERT_TRUE(book.FindNextSuggestion("ann", next));
  EXPECT_EQ("Ann Lee <ann@x.com>", next);
  // The processing of "ann" stops at the first such entry with an address.
  ASSERT_TRUE(book.PreprocessEmailList("ann, bob@x.com", out));
  EXPECT_EQ("ann@x.com,bob@x.com", out);
  ASSERT_TRUE(book.FindNextSuggestion("ann", next));
  EXPECT_EQ("Anna <anna@x.com>", next);
  // A look-up that finds nothing walks to the end.
  ASSERT_TRUE(book.GetInAddressBookFlags("an", out));
  EXPECT_EQ("0", out);
  EXPECT_FALSE(book.FindNextSuggestion("an", next));
}

TEST(EmailListTest, EmptyAddressBook) {
  QAddressBook book;
  std::string out;
  EXPECT_TRUE(book.GetInAddressBookFlags("a@b.com, ann", out));
  EXPECT_EQ("0,0", out);
  EXPECT_TRUE(book.PreprocessEmailList("a@b.com, ann", out));
  EXPECT_EQ("a@b.com,ann", out);
}

}  // namespace
}  // namespace qab
