// The vCard reader of the service's book files: vCard 3.0 and 4.0 text in UTF-8.
#pragma once

#include <string_view>

#include "service/BookData.h"

namespace qab {

// Appends the cards of text to book. Folded lines are joined (a line that starts with a space or a
// tab continues the one before, without that first byte); a carriage return before a line feed is
// dropped; property names, parameter names and the group prefix ("item1.EMAIL") are taken without
// letter case. Per card:
// - N gives the first (given), middle (additional) and last (family) name, several values of one
//   component joined by spaces; a card whose N names nobody takes FN as its first name.
// - The first value of the first NICKNAME is the nickname.
// - EMAIL values in order of preference: PREF=1 (the most preferred) to PREF=100, then TYPE=pref
//   counting as PREF=1, then the others, each group in file order; the first three are kept.
// - Each value of CATEGORIES names a list the contact is on.
// - A card with KIND:group (or X-ADDRESSBOOKSERVER-KIND:group) is a list named by its FN; its
//   MEMBER lines are not needed, since the feed names lists only.
// - List names are made whole for the control (MakeListNamesWhole) once every card is read.
// Values are unescaped ("\n", "\,", "\;", "\:", "\\") and converted to the code page; surrounding
// spaces are dropped. Other properties are skipped.
// False, with error naming the line, for text outside BEGIN:VCARD ... END:VCARD, a card that does
// not end, a card inside a card, a line without ":", a VERSION other than 3.0 or 4.0, or a used
// value that is not UTF-8; book then holds the cards before the faulty one.
bool ReadVCardBook(std::string_view text, BookData& book, BookError& error);

}  // namespace qab
