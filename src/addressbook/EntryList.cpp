// Storage, sort and lower-bound search of the entry list.
#include "addressbook/EntryList.h"

#include <algorithm>
#include <cstring>

namespace qab {
namespace {

// The first eight bytes of a text, most significant first, padded with zero bytes. Ordering by
// this key never contradicts the byte order of the texts.
uint64_t Key8(std::string_view text) {
  unsigned char bytes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(bytes, text.data(), std::min<size_t>(8, text.size()));
  uint64_t key = 0;
  for (unsigned char b : bytes) key = (key << 8) | b;
  return key;
}

// a < b by unsigned bytes. Entries and keys are short and differ early, where a byte loop beats a
// call into memcmp.
inline bool Less(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = static_cast<unsigned char>(a[i]);
    const unsigned char y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

}  // namespace

void EntryList::Append(std::string_view text) {
  if (m_bSorted && !empty() && text < View(size() - 1)) m_bSorted = false;
  m_store.append(text.data(), text.size());
  m_offsets.push_back(m_store.size());
  m_bSamplesValid = false;
}

void EntryList::Sort() {
  const size_t count = size();
  if (!m_bSorted) {
    struct Item {
      uint64_t key;
      size_t index;
    };
    std::vector<Item> items(count);
    for (size_t i = 0; i < count; ++i) items[i] = {Key8(View(i)), i};
    std::sort(items.begin(), items.end(), [this](const Item& a, const Item& b) {
      if (a.key != b.key) return a.key < b.key;
      return View(a.index) < View(b.index);
    });
    std::string store;
    store.reserve(m_store.size());
    std::vector<uint64_t> offsets;
    offsets.reserve(count + 1);
    offsets.push_back(0);
    for (const Item& item : items) {
      std::string_view text = View(item.index);
      store.append(text.data(), text.size());
      offsets.push_back(store.size());
    }
    m_store.swap(store);
    m_offsets.swap(offsets);
    m_bSorted = true;
  } else {
    m_store.shrink_to_fit();
    m_offsets.shrink_to_fit();
  }
  BuildSamples();
}

void EntryList::RemoveAdjacentDuplicates() {
  const size_t count = size();
  if (count < 2) return;
  // Kept entries only move towards the front, so the store is compacted in place.
  size_t kept = 1;
  uint64_t write = m_offsets[1];
  size_t reference = 0;  // start of the reference text in the compacted store
  size_t referenceLength = m_offsets[1];
  for (size_t i = 1; i < count; ++i) {
    const uint64_t start = m_offsets[i];
    const uint64_t length = m_offsets[i + 1] - start;
    if (length == referenceLength &&
        std::memcmp(m_store.data() + reference, m_store.data() + start, length) == 0) {
      continue;
    }
    std::memmove(&m_store[write], m_store.data() + start, length);
    reference = write;
    referenceLength = length;
    write += length;
    m_offsets[++kept] = write;
  }
  m_store.resize(write);
  m_offsets.resize(kept + 1);
  m_store.shrink_to_fit();
  m_offsets.shrink_to_fit();
  m_bSamplesValid = false;
  if (m_bSorted) BuildSamples();
}

void EntryList::Clear() {
  std::string().swap(m_store);
  std::vector<uint64_t>{0}.swap(m_offsets);
  std::vector<uint64_t>().swap(m_samples);
  m_bSorted = true;
  m_bSamplesValid = false;
}

void EntryList::BuildSamples() {
  m_samples.clear();
  m_samples.reserve((size() + kSampleStride - 1) / kSampleStride);
  for (size_t i = 0; i < size(); i += kSampleStride) m_samples.push_back(Key8(View(i)));
  m_samples.shrink_to_fit();
  m_bSamplesValid = true;
}

size_t EntryList::SearchRange(size_t lo, size_t hi, std::string_view key) const {
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (Less(View(mid), key)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

size_t EntryList::LowerBound(size_t from, std::string_view key) {
  const size_t count = size();
  if (from >= count) return npos;
  if (!m_bSorted) return Normalize(SearchRange(from, count, key));
  if (!Less(View(from), key)) return from;
  if (!m_bSamplesValid) BuildSamples();
  const uint64_t k = Key8(key);
  size_t below = from;  // an entry known to be less than key
  // Most searches of the suggestion walk land a few entries further on: unless the key lies
  // beyond the next sample, look ahead from `from` with a doubling step first.
  const size_t nextSample = from / kSampleStride + 1;
  if (nextSample >= m_samples.size() || k <= m_samples[nextSample]) {
    for (size_t step = 1; step <= kGallopSteps; step *= 2) {
      const size_t probe = from + step;
      if (probe >= count) return Normalize(SearchRange(below + 1, count, key));
      if (!Less(View(probe), key)) return SearchRange(below + 1, probe, key);
      below = probe;
    }
  }
  // A sample below the key's eight-byte key is an entry below the key; one above it is above.
  const auto begin = m_samples.begin() + from / kSampleStride;
  const size_t first = std::lower_bound(begin, m_samples.end(), k) - m_samples.begin();
  size_t last = first;
  if (last < m_samples.size() && m_samples[last] == k) {
    last = std::upper_bound(m_samples.begin() + first, m_samples.end(), k) - m_samples.begin();
  }
  size_t lo = first == 0 ? 0 : (first - 1) * kSampleStride + 1;
  size_t hi = std::min(count, last * kSampleStride);
  lo = std::max(lo, below + 1);
  if (lo > hi) return Normalize(lo);
  return Normalize(SearchRange(lo, hi, key));
}

size_t EntryList::HeapBytes() const {
  return m_store.capacity() + m_offsets.capacity() * sizeof(uint64_t) +
         m_samples.capacity() * sizeof(uint64_t);
}

}  // namespace qab
