// The address book as the service holds it, read from a book file by one of the readers, and its
// contact and list lines in the feed format. Plain values; no locking of their own.
#pragma once

#include <string>
#include <vector>

namespace qab {

// One contact, every text in the system code page. Up to three addresses, most preferred first.
struct BookContact {
  std::string strFirstName;
  std::string strMiddleName;
  std::string strLastName;
  std::string strNickname;
  std::vector<std::string> emails;  // at most BOOK_EMAILS_PER_CONTACT

  bool operator==(const BookContact& other) const;
};

// The feed carries three addresses per contact; readers keep the first three in preference order.
constexpr size_t BOOK_EMAILS_PER_CONTACT = 3;

struct BookData {
  std::vector<BookContact> contacts;  // in file order
  std::vector<std::string> lists;     // list names, each once, in order of first appearance

  // Adds name to lists unless it is empty or already there.
  void AddList(const std::string& name);
  bool operator==(const BookData& other) const;
};

// Turns the list names of book into names the control keeps whole, in place and in order: the
// control's list names end at a space or at any of <>[],'"\@:; (and tabs and line breaks cannot
// be in the feed), so every run of those bytes (and of the code page's no-break space) becomes
// one "-", with none left at either end ("Book Club" is "Book-Club"). A name that still equals an
// earlier one without regard to ASCII letter case gets the first free "-2", "-3"... after it; a
// name of such bytes only is dropped. The vCard and CSV readers call it; a book in the feed's own
// form keeps its names as written.
void MakeListNamesWhole(BookData& book);

// Where a reader stopped: the line (counted from 1) and what is wrong there.
struct BookError {
  int nLine = 0;
  std::string strMessage;
};

// The contact lines, then the list lines, of book in the feed format, each ended by a line feed.
// A contact line is "c", then the first, middle and last name, the nickname and the three
// addresses, tab-separated; a list line is "-", a tab and the name. A tab, carriage return, line
// feed or NUL inside a value becomes a space, since the format cannot hold them.
std::string FormatFeedLines(const BookData& book);

}  // namespace qab
