// Building the recipients of a sorted entry list with their word index, and answering ranked
// queries from it: the used recipients' small index first, then the book's, each walked in rank
// order so that a query stops as soon as it has its suggestions.
#include "addressbook/RankedSearch.h"

#include <algorithm>

#include "addressbook/EntryList.h"
#include "addressbook/Recipient.h"
#include "addressbook/UseHistory.h"
#include "addressbook/WordFold.h"
#include "addressbook/WordIndex.h"
#include "platform/CodePage.h"

namespace qab {
namespace {

constexpr uint32_t kNone = UINT32_MAX;
// Pairs whose word is not the first word of the recipient's best entry carry this bit, so that
// within one word range the recipients whose first word matches come first.
constexpr uint32_t kNotFirst = 0x80000000u;
// A query of several words is answered from its rarest word's pairs, sorted, when that word has
// at most this many; otherwise its first word's range is walked in rank order.
constexpr size_t kDefaultGatherLimit = 4096;

uint64_t KeyHash(std::string_view s) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h ^ (h >> 31);
}

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() > tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// 0: a display name with its address; 1: a bare address (or any other text); 2: a nickname or a
// list name. The smaller is the better entry of a recipient.
int KindOf(std::string_view entry, const std::string& recipient) {
  if (EndsWith(entry, " (nickname)") || EndsWith(entry, " (list)")) return 2;
  if (!recipient.empty() && recipient.back() == '>' && recipient.find('<') != std::string::npos) {
    return 0;
  }
  return 1;
}

// The key of entry (RecipientKey) into key, and its kind (KindOf). The usual forms are read in
// place: a text that ends in neither ")" nor ">" is its own recipient, and one that ends in ">"
// is known by the address in its last angle brackets; the others take the general rule.
int EntryKey(std::string_view entry, std::string& key) {
  const bool bTrimmed = !entry.empty() && !IsSpace(entry.front()) && !IsSpace(entry.back());
  auto lowerInto = [&](std::string_view text) {
    key.assign(text.data(), text.size());
    for (char& c : key) c = static_cast<char>(AnsiToLower(static_cast<unsigned char>(c)));
  };
  if (bTrimmed && entry.back() != ')' && entry.back() != '>') {
    lowerInto(entry);
    return 1;
  }
  if (bTrimmed && entry.back() == '>') {
    const size_t open = entry.rfind('<');
    if (open != std::string_view::npos) {
      std::string_view inner = entry.substr(open + 1, entry.size() - open - 2);
      while (!inner.empty() && IsSpace(inner.front())) inner.remove_prefix(1);
      while (!inner.empty() && IsSpace(inner.back())) inner.remove_suffix(1);
      lowerInto(inner);
      return 0;
    }
  }
  const std::string recipient = RecipientOf(entry);
  key = RecipientKey(entry);
  return KindOf(entry, recipient);
}

// The recipient text of entry, as a view of entry where it is entry itself (buffer holds it
// otherwise).
std::string_view RecipientText(std::string_view entry, std::string& buffer) {
  if (entry.empty()) return entry;
  const char last = entry.back();
  if (last != ')' && last != '>') return entry;
  if (last == '>') {
    const size_t open = entry.rfind(" <");
    const bool bMarked = open != std::string_view::npos && open >= 3 && entry[open - 2] == '-' &&
                         (entry[open - 1] == '2' || entry[open - 1] == '3');
    if (!bMarked) return entry;
  }
  buffer = RecipientOf(entry);
  return buffer;
}

// True when every query word can be given a different word of words that begins with it
// (a matching in the bipartite graph of "begins with", found by augmenting paths).
bool AssignWords(const std::vector<std::string_view>& words,
                 const std::vector<std::string>& query) {
  if (query.size() > words.size()) return false;
  // Most entries have a handful of words: the working arrays stay on the stack.
  constexpr size_t kInline = 32;
  int ownerInline[kInline];
  char visitedInline[kInline];
  std::vector<int> ownerHeap;
  std::vector<char> visitedHeap;
  int* owner = ownerInline;
  char* visited = visitedInline;
  if (words.size() > kInline) {
    ownerHeap.resize(words.size());
    visitedHeap.resize(words.size());
    owner = ownerHeap.data();
    visited = visitedHeap.data();
  }
  std::fill(owner, owner + words.size(), -1);  // query word holding each entry word
  auto begins = [&](size_t w, size_t q) {
    return words[w].compare(0, query[q].size(), query[q]) == 0;
  };
  // Depth is bounded by the query's word count, which the 80-byte limit keeps small.
  auto augment = [&](auto&& self, size_t q) -> bool {
    for (size_t w = 0; w < words.size(); ++w) {
      if (visited[w] || !begins(w, q)) continue;
      visited[w] = 1;
      if (owner[w] < 0 || self(self, static_cast<size_t>(owner[w]))) {
        owner[w] = static_cast<int>(q);
        return true;
      }
    }
    return false;
  };
  for (size_t q = 0; q < query.size(); ++q) {
    std::fill(visited, visited + words.size(), 0);
    if (!augment(augment, q)) return false;
  }
  return true;
}

// Whether text's recipient matches the query. scratch and views are working stores the caller
// keeps between calls.
bool TextMatches(std::string_view text, const std::vector<std::string>& query,
                 std::string& scratch, std::vector<std::string_view>& views) {
  // Only texts that end in a suffix or a bracket are other than their recipient.
  std::string recipient;
  const std::string_view source = RecipientText(text, recipient);
  scratch.clear();
  views.clear();
  const FoldedByte* table = FoldTable();
  bool inWord = false;
  // Words are folded into scratch back to back; their views are taken once scratch is complete.
  // Most texts have a handful of words: the spans stay on the stack.
  constexpr size_t kInlineSpans = 16;
  std::pair<size_t, size_t> spansInline[kInlineSpans];
  std::vector<std::pair<size_t, size_t>> spansHeap;
  size_t spanCount = 0;
  auto spanAt = [&](size_t k) -> std::pair<size_t, size_t>& {
    return k < kInlineSpans ? spansInline[k] : spansHeap[k - kInlineSpans];
  };
  auto openSpan = [&](size_t at) {
    if (spanCount >= kInlineSpans) spansHeap.emplace_back(at, 0); else spansInline[spanCount] = {at, 0};
    ++spanCount;
  };
  for (unsigned char c : source) {
    const FoldedByte& f = table[c];
    if (f.length == 0) {
      if (inWord) spanAt(spanCount - 1).second = scratch.size();
      inWord = false;
      continue;
    }
    if (!inWord) openSpan(scratch.size());
    inWord = true;
    scratch.append(f.bytes, f.length);
  }
  if (inWord) spanAt(spanCount - 1).second = scratch.size();
  for (size_t k = 0; k < spanCount; ++k) {
    const auto& span = spanAt(k);
    views.emplace_back(scratch.data() + span.first, span.second - span.first);
  }
  return AssignWords(views, query);
}

// Appends the folded words of text's recipient to pool, each word's end to ends.
void AppendTextWords(std::string_view text, std::string& pool, std::vector<uint32_t>& ends) {
  std::string recipient;
  const std::string_view source = RecipientText(text, recipient);
  const FoldedByte* table = FoldTable();
  bool inWord = false;
  for (unsigned char c : source) {
    const FoldedByte& f = table[c];
    if (f.length == 0) {
      if (inWord) ends.push_back(static_cast<uint32_t>(pool.size()));
      inWord = false;
      continue;
    }
    inWord = true;
    pool.append(f.bytes, f.length);
  }
  if (inWord) ends.push_back(static_cast<uint32_t>(pool.size()));
}

// A word's start bits: one for its first byte and one for its first two bytes, in the low and
// the high half of the mask. A query word that begins a word has its QueryStartBit among them.
uint64_t StartBits(std::string_view word) {
  if (word.empty()) return 0;
  const unsigned char a = static_cast<unsigned char>(word[0]);
  uint64_t bits = 1ull << (a & 31);
  if (word.size() > 1) {
    const unsigned b = static_cast<unsigned char>(word[1]);
    bits |= 1ull << (32 + ((a * 7u + b) & 31));
  }
  return bits;
}

uint64_t QueryStartBit(std::string_view word) {
  const uint64_t bits = StartBits(word);
  return word.size() > 1 ? bits & ~0xffffffffull : bits;
}

// Sorts (hash, entry) pairs made in entry order by hash, each hash's entries staying in entry
// order: a stable radix sort of the hash, 16 bits a pass.
void SortByHash(std::vector<std::pair<uint64_t, uint32_t>>& items) {
  if (items.size() < 4096) {
    std::sort(items.begin(), items.end());
    return;
  }
  std::vector<std::pair<uint64_t, uint32_t>> other(items.size());
  std::vector<uint32_t> count(1u << 16);
  for (int shift = 0; shift < 64; shift += 16) {
    std::fill(count.begin(), count.end(), 0);
    for (const auto& item : items) ++count[(item.first >> shift) & 0xffff];
    uint32_t sum = 0;
    for (uint32_t& c : count) {
      const uint32_t here = c;
      c = sum;
      sum += here;
    }
    for (const auto& item : items) other[count[(item.first >> shift) & 0xffff]++] = item;
    items.swap(other);
  }
}

// The distinct folded words of texts' recipients, the first word of the first text first.
std::vector<std::string> DistinctWords(const std::vector<std::string_view>& texts) {
  std::vector<std::string> words;
  for (std::string_view text : texts) {
    ForEachFoldedWord(RecipientOf(text), [&](std::string_view w) {
      if (std::find(words.begin(), words.end(), w) == words.end()) words.emplace_back(w);
    });
  }
  return words;
}

std::string FirstWord(std::string_view text) {
  std::string first;
  bool done = false;
  ForEachFoldedWord(RecipientOf(text), [&](std::string_view w) {
    if (!done) first.assign(w);
    done = true;
  });
  return first;
}

}  // namespace

