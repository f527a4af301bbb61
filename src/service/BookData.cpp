// The service's address book model and its feed lines.
#include "service/BookData.h"

#include <algorithm>

namespace qab {
namespace {

// Turns a BookData into feed text and compares books by value. FormatFeedLines writes the mark
// that starts a line, then AppendField puts a tab before each value and blanks out separators
// within it. Order counts in comparisons: the same contacts in another order make a different
// book.
void AppendField(std::string& out, const std::string& value) {
  out.push_back('\t');
  for (char c : value) {
    out.push_back(c == '\t' || c == '\r' || c == '\n' || c == '\0' ? ' ' : c);
  }
}

}  // namespace

bool BookContact::operator==(const BookContact& other) const {
  return strFirstName == other.strFirstName && strMiddleName == other.strMiddleName &&
         strLastName == other.strLastName && strNickname == other.strNickname &&
         emails == other.emails;
}

void BookData::AddList(const std::string& name) {
  // The match is exact, so "Friends" and "friends" are both kept.
  if (name.empty() || std::find(lists.begin(), lists.end(), name) != lists.end()) return;
  lists.push_back(name);
}

bool BookData::operator==(const BookData& other) const {
  return contacts == other.contacts && lists == other.lists;
}

std::string FormatFeedLines(const BookData& book) {
  std::string out;
  for (const BookContact& c : book.contacts) {
    out.push_back('c');
    AppendField(out, c.strFirstName);
    AppendField(out, c.strMiddleName);
    AppendField(out, c.strLastName);
    AppendField(out, c.strNickname);
    // Missing addresses become empty fields, so each contact line has seven tabs; a fourth address
    // would be dropped.
    for (size_t i = 0; i < BOOK_EMAILS_PER_CONTACT; ++i) {
      AppendField(out, i < c.emails.size() ? c.emails[i] : std::string());
    }
    out.push_back('\n');
  }
  for (const std::string& name : book.lists) {
    out.push_back('-');
    AppendField(out, name);
    out.push_back('\n');
  }
  return out;
}

}  // namespace qab
