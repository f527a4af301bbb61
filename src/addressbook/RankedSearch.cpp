// Building the recipients of a sorted entry list with their word index, and answering ranked
// queries from it: the used recipients' small index first, then the book's, each walked in rank
// order so that a query stops as soon as it has its suggestions.
#include "addressbook/RankedSearch.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "addressbook/EntryList.h"
#include "addressbook/Parts.h"
#include "addressbook/Recipient.h"
#include "addressbook/UseHistory.h"
#include "addressbook/WordFold.h"
#include "addressbook/WordIndex.h"
#include "platform/CodePage.h"
#include "platform/Thread.h"

namespace qab {
namespace {

constexpr uint32_t kNone = UINT32_MAX;
// Pairs whose word is not the first word of the recipient's best entry carry this bit, so that
// within one word range the recipients whose first word matches come first.
constexpr uint32_t kNotFirst = 0x80000000u;
// A list of fewer entries than this is built on one thread; a larger one on a thread for each
// such part, up to the processors the process may run on.
constexpr size_t kEntriesPerThread = 16384;
// The same for the records of a use history.
constexpr size_t kUsedPerThread = 1024;
// A query of several words is answered from its rarest word's pairs, sorted, when that word has
// at most this many; otherwise its first word's range is walked in rank order.
constexpr size_t kDefaultGatherLimit = 4096;

// The hash of a key, eight bytes at a time; with kLower each byte is first taken to small
// letters, so that an entry's key hashes in place as its small form does.
template <bool kLower>
uint64_t HashKeyBytes(std::string_view s) {
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  uint64_t h = 0x243F6A8885A308D3ull ^ (s.size() * kMultiplier);
  size_t i = 0;
  auto byteAt = [&](size_t k) -> uint64_t {
    const unsigned char c = static_cast<unsigned char>(s[k]);
    return kLower ? AnsiToLower(c) : c;
  };
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t chunk = 0;
    for (size_t k = 0; k < 8; ++k) chunk |= byteAt(i + k) << (8 * k);
    h = (h ^ chunk) * kMultiplier;
    h ^= h >> 32;
  }
  uint64_t tail = 0;
  for (size_t k = 0; i + k < s.size(); ++k) tail |= byteAt(i + k) << (8 * k);
  h = (h ^ tail) * kMultiplier;
  // The final mix spreads every bit into the top ones, which choose buckets.
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

// The hash of a key in small letters.
uint64_t KeyHash(std::string_view s) { return HashKeyBytes<false>(s); }

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() > tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string_view TrimView(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// text without the suffix that RecipientOf takes away, if it has one.
std::string_view WithoutSuffix(std::string_view text) {
  if (text.empty() || text.back() != ')') return text;  // every suffix ends in ")"
  for (std::string_view suffix : {std::string_view(" (nickname)"), std::string_view(" (list)"),
                                  std::string_view("(2)"), std::string_view("(3)")}) {
    if (EndsWith(text, suffix)) return text.substr(0, text.size() - suffix.size());
  }
  return text;
}

// The key of an entry (RecipientKey), a part of the entry still to be taken to small letters,
// and its kind: 0 for a display name with its address, 1 for a bare address (or any other text),
// 2 for a nickname or a list name; the smaller is the better entry of a recipient. The mark of a
// named second or third address, which RecipientOf takes out, changes neither: the key is the
// address in the last angle brackets either way.
struct EntryKeyView {
  std::string_view text;
  int kind;
};

EntryKeyView KeyViewOf(std::string_view entry) {
  // The usual forms first: a text that ends in neither ")" nor ">" is its own recipient, and one
  // that ends in ">" is known by the address in its last angle brackets.
  if (!entry.empty() && !IsSpace(entry.front()) && entry.back() != ')' && !IsSpace(entry.back())) {
    if (entry.back() != '>') return {entry, 1};
    const size_t open = entry.rfind('<');
    if (open != std::string_view::npos) {
      return {TrimView(entry.substr(open + 1, entry.size() - open - 2)), 0};
    }
  }
  int kind = 1;
  if (EndsWith(entry, " (nickname)") || EndsWith(entry, " (list)")) {
    kind = 2;
  } else {
    const std::string_view recipient = WithoutSuffix(entry);
    if (!recipient.empty() && recipient.back() == '>' &&
        recipient.find('<') != std::string_view::npos) {
      kind = 0;
    }
  }
  std::string_view key = WithoutSuffix(TrimView(entry));
  if (!key.empty() && key.back() == '>') {
    const size_t open = key.rfind('<');
    if (open != std::string_view::npos) key = TrimView(key.substr(open + 1, key.size() - open - 2));
  }
  return {TrimView(key), kind};
}

// KeyHash of the key in small letters.
uint64_t HashOfKey(std::string_view key) { return HashKeyBytes<true>(key); }

// The recipient text of entry (RecipientOf), as a view of entry where it is a part of it (buffer
// holds it otherwise: a named second or third address without its mark).
std::string_view RecipientText(std::string_view entry, std::string& buffer) {
  if (!entry.empty() && entry.back() != ')' && entry.back() != '>') return entry;
  const std::string_view recipient = WithoutSuffix(entry);
  if (recipient.size() != entry.size() || entry.empty() || entry.back() != '>') return recipient;
  // The last " <" (which the last "<" nearly always begins).
  size_t open = entry.rfind('<');
  while (open != std::string_view::npos && (open == 0 || entry[open - 1] != ' ')) {
    open = open == 0 ? std::string_view::npos : entry.rfind('<', open - 1);
  }
  if (open != std::string_view::npos) --open;
  if (open == std::string_view::npos || open < 3 || entry[open - 2] != '-' ||
      (entry[open - 1] != '2' && entry[open - 1] != '3')) {
    return entry;
  }
  buffer.assign(entry.data(), open - 2);
  buffer.append(entry.substr(open));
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
  // A byte folds to at most two.
  size_t at = pool.size();
  pool.resize(at + 2 * source.size());
  char* const data = &pool[0];
  bool inWord = false;
  for (unsigned char c : source) {
    const FoldedByte& f = table[c];
    if (f.length == 0) {
      if (inWord) ends.push_back(static_cast<uint32_t>(at));
      inWord = false;
      continue;
    }
    inWord = true;
    data[at] = f.bytes[0];
    data[at + 1] = f.bytes[1];
    at += f.length;
  }
  if (inWord) ends.push_back(static_cast<uint32_t>(at));
  pool.resize(at);
}

// A word's start bits: one for its first byte, and one for its first two bytes. A query word that
// begins a word has its QueryStartBits among them.
struct StartMask {
  uint64_t first = 0, pair = 0;
  StartMask& operator|=(const StartMask& other) {
    first |= other.first;
    pair |= other.pair;
    return *this;
  }
  bool Holds(const StartMask& other) const {
    return (first & other.first) == other.first && (pair & other.pair) == other.pair;
  }
};

StartMask StartBits(std::string_view word) {
  StartMask mask;
  if (word.empty()) return mask;
  const unsigned a = static_cast<unsigned char>(word[0]);
  mask.first = 1ull << (a & 63);
  if (word.size() > 1) mask.pair = 1ull << ((a * 31u + static_cast<unsigned char>(word[1])) & 63);
  return mask;
}

StartMask QueryStartBits(std::string_view word) {
  StartMask mask = StartBits(word);
  if (word.size() > 1) mask.first = 0;
  return mask;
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

RankedSearch::RankedSearch(const EntryList& entries, unsigned threads)
    : m_entries(entries), m_nGeneration(entries.Generation()), m_nGatherLimit(kDefaultGatherLimit) {
  Build(threads, nullptr);
}

RankedSearch::RankedSearch(const EntryList& entries, const UseHistory& history, unsigned threads)
    : m_entries(entries), m_nGeneration(entries.Generation()), m_nGatherLimit(kDefaultGatherLimit) {
  Build(threads, &history);
}

void RankedSearch::Build(unsigned threads, const UseHistory* history) {
  const EntryList& entries = m_entries;
  const size_t n = entries.size();
  unsigned parts = threads;
  if (parts == 0) {
    parts = static_cast<unsigned>(std::min<size_t>(
        std::min(GetUsableProcessorCount(), kMaxBuildThreads), n / kEntriesPerThread));
  }
  parts = std::max(1u, std::min(parts, kMaxBuildThreads));
  PartThreads workers(parts);
  parts = workers.Parts();
  // The work of each step in pieces, more than the threads, that the threads take in turn, so
  // that a thread the system holds back delays a step by less than its share.
  const unsigned pieces = parts == 1 ? 1 : 4 * parts;

  // Every entry's kind and key hash, in parts of the list at once. The entries are dealt into
  // buckets by the top bits of their hash (about a thousand to a bucket), each with its key: the
  // entries of one key share a bucket, so a part of the buckets is grouped on its own, reading
  // only its buckets.
  unsigned bucketBits = 0;
  while (bucketBits < 12 && (size_t{1024} << bucketBits) < n) ++bucketBits;
  const size_t buckets = size_t{1} << bucketBits;
  auto bucketOf = [bucketBits](uint64_t hash) {
    return bucketBits == 0 ? size_t{0} : static_cast<size_t>(hash >> (64 - bucketBits));
  };
  // A key in its bucket's store: the entry's kind, the key's length (4 bytes), then the key in
  // small letters.
  constexpr size_t kKeyHead = 5;
  std::vector<uint8_t> entryKind(n);
  // Whether an entry is known to be its own recipient text (RecipientText), when that is plain
  // from what finding its key read.
  std::vector<uint8_t> entryPlain(n);
  std::vector<uint64_t> entryHash(n);
  std::vector<uint32_t> keyStart(n), keyLength(n);  // the key's place in its entry
  // Per part and bucket: its entries, then the bytes of their keys; turned into where they go.
  std::vector<std::vector<uint64_t>> place(pieces), keyPlace(pieces);
  workers.Share(pieces, [&](size_t p) {
    place[p].assign(buckets, 0);
    keyPlace[p].assign(buckets, 0);
    for (size_t i = PartBound(n, pieces, p); i < PartBound(n, pieces, p + 1); ++i) {
      const std::string_view entry = entries.View(i);
      const EntryKeyView key = KeyViewOf(entry);
      entryKind[i] = static_cast<uint8_t>(key.kind);
      bool bPlain = !entry.empty() && entry.back() != ')' && entry.back() != '>';
      if (key.kind == 0 && entry.back() == '>' && key.text.data() > entry.data() + 1) {
        // The last "<" of a named entry, right after a space, begins its last " <"; the mark of
        // a named second or third address would stand just before.
        const size_t open = static_cast<size_t>(key.text.data() - entry.data()) - 1;
        if (entry[open] == '<' && entry[open - 1] == ' ') {
          bPlain = !(open >= 4 && entry[open - 3] == '-' &&
                     (entry[open - 2] == '2' || entry[open - 2] == '3'));
        }
      }
      entryPlain[i] = bPlain;
      entryHash[i] = HashOfKey(key.text);
      keyStart[i] = static_cast<uint32_t>(key.text.data() - entry.data());
      keyLength[i] = static_cast<uint32_t>(key.text.size());
      const size_t b = bucketOf(entryHash[i]);
      ++place[p][b];
      keyPlace[p][b] += kKeyHead + key.text.size();
    }
  });
  std::vector<size_t> bucketStart(buckets + 1, 0);
  std::vector<uint64_t> keyBase(buckets + 1, 0);
  {
    uint64_t sum = 0, bytes = 0;
    for (size_t b = 0; b < buckets; ++b) {
      bucketStart[b] = sum;
      keyBase[b] = bytes;
      for (unsigned p = 0; p < pieces; ++p) {
        const uint64_t here = place[p][b], hereBytes = keyPlace[p][b];
        place[p][b] = sum;
        keyPlace[p][b] = bytes;
        sum += here;
        bytes += hereBytes;
      }
    }
    bucketStart[buckets] = sum;
    keyBase[buckets] = bytes;
  }
  // An entry dealt into its bucket. tag is first its key's place in the bucket's store (a
  // bucket holds far less than 4 GB of keys), then its group's best entry, then its recipient.
  struct KeyedEntry {
    uint64_t hash;
    uint32_t entry;
    uint32_t tag;
  };
  std::unique_ptr<KeyedEntry[]> keyed(new KeyedEntry[n]);
  std::unique_ptr<char[]> keyPool(new char[keyBase[buckets] + 1]);
  workers.Share(pieces, [&](size_t p) {
    for (size_t i = PartBound(n, pieces, p); i < PartBound(n, pieces, p + 1); ++i) {
      const size_t b = bucketOf(entryHash[i]);
      const std::string_view key = entries.View(i).substr(keyStart[i], keyLength[i]);
      const uint64_t at = keyPlace[p][b];
      keyPlace[p][b] += kKeyHead + key.size();
      keyed[place[p][b]++] = {entryHash[i], static_cast<uint32_t>(i),
                              static_cast<uint32_t>(at - keyBase[b])};
      char* to = keyPool.get() + at;
      const uint32_t length = static_cast<uint32_t>(key.size());
      to[0] = static_cast<char>(entryKind[i]);
      std::memcpy(to + 1, &length, 4);
      for (size_t k = 0; k < key.size(); ++k) {
        to[kKeyHead + k] = static_cast<char>(AnsiToLower(static_cast<unsigned char>(key[k])));
      }
    }
  });
  std::vector<uint64_t>().swap(entryHash);
  std::vector<uint32_t>().swap(keyStart);
  std::vector<uint32_t>().swap(keyLength);
  std::vector<std::vector<uint64_t>>().swap(place);
  std::vector<std::vector<uint64_t>>().swap(keyPlace);

  // Group each bucket's entries by key: sorted by hash, the entries of one hash lie together,
  // in entry order, and nearly always have one key; entries of another key of the same hash are
  // a recipient of their own, put after the first key's. Each entry learns its group's best
  // entry (the first of the best kind, as entries come in byte order); a part marks its best
  // entries, and those whose recipient's words come from more entries than the best.
  const size_t words64 = (n + 63) / 64;
  std::vector<std::vector<uint64_t>> bestBits(pieces), othersBits(pieces);
  std::vector<size_t> groupsBefore(pieces + 1, 0);
  // The hash bits below the bucket's that the sort of a bucket deals by, 8 at a time.
  const unsigned lowShift = bucketBits >= 48 ? 0 : 48 - bucketBits;
  workers.Share(pieces, [&](size_t p) {
    std::vector<uint64_t>& bits = bestBits[p];
    std::vector<uint64_t>& others = othersBits[p];
    bits.assign(words64, 0);
    others.assign(words64, 0);
    std::vector<KeyedEntry> temp;
    std::vector<std::string_view> keys;
    std::vector<uint32_t> keyOfMember;
    size_t made = 0;
    for (size_t b = PartBound(buckets, pieces, p); b < PartBound(buckets, pieces, p + 1); ++b) {
      KeyedEntry* a = keyed.get() + bucketStart[b];
      const size_t m = bucketStart[b + 1] - bucketStart[b];
      const char* store = keyPool.get() + keyBase[b];
      // Sorted by hash, entry order kept: two passes over the 16 bits below the bucket's, then
      // insertion for the few that those bits do not tell apart.
      if (temp.size() < m) temp.resize(m);
      // The first pass deals into temp, the second back.
      for (unsigned pass = 0; pass < 2 && m > 32; ++pass) {
        const unsigned shift = lowShift + 8 * pass;
        const KeyedEntry* from = pass == 0 ? a : temp.data();
        KeyedEntry* to = pass == 0 ? temp.data() : a;
        uint32_t count[256] = {};
        for (size_t j = 0; j < m; ++j) ++count[(from[j].hash >> shift) & 255];
        uint32_t sum = 0;
        for (uint32_t& c : count) {
          const uint32_t here = c;
          c = sum;
          sum += here;
        }
        for (size_t j = 0; j < m; ++j) to[count[(from[j].hash >> shift) & 255]++] = from[j];
      }
      InsertionSort(a, m, [](const KeyedEntry& k) { return k.hash; });
      auto kindOf = [&](const KeyedEntry& k) { return static_cast<uint8_t>(store[k.tag]); };
      auto keyOf = [&](const KeyedEntry& k) {
        uint32_t length;
        std::memcpy(&length, store + k.tag + 1, 4);
        return std::string_view(store + k.tag + kKeyHead, length);
      };
      auto close = [&](KeyedEntry* g, size_t size) {
        uint32_t best = g[0].entry;
        uint8_t bestKind = kindOf(g[0]);
        for (size_t j = 1; j < size; ++j) {
          if (kindOf(g[j]) < bestKind) {
            best = g[j].entry;
            bestKind = kindOf(g[j]);
          }
        }
        // A bare address adds no word to a named best entry of the same address.
        bool bOthers = false;
        for (size_t j = 0; j < size; ++j) {
          bOthers |= g[j].entry != best && !(bestKind == 0 && kindOf(g[j]) == 1);
        }
        for (size_t j = 0; j < size; ++j) g[j].tag = best;
        bits[best >> 6] |= uint64_t{1} << (best & 63);
        if (bOthers) others[best >> 6] |= uint64_t{1} << (best & 63);
        ++made;
      };
      for (size_t k = 0; k < m;) {
        size_t e = k + 1;
        while (e < m && a[e].hash == a[k].hash) ++e;
        // Each member's key among the run's distinct keys.
        keys.clear();
        keyOfMember.clear();
        for (size_t j = k; j < e; ++j) {
          const std::string_view key = keyOf(a[j]);
          size_t g = 0;
          while (g < keys.size() && keys[g] != key) ++g;
          if (g == keys.size()) keys.push_back(key);
          keyOfMember.push_back(static_cast<uint32_t>(g));
        }
        if (keys.size() == 1) {
          close(a + k, e - k);
        } else {
          // Members of the first key first, then of the next, entry order kept.
          size_t at = 0;
          for (uint32_t g = 0; g < keys.size(); ++g) {
            for (size_t j = k; j < e; ++j) {
              if (keyOfMember[j - k] == g) temp[at++] = a[j];
            }
          }
          std::copy(temp.begin(), temp.begin() + at, a + k);
          size_t from = k;
          for (uint32_t g = 0; g < keys.size(); ++g) {
            const size_t size =
                static_cast<size_t>(std::count(keyOfMember.begin(), keyOfMember.end(), g));
            close(a + from, size);
            from += size;
          }
        }
        k = e;
      }
    }
    groupsBefore[p + 1] = made;
  });
  keyPool.reset();
  for (unsigned p = 0; p < pieces; ++p) groupsBefore[p + 1] += groupsBefore[p];

  // Recipients in byte order of their best entries, which are distinct: a best entry's
  // recipient is the count of best entries before it.
  std::vector<uint64_t> isBest(words64, 0);
  std::vector<uint32_t> bestsBeforeWord(words64 + 1, 0);
  std::vector<size_t> bestsBefore(pieces + 1, 0);
  workers.Share(pieces, [&](size_t p) {
    size_t bests = 0;
    for (size_t w = PartBound(words64, pieces, p); w < PartBound(words64, pieces, p + 1); ++w) {
      uint64_t word = 0;
      for (unsigned q = 0; q < pieces; ++q) word |= bestBits[q][w];
      isBest[w] = word;
      bests += static_cast<size_t>(__builtin_popcountll(word));
    }
    bestsBefore[p + 1] = bests;
  });
  std::vector<std::vector<uint64_t>>().swap(bestBits);
  for (unsigned p = 0; p < pieces; ++p) bestsBefore[p + 1] += bestsBefore[p];
  const size_t count = bestsBefore[pieces];
  m_recBest.resize(count);
  workers.Share(pieces, [&](size_t p) {
    uint32_t r = static_cast<uint32_t>(bestsBefore[p]);
    for (size_t w = PartBound(words64, pieces, p); w < PartBound(words64, pieces, p + 1); ++w) {
      bestsBeforeWord[w] = r;
      for (uint64_t word = isBest[w]; word != 0; word &= word - 1) {
        m_recBest[r++] =
            static_cast<uint32_t>(w * 64 + static_cast<unsigned>(__builtin_ctzll(word)));
      }
    }
  });
  bestsBeforeWord[words64] = static_cast<uint32_t>(count);
  auto recipientOf = [&](uint32_t best) {
    const uint64_t below = isBest[best >> 6] & ((uint64_t{1} << (best & 63)) - 1);
    return bestsBeforeWord[best >> 6] + static_cast<uint32_t>(__builtin_popcountll(below));
  };

  // Each recipient's count of entries and its place in the key index, then its entries in entry
  // order, each part of the buckets writing its own recipients.
  m_recEntryStart.assign(count + 1, 0);
  m_keyIndex.resize(count);
  auto eachGroup = [&](unsigned p, auto&& onGroup) {
    const size_t lo = bucketStart[PartBound(buckets, pieces, p)];
    const size_t hi = bucketStart[PartBound(buckets, pieces, p + 1)];
    for (size_t k = lo; k < hi;) {
      size_t e = k + 1;
      while (e < hi && keyed[e].tag == keyed[k].tag) ++e;
      onGroup(k, e);
      k = e;
    }
  };
  // Whether the words of a recipient come from other entries than its best (see below).
  std::vector<uint8_t> bReadsOthers(count);
  workers.Share(pieces, [&](size_t p) {
    size_t at = groupsBefore[p];
    const std::vector<uint64_t>& others = othersBits[p];
    eachGroup(p, [&](size_t k, size_t e) {
      const uint32_t best = keyed[k].tag;
      const uint32_t r = recipientOf(best);
      m_recEntryStart[r + 1] = static_cast<uint32_t>(e - k);
      m_keyIndex[at++] = {static_cast<uint32_t>(keyed[k].hash >> 32), r};
      bReadsOthers[r] = (others[best >> 6] >> (best & 63)) & 1;
      for (size_t j = k; j < e; ++j) keyed[j].tag = r;
    });
  });
  std::vector<std::vector<uint64_t>>().swap(othersBits);
  for (size_t r = 0; r < count; ++r) m_recEntryStart[r + 1] += m_recEntryStart[r];
  m_recEntries.resize(n);
  workers.Share(pieces, [&](size_t p) {
    eachGroup(p, [&](size_t k, size_t e) {
      uint32_t at = m_recEntryStart[keyed[k].tag];
      for (size_t j = k; j < e; ++j) m_recEntries[at++] = keyed[j].entry;
    });
  });
  keyed.reset();
  // Where the hashes of each top bits begin, about four recipients to a slot.
  m_nKeyBits = 0;
  while (m_nKeyBits < 24 && (size_t{4} << m_nKeyBits) < count) ++m_nKeyBits;
  const size_t slots = size_t{1} << m_nKeyBits;
  m_keyDirectory.resize(slots + 1);
  workers.Share(pieces, [&](size_t p) {
    const size_t first = PartBound(slots, pieces, p), last = PartBound(slots, pieces, p + 1);
    size_t k = static_cast<size_t>(
        std::partition_point(m_keyIndex.begin(), m_keyIndex.end(),
                             [&](const KeyedRecipient& kr) { return KeySlot(kr.hash) < first; }) -
        m_keyIndex.begin());
    for (size_t slot = first; slot < last; ++slot) {
      m_keyDirectory[slot] = static_cast<uint32_t>(k);
      while (k < count && KeySlot(m_keyIndex[k].hash) == slot) ++k;
    }
  });
  m_keyDirectory.back() = static_cast<uint32_t>(count);

  // The word index: each recipient's distinct words, its best entry's first word marked, in
  // parts of about as many entries at once.
  const unsigned wordPieces = std::min(kMaxBuildThreads, parts == 1 ? 1 : 2 * parts);
  std::vector<WordIndexPart> wordParts(wordPieces);
  // The history's rank order is one more piece of this step, the first taken.
  std::vector<const UseRecord*> ranked;
  const size_t rankPiece = history != nullptr ? 1 : 0;
  workers.Share(wordPieces + rankPiece, [&](size_t piece) {
    if (piece < rankPiece) {
      ranked = history->Ranked();
      return;
    }
    const size_t p = piece - rankPiece;
    const auto firstOf = [&](size_t q) {
      return static_cast<uint32_t>(
          std::lower_bound(m_recEntryStart.begin(), m_recEntryStart.end() - 1,
                           static_cast<uint32_t>(PartBound(n, wordPieces, q))) -
          m_recEntryStart.begin());
    };
    const uint32_t from = firstOf(p),
                   to = p + 1 == wordPieces ? static_cast<uint32_t>(count) : firstOf(p + 1);
    WordIndexPart& part = wordParts[p];
    // Room for four words an entry, so that the pairs are seldom moved.
    part.Reserve(4 * size_t{m_recEntryStart[to] - m_recEntryStart[from]} + 16);
    const FoldedByte* fold = FoldTable();
    std::string buffer, folded;
    // Each distinct word of the recipient: its place in folded and its first eight bytes.
    struct Span {
      uint32_t start, length;
      uint64_t key8;
    };
    std::vector<Span> spans(64);
    size_t spanCount = 0;
    // Words are folded into folded (a byte folds to at most two), each word's first eight bytes
    // gathered on the way.
    auto addWords = [&](std::string_view text, bool bPlain) {
      const std::string_view source = bPlain ? text : RecipientText(text, buffer);
      const size_t base = folded.size();
      folded.resize(base + 2 * source.size());
      char* const data = &folded[0];
      size_t at = base, start = base;
      uint64_t key = 0;
      bool inWord = false;
      auto endWord = [&]() {
        const uint32_t length = static_cast<uint32_t>(at - start);
        if (length < 8) key <<= 8 * (8 - length);
        for (size_t k = 0; k < spanCount; ++k) {
          const Span& span = spans[k];
          if (span.key8 == key && span.length == length &&
              (length <= 8 || std::memcmp(data + span.start, data + start, length) == 0)) {
            at = start;  // a word the recipient has already
            return;
          }
        }
        if (spanCount == spans.size()) spans.resize(2 * spanCount);
        spans[spanCount++] = {static_cast<uint32_t>(start), length, key};
      };
      auto put = [&](char b) {
        data[at++] = b;
        if (at - start <= 8) key = key << 8 | static_cast<unsigned char>(b);
      };
      for (unsigned char c : source) {
        const FoldedByte& f = fold[c];
        if (f.length == 0) {
          if (inWord) endWord();
          inWord = false;
          continue;
        }
        if (!inWord) {
          start = at;
          key = 0;
          inWord = true;
        }
        put(f.bytes[0]);
        if (f.length == 2) put(f.bytes[1]);
      }
      if (inWord) endWord();
      folded.resize(at);
    };
    for (uint32_t r = from; r < to; ++r) {
      folded.clear();
      spanCount = 0;
      // The best entry first: its first word is the recipient's first word.
      addWords(entries.View(m_recBest[r]), entryPlain[m_recBest[r]] != 0);
      const bool bHasFirst = spanCount > 0;
      // A bare address adds no word to a named entry of the same address ("NAME <E>" holds E's
      // words), so with a named best entry only the other named ones are read.
      const bool bNamedBest = entryKind[m_recBest[r]] == 0;
      for (uint32_t k = m_recEntryStart[r]; bReadsOthers[r] && k < m_recEntryStart[r + 1]; ++k) {
        const uint32_t e = m_recEntries[k];
        if (e == m_recBest[r] || (bNamedBest && entryKind[e] == 1)) continue;
        addWords(entries.View(e), entryPlain[e] != 0);
      }
      for (size_t w = 0; w < spanCount; ++w) {
        part.Add(std::string_view(folded.data() + spans[w].start, spans[w].length), spans[w].key8,
                 w == 0 && bHasFirst ? r : (r | kNotFirst));
      }
    }
  });
  m_pBookIndex = std::make_unique<WordIndex>();
  m_pBookIndex->Build(wordParts, workers);
  m_usedBits.assign((count + 63) / 64, 0);
  if (history != nullptr) TakeUse(ranked, history->Generation(), workers);
}

RankedSearch::~RankedSearch() = default;

bool RankedSearch::IsCurrentFor(const EntryList& entries) const {
  return &entries == &m_entries && entries.Generation() == m_nGeneration;
}

uint32_t RankedSearch::FindKey(std::string_view key, uint64_t hash) const {
  const uint32_t high = static_cast<uint32_t>(hash >> 32);
  const size_t slot = KeySlot(high);
  for (uint32_t k = m_keyDirectory[slot]; k < m_keyDirectory[slot + 1]; ++k) {
    const KeyedRecipient& kr = m_keyIndex[k];
    if (kr.hash > high) break;
    if (kr.hash != high) continue;
    const std::string_view bestKey = KeyViewOf(m_entries.View(m_recBest[kr.recipient])).text;
    if (bestKey.size() != key.size()) continue;
    size_t i = 0;
    while (i < key.size() && AnsiToLower(static_cast<unsigned char>(bestKey[i])) ==
                                 static_cast<unsigned char>(key[i])) {
      ++i;
    }
    if (i == key.size()) return kr.recipient;
  }
  return kNone;
}

bool RankedSearch::HasKey(const std::string& key) const {
  return FindKey(key, KeyHash(key)) != kNone;
}

void RankedSearch::SetUse(const UseHistory& history) {
  const std::vector<const UseRecord*> ranked = history.Ranked();
  PartThreads workers(static_cast<unsigned>(
      std::max<size_t>(1, std::min<size_t>(std::min(GetUsableProcessorCount(), kMaxBuildThreads),
                                           ranked.size() / kUsedPerThread))));
  TakeUse(ranked, history.Generation(), workers);
}

void RankedSearch::TakeUse(const std::vector<const UseRecord*>& ranked, uint64_t generation,
                           PartThreads& workers) {
  const unsigned pieces = static_cast<unsigned>(
      std::max<size_t>(1, std::min<size_t>(std::min(kMaxBuildThreads, 2 * workers.Parts()),
                                           ranked.size() / kUsedPerThread)));
  // The book's recipient of each record, in parts at once. A part takes each step of the look-up
  // for all its records before the next, so that their places in memory are read many at a time:
  // the hashes, the first recipient of each hash, that recipient's best entry, the key compared.
  std::vector<uint32_t> found(ranked.size());
  workers.Share(pieces, [&](size_t p) {
    const size_t from = PartBound(ranked.size(), pieces, p);
    const size_t to = PartBound(ranked.size(), pieces, p + 1);
    std::vector<uint64_t> hashes(to - from);
    for (size_t i = from; i < to; ++i) hashes[i - from] = KeyHash(ranked[i]->key);
    std::vector<uint32_t> at(to - from);
    for (size_t i = from; i < to; ++i) {
      at[i - from] = m_keyDirectory[KeySlot(static_cast<uint32_t>(hashes[i - from] >> 32))];
    }
    for (size_t i = from; i < to; ++i) {
      // The first recipient of the record's hash, or kNone.
      const uint32_t high = static_cast<uint32_t>(hashes[i - from] >> 32);
      const size_t slot = KeySlot(high);
      uint32_t k = at[i - from];
      while (k < m_keyDirectory[slot + 1] && m_keyIndex[k].hash < high) ++k;
      found[i] = k < m_keyDirectory[slot + 1] && m_keyIndex[k].hash == high
                     ? m_keyIndex[k].recipient
                     : kNone;
    }
    std::vector<std::string_view> bestKeys(to - from);
    for (size_t i = from; i < to; ++i) {
      if (found[i] != kNone) bestKeys[i - from] = m_entries.View(m_recBest[found[i]]);
    }
    for (size_t i = from; i < to; ++i) {
      if (found[i] == kNone) continue;
      const std::string& key = ranked[i]->key;
      const std::string_view bestKey = KeyViewOf(bestKeys[i - from]).text;
      bool bSame = bestKey.size() == key.size();
      for (size_t c = 0; bSame && c < key.size(); ++c) {
        bSame = AnsiToLower(static_cast<unsigned char>(bestKey[c])) ==
                static_cast<unsigned char>(key[c]);
      }
      // Another recipient of the same hash, seldom: the whole look-up.
      if (!bSame) found[i] = FindKey(key, hashes[i - from]);
    }
  });
  m_used.clear();
  std::fill(m_usedBits.begin(), m_usedBits.end(), 0);
  for (size_t i = 0; i < ranked.size(); ++i) {
    const uint32_t r = found[i];
    if (r != kNone) {
      m_used.push_back({r, std::string()});
      m_usedBits[r >> 6] |= 1ull << (r & 63);
    } else if (!ranked[i]->collectedText.empty()) {
      m_used.push_back({kNone, ranked[i]->collectedText});
    }
  }

  // Each used recipient's texts as folded words and its distinct words, in parts at once, then
  // put together in order.
  struct Piece {
    std::string textPool;
    std::vector<uint32_t> textWordEnds, textWordBegin, textCount;
    std::string wordPool;
    std::vector<uint32_t> wordEnds, wordCount;
    std::vector<uint64_t> starts;  // two words a recipient (StartMask)
  };
  std::vector<Piece> words(pieces);
  std::vector<WordIndexPart> indexParts(pieces);
  workers.Share(pieces, [&](size_t p) {
    Piece& piece = words[p];
    WordIndexPart& index = indexParts[p];
    const size_t from = PartBound(m_used.size(), pieces, p),
                 to = PartBound(m_used.size(), pieces, p + 1);
    // Every text of the part's recipients first, step by step over all of them, so that their
    // places in memory are looked up many at a time.
    std::vector<uint32_t> textsOf(to - from + 1, 0);
    std::vector<uint32_t> entryOf;
    for (size_t u = from; u < to; ++u) {
      const uint32_t r = m_used[u].book;
      textsOf[u - from + 1] =
          textsOf[u - from] + (r == kNone ? 1 : m_recEntryStart[r + 1] - m_recEntryStart[r]);
    }
    entryOf.resize(textsOf.back());
    for (size_t u = from; u < to; ++u) {
      const uint32_t r = m_used[u].book;
      if (r == kNone) continue;
      for (uint32_t k = m_recEntryStart[r]; k < m_recEntryStart[r + 1]; ++k) {
        entryOf[textsOf[u - from] + (k - m_recEntryStart[r])] = m_recEntries[k];
      }
    }
    std::vector<std::string_view> allTexts(entryOf.size());
    for (size_t u = from; u < to; ++u) {
      if (m_used[u].book == kNone) allTexts[textsOf[u - from]] = m_used[u].text;
    }
    for (size_t t = 0; t < entryOf.size(); ++t) {
      if (allTexts[t].data() == nullptr) allTexts[t] = m_entries.View(entryOf[t]);
    }
    std::vector<std::string_view> texts;
    for (uint32_t u = static_cast<uint32_t>(from); u < to; ++u) {
      texts.assign(allTexts.begin() + textsOf[u - from], allTexts.begin() + textsOf[u - from + 1]);
      const size_t firstWord = piece.textWordEnds.size();
      for (std::string_view text : texts) {
        piece.textWordBegin.push_back(static_cast<uint32_t>(piece.textWordEnds.size()));
        AppendTextWords(text, piece.textPool, piece.textWordEnds);
      }
      piece.textCount.push_back(static_cast<uint32_t>(texts.size()));
      // The distinct words of the texts, in order.
      const size_t firstDistinct = piece.wordEnds.size();
      StartMask starts;
      for (size_t k = firstWord; k < piece.textWordEnds.size(); ++k) {
        const uint32_t begin = k == 0 ? 0 : piece.textWordEnds[k - 1];
        const std::string_view w(piece.textPool.data() + begin, piece.textWordEnds[k] - begin);
        bool seen = false;
        for (size_t d = firstDistinct; d < piece.wordEnds.size() && !seen; ++d) {
          const uint32_t dBegin = d == 0 ? 0 : piece.wordEnds[d - 1];
          seen = std::string_view(piece.wordPool.data() + dBegin, piece.wordEnds[d] - dBegin) == w;
        }
        if (seen) continue;
        starts |= StartBits(w);
        index.Add(w, u);
        piece.wordPool += w;
        piece.wordEnds.push_back(static_cast<uint32_t>(piece.wordPool.size()));
      }
      piece.wordCount.push_back(static_cast<uint32_t>(piece.wordEnds.size() - firstDistinct));
      piece.starts.push_back(starts.first);
      piece.starts.push_back(starts.pair);
    }
  });
  m_usedWordPool.clear();
  m_usedWordEnds.clear();
  m_usedWordStart.assign(1, 0);
  m_usedTextPool.clear();
  m_usedTextWordEnds.clear();
  m_usedTextWordBegin.clear();
  m_usedTextStart.assign(1, 0);
  m_usedStarts.clear();
  {
    size_t textBytes = 0, textWords = 0, texts = 0, wordBytes = 0, distinct = 0;
    for (const Piece& piece : words) {
      textBytes += piece.textPool.size();
      textWords += piece.textWordEnds.size();
      texts += piece.textWordBegin.size();
      wordBytes += piece.wordPool.size();
      distinct += piece.wordEnds.size();
    }
    m_usedTextPool.reserve(textBytes);
    m_usedTextWordEnds.reserve(textWords);
    m_usedTextWordBegin.reserve(texts);
    m_usedTextStart.reserve(m_used.size() + 1);
    m_usedWordPool.reserve(wordBytes);
    m_usedWordEnds.reserve(distinct);
    m_usedWordStart.reserve(m_used.size() + 1);
    m_usedStarts.reserve(2 * m_used.size());
  }
  for (const Piece& piece : words) {
    const uint32_t textBase = static_cast<uint32_t>(m_usedTextPool.size());
    const uint32_t textWordBase = static_cast<uint32_t>(m_usedTextWordEnds.size());
    const uint32_t wordBase = static_cast<uint32_t>(m_usedWordPool.size());
    m_usedTextPool += piece.textPool;
    for (uint32_t end : piece.textWordEnds) m_usedTextWordEnds.push_back(textBase + end);
    for (uint32_t begin : piece.textWordBegin) m_usedTextWordBegin.push_back(textWordBase + begin);
    for (uint32_t c : piece.textCount) m_usedTextStart.push_back(m_usedTextStart.back() + c);
    m_usedWordPool += piece.wordPool;
    for (uint32_t end : piece.wordEnds) m_usedWordEnds.push_back(wordBase + end);
    for (uint32_t c : piece.wordCount) m_usedWordStart.push_back(m_usedWordStart.back() + c);
    m_usedStarts.insert(m_usedStarts.end(), piece.starts.begin(), piece.starts.end());
  }
  m_pUsedIndex = std::make_unique<WordIndex>();
  m_pUsedIndex->Build(indexParts, workers);
  m_nUseGeneration = generation;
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
      StartMask queryStarts;
      for (const std::string& w : words) queryStarts |= QueryStartBits(w);
      auto hasAll = [&](uint32_t u) {
        if (!StartMask{m_usedStarts[2 * u], m_usedStarts[2 * u + 1]}.Holds(queryStarts)) {
          return false;
        }
        for (const std::string& w : words) {
          bool has = false;
          for (uint32_t k = m_usedWordStart[u]; k < m_usedWordStart[u + 1] && !has; ++k) {
            const uint32_t begin = k == 0 ? 0 : m_usedWordEnds[k - 1];
            const std::string_view word(m_usedWordPool.data() + begin, m_usedWordEnds[k] - begin);
            has = word.size() >= w.size() && word[0] == w[0] && word.compare(0, w.size(), w) == 0;
          }
          if (!has) return false;
        }
        return true;
      };
      // u once hasAll(u) holds.
      auto addHaving = [&](uint32_t u) {
        if (words.size() > 1 && !UsedMatches(u, words)) return;
        if (m_used[u].book == kNone) out.push_back(m_used[u].text); else show(m_used[u].book);
      };
      auto add = [&](uint32_t u) {
        if (words.size() > 1 && !hasAll(u)) return;
        addHaving(u);
      };
      if (pairs * 8 >= m_used.size()) {
        // Many used recipients have the word: they are met soon in rank order.
        for (uint32_t u = 0; u < m_used.size() && out.size() < max; ++u) {
          if (hasAll(u)) addHaving(u);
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
                      m_keyDirectory.capacity()) +
                 sizeof(KeyedRecipient) * m_keyIndex.capacity() + 8 * m_usedBits.capacity() +
                 m_pBookIndex->HeapBytes();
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