RankedSearch::RankedSearch(const EntryList& entries)
    : m_entries(entries), m_nGeneration(entries.Generation()), m_nGatherLimit(kDefaultGatherLimit) {
  const size_t n = entries.size();
  // Group the entries by key: a provisional recipient per distinct key, in order of first entry.
  struct Provisional {
    uint32_t best;
    int bestKind;
    uint64_t hash;
  };
  std::vector<Provisional> prov;
  std::vector<uint32_t> provOf(n);
  std::vector<uint8_t> entryKind(n);
  {
    // Every entry's key hash: sorted by it, the entries of one key lie together, in entry order,
    // and are found in a few passes over arrays instead of one table probe each.
    // The keys are kept back to back while grouping, so that entries of one hash compare their
    // keys without working them out again.
    std::vector<std::pair<uint64_t, uint32_t>> byHash(n);
    std::string key, keyPool;
    std::vector<size_t> keyEnd(n + 1, 0);
    for (size_t i = 0; i < n; ++i) {
      entryKind[i] = static_cast<uint8_t>(EntryKey(entries.View(i), key));
      byHash[i] = {KeyHash(key), static_cast<uint32_t>(i)};
      keyPool += key;
      keyEnd[i + 1] = keyPool.size();
    }
    auto keyOf = [&](uint32_t i) {
      return std::string_view(keyPool.data() + keyEnd[i], keyEnd[i + 1] - keyEnd[i]);
    };
    prov.reserve(n);
    SortByHash(byHash);
    auto join = [&](uint32_t p, uint32_t i) {
      // Entries come in byte order, so the first entry of the best kind is the best entry.
      if (entryKind[i] < prov[p].bestKind) {
        prov[p].best = i;
        prov[p].bestKind = entryKind[i];
      }
      provOf[i] = p;
    };
    auto open = [&](uint32_t i, uint64_t hash) {
      const uint32_t p = static_cast<uint32_t>(prov.size());
      prov.push_back({i, entryKind[i], hash});
      provOf[i] = p;
      return p;
    };
    // The keys of one hash and their own recipient.
    std::vector<std::pair<std::string_view, uint32_t>> runKeys;
    std::string_view firstKey;
    for (size_t a = 0; a < n;) {
      size_t b = a + 1;
      while (b < n && byHash[b].first == byHash[a].first) ++b;
      if (b - a == 1) {
        open(byHash[a].second, byHash[a].first);
      } else {
        // Nearly always one key; entries of another key of the same hash are their own
        // recipient.
        runKeys.clear();
        uint32_t firstProv = kNone;
        for (size_t k = a; k < b; ++k) {
          const uint32_t i = byHash[k].second;
          const std::string_view runKey = keyOf(i);
          if (k == a) {
            firstKey = runKey;
            firstProv = open(i, byHash[k].first);
            continue;
          }
          if (runKey == firstKey) {
            join(firstProv, i);
            continue;
          }
          auto it = std::find_if(runKeys.begin(), runKeys.end(),
                                 [&](const auto& rk) { return rk.first == runKey; });
          if (it == runKeys.end()) {
            runKeys.emplace_back(runKey, open(i, byHash[k].first));
          } else {
            join(it->second, i);
          }
        }
      }
      a = b;
    }
  }

  // Recipients in byte order of their best entries.
  const size_t count = prov.size();
  // Best entries are distinct, so one pass over the entries puts the recipients in order.
  std::vector<uint32_t> order;
  order.reserve(count);
  {
    std::vector<uint32_t> provOfBest(n, kNone);
    for (uint32_t p = 0; p < count; ++p) provOfBest[prov[p].best] = p;
    for (size_t i = 0; i < n; ++i) {
      if (provOfBest[i] != kNone) order.push_back(provOfBest[i]);
    }
  }
  std::vector<uint32_t> finalOf(count);
  std::vector<uint8_t> bestKind(count);
  m_recBest.resize(count);
  m_recHash.resize(count);
  for (uint32_t r = 0; r < count; ++r) {
    finalOf[order[r]] = r;
    m_recBest[r] = prov[order[r]].best;
    bestKind[r] = static_cast<uint8_t>(prov[order[r]].bestKind);
    m_recHash[r] = static_cast<uint32_t>(prov[order[r]].hash);
  }
  m_recEntryStart.assign(count + 1, 0);
  for (size_t i = 0; i < n; ++i) ++m_recEntryStart[finalOf[provOf[i]] + 1];
  for (size_t r = 0; r < count; ++r) m_recEntryStart[r + 1] += m_recEntryStart[r];
  m_recEntries.resize(n);
  {
    std::vector<uint32_t> next(m_recEntryStart.begin(), m_recEntryStart.end() - 1);
    for (size_t i = 0; i < n; ++i) m_recEntries[next[finalOf[provOf[i]]]++] = static_cast<uint32_t>(i);
  }
  std::vector<Provisional>().swap(prov);
  std::vector<uint32_t>().swap(provOf);

  size_t size = 64;
  while (size < 2 * count) size <<= 1;
  m_keyTable.assign(size, kNone);
  for (uint32_t r = 0; r < count; ++r) {
    size_t slot = m_recHash[r] & (size - 1);
    while (m_keyTable[slot] != kNone) slot = (slot + 1) & (size - 1);
    m_keyTable[slot] = r;
  }

  // The word index: each recipient's distinct words, its best entry's first word marked.
  m_pBookIndex = std::make_unique<WordIndex>();
  const FoldedByte* fold = FoldTable();
  std::string buffer, folded;
  std::vector<std::pair<uint32_t, uint32_t>> spans;  // each distinct word's place in folded
  auto addWords = [&](std::string_view text) {
    const std::string_view source = RecipientText(text, buffer);
    size_t start = folded.size();
    bool inWord = false;
    auto endWord = [&]() {
      const std::string_view w(folded.data() + start, folded.size() - start);
      for (const auto& span : spans) {
        if (std::string_view(folded.data() + span.first, span.second) == w) {
          folded.resize(start);  // a word the recipient has already
          return;
        }
      }
      spans.emplace_back(static_cast<uint32_t>(start), static_cast<uint32_t>(w.size()));
    };
    for (unsigned char c : source) {
      const FoldedByte& f = fold[c];
      if (f.length == 0) {
        if (inWord) endWord();
        inWord = false;
        continue;
      }
      if (!inWord) start = folded.size();
      inWord = true;
      folded.append(f.bytes, f.length);
    }
    if (inWord) endWord();
  };
  for (uint32_t r = 0; r < count; ++r) {
    folded.clear();
    spans.clear();
    // The best entry first: its first word is the recipient's first word.
    addWords(entries.View(m_recBest[r]));
    const bool bHasFirst = !spans.empty();
    // A bare address adds no word to a named entry of the same address ("NAME <E>" holds E's
    // words), so with a named best entry only the other named ones are read.
    const bool bNamedBest = bestKind[r] == 0;
    for (uint32_t k = m_recEntryStart[r]; k < m_recEntryStart[r + 1]; ++k) {
      const uint32_t e = m_recEntries[k];
      if (e == m_recBest[r] || (bNamedBest && entryKind[e] == 1)) continue;
      addWords(entries.View(e));
    }
    for (size_t w = 0; w < spans.size(); ++w) {
      m_pBookIndex->Add(std::string_view(folded.data() + spans[w].first, spans[w].second),
                        w == 0 && bHasFirst ? r : (r | kNotFirst));
    }
  }
  m_pBookIndex->Finish();
  m_usedBits.assign((count + 63) / 64, 0);
}

