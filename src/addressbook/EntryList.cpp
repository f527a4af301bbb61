// Storage, sort and lower-bound search of the entry list.
#include "addressbook/EntryList.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

namespace qab {
namespace {

// The first eight bytes of a text, most significant first, padded with zero bytes. Ordering by
// this key never contradicts the byte order of the texts.
uint64_t Key8(std::string_view text) {
  if (text.size() >= 8) {
    // Byte by byte, so the result is the same on any machine; compilers turn this into one load.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    return uint64_t{p[0]} << 56 | uint64_t{p[1]} << 48 | uint64_t{p[2]} << 40 |
           uint64_t{p[3]} << 32 | uint64_t{p[4]} << 24 | uint64_t{p[5]} << 16 |
           uint64_t{p[6]} << 8 | uint64_t{p[7]};
  }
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

uint64_t EntryList::NewGeneration() {
  // One counter for the process, so that a list copied over another never repeats its number.
  static std::atomic<uint64_t> s_next{1};
  return s_next.fetch_add(1, std::memory_order_relaxed);
}

void EntryList::Append(std::string_view text) {
  m_nGeneration = NewGeneration();
  if (m_bSorted && !empty() && text < View(size() - 1)) m_bSorted = false;
  m_store.append(text.data(), text.size());
  m_offsets.push_back(m_store.size());
  m_bSamplesValid = false;
}

void EntryList::AppendPacked(std::string bytes, std::vector<uint64_t> bounds) {
  if (bounds.size() < 2) return;
  const size_t first = size();
  if (first == 0) {
    m_store.swap(bytes);
    m_offsets.swap(bounds);
  } else {
    const uint64_t base = m_store.size();
    m_store.append(bytes);
    m_offsets.reserve(m_offsets.size() + bounds.size() - 1);
    for (size_t i = 1; i < bounds.size(); ++i) m_offsets.push_back(base + bounds[i]);
  }
  for (size_t i = first == 0 ? 1 : first; m_bSorted && i < size(); ++i) {
    if (View(i) < View(i - 1)) m_bSorted = false;
  }
  m_nGeneration = NewGeneration();
  m_bSamplesValid = false;
}

namespace {

// Bytes of an entry that one sort item holds.
constexpr size_t kKeyBytes = 24;

// One entry during the sort: kKeyBytes bytes of it from the current depth (zero-padded, most
// significant first), its position and its length.
struct SortItem {
  uint64_t key[3];
  uint32_t index;
  uint32_t length;
};

void LoadKey(std::string_view text, size_t depth, uint64_t key[3]) {
  for (int w = 0; w < 3; ++w) {
    const size_t at = depth + 8 * w;
    key[w] = at >= text.size() ? 0 : Key8(text.substr(at));
  }
}

// Sorts the items kKeyBytes bytes at a time: by the next bytes of the entry (zero-padded) and,
// where those agree, by how many of them the entry has, so that a shorter entry sorts before one
// it is a prefix of. Groups that still agree and go on past those bytes are sorted the same way
// one level deeper.
class EntrySorter {
 public:
  EntrySorter(const EntryList& list, SortItem* items) : m_list(list), m_items(items) {}

  void Sort(size_t count) {
    // Ranges still to sort, kept on the heap: entries may share prefixes of any length.
    struct Range {
      size_t lo, hi, depth;
    };
    m_scratch.reset(new SortItem[count]);
    std::vector<Range> pending{{0, count, 0}};
    while (!pending.empty()) {
      const Range r = pending.back();
      pending.pop_back();
      if (r.hi - r.lo < 2) continue;
      if (r.depth > 0) Reload(r.lo, r.hi, r.depth);
      const uint32_t limit =
          static_cast<uint32_t>(std::min<size_t>(r.depth + kKeyBytes, UINT32_MAX));
      auto clamp = [limit](uint32_t length) { return std::min(length, limit); };
      auto same = [&clamp](const SortItem& a, const SortItem& b) {
        return a.key[0] == b.key[0] && a.key[1] == b.key[1] && a.key[2] == b.key[2] &&
               clamp(a.length) == clamp(b.length);
      };
      SortRange(r.lo, r.hi, 0, limit);
      // A group that agrees on all the bytes and goes on past them is sorted one level deeper.
      size_t groupLo = r.lo;
      for (size_t i = r.lo + 1; i <= r.hi; ++i) {
        if (i < r.hi && same(m_items[i], m_items[groupLo])) continue;
        if (i - groupLo > 1 && clamp(m_items[groupLo].length) == limit) {
          pending.push_back({groupLo, i, r.depth + kKeyBytes});
        }
        groupLo = i;
      }
    }
  }

 private:
  static unsigned ByteAt(const SortItem& item, size_t byte) {
    return static_cast<unsigned>(item.key[byte / 8] >> (56 - 8 * (byte % 8))) & 0xFF;
  }

  // Sorts items[lo, hi), which agree on their key bytes before `byte`, by their key bytes and
  // then by their length clamped to limit: large runs are distributed byte by byte, small ones
  // sorted by comparison.
  void SortRange(size_t lo, size_t hi, size_t byte, uint32_t limit) {
    auto clamp = [limit](uint32_t length) { return std::min(length, limit); };
    // Each distribution moves a run into the other buffer; a run comes back to m_items only
    // when it is finished, so every item is copied back once.
    struct Job {
      size_t lo, hi, byte;
      bool bInScratch;
    };
    std::vector<Job> jobs{{lo, hi, byte, false}};
    while (!jobs.empty()) {
      const Job j = jobs.back();
      jobs.pop_back();
      SortItem* from = j.bInScratch ? m_scratch.get() : m_items;
      if (j.hi - j.lo <= 64 || j.byte >= kKeyBytes) {
        std::sort(from + j.lo, from + j.hi, [&clamp](const SortItem& a, const SortItem& b) {
          if (a.key[0] != b.key[0]) return a.key[0] < b.key[0];
          if (a.key[1] != b.key[1]) return a.key[1] < b.key[1];
          if (a.key[2] != b.key[2]) return a.key[2] < b.key[2];
          return clamp(a.length) < clamp(b.length);
        });
        if (j.bInScratch) std::copy(from + j.lo, from + j.hi, m_items + j.lo);
        continue;
      }
      size_t counts[256] = {0};
      for (size_t i = j.lo; i < j.hi; ++i) ++counts[ByteAt(from[i], j.byte)];
      if (counts[ByteAt(from[j.lo], j.byte)] == j.hi - j.lo) {
        jobs.push_back({j.lo, j.hi, j.byte + 1, j.bInScratch});
        continue;
      }
      SortItem* to = j.bInScratch ? m_items : m_scratch.get();
      size_t next[256];
      size_t at = j.lo;
      for (int b = 0; b < 256; ++b) {
        next[b] = at;
        at += counts[b];
      }
      for (size_t i = j.lo; i < j.hi; ++i) to[next[ByteAt(from[i], j.byte)]++] = from[i];
      at = j.lo;
      for (int b = 0; b < 256; ++b) {
        if (counts[b] > 1) {
          jobs.push_back({at, at + counts[b], j.byte + 1, !j.bInScratch});
        } else if (counts[b] == 1 && to != m_items) {
          m_items[at] = to[at];  // a run of one is finished
        }
        at += counts[b];
      }
    }
  }

  // Reads the keys at depth for items[lo, hi); the entries lie anywhere in the store, so each
  // read is started well before it is needed.
  void Reload(size_t lo, size_t hi, size_t depth) {
    constexpr size_t kAhead = 16;
    for (size_t i = lo; i < hi; ++i) {
      if (i + kAhead < hi) {
        __builtin_prefetch(m_list.View(m_items[i + kAhead].index).data() + depth);
      }
      LoadKey(m_list.View(m_items[i].index), depth, m_items[i].key);
    }
  }

  const EntryList& m_list;
  SortItem* m_items;
  std::unique_ptr<SortItem[]> m_scratch;  // room to distribute runs into
};

}  // namespace

void EntryList::Sort() {
  m_nGeneration = NewGeneration();
  const size_t count = size();
  if (!m_bSorted) {
    // Left uninitialised: every item is written before it is read.
    std::unique_ptr<SortItem[]> items(new SortItem[count]);
    for (size_t i = 0; i < count; ++i) {
      const std::string_view text = View(i);
      LoadKey(text, 0, items[i].key);
      items[i].index = static_cast<uint32_t>(i);
      items[i].length = static_cast<uint32_t>(std::min<size_t>(text.size(), UINT32_MAX));
    }
    EntrySorter(*this, items.get()).Sort(count);
    std::string store;
    store.resize(m_store.size());
    std::vector<uint64_t> offsets(count + 1);
    // The entries are read in sorted order from anywhere in the old store: start each read early.
    constexpr size_t kAhead = 16;
    char* write = &store[0];
    for (size_t i = 0; i < count; ++i) {
      if (i + 4 * kAhead < count) __builtin_prefetch(&m_offsets[items[i + 4 * kAhead].index]);
      if (i + kAhead < count) __builtin_prefetch(View(items[i + kAhead].index).data());
      const std::string_view text = View(items[i].index);
      std::memcpy(write, text.data(), text.size());
      write += text.size();
      offsets[i + 1] = static_cast<uint64_t>(write - store.data());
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
  m_nGeneration = NewGeneration();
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
  // Giving back the room costs a copy of everything; it pays only when much was removed.
  if (m_store.capacity() - m_store.size() > m_store.size() / 8) m_store.shrink_to_fit();
  if (m_offsets.capacity() - m_offsets.size() > m_offsets.size() / 8) m_offsets.shrink_to_fit();
  m_bSamplesValid = false;
  if (m_bSorted) BuildSamples();
}

void EntryList::Clear() {
  m_nGeneration = NewGeneration();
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
