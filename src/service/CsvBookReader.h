// The CSV reader of the service's book files: the contact exports of the common mail clients and
// contact services, in UTF-8.
#pragma once

#include <string_view>

#include "service/BookData.h"

namespace qab {

// The field separator of an export, from its header row: a tab when the row holds one, ";" when it
// holds more semicolons than commas (the exports of regions whose list separator is ";"), else ",".
char CsvSeparatorOf(std::string_view headerRow);

// True when headerRow, cut at separator (quotes dropped), names a name or address column.
bool IsCsvHeaderRow(std::string_view headerRow, char separator);

// Appends the rows of an export to book, its fields separated as CsvSeparatorOf its first line
// says. The first row is the header; its column
// names (letter case and surrounding spaces ignored) decide what each column holds:
// - names: "First Name", "Given Name", "First"; "Middle Name", "Additional Name", "Middle";
//   "Last Name", "Family Name", "Surname", "Last"; a whole name in "Name", "Display Name" or
//   "Full Name" is the first name of a row without name parts;
// - "Nickname" or "Nick Name";
// - addresses, in this order of preference: "E-mail Address" (also "Email Address", "E-mail",
//   "Email", "Primary Email"), "E-mail 2 Address" (also "Secondary Email", "Alternate Email 1"),
//   "E-mail 3 Address" (also "Alternate Email 2"), and "E-mail N - Value" for N from 1 to 9,
//   whose field may hold several addresses separated by " ::: "; the first three are kept;
// - lists: "Categories" or "Category", names separated by ";" or ","; "Group Membership" or
//   "Labels", names separated by " ::: ", where names that begin with "* " (the services' own
//   groups, such as "* myContacts") are skipped; list names are made whole for the control
//   (MakeListNamesWhole) once every row is read.
// Other columns are skipped, and so are rows without any of these values. Fields are converted to
// the code page. False, with error naming the line, for a malformed row (a stray quote, an
// unterminated quoted field), a header row without any name or address column, or a used field
// that is not UTF-8; book then holds the rows before the faulty one. Lines are counted at line
// feeds: a lone carriage return ends a row, not a line.
bool ReadCsvBook(std::string_view text, BookData& book, BookError& error);

}  // namespace qab
