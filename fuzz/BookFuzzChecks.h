// The checks that every book reader's fuzz target makes on what the reader gave.
#pragma once

#include <algorithm>
#include <string>

#include "FuzzInput.h"
#include "addressbook/QAddressBook.h"
#include "service/BookData.h"
#include "service/FeedBookReader.h"

namespace qab {
namespace fuzz {

// Checks a reader's result by a round trip: the book is written as feed lines, which both
// ReadFeedBook and the address book's own parser must accept. Flattened gives the expected values,
// putting one space for each tab, CR, LF or zero byte, so lengths stay the same. A refused text is
// checked only for its error.
inline std::string Flattened(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return text;
}

inline void CheckReadBook(const std::string& text, bool bRead, const BookData& book,
                          const BookError& error) {
  if (!bRead) {
    const long lines = std::count(text.begin(), text.end(), '\n') + 1;
    FUZZ_CHECK(error.nLine >= 1 && error.nLine <= lines);
    FUZZ_CHECK(!error.strMessage.empty());
    return;
  }
  BookData flat = book;
  for (BookContact& c : flat.contacts) {
    FUZZ_CHECK(c.emails.size() <= BOOK_EMAILS_PER_CONTACT);
    for (std::string* s : {&c.strFirstName, &c.strMiddleName, &c.strLastName, &c.strNickname}) {
      *s = Flattened(*s);
    }
    for (std::string& e : c.emails) {
      FUZZ_CHECK(!e.empty());
      e = Flattened(e);
    }
  }
  for (std::string& l : flat.lists) {
    FUZZ_CHECK(!l.empty());
    l = Flattened(l);
  }
  // Takes the original book, not flat, so the formatter itself must replace the separators; a line
  // feed left in a value would raise the count checked next.
  const std::string lines = FormatFeedLines(book);
  FUZZ_CHECK(static_cast<size_t>(std::count(lines.begin(), lines.end(), '\n')) ==
             book.contacts.size() + book.lists.size());
  std::string body = "x\t1.1\tOK\t1\t\t2\tkey\n" + lines;
  BookData again;
  BookError againError;
  FUZZ_CHECK(ReadFeedBook(body, again, againError));
  // Flattening can make two lists equal; the feed keeps each name once.
  BookData flatUnique;
  flatUnique.contacts = flat.contacts;
  for (const std::string& l : flat.lists) flatUnique.AddList(l);
  FUZZ_CHECK(again == flatUnique);

  QAddressBook parsed;
  int32_t lLastModified = 0, lRequestTime = 0;
  std::string status, version, key;
  FUZZ_CHECK(parsed.ParseFeedText(body, true, lLastModified, lRequestTime, status, version, key));
  FUZZ_CHECK(status == "OK" && key == "key");
  // The last line of body ends in a line feed, so no unfinished line may remain.
  FUZZ_CHECK(body.empty());
}

}  // namespace fuzz
}  // namespace qab
