// The e-mail list processing as it first was: every item looked up by walking all of its
// suggestions, each time. The reference whose results and search state the address book's
// GetInAddressBookFlags and PreprocessEmailList must give exactly.
#pragma once

#include <string>
#include <string_view>

#include "addressbook/QAddressBook.h"
#include "platform/CodePage.h"

namespace qab {
namespace reference {

// The range from tab to carriage return also covers line feed, vertical tab and form feed. The
// no-break space (0xA0) is outside it, so "\xA0jj" keeps its first byte and is looked up with it.
inline bool IsWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline std::string Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsWhiteSpace(text[begin])) ++begin;
  while (end > begin && IsWhiteSpace(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

// Items reach onItem untrimmed, as views into list. A delimiter at the very end calls
// onFinalEmptyItem instead, which lets the callers treat that place differently: "jj;;" gives
// "jj", an empty item, then the final call.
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

inline bool GetInAddressBookFlags(QAddressBook& book, const std::string& list, std::string& out) {
  out.clear();
  const std::string trimmed = Trim(list);
  if (trimmed.empty()) return false;

  auto isInAddressBook = [&book](std::string_view item) {
    const std::string address = book.ExtractEmailAddress(std::string(item));
    std::string suggestion;
    if (!address.empty()) {
      // Suggestions may merely begin with the address, so the walk goes on until one equals it,
      // whole or by its extracted address. Returning early leaves the book's cursor on the hit,
      // which is part of the state compared with the real book.
      for (bool more = book.FindFirstSuggestion(address, suggestion); more;
           more = book.FindNextSuggestion(address, suggestion)) {
        if (AnsiEqualNoCase(suggestion, address)) return true;
        const std::string found = book.ExtractEmailAddress(suggestion);
        if (!found.empty() && AnsiEqualNoCase(found, address)) return true;
      }
      return false;
    }
    const std::string token = Trim(item);
    for (bool more = book.FindFirstSuggestion(token, suggestion); more;
         more = book.FindNextSuggestion(token, suggestion)) {
      if (AnsiEqualNoCase(book.ExtractNameToken(suggestion), token)) return true;
    }
    return false;
  };

  bool bFirst = true;
  auto append = [&out, &bFirst](bool bIn) {
    if (!bFirst) out += ',';
    out += bIn ? '1' : '0';
    bFirst = false;
  };
  // An empty item gets its 0 without a search, so the cursor stays put; a blank one such as " " is
  // still searched.
  WalkItems(
      trimmed, [&](std::string_view item) { append(!item.empty() && isInAddressBook(item)); },
      [&]() { append(false); });
  return true;
}

inline bool PreprocessEmailList(QAddressBook& book, const std::string& list, std::string& out) {
  out.clear();
  const std::string trimmed = Trim(list);
  if (trimmed.empty()) return false;

  auto process = [&book](std::string_view item) {
    std::string address = book.ExtractEmailAddress(std::string(item));
    // An item that carries its own address is answered without touching the search state.
    if (!address.empty()) return address;
    std::string token = Trim(item);
    std::string suggestion;
    for (bool more = book.FindFirstSuggestion(token, suggestion); more;
         more = book.FindNextSuggestion(token, suggestion)) {
      if (!AnsiEqualNoCase(book.ExtractNameToken(suggestion), token)) continue;
      address = book.ExtractEmailAddress(suggestion);
      if (!address.empty()) return address;
    }
    return token;
  };

  WalkItems(
      trimmed,
      [&](std::string_view item) {
        if (item.empty()) return;
        const std::string result = process(item);
        // The comma depends on the output so far, not on the item count: "a, ,b" gives "a,,b", but
        // ", ,b" gives just "b".
        if (!out.empty()) out += ',';
        out += result;
      },
      []() {});
  return true;
}

}  // namespace reference
}  // namespace qab
