// The ranked search: suggestions one per recipient, found by the start of any word of the
// recipient's entries (case- and accent-blind), the recipients the user sends to most first.
// Built from a sorted entry list and a use history; page thread only, under the address book
// rule (the loader thread builds a new one while the control answers nothing from the list).
//
// A recipient is what an entry stands for (RecipientKey): entries with one address, or one
// nickname or list name, are one recipient. Its best entry is the one shown: a display name with
// the address before a bare address, before any other form, then the first in byte order. A
// collected address of the history is a recipient of its own, shown as it was sent.
//
// A query of one or more words (folded, split as the entries are) matches a recipient when some
// entry of it has, for every query word, a different word that begins with it. A query without
// words matches every recipient. Matches are ranked: recipients with use first, by UsedBefore;
// then those whose best entry's first word begins with the first query word; then the others;
// each of the last two groups in byte order of the best entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qab {

class EntryList;
class PartThreads;
class UseHistory;
class WordIndex;
struct UseRecord;
struct WordIndexSegment;

class RankedSearch {
 public:
  // Builds the recipients and their word index over entries, which must be sorted. The list must
  // outlive the search and stay unchanged; IsCurrentFor tells. The build runs on threads threads
  // at once (at most 8), or with 0 on as many as the list's size is worth and the process may
  // run on; the search is the same for any count.
  explicit RankedSearch(const EntryList& entries, unsigned threads = 0);
  // The same, then SetUse(history), the build's threads taking both.
  RankedSearch(const EntryList& entries, const UseHistory& history, unsigned threads = 0);
  ~RankedSearch();
  RankedSearch(const RankedSearch&) = delete;
  RankedSearch& operator=(const RankedSearch&) = delete;

  bool IsCurrentFor(const EntryList& entries) const;

  // Takes the uses and collected addresses of history: used recipients of the book and collected
  // addresses whose key the book lacks rank first. Records whose key the book lacks and that are
  // not collected are left out. Call again after every change of the history.
  void SetUse(const UseHistory& history);
  // The generation of the history SetUse last took, 0 before.
  uint64_t UseGeneration() const { return m_nUseGeneration; }

  // Up to max suggestions for query, in rank order, into out (cleared first).
  void Suggest(std::string_view query, size_t max, std::vector<std::string>& out) const;

  // A query of several words sorts the recipients of its rarest word when that word has at most
  // limit (recipient, word) pairs, and otherwise walks its first word's pairs in rank order. The
  // answers are the same; only the time differs.
  void SetGatherLimit(size_t limit) { m_nGatherLimit = limit; }

  // True when the book has a recipient of that key (RecipientKey).
  bool HasKey(const std::string& key) const;

  size_t RecipientCount() const { return m_recBest.size(); }
  // (recipient, word) pairs of the book's index.
  size_t IndexedWordCount() const;
  // Heap bytes of the search beyond the entries.
  size_t HeapBytes() const;

 private:
  struct Used;
  void Build(unsigned threads, const UseHistory* history);
  void TakeUse(const std::vector<const UseRecord*>& ranked, uint64_t generation,
               PartThreads& workers);
  // A recipient of the book's index: position r, best entry m_recBest[r].
  uint32_t FindKey(std::string_view key, uint64_t hash) const;
  bool BookMatches(uint32_t r, const std::vector<std::string>& words) const;
  bool FirstWordMatches(uint32_t r, std::string_view word) const;
  bool UsedMatches(uint32_t u, const std::vector<std::string>& words) const;
  bool IsUsed(uint32_t r) const { return (m_usedBits[r >> 6] >> (r & 63)) & 1; }

  const EntryList& m_entries;
  uint64_t m_nGeneration;
  std::vector<uint32_t> m_recBest;        // best entry of each recipient, ascending
  std::vector<uint32_t> m_recEntryStart;  // recipient r's entries: m_recEntries[start[r], start[r+1])
  std::vector<uint32_t> m_recEntries;
  // The recipients by the high 32 bits of their key's hash, in hash order; m_keyDirectory[s] is
  // the first whose hash's top m_nKeyBits bits are s or more.
  struct KeyedRecipient {
    uint32_t hash;
    uint32_t recipient;
  };
  std::vector<KeyedRecipient> m_keyIndex;
  std::vector<uint32_t> m_keyDirectory;
  unsigned m_nKeyBits = 0;
  size_t KeySlot(uint32_t high) const {
    return m_nKeyBits == 0 ? 0 : static_cast<size_t>(high >> (32 - m_nKeyBits));
  }
  std::unique_ptr<WordIndex> m_pBookIndex;

  struct Used {
    uint32_t book;      // the book's recipient, or UINT32_MAX for a collected address
    std::string text;   // a collected address as sent
  };
  std::vector<Used> m_used;  // in rank order
  // Each used recipient's distinct words, back to back: recipient u's are
  // m_usedWordStart[u] to m_usedWordStart[u + 1] in m_usedWordEnds, each word ending there in
  // m_usedWordPool. A query whose words many used recipients have walks them in rank order.
  std::string m_usedWordPool;
  std::vector<uint32_t> m_usedWordEnds;
  std::vector<uint32_t> m_usedWordStart;
  // Each used recipient's texts (its entries, or the collected text) as folded words, in
  // order: recipient u's texts are m_usedTextStart[u] to [u + 1]; text t's words are
  // m_usedTextWordBegin[t] up to the next text's in m_usedTextWordEnds, each ending there in
  // m_usedTextPool. A query of several words is matched against them without folding again.
  std::string m_usedTextPool;
  std::vector<uint32_t> m_usedTextWordEnds;
  std::vector<uint32_t> m_usedTextWordBegin;
  std::vector<uint32_t> m_usedTextStart;
  std::vector<uint64_t> m_usedStarts;  // per used recipient: its words' start bits, two words
  std::unique_ptr<WordIndex> m_pUsedIndex;
  std::vector<uint64_t> m_usedBits;  // per book recipient: used
  uint64_t m_nUseGeneration = 0;
  size_t m_nGatherLimit;
  // Working store of the walks, kept between queries (page thread only).
  mutable std::vector<WordIndexSegment> m_scratch;
  mutable std::string m_foldScratch;
  mutable std::vector<std::string_view> m_viewScratch;
};

}  // namespace qab
