// The recipient a suggestion entry stands for.
#include "addressbook/Recipient.h"

namespace qab {
namespace {

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

std::string RecipientOf(std::string_view entry) {
  // A suffix alone names nothing: "(2)" or " (list)" with nothing before it stays as it is.
  for (std::string_view suffix : {std::string_view(" (nickname)"), std::string_view(" (list)"),
                                  std::string_view("(2)"), std::string_view("(3)")}) {
    if (EndsWith(entry, suffix) && entry.size() > suffix.size()) {
      return std::string(entry.substr(0, entry.size() - suffix.size()));
    }
  }
  // A named second or third address: NAME, "-2" or "-3", then " <" and the address up to the
  // closing ">". The mark is the last "-N <" before the final "<".
  if (EndsWith(entry, ">")) {
    const size_t open = entry.rfind(" <");
    if (open != std::string_view::npos && open >= 3 && entry[open - 2] == '-' &&
        (entry[open - 1] == '2' || entry[open - 1] == '3')) {
      std::string recipient(entry.substr(0, open - 2));
      recipient.append(entry.substr(open));
      return recipient;
    }
  }
  return std::string(entry);
}

}  // namespace qab
