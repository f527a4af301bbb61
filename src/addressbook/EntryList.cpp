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
    if (View(mid) < key) {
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
  if (!m_bSamplesValid) BuildSamples();
  // A sample below the key's eight-byte key is an entry below the key; one above it is above.
  const uint64_t k = Key8(key);
  const size_t first = std::lower_bound(m_samples.begin(), m_samples.end(), k) - m_samples.begin();
  const size_t last = std::upper_bound(m_samples.begin() + first, m_samples.end(), k) -
                      m_samples.begin();
  size_t lo = first == 0 ? 0 : (first - 1) * kSampleStride + 1;
  size_t hi = std::min(count, last * kSampleStride);
  lo = std::max(lo, from);
  if (lo > hi) return Normalize(lo);
  return Normalize(SearchRange(lo, hi, key));
}

size_t EntryList::HeapBytes() const {
  return m_store.capacity() + m_offsets.capacity() * sizeof(uint64_t) +
         m_samples.capacity() * sizeof(uint64_t);
}

}  // namespace qab
