// Building the word index and walking its ranges in value order.
#include "addressbook/WordIndex.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace qab {
namespace {

uint64_t HashOf(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h ^ (h >> 29);
}

}  // namespace

uint64_t WordIndex::Key8(std::string_view word) {
  uint64_t key = 0;
  for (size_t i = 0; i < 8; ++i) {
    key <<= 8;
    if (i < word.size()) key |= static_cast<unsigned char>(word[i]);
  }
  return key;
}

void WordIndex::Add(std::string_view word, uint32_t value) {
  if (m_buildTable.size() < 2 * (m_buildHashes.size() + 1)) {
    // Keep the table at most half full: grow it to four times the words and place them again.
    size_t size = 64;
    while (size < 4 * (m_buildHashes.size() + 1)) size <<= 1;
    std::vector<uint32_t> table(size, UINT32_MAX);
    for (uint32_t id = 0; id < m_buildHashes.size(); ++id) {
      size_t slot = m_buildHashes[id] & (size - 1);
      while (table[slot] != UINT32_MAX) slot = (slot + 1) & (size - 1);
      table[slot] = id;
    }
    m_buildTable.swap(table);
  }
  const uint64_t hash = HashOf(word);
  const size_t mask = m_buildTable.size() - 1;
  size_t slot = hash & mask;
  uint32_t id;
  for (;;) {
    id = m_buildTable[slot];
    if (id == UINT32_MAX) {
      id = static_cast<uint32_t>(m_buildHashes.size());
      m_buildTable[slot] = id;
      m_buildHashes.push_back(hash);
      m_buildPool.append(word);
      m_buildOffsets.push_back(static_cast<uint32_t>(m_buildPool.size()));
      break;
    }
    if (m_buildHashes[id] == hash &&
        std::string_view(m_buildPool.data() + m_buildOffsets[id],
                         m_buildOffsets[id + 1] - m_buildOffsets[id]) == word) {
      break;
    }
    slot = (slot + 1) & mask;
  }
  m_buildPairs.emplace_back(id, value);
}

void WordIndex::Finish() {
  const size_t words = m_buildHashes.size();
  auto wordOf = [&](uint32_t id) {
    return std::string_view(m_buildPool.data() + m_buildOffsets[id],
                            m_buildOffsets[id + 1] - m_buildOffsets[id]);
  };
  std::vector<uint32_t> order(words);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return wordOf(a) < wordOf(b); });
  std::vector<uint32_t> rank(words);
  m_pool.reserve(m_buildPool.size());
  m_wordOffset.assign(1, 0);
  m_wordOffset.reserve(words + 1);
  m_key8.reserve(words);
  for (uint32_t w = 0; w < words; ++w) {
    rank[order[w]] = w;
    const std::string_view word = wordOf(order[w]);
    m_pool.append(word);
    m_wordOffset.push_back(static_cast<uint32_t>(m_pool.size()));
    m_key8.push_back(Key8(word));
  }
  for (size_t w = 0; w < m_key8.size(); w += kSampleStride) m_keySamples.push_back(m_key8[w]);
  std::string().swap(m_buildPool);
  std::vector<uint32_t>().swap(m_buildOffsets);
  std::vector<uint64_t>().swap(m_buildHashes);
  std::vector<uint32_t>().swap(m_buildTable);
  std::vector<uint32_t>().swap(order);

  // Pairs grouped by word rank, in the order they were added within a word.
  m_wordStart.assign(words + 1, 0);
  for (const auto& p : m_buildPairs) ++m_wordStart[rank[p.first] + 1];
  for (size_t w = 0; w < words; ++w) m_wordStart[w + 1] += m_wordStart[w];
  std::vector<uint32_t> next(m_wordStart.begin(), m_wordStart.end() - 1);
  m_values.resize(m_buildPairs.size());
  for (const auto& p : m_buildPairs) m_values[next[rank[p.first]]++] = p.second;
  std::vector<std::pair<uint32_t, uint32_t>>().swap(m_buildPairs);

  // The range-minimum table over the blocks.
  const size_t n = m_values.size();
  const size_t blocks = (n + (1u << kBlockBits) - 1) >> kBlockBits;
  m_blockMin.resize(blocks);
  for (size_t b = 0; b < blocks; ++b) {
    const size_t lo = b << kBlockBits;
    const size_t hi = std::min(n, lo + (1u << kBlockBits));
    m_blockMin[b] = *std::min_element(m_values.begin() + lo, m_values.begin() + hi);
  }
  m_sparse.clear();
  if (blocks > 0) {
    std::vector<uint32_t> level(blocks);
    std::iota(level.begin(), level.end(), 0);
    m_sparse.push_back(std::move(level));
    for (size_t span = 2; span <= blocks; span <<= 1) {
      const std::vector<uint32_t>& below = m_sparse.back();
      std::vector<uint32_t> level(blocks - span + 1);
      for (size_t b = 0; b + span <= blocks; ++b) {
        const uint32_t x = below[b], y = below[b + span / 2];
        level[b] = m_blockMin[y] < m_blockMin[x] ? y : x;
      }
      m_sparse.push_back(std::move(level));
    }
  }
}

