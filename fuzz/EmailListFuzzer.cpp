// Fuzz target of the e-mail list processing. Input: a flag byte, then the address book (one entry
// per line) up to a NUL byte, then the typed list. Runs GetInAddressBookFlags and
// PreprocessEmailList on the list and checks the shape of both results: false with an empty result
// exactly for a blank list, one flag per item, and no more processed items than items; and that
// both give what walking every item's suggestions gives (the reference of the tests), with the
// same search state afterwards.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../tests/addressbook/EmailListReference.h"
#include "FuzzInput.h"
#include "addressbook/QAddressBook.h"

namespace {

using qab::fuzz::FuzzInput;

constexpr size_t kMaxEntries = 1024;

bool IsWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string Trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsWhiteSpace(text[begin])) ++begin;
  while (end > begin && IsWhiteSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const uint8_t flags = input.TakeByte();
  qab::QAddressBook book, reference;
  const std::vector<std::string> entries = qab::fuzz::SplitLines(input.TakeUntil('\0'));
  for (qab::QAddressBook* b : {&book, &reference}) {
    for (size_t i = 0; i < entries.size() && i < kMaxEntries; ++i) b->AddEntry(entries[i]);
    // Bit 1 leaves the entries in their order, unsorted as they may be.
    if (!(flags & 2)) b->SortEntries();
    if (flags & 1) b->RemoveDuplicateEntries();
  }
  const std::string list = input.TakeRest();

  const std::string trimmed = Trim(list);
  size_t items = 1;
  for (char c : trimmed) items += c == ',' || c == ';';

  auto sameState = [&] {
    FUZZ_CHECK(book.m_itCursor == reference.m_itCursor);
    FUZZ_CHECK(book.m_itCursor == qab::EntryList::npos ||
               book.m_bLowerCasePass == reference.m_bLowerCasePass);
  };

  std::string flagsOut = "unchanged";
  const bool bFlags = book.GetInAddressBookFlags(list, flagsOut);
  std::string expected;
  FUZZ_CHECK(qab::reference::GetInAddressBookFlags(reference, list, expected) == bFlags);
  FUZZ_CHECK(expected == flagsOut);
  sameState();
  FUZZ_CHECK(bFlags == !trimmed.empty());
  if (!bFlags) {
    FUZZ_CHECK(flagsOut.empty());
  } else {
    // "1" or "0" per item, joined with commas.
    FUZZ_CHECK(flagsOut.size() == 2 * items - 1);
    for (size_t i = 0; i < flagsOut.size(); ++i) {
      FUZZ_CHECK(i % 2 == 1 ? flagsOut[i] == ',' : (flagsOut[i] == '0' || flagsOut[i] == '1'));
    }
  }

  std::string processed = "unchanged";
  const bool bProcessed = book.PreprocessEmailList(list, processed);
  FUZZ_CHECK(qab::reference::PreprocessEmailList(reference, list, expected) == bProcessed);
  FUZZ_CHECK(expected == processed);
  sameState();
  FUZZ_CHECK(bProcessed == !trimmed.empty());
  if (!bProcessed) {
    FUZZ_CHECK(processed.empty());
  } else {
    size_t commas = 0;
    for (char c : processed) commas += c == ',';
    FUZZ_CHECK(commas < items);
    FUZZ_CHECK(processed.find(';') == std::string::npos);
  }
  return 0;
}