RankedSearch::~RankedSearch() = default;

bool RankedSearch::IsCurrentFor(const EntryList& entries) const {
  return &entries == &m_entries && entries.Generation() == m_nGeneration;
}

uint32_t RankedSearch::FindKey(std::string_view key, uint64_t hash) const {
  const size_t mask = m_keyTable.size() - 1;
  for (size_t slot = static_cast<uint32_t>(hash) & mask;; slot = (slot + 1) & mask) {
    const uint32_t r = m_keyTable[slot];
    if (r == kNone) return kNone;
    if (m_recHash[r] == static_cast<uint32_t>(hash) &&
        RecipientKey(m_entries.View(m_recBest[r])) == key) {
      return r;
    }
  }
}

bool RankedSearch::HasKey(const std::string& key) const {
  return FindKey(key, KeyHash(key)) != kNone;
}

void RankedSearch::SetUse(const UseHistory& history) {
  m_used.clear();
  std::fill(m_usedBits.begin(), m_usedBits.end(), 0);
  for (const UseRecord* record : history.Ranked()) {
    const uint32_t r = FindKey(record->key, KeyHash(record->key));
    if (r != kNone) {
      m_used.push_back({r, std::string()});
      m_usedBits[r >> 6] |= 1ull << (r & 63);
    } else if (!record->collectedText.empty()) {
      m_used.push_back({kNone, record->collectedText});
    }
  }
  m_pUsedIndex = std::make_unique<WordIndex>();
  m_usedWordPool.clear();
  m_usedWordEnds.clear();
  m_usedWordStart.assign(1, 0);
  m_usedTextPool.clear();
  m_usedTextWordEnds.clear();
  m_usedTextWordBegin.clear();
  m_usedTextStart.assign(1, 0);
  m_usedStarts.clear();
  std::vector<std::string_view> texts;
  for (uint32_t u = 0; u < m_used.size(); ++u) {
    texts.clear();
    if (m_used[u].book == kNone) {
      texts.push_back(m_used[u].text);
    } else {
      const uint32_t r = m_used[u].book;
      for (uint32_t k = m_recEntryStart[r]; k < m_recEntryStart[r + 1]; ++k) {
        texts.push_back(m_entries.View(m_recEntries[k]));
      }
    }
    for (std::string_view text : texts) {
      const uint32_t wordsBefore = static_cast<uint32_t>(m_usedTextWordEnds.size());
      AppendTextWords(text, m_usedTextPool, m_usedTextWordEnds);
      m_usedTextWordBegin.push_back(wordsBefore);
    }
    m_usedTextStart.push_back(static_cast<uint32_t>(m_usedTextWordBegin.size()));
    uint64_t starts = 0;
    for (const std::string& w : DistinctWords(texts)) {
      starts |= StartBits(w);
      m_pUsedIndex->Add(w, u);
      m_usedWordPool += w;
      m_usedWordEnds.push_back(static_cast<uint32_t>(m_usedWordPool.size()));
    }
    m_usedWordStart.push_back(static_cast<uint32_t>(m_usedWordEnds.size()));
    m_usedStarts.push_back(starts);
  }
  m_pUsedIndex->Finish();
  m_nUseGeneration = history.Generation();
}

