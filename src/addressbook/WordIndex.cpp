// Building the word index and walking its ranges in value order.
#include "addressbook/WordIndex.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>

#include "addressbook/Parts.h"

namespace qab {
namespace {

using Record = WordIndexRecord;

constexpr unsigned kBucketBits = WordIndexPart::kBucketBits;
constexpr size_t kBuckets = WordIndexPart::kBuckets;
// Once gathered, a long word's record names its part in the top bits of longWord: a part holds
// fewer than 2^29 long words (each is over eight bytes of a list that 32-bit offsets address).
constexpr unsigned kPartShift = 29;
constexpr uint32_t kLongMask = (1u << kPartShift) - 1;
// Buckets at most this large are sorted by insertion.
constexpr size_t kInsertionSort = 48;
// Buckets larger than this are sorted sixteen bits a pass.
constexpr size_t kWideDigits = 1 << 16;

// The text of a gathered record's word; buffer holds a short one.
using LongPools = std::vector<std::pair<const std::string*, const uint32_t*>>;

std::string_view WordOf(const Record& r, const LongPools& pools, char (&buffer)[8]) {
  if (r.longWord == Record::kShortWord) {
    const size_t length = 8 - (static_cast<unsigned>(__builtin_ctzll(r.key8)) >> 3);
    for (size_t i = 0; i < 8; ++i) buffer[i] = static_cast<char>(r.key8 >> (56 - 8 * i));
    return std::string_view(buffer, length);
  }
  const auto& pool = pools[r.longWord >> kPartShift];
  const uint32_t k = r.longWord & kLongMask;
  return std::string_view(pool.first->data() + pool.second[k], pool.second[k + 1] - pool.second[k]);
}

// Sorts a bucket's records by key8, records of one key8 keeping their order: by insertion when
// small, else by a radix sort of the six bytes below the two the bucket shares, passing over a
// byte that all records have alike.
void SortBucket(Record* a, size_t n, std::vector<Record>& temp) {
  if (n < 2) return;
  if (n <= kInsertionSort) {
    InsertionSort(a, n, [](const Record& r) { return r.key8; });
    return;
  }
  if (temp.size() < n) temp.resize(n);
  if (n > kWideDigits) {
    // Large buckets: three passes of sixteen bits.
    std::vector<uint32_t> wide(3 << 16, 0);
    for (size_t i = 0; i < n; ++i) {
      const uint64_t k = a[i].key8;
      for (int d = 0; d < 3; ++d) ++wide[(d << 16) | ((k >> (16 * d)) & 0xffff)];
    }
    Record* from = a;
    Record* to = temp.data();
    for (int d = 0; d < 3; ++d) {
      uint32_t* c = wide.data() + (d << 16);
      if (c[(from[0].key8 >> (16 * d)) & 0xffff] == n) continue;
      uint32_t sum = 0;
      for (int v = 0; v < (1 << 16); ++v) {
        const uint32_t here = c[v];
        c[v] = sum;
        sum += here;
      }
      for (size_t i = 0; i < n; ++i) to[c[(from[i].key8 >> (16 * d)) & 0xffff]++] = from[i];
      std::swap(from, to);
    }
    if (from != a) std::copy(from, from + n, a);
    return;
  }
  uint32_t counts[6][256] = {};
  for (size_t i = 0; i < n; ++i) {
    const uint64_t k = a[i].key8;
    for (int d = 0; d < 6; ++d) ++counts[d][(k >> (8 * d)) & 255];
  }
  Record* from = a;
  Record* to = temp.data();
  for (int d = 0; d < 6; ++d) {
    uint32_t* c = counts[d];
    if (c[(from[0].key8 >> (8 * d)) & 255] == n) continue;
    uint32_t sum = 0;
    for (int v = 0; v < 256; ++v) {
      const uint32_t here = c[v];
      c[v] = sum;
      sum += here;
    }
    for (size_t i = 0; i < n; ++i) to[c[(from[i].key8 >> (8 * d)) & 255]++] = from[i];
    std::swap(from, to);
  }
  if (from != a) std::copy(from, from + n, a);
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

void WordIndexPart::Add(std::string_view word, uint32_t value) {
  Add(word, WordIndex::Key8(word), value);
}

void WordIndexPart::Add(std::string_view word, uint64_t key, uint32_t value) {
  uint32_t longWord = WordIndexRecord::kShortWord;
  if (word.size() > 8) {
    longWord = static_cast<uint32_t>(m_longEnd.size() - 1);
    m_longPool.append(word);
    m_longEnd.push_back(static_cast<uint32_t>(m_longPool.size()));
  }
  if (m_fill.empty()) {
    m_fill.assign(kBuckets, {0, kNoChunk});
    m_first.resize(kBuckets);
  }
  const size_t b = static_cast<size_t>(key >> (64 - kBucketBits));
  Fill& fill = m_fill[b];
  const uint32_t at = fill.count++;
  if (at % kChunk == 0) {
    const uint32_t chunk = static_cast<uint32_t>(m_next.size());
    m_next.push_back(kNoChunk);
    m_records.resize(m_records.size() + kChunk);
    if (at == 0) {
      m_first[b] = chunk;
    } else {
      m_next[fill.last] = chunk;
    }
    fill.last = chunk;
  }
  m_records[size_t{fill.last} * kChunk + at % kChunk] = {key, value, longWord};
  ++m_nPairs;
}

void WordIndex::Build(std::vector<WordIndexPart>& parts, PartThreads& workers) {
  const unsigned threads = workers.Parts();
  const size_t partCount = parts.size();

  // Where each bucket's pairs go: the buckets in order, within one bucket the parts in order.
  // Counted in pieces of the buckets at once, each piece's counts then moved up by the pieces'
  // before.
  std::vector<uint32_t> bucketStart(kBuckets + 1, 0);
  {
    const size_t chunks = threads == 1 ? 1 : 4 * threads;
    std::vector<uint32_t> chunkStart(chunks + 1, 0);
    workers.Share(chunks, [&](size_t c) {
      uint32_t sum = 0;
      for (size_t b = PartBound(kBuckets, chunks, c); b < PartBound(kBuckets, chunks, c + 1); ++b) {
        bucketStart[b] = sum;
        for (const WordIndexPart& part : parts) {
          if (!part.m_fill.empty()) sum += part.m_fill[b].count;
        }
      }
      chunkStart[c + 1] = sum;
    });
    for (size_t c = 0; c < chunks; ++c) chunkStart[c + 1] += chunkStart[c];
    workers.Share(chunks, [&](size_t c) {
      for (size_t b = PartBound(kBuckets, chunks, c); b < PartBound(kBuckets, chunks, c + 1); ++b) {
        bucketStart[b] += chunkStart[c];
      }
    });
    bucketStart[kBuckets] = chunkStart[chunks];
  }
  const size_t total = bucketStart[kBuckets];
  LongPools pools;
  for (const WordIndexPart& part : parts)
    pools.emplace_back(&part.m_longPool, part.m_longEnd.data());

  // Runs of whole buckets of about equal size, each sorted bucket by bucket into m_values, its
  // words noted; then the words of all runs written out.
  std::vector<size_t> rangeStart{0};
  {
    const size_t ranges = threads == 1 ? 1 : 4 * threads;
    for (size_t b = 0; b < kBuckets; ++b) {
      const size_t want = total * rangeStart.size() / ranges;
      if (bucketStart[b] >= want && bucketStart[b] > bucketStart[rangeStart.back()]) {
        rangeStart.push_back(b);
      }
    }
    rangeStart.push_back(kBuckets);
  }
  const size_t ranges = rangeStart.size() - 1;
  auto sameWord = [&](const Record& a, const Record& b) {
    if (a.key8 != b.key8) return false;
    if (a.longWord == Record::kShortWord || b.longWord == Record::kShortWord) {
      return a.longWord == b.longWord;
    }
    char x[8], y[8];
    return WordOf(a, pools, x) == WordOf(b, pools, y);
  };
  // A word found in a run: its first eight bytes, its first pair and its long text if any.
  struct FoundWord {
    uint64_t key8;
    uint32_t start;
    uint32_t longWord;
  };
  std::vector<std::vector<FoundWord>> rangeWords(ranges);
  std::vector<size_t> rangeWordsBefore(ranges + 1, 0), rangeBytes(ranges + 1, 0);
  m_values.resize(total);
  // The largest runs first, so that a run of one large bucket does not start last.
  std::vector<size_t> bySize(ranges);
  std::iota(bySize.begin(), bySize.end(), 0);
  std::stable_sort(bySize.begin(), bySize.end(), [&](size_t x, size_t y) {
    return bucketStart[rangeStart[x + 1]] - bucketStart[rangeStart[x]] >
           bucketStart[rangeStart[y + 1]] - bucketStart[rangeStart[y]];
  });
  workers.Share(ranges, [&](size_t taken) {
    const size_t i = bySize[taken];
    std::vector<Record> bucket, temp;
    std::vector<FoundWord>& found = rangeWords[i];
    size_t bytes = 0;
    for (size_t b = rangeStart[i]; b < rangeStart[i + 1]; ++b) {
      const size_t n = bucketStart[b + 1] - bucketStart[b];
      if (n == 0) continue;
      // The bucket's pairs of every part, in part order, each part's in the order it took them.
      bucket.resize(n);
      size_t at = 0;
      for (size_t p = 0; p < partCount; ++p) {
        const WordIndexPart& part = parts[p];
        if (part.m_fill.empty() || part.m_fill[b].count == 0) continue;
        const uint32_t partBits = static_cast<uint32_t>(p) << kPartShift;
        uint32_t left = part.m_fill[b].count;
        for (uint32_t chunk = part.m_first[b]; left > 0; chunk = part.m_next[chunk]) {
          const uint32_t take = std::min(left, WordIndexPart::kChunk);
          const Record* from = part.m_records.data() + size_t{chunk} * WordIndexPart::kChunk;
          for (uint32_t k = 0; k < take; ++k) {
            Record r = from[k];
            if (r.longWord != Record::kShortWord) r.longWord |= partBits;
            bucket[at++] = r;
          }
          left -= take;
        }
      }
      Record* a = bucket.data();
      SortBucket(a, n, temp);
      for (size_t k = 0; k < n;) {
        size_t e = k + 1;
        bool anyLong = a[k].longWord != Record::kShortWord;
        while (e < n && a[e].key8 == a[k].key8) anyLong |= a[e++].longWord != Record::kShortWord;
        if (anyLong && e - k > 1) {
          // Words of one first eight bytes: the one of eight bytes first, then the longer ones
          // in byte order.
          std::stable_sort(a + k, a + e, [&](const Record& x, const Record& y) {
            if (y.longWord == Record::kShortWord) return false;
            if (x.longWord == Record::kShortWord) return true;
            char bx[8], by[8];
            return WordOf(x, pools, bx) < WordOf(y, pools, by);
          });
        }
        for (size_t j = k; j < e; ++j) {
          if (j == k || !sameWord(a[j - 1], a[j])) {
            char buffer[8];
            bytes += WordOf(a[j], pools, buffer).size();
            found.push_back({a[j].key8, static_cast<uint32_t>(bucketStart[b] + j), a[j].longWord});
          }
          m_values[bucketStart[b] + j] = a[j].value;
        }
        k = e;
      }
    }
    rangeWordsBefore[i + 1] = found.size();
    rangeBytes[i + 1] = bytes;
  });
  for (size_t i = 0; i < ranges; ++i) {
    rangeWordsBefore[i + 1] += rangeWordsBefore[i];
    rangeBytes[i + 1] += rangeBytes[i];
  }
  const size_t words = rangeWordsBefore[ranges];
  m_pool.assign(rangeBytes[ranges], '\0');
  m_wordOffset.resize(words + 1);
  m_key8.resize(words);
  m_wordStart.resize(words + 1);
  workers.Share(ranges, [&](size_t i) {
    size_t w = rangeWordsBefore[i], at = rangeBytes[i];
    for (const FoundWord& f : rangeWords[i]) {
      char buffer[8];
      const std::string_view word = WordOf({f.key8, 0, f.longWord}, pools, buffer);
      m_wordOffset[w] = static_cast<uint32_t>(at);
      m_key8[w] = f.key8;
      m_wordStart[w] = f.start;
      std::copy(word.begin(), word.end(), m_pool.begin() + at);
      at += word.size();
      ++w;
    }
    std::vector<FoundWord>().swap(rangeWords[i]);
  });
  m_wordOffset[words] = static_cast<uint32_t>(m_pool.size());
  m_wordStart[words] = static_cast<uint32_t>(total);
  m_keySamples.clear();
  for (size_t w = 0; w < words; w += kSampleStride) m_keySamples.push_back(m_key8[w]);
  for (WordIndexPart& part : parts) part = WordIndexPart();
  BuildRangeMinimum(workers);
}

void WordIndex::BuildRangeMinimum(PartThreads& workers) {
  const size_t n = m_values.size();
  const size_t blocks = (n + (1u << kBlockBits) - 1) >> kBlockBits;
  // Small tables are not worth a thread.
  const unsigned parts = blocks < 4096 ? 1 : workers.Parts();
  auto run = [&](const auto& work) {
    if (parts == 1)
      work(0u);
    else
      workers.Run(work);
  };
  m_blockMin.resize(blocks);
  run([&](unsigned p) {
    for (size_t b = PartBound(blocks, parts, p); b < PartBound(blocks, parts, p + 1); ++b) {
      const size_t lo = b << kBlockBits;
      const size_t hi = std::min(n, lo + (1u << kBlockBits));
      m_blockMin[b] = *std::min_element(m_values.begin() + lo, m_values.begin() + hi);
    }
  });
  m_sparse.clear();
  if (blocks == 0) return;
  std::vector<uint32_t> first(blocks);
  std::iota(first.begin(), first.end(), 0);
  m_sparse.push_back(std::move(first));
  for (size_t span = 2; span <= blocks; span <<= 1) {
    const std::vector<uint32_t>& below = m_sparse.back();
    std::vector<uint32_t> level(blocks - span + 1);
    const size_t count = level.size();
    run([&](unsigned p) {
      for (size_t b = PartBound(count, parts, p); b < PartBound(count, parts, p + 1); ++b) {
        const uint32_t x = below[b], y = below[b + span / 2];
        level[b] = m_blockMin[y] < m_blockMin[x] ? y : x;
      }
    });
    m_sparse.push_back(std::move(level));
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
