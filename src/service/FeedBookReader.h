// The reader of book files in the feed's own form: tab-separated contact and list lines.
#pragma once

#include <string_view>

#include "service/BookData.h"

namespace qab {

// Appends the lines of text to book. The text is already in the code page and is taken as it is.
// A first line whose second field is a version ("x", tab, "1.1", tab, "OK", ...) is a feed header
// and is skipped. Lines end with a line feed (a carriage return before it is dropped); empty lines
// are skipped. A line whose first field begins with "-" is a list line: "-", tab, the list name. Any
// other line is a contact line: a first field that is not used, then first, middle and last name,
// nickname and up to three addresses; further fields are not used. Fields keep their text as given
// (the feed parser picks names and addresses out of them), and empty address fields are left out.
// False, with error naming the line, for a list line with anything after the name, or a line
// holding a NUL byte; book then holds the lines before the faulty one.
bool ReadFeedBook(std::string_view text, BookData& book, BookError& error);

}  // namespace qab
