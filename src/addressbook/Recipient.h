// The recipient an entry stands for: what a page puts into a To, Cc or Bcc field when the user
// takes a suggestion. Shared by the terminal field, the page host and the compose page.
#pragma once

#include <string>
#include <string_view>

namespace qab {

// The recipient that entry names, by its form:
//   "NICK (nickname)" and "LIST (list)"  -> NICK, LIST
//   "E2(2)", "E3(3)"                     -> E2, E3
//   "NAME-2 <E2>", "NAME-3 <E3>"         -> "NAME <E2>", "NAME <E3>"
//   "NAME <E1>" and a bare E1            -> unchanged
// Any other text is its own recipient and comes back unchanged.
std::string RecipientOf(std::string_view entry);

}  // namespace qab