bool RankedSearch::BookMatches(uint32_t r, const std::vector<std::string>& words) const {
  // A bare address has no word that a named entry of the same address lacks ("NAME <E>" holds
  // E's words), so whatever it matches the named best entry matches too: it is not read.
  auto trimmed = [](std::string_view t) {
    return !t.empty() && !IsSpace(t.front()) && !IsSpace(t.back());
  };
  const std::string_view best = m_entries.View(m_recBest[r]);
  const bool bNamedBest =
      trimmed(best) && best.back() == '>' && best.rfind('<') != std::string_view::npos;
  for (uint32_t k = m_recEntryStart[r]; k < m_recEntryStart[r + 1]; ++k) {
    const std::string_view text = m_entries.View(m_recEntries[k]);
    if (bNamedBest && m_recEntries[k] != m_recBest[r] && trimmed(text) && text.back() != ')' &&
        text.back() != '>') {
      continue;
    }
    if (TextMatches(text, words, m_foldScratch, m_viewScratch)) {
      return true;
    }
  }
  return false;
}

bool RankedSearch::UsedMatches(uint32_t u, const std::vector<std::string>& words) const {
  // Each text's words were folded when the use was taken.
  for (uint32_t t = m_usedTextStart[u]; t < m_usedTextStart[u + 1]; ++t) {
    const uint32_t first = m_usedTextWordBegin[t];
    const uint32_t last = t + 1 < m_usedTextWordBegin.size()
                              ? m_usedTextWordBegin[t + 1]
                              : static_cast<uint32_t>(m_usedTextWordEnds.size());
    m_viewScratch.clear();
    for (uint32_t k = first; k < last; ++k) {
      const uint32_t begin = k == 0 ? 0 : m_usedTextWordEnds[k - 1];
      m_viewScratch.emplace_back(m_usedTextPool.data() + begin, m_usedTextWordEnds[k] - begin);
    }
    if (AssignWords(m_viewScratch, words)) return true;
  }
  return false;
}

