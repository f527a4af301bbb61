// Fuzz target of the suggestion search. Input: one flag byte, then the address book (one entry per
// line) up to a NUL byte, then the prefixes (one per line). Checks that a search started with
// FindFirstSuggestion and continued with FindNextSuggestion returns exactly the entries that begin
// with the prefix without regard to case, each once and in list order, and then stops.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzInput.h"
#include "addressbook/QAddressBook.h"
#include "platform/CodePage.h"

namespace {

using qab::fuzz::FuzzInput;

// Bounds that keep one input cheap; the search itself has no limit.
constexpr size_t kMaxEntries = 4096;
constexpr size_t kMaxPrefixes = 64;

bool MatchesNoCase(std::string_view entry, std::string_view prefix) {
  if (entry.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (qab::AnsiToLower(static_cast<unsigned char>(entry[i])) !=
        qab::AnsiToLower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const uint8_t flags = input.TakeByte();
  const bool bRemoveDuplicates = (flags & 1) != 0;
  const bool bSwitchPrefix = (flags & 2) != 0;

  qab::QAddressBook book;
  const std::vector<std::string> entries = qab::fuzz::SplitLines(input.TakeUntil('\0'));
  for (size_t i = 0; i < entries.size() && i < kMaxEntries; ++i) book.AddEntry(entries[i]);
  book.SortEntries();
  if (bRemoveDuplicates) book.RemoveDuplicateEntries();

  std::string out;
  FUZZ_CHECK(!book.FindNextSuggestion("", out));

  std::vector<std::string> prefixes = qab::fuzz::SplitLines(input.Rest());
  if (prefixes.size() > kMaxPrefixes) prefixes.resize(kMaxPrefixes);
  const qab::EntryList& list = book.m_listEntries;
  for (size_t p = 0; p < prefixes.size(); ++p) {
    const std::string& prefix = prefixes[p];
    std::vector<std::string> expected;
    for (size_t i = 0; i < list.size(); ++i) {
      if (MatchesNoCase(list.View(i), prefix)) expected.emplace_back(list.View(i));
    }

    std::vector<std::string> found;
    std::string suggestion = "unchanged";
    bool bFound = book.FindFirstSuggestion(prefix, suggestion);
    if (!bFound) FUZZ_CHECK(suggestion == "unchanged");
    while (bFound) {
      found.push_back(suggestion);
      // More suggestions than entries can only be a search that runs away.
      FUZZ_CHECK(found.size() <= list.size());
      bFound = book.FindNextSuggestion(prefix, suggestion);
    }
    FUZZ_CHECK(found == expected);
    FUZZ_CHECK(!book.FindNextSuggestion(prefix, suggestion));

    // A search continued with another prefix may miss matches, but stays within the list.
    if (bSwitchPrefix && p + 1 < prefixes.size() && book.FindFirstSuggestion(prefix, out)) {
      size_t calls = 0;
      while (book.FindNextSuggestion(prefixes[p + 1], out)) {
        FUZZ_CHECK(MatchesNoCase(out, prefixes[p + 1]));
        FUZZ_CHECK(++calls <= list.size());
      }
    }
  }
  return 0;
}
