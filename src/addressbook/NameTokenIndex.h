// The name-token table of the e-mail list processing: for a sorted entry list, which entries a
// name look-up would find, so that a typed name is answered without walking its suggestions.
// Internal to the address book; page thread only, under the address book rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qab {

class EntryList;
class QAddressBook;

// A name look-up for a text T walks the suggestions of T (on a sorted list: every entry whose
// first |T| bytes equal T case-blind, in list order) and looks for entries whose name token
// (ExtractNameToken) equals T case-blind. Such an entry begins with its own name token, so the
// table keeps, for every entry that does, that token's length, ordered by the folded token and
// then by position: the entries a look-up finds are one range of it.
class NameTokenIndex {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);

  // Builds the table over book's entries, which must be sorted. An entry that begins with a byte
  // a name token may hold has that token read directly; ExtractNameToken runs only on the others.
  explicit NameTokenIndex(QAddressBook& book);
  NameTokenIndex(const NameTokenIndex&) = delete;
  NameTokenIndex& operator=(const NameTokenIndex&) = delete;

  // True while list is the one the table was built from, unchanged since.
  bool IsCurrentFor(const EntryList& list) const;

  // The position of the first entry, in list order, that the name look-up of token finds; npos
  // when there is none.
  size_t FirstMatch(std::string_view token) const;

  // The position of the first such entry whose ExtractEmailAddress is not empty, with that
  // address in address; npos, with address empty, when there is none. Each range is searched
  // once per table; the answer is kept.
  size_t FirstMatchWithAddress(std::string_view token, std::string& address);

 private:
  struct Record {
    uint64_t key8;    // the first eight bytes of the folded token, zero-padded
    uint32_t index;   // the entry's position
    uint32_t length;  // the token's length: the entry's first `length` bytes
  };
  static void SortByKey8(std::vector<Record>& records);
  std::string_view TokenOf(const Record& r) const;
  // The records whose folded token equals the folded token: [first, second).
  std::pair<size_t, size_t> Range(std::string_view token) const;

  QAddressBook& m_book;
  uint64_t m_nGeneration;
  std::vector<Record> m_records;
  // Per record that begins a range: the position of its first entry with an address, npos for
  // none, kUnknown before the range was searched.
  static constexpr uint32_t kUnknown = UINT32_MAX;
  static constexpr uint32_t kNone = UINT32_MAX - 1;
  std::vector<uint32_t> m_firstWithAddress;
};

}  // namespace qab