bool RankedSearch::FirstWordMatches(uint32_t r, std::string_view word) const {
  return FirstWord(m_entries.View(m_recBest[r])).compare(0, word.size(), word) == 0;
}

void RankedSearch::Suggest(std::string_view query, size_t max, std::vector<std::string>& out) const {
  out.clear();
  if (max == 0) return;
  out.reserve(max);
  std::vector<std::string> words;
  SplitFoldedWords(query, words);
  auto show = [&](uint32_t r) { out.emplace_back(m_entries.View(m_recBest[r])); };

  // Used recipients, in their rank order.
  if (!m_used.empty()) {
    if (words.empty()) {
      for (size_t u = 0; u < m_used.size() && out.size() < max; ++u) {
        if (m_used[u].book == kNone) out.push_back(m_used[u].text); else show(m_used[u].book);
      }
    } else {
      // The rarest query word's range holds every match.
      std::pair<uint32_t, uint32_t> range{0, 0};
      bool first = true;
      for (const std::string& w : words) {
        const auto r = m_pUsedIndex->PrefixRange(w);
        if (first || r.second - r.first < range.second - range.first) range = r;
        first = false;
      }
      const size_t pairs = range.second - range.first;
      // Every query word begins some word of u: a quick test from u's word list before the
      // matching of distinct words.
      // A query word's start bit must be among u's words' (StartBits): most fail here.
      uint64_t queryStarts = 0;
      for (const std::string& w : words) queryStarts |= QueryStartBit(w);
      auto hasAll = [&](uint32_t u) {
        if ((m_usedStarts[u] & queryStarts) != queryStarts) return false;
        for (const std::string& w : words) {
          bool has = false;
          for (uint32_t k = m_usedWordStart[u]; k < m_usedWordStart[u + 1] && !has; ++k) {
            const uint32_t begin = k == 0 ? 0 : m_usedWordEnds[k - 1];
            const std::string_view word(m_usedWordPool.data() + begin, m_usedWordEnds[k] - begin);
            has = word.compare(0, w.size(), w) == 0;
          }
          if (!has) return false;
        }
        return true;
      };
      auto add = [&](uint32_t u) {
        if (words.size() > 1 && (!hasAll(u) || !UsedMatches(u, words))) return;
        if (m_used[u].book == kNone) out.push_back(m_used[u].text); else show(m_used[u].book);
      };
      if (pairs * 8 >= m_used.size()) {
        // Many used recipients have the word: they are met soon in rank order.
        for (uint32_t u = 0; u < m_used.size() && out.size() < max; ++u) {
          if (hasAll(u)) add(u);
        }
      } else {
        WordIndex::Walker walker(*m_pUsedIndex, range, m_scratch);
        uint32_t u, last = kNone;
        while (out.size() < max && walker.Next(u)) {
          if (u == last) continue;
          last = u;
          add(u);
        }
      }
    }
  }
  if (out.size() >= max) return;

  // The book's other recipients.
  if (words.empty()) {
    for (uint32_t r = 0; r < m_recBest.size() && out.size() < max; ++r) {
      if (!IsUsed(r)) show(r);
    }
    return;
  }
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  size_t rarest = 0;
  for (const std::string& w : words) {
    ranges.push_back(m_pBookIndex->PrefixRange(w));
    if (ranges.back().first == ranges.back().second) return;
    const auto& b = ranges.back();
    if (b.second - b.first < ranges[rarest].second - ranges[rarest].first) {
      rarest = ranges.size() - 1;
    }
  }
  if (words.size() > 1 && ranges[rarest].second - ranges[rarest].first <= m_nGatherLimit) {
    std::vector<uint32_t> candidates;
    for (uint32_t i = ranges[rarest].first; i < ranges[rarest].second; ++i) {
      candidates.push_back(m_pBookIndex->ValueAt(i) & ~kNotFirst);
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    std::vector<uint32_t> ranked;
    for (uint32_t r : candidates) {
      if (IsUsed(r) || !BookMatches(r, words)) continue;
      ranked.push_back(FirstWordMatches(r, words[0]) ? r : (r | kNotFirst));
    }
    const size_t take = std::min(max - out.size(), ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + take, ranked.end());
    for (size_t i = 0; i < take; ++i) show(ranked[i] & ~kNotFirst);
    return;
  }
  // The first word's range in rank order: first-word matches, then the others; a recipient seen
  // among the first is passed over among the others.
  WordIndex::Walker walker(*m_pBookIndex, ranges[0], m_scratch);
  std::vector<uint32_t> firstSeen;  // ascending, as the walk hands them out
  uint32_t value, last = kNone;
  while (out.size() < max && walker.Next(value)) {
    if (value == last) continue;
    last = value;
    const uint32_t r = value & ~kNotFirst;
    if (value & kNotFirst) {
      if (std::binary_search(firstSeen.begin(), firstSeen.end(), r)) continue;
    } else {
      firstSeen.push_back(r);
    }
    if (IsUsed(r)) continue;
    if (words.size() > 1 && !BookMatches(r, words)) continue;
    show(r);
  }
}

size_t RankedSearch::IndexedWordCount() const { return m_pBookIndex->PairCount(); }

size_t RankedSearch::HeapBytes() const {
  size_t bytes = 4 * (m_recBest.capacity() + m_recEntryStart.capacity() + m_recEntries.capacity() +
                      m_recHash.capacity() + m_keyTable.capacity()) +
                 8 * m_usedBits.capacity() + m_pBookIndex->HeapBytes();
  if (m_pUsedIndex) bytes += m_pUsedIndex->HeapBytes();
  for (const Used& u : m_used) bytes += sizeof u + u.text.capacity();
  bytes += m_usedWordPool.capacity() + m_usedTextPool.capacity() +
           4 * (m_usedWordEnds.capacity() + m_usedWordStart.capacity() +
                m_usedTextWordEnds.capacity() + m_usedTextWordBegin.capacity() +
                m_usedTextStart.capacity()) +
           8 * m_usedStarts.capacity();
  return bytes;
}

}  // namespace qab
