// The entry list of the address book: narrow texts kept in one contiguous byte store, ordered by
// unsigned byte value once sorted. Positions are indices; npos is the end, and stays the end when
// entries are appended. Not thread-safe: the address book rule keeps the two threads apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qab {

class EntryList {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);

  size_t size() const { return m_offsets.size() - 1; }
  bool empty() const { return size() == 0; }

  // The entry at position i (i < size()). The view stays valid until the list changes.
  std::string_view View(size_t i) const {
    return std::string_view(m_store.data() + m_offsets[i], m_offsets[i + 1] - m_offsets[i]);
  }

  // The position after i, or npos past the last entry.
  size_t Next(size_t i) const { return i < size() && i + 1 < size() ? i + 1 : npos; }
  // npos for any position at or past the end.
  size_t Normalize(size_t i) const { return i < size() ? i : npos; }

  void Append(std::string_view text);

  // Appends the entries that bytes holds back to back: entry i is bytes[bounds[i], bounds[i + 1]),
  // with bounds[0] = 0 and the last bound at bytes.size(). The same as appending them one by one;
  // an empty list takes over the storage of both instead of copying it.
  void AppendPacked(std::string bytes, std::vector<uint64_t> bounds);

  // Sorts ascending by unsigned byte value. Equal entries are identical texts, so the order among
  // them cannot be told apart and the result is the one a stable sort gives.
  void Sort();

  // Removes every entry equal to the entry kept before it.
  void RemoveAdjacentDuplicates();

  void Clear();

  // The first position at or after `from` whose entry is not less than key, or npos. Logarithmic
  // in comparisons and steps; on a list that is not sorted it is the plain binary search.
  size_t LowerBound(size_t from, std::string_view key);

  // Bytes the list holds on the heap, entry bytes included.
  size_t HeapBytes() const;

  // True when the entries are known to be in ascending unsigned byte order.
  bool IsSorted() const { return m_bSorted; }

  // A number that changes with every change of the entries (append, sort, duplicate removal,
  // clearing), and that no other list of the process has had: what is derived from the entries
  // is current while it was made at the same generation.
  uint64_t Generation() const { return m_nGeneration; }

 private:
  // Every kSampleStride-th entry's first eight bytes, so that a search narrows to one run of
  // entries through a small array that stays in the cache.
  static constexpr size_t kSampleStride = 16;
  // How far a search first looks ahead entry by entry, doubling the step, before it turns to the
  // samples.
  static constexpr size_t kGallopSteps = 8;

  void BuildSamples();
  size_t SearchRange(size_t lo, size_t hi, std::string_view key) const;

  std::string m_store;                 // entry bytes, in list order, back to back
  std::vector<uint64_t> m_offsets{0};  // start of each entry, and the end of the last
  std::vector<uint64_t> m_samples;     // valid when m_bSamplesValid
  bool m_bSorted = true;
  bool m_bSamplesValid = false;
  uint64_t m_nGeneration = NewGeneration();

  static uint64_t NewGeneration();
};

}  // namespace qab
