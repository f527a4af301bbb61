// The word index of the ranked search: every (recipient, folded word) pair, grouped by word in
// byte order, each pair holding a number whose order is the rank order (smaller first). The pairs
// of all words that begin with a prefix are one range, and a walker hands that range's numbers
// out in ascending order without sorting it, through a range-minimum table. Internal to the
// address book.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "addressbook/Parts.h"

namespace qab {

// A part of a range of the index and the position of its smallest value.
struct WordIndexSegment {
  uint32_t lo, hi, minPos;
};

// One (word, value) pair gathered for a build: the word's first eight bytes, big-endian and
// zero-padded, and for a word longer than eight bytes its number among its part's long words.
struct WordIndexRecord {
  uint64_t key8;
  uint32_t value;
  uint32_t longWord;  // kShortWord for a word of at most eight bytes
  static constexpr uint32_t kShortWord = UINT32_MAX;
};

// The pairs that one builder gathers, in the order it adds them; several builders may fill parts
// of their own at once and hand them to WordIndex::Build together.
class WordIndexPart {
 public:
  // word is not empty and holds no zero byte.
  void Add(std::string_view word, uint32_t value);
  // The same, with key8 the word's first eight bytes (WordIndex::Key8).
  void Add(std::string_view word, uint64_t key8, uint32_t value);
  size_t size() const { return m_nPairs; }
  void Reserve(size_t pairs) { m_records.reserve(pairs); }

  // The pairs are kept by bucket, the top 16 bits of key8 (a word's first two bytes), so that
  // a build sorts each bucket on its own: in chunks of kChunk records, a bucket's chunks linked
  // from m_first through m_next in the order they were filled, the last (m_fill) filling.
  static constexpr unsigned kBucketBits = 16;
  static constexpr size_t kBuckets = size_t{1} << kBucketBits;
  static constexpr uint32_t kChunk = 32;
  static constexpr uint32_t kNoChunk = UINT32_MAX;

 private:
  friend class WordIndex;
  std::vector<WordIndexRecord> m_records;
  std::vector<uint32_t> m_next;  // per chunk
  struct Fill {
    uint32_t count;  // the bucket's pairs
    uint32_t last;   // its chunk being filled
  };
  std::vector<Fill> m_fill;       // per bucket, once a pair is added
  std::vector<uint32_t> m_first;  // per bucket
  size_t m_nPairs = 0;
  std::string m_longPool;              // the long words back to back
  std::vector<uint32_t> m_longEnd{0};  // long word k is m_longPool[m_longEnd[k], [k + 1])
};

class WordIndex {
 public:
  // Building: Add each pair once (the caller drops a word repeated within one recipient), then
  // Finish once. value orders the pairs for the walker.
  void Add(std::string_view word, uint32_t value) { m_build.Add(word, value); }
  void Finish() {
    std::vector<WordIndexPart> parts(1);
    parts[0] = std::move(m_build);
    m_build = WordIndexPart();
    PartThreads one(1);
    Build(parts, one);
  }
  // Builds the index at once from the pairs of parts on the threads of workers (parts are
  // emptied). The pairs of one word stay in part order, then in the order each part took them.
  // At most kMaxBuildThreads parts.
  void Build(std::vector<WordIndexPart>& parts, PartThreads& workers);

  // The range of pairs whose word begins with prefix; empty (equal ends) when none does.
  std::pair<uint32_t, uint32_t> PrefixRange(std::string_view prefix) const;
  uint32_t ValueAt(uint32_t i) const { return m_values[i]; }
  size_t PairCount() const { return m_values.size(); }
  size_t HeapBytes() const;

  using Segment = WordIndexSegment;
  // word's first eight bytes, big-endian, zero-padded.
  static uint64_t Key8(std::string_view word);

  // Hands out the values of a range in ascending order, each pair once. heap is the walker's
  // working store (emptied first), so that a caller that walks often keeps one.
  class Walker {
   public:
    Walker(const WordIndex& index, std::pair<uint32_t, uint32_t> range,
           std::vector<Segment>& heap);
    // False once the range is used up.
    bool Next(uint32_t& value);

   private:
    void Push(uint32_t lo, uint32_t hi);
    const WordIndex& m_index;
    std::vector<Segment>& m_heap;
  };

 private:
  // The position of the smallest value in [lo, hi), lo < hi.
  uint32_t MinPosition(uint32_t lo, uint32_t hi) const;
  uint32_t ScanMin(uint32_t lo, uint32_t hi) const;

  static constexpr uint32_t kBlockBits = 4;  // blocks of 16 pairs
  static constexpr size_t kSampleStride = 64;  // every 64th word's key in m_keySamples

  void BuildRangeMinimum(PartThreads& workers);

  WordIndexPart m_build;  // the pairs of Add, until Finish

  // The index.
  std::string m_pool;                  // the distinct words in byte order, back to back
  std::vector<uint32_t> m_wordOffset;  // word w is m_pool[m_wordOffset[w], m_wordOffset[w + 1])
  std::vector<uint64_t> m_key8;        // word w's first eight bytes, big-endian, zero-padded
  // m_key8 of every kSampleStride-th word, so that a search narrows to one run of words through a
  // small array that stays in the cache.
  std::vector<uint64_t> m_keySamples;
  std::vector<uint32_t> m_wordStart;   // word w's pairs: m_values[m_wordStart[w], [w + 1])
  std::vector<uint32_t> m_values;
  std::vector<uint32_t> m_blockMin;                 // the smallest value of each block
  std::vector<std::vector<uint32_t>> m_sparse;      // level l: the block of the smallest value of
                                                    // blocks [b, b + 2^l)
};

}  // namespace qab
