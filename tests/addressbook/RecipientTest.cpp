#include <gtest/gtest.h>

#include <string>

#include "addressbook/QAddressBook.h"
#include "addressbook/Recipient.h"

namespace qab {
namespace {

TEST(RecipientTest, EveryEntryFormNamesItsRecipient) {
  struct Case {
    const char* entry;
    const char* recipient;
  } cases[] = {
      {"a1@example.com", "a1@example.com"},
      {"Jj (nickname)", "Jj"},
      {"John Smith <a1@example.com>", "John Smith <a1@example.com>"},
      {"a2@example.com(2)", "a2@example.com"},
      {"John Smith-2 <a2@example.com>", "John Smith <a2@example.com>"},
      {"a3@example.com(3)", "a3@example.com"},
      {"John Smith-3 <a3@example.com>", "John Smith <a3@example.com>"},
      {"family (list)", "family"},
      {"Golf-Club (list)", "Golf-Club"},
      // A name that merely holds a dash and a digit elsewhere keeps it.
      {"Team-2b <t@example.com>", "Team-2b <t@example.com>"},
      {"R2-D2 <r@example.com>", "R2-D2 <r@example.com>"},
      // A mark of another number is no mark.
      {"Room-4 <r@example.com>", "Room-4 <r@example.com>"},
      // Suffixes alone, and texts of no entry form, are their own recipients.
      {" (nickname)", " (nickname)"},
      {"(2)", "(2)"},
      {"-2 <x@example.com>", "-2 <x@example.com>"},
      {"", ""},
      {"plain words", "plain words"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.recipient, RecipientOf(c.entry)) << "entry: " << c.entry;
  }
}

// Every entry a contact with three addresses, a nickname and a display name makes, and a list,
// stands for a recipient the address book knows: its flag is 1.
TEST(RecipientTest, TakenEntriesAreInTheAddressBook) {
  const char* entries[] = {"ann.lee@example.com",          "Jj (nickname)",
                           "Ann Lee <ann.lee@example.com>", "ann2@example.net(2)",
                           "Ann Lee-2 <ann2@example.net>",  "ann3@example.org(3)",
                           "Ann Lee-3 <ann3@example.org>",  "Golf-Club (list)"};
  QAddressBook book;
  for (const char* e : entries) book.AddEntry(e);
  book.SortEntries();
  book.RemoveDuplicateEntries();
  for (const char* e : entries) {
    std::string flags;
    ASSERT_TRUE(book.GetInAddressBookFlags(RecipientOf(e), flags)) << e;
    EXPECT_EQ("1", flags) << e << " taken as " << RecipientOf(e);
  }
  std::string flags;
  ASSERT_TRUE(book.GetInAddressBookFlags("Jj (nickname), Golf-Club (list)", flags));
  EXPECT_EQ("0,0", flags) << "the entries themselves are not recipients";
}

}  // namespace
}  // namespace qab
