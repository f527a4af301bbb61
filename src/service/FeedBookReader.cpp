// Book files in the feed format, read line by line.
#include "service/FeedBookReader.h"

#include <string>
#include <vector>

#include "service/Utf8Text.h"
#include "text/Validators.h"

namespace qab {
namespace {

// Empty fields are kept: "a", tab, tab, "b" gives "a", "" and "b", and a tab at the end gives a
// last empty field. The result holds at least one field, which lets ReadFeedBook look at fields[0]
// unchecked.
std::vector<std::string> SplitFields(std::string_view line) {
  std::vector<std::string> fields;
  size_t at = 0;
  while (true) {
    const size_t tab = line.find('\t', at);
    fields.emplace_back(line.substr(at, tab == std::string_view::npos ? line.npos : tab - at));
    if (tab == std::string_view::npos) return fields;
    at = tab + 1;
  }
}

}  // namespace

bool ReadFeedBook(std::string_view text, BookData& book, BookError& error) {
  error = BookError();
  // A byte-order mark is no contact (a book of a mark alone has none).
  text = SkipUtf8Bom(text);
  int nLine = 0;
  size_t start = 0;
  std::string_view line;
  while (NextLine(text, start, line)) {
    // Empty lines count too, so the number in an error matches the text, and the header test below
    // applies to the very first line alone.
    ++nLine;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.find('\0') != std::string_view::npos) {
      error = {nLine, "the line holds a NUL byte"};
      return false;
    }
    const std::vector<std::string> fields = SplitFields(line);
    if (nLine == 1 && fields.size() >= 3 && IsValidVersion(fields[1])) continue;
    if (!fields[0].empty() && fields[0][0] == '-') {
      // A tab after the name is enough to fail: "-", tab, "Work", tab splits into three fields. A
      // "-" without a tab is one field and adds no list.
      if (fields.size() > 2) {
        error = {nLine, "a list line holds \"-\", a tab and the list name only"};
        return false;
      }
      if (fields.size() == 2) book.AddList(fields[1]);
      continue;
    }
    BookContact contact;
    // A short line is no error: a field past its end reads as empty.
    auto field = [&](size_t i) { return i < fields.size() ? fields[i] : std::string(); };
    contact.strFirstName = field(1);
    contact.strMiddleName = field(2);
    contact.strLastName = field(3);
    contact.strNickname = field(4);
    for (size_t i = 5; i < 8; ++i) {
      if (!field(i).empty()) contact.emails.push_back(field(i));
    }
    book.contacts.push_back(contact);
  }
  return true;
}

}  // namespace qab