std::pair<uint32_t, uint32_t> WordIndex::PrefixRange(std::string_view prefix) const {
  const size_t words = m_key8.size();
  size_t lo = 0, hi = words;
  if (!prefix.empty()) {
    // Words are in byte order, so the words that begin with prefix are one run: those whose first
    // |prefix| bytes are neither less nor greater. The first eight bytes decide through m_key8.
    const size_t n8 = std::min<size_t>(prefix.size(), 8);
    const uint64_t mask = n8 == 8 ? ~0ull : ~(~0ull >> (8 * n8));
    const uint64_t key = Key8(prefix) & mask;
    auto less = [mask](uint64_t k, uint64_t x) { return (k & mask) < x; };
    auto greater = [mask](uint64_t x, uint64_t k) { return x < (k & mask); };
    // The samples give the run of kSampleStride words where each bound lies.
    auto narrowed = [&](bool upper) {
      const size_t s = upper ? std::upper_bound(m_keySamples.begin(), m_keySamples.end(), key,
                                                greater) - m_keySamples.begin()
                             : std::lower_bound(m_keySamples.begin(), m_keySamples.end(), key,
                                                less) - m_keySamples.begin();
      const size_t from = s == 0 ? 0 : (s - 1) * kSampleStride;
      const size_t to = std::min(words, s * kSampleStride + 1);
      return std::make_pair(m_key8.begin() + from, m_key8.begin() + to);
    };
    const auto lr = narrowed(false);
    lo = std::lower_bound(lr.first, lr.second, key, less) - m_key8.begin();
    const auto hr = narrowed(true);
    hi = std::upper_bound(std::max(hr.first, m_key8.begin() + lo), hr.second, key, greater) -
         m_key8.begin();
    if (prefix.size() > 8 && lo < hi) {
      auto head = [&](size_t w) {
        const std::string_view word(m_pool.data() + m_wordOffset[w],
                                    m_wordOffset[w + 1] - m_wordOffset[w]);
        return word.substr(0, prefix.size());
      };
      size_t a = lo, b = hi;
      while (a < b) {
        const size_t mid = a + (b - a) / 2;
        if (head(mid) < prefix) a = mid + 1; else b = mid;
      }
      size_t c = a, d = hi;
      while (c < d) {
        const size_t mid = c + (d - c) / 2;
        if (head(mid) <= prefix) c = mid + 1; else d = mid;
      }
      lo = a;
      hi = c;
    }
  }
  return {m_wordStart.empty() ? 0 : m_wordStart[lo], m_wordStart.empty() ? 0 : m_wordStart[hi]};
}

uint32_t WordIndex::ScanMin(uint32_t lo, uint32_t hi) const {
  uint32_t best = lo;
  for (uint32_t i = lo + 1; i < hi; ++i) {
    if (m_values[i] < m_values[best]) best = i;
  }
  return best;
}

uint32_t WordIndex::MinPosition(uint32_t lo, uint32_t hi) const {
  const uint32_t bl = lo >> kBlockBits;
  const uint32_t bh = (hi - 1) >> kBlockBits;
  if (bh - bl < 2) return ScanMin(lo, hi);
  // A head part, the whole blocks between, a tail part.
  const uint32_t headEnd = (bl + 1) << kBlockBits;
  const uint32_t tailStart = bh << kBlockBits;
  uint32_t best = ScanMin(lo, headEnd);
  const uint32_t tail = ScanMin(tailStart, hi);
  if (m_values[tail] < m_values[best]) best = tail;
  const uint32_t first = bl + 1, count = bh - first;
  int level = 31 - __builtin_clz(count);
  const uint32_t x = m_sparse[level][first];
  const uint32_t y = m_sparse[level][bh - (1u << level)];
  const uint32_t block = m_blockMin[y] < m_blockMin[x] ? y : x;
  if (m_blockMin[block] < m_values[best]) {
    best = ScanMin(block << kBlockBits, (block + 1) << kBlockBits);
  }
  return best;
}

size_t WordIndex::HeapBytes() const {
  size_t bytes = m_pool.capacity() + 4 * m_wordOffset.capacity() + 8 * m_key8.capacity() +
                 8 * m_keySamples.capacity() +
                 4 * m_wordStart.capacity() + 4 * m_values.capacity() +
                 4 * m_blockMin.capacity();
  for (const auto& level : m_sparse) bytes += 4 * level.capacity() + sizeof level;
  return bytes;
}

WordIndex::Walker::Walker(const WordIndex& index, std::pair<uint32_t, uint32_t> range,
                          std::vector<Segment>& heap)
    : m_index(index), m_heap(heap) {
  m_heap.clear();
  Push(range.first, range.second);
}

void WordIndex::Walker::Push(uint32_t lo, uint32_t hi) {
  if (lo >= hi) return;
  m_heap.push_back({lo, hi, m_index.MinPosition(lo, hi)});
  std::push_heap(m_heap.begin(), m_heap.end(), [this](const Segment& a, const Segment& b) {
    return m_index.m_values[a.minPos] > m_index.m_values[b.minPos];
  });
}

bool WordIndex::Walker::Next(uint32_t& value) {
  if (m_heap.empty()) return false;
  auto greater = [this](const Segment& a, const Segment& b) {
    return m_index.m_values[a.minPos] > m_index.m_values[b.minPos];
  };
  std::pop_heap(m_heap.begin(), m_heap.end(), greater);
  const Segment s = m_heap.back();
  m_heap.pop_back();
  value = m_index.m_values[s.minPos];
  Push(s.lo, s.minPos);
  Push(s.minPos + 1, s.hi);
  return true;
}

}  // namespace qab
