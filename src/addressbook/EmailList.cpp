// The processing of typed recipient lists: which items are in the address book, and what each
// item stands for as a bare address. Items are looked up through the suggestion search.
#include <string>
#include <string_view>

#include "addressbook/QAddressBook.h"
#include "platform/CodePage.h"

namespace qab {
namespace {

// Space, tab, line feed, vertical tab, form feed and carriage return; bytes of 128 and above, the
// no-break space among them, are not white space.
bool IsWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsWhiteSpace(text[begin])) ++begin;
  while (end > begin && IsWhiteSpace(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

// Walks the items of a list that is not blank after trimming: the bytes up to each comma or
// semicolon, or to the end. There is no quoting. Calls onItem(item) for each item, and
// onFinalEmptyItem() when the list ends with a delimiter.
template <typename OnItem, typename OnFinalEmptyItem>
void WalkItems(const std::string& list, OnItem onItem, OnFinalEmptyItem onFinalEmptyItem) {
  size_t start = 0;
  for (;;) {
    const size_t delimiter = list.find_first_of(",;", start);
    if (delimiter == std::string::npos) {
      onItem(std::string_view(list).substr(start));
      return;
    }
    onItem(std::string_view(list).substr(start, delimiter - start));
    if (delimiter + 1 == list.size()) {
      onFinalEmptyItem();
      return;
    }
    start = delimiter + 1;
  }
}

}  // namespace

bool QAddressBook::GetInAddressBookFlags(std::string list, std::string& out) {
  out.clear();
  const std::string trimmed = Trim(list);
  if (trimmed.empty()) return false;

  auto isInAddressBook = [this](std::string_view item) {
    const std::string address = ExtractEmailAddress(std::string(item));
    std::string suggestion;
    if (!address.empty()) {
      // The address is in the book when an entry is the address itself or carries it with a
      // suffix such as "(2)". Every suggestion is examined, not only the first: a longer entry
      // that begins with the same bytes in other letter case (the address with a further domain
      // label, in capitals) may sort before the address's own entry.
      for (bool more = FindFirstSuggestion(address, suggestion); more;
           more = FindNextSuggestion(address, suggestion)) {
        if (AnsiEqualNoCase(suggestion, address)) return true;
        const std::string found = ExtractEmailAddress(suggestion);
        if (!found.empty() && AnsiEqualNoCase(found, address)) return true;
      }
      return false;
    }
    const std::string token = Trim(item);
    for (bool more = FindFirstSuggestion(token, suggestion); more;
         more = FindNextSuggestion(token, suggestion)) {
      if (AnsiEqualNoCase(ExtractNameToken(suggestion), token)) return true;
    }
    return false;
  };

  bool bFirst = true;
  auto append = [&out, &bFirst](bool bIn) {
    if (!bFirst) out += ',';
    out += bIn ? '1' : '0';
    bFirst = false;
  };
  WalkItems(
      trimmed, [&](std::string_view item) { append(!item.empty() && isInAddressBook(item)); },
      [&]() { append(false); });
  return true;
}

bool QAddressBook::PreprocessEmailList(std::string list, std::string& out) {
  out.clear();
  const std::string trimmed = Trim(list);
  if (trimmed.empty()) return false;

  auto process = [this](std::string_view item) {
    std::string address = ExtractEmailAddress(std::string(item));
    if (!address.empty()) return address;
    // A name: the first entry in list order whose leading name token is the name and that holds
    // an address supplies it; nickname and list entries hold none and are passed over.
    std::string token = Trim(item);
    std::string suggestion;
    for (bool more = FindFirstSuggestion(token, suggestion); more;
         more = FindNextSuggestion(token, suggestion)) {
      if (!AnsiEqualNoCase(ExtractNameToken(suggestion), token)) continue;
      address = ExtractEmailAddress(suggestion);
      if (!address.empty()) return address;
    }
    return token;
  };

  WalkItems(
      trimmed,
      [&](std::string_view item) {
        if (item.empty()) return;
        const std::string result = process(item);
        // A blank item's empty result still takes its place between commas, but not at the start.
        if (!out.empty()) out += ',';
        out += result;
      },
      []() {});
  return true;
}

}  // namespace qab
