// The name-token table of the e-mail list processing.
#include "addressbook/NameTokenIndex.h"

#include <algorithm>
#include <array>

#include "addressbook/EntryList.h"
#include "addressbook/QAddressBook.h"
#include "platform/CodePage.h"

namespace qab {
namespace {

unsigned char Folded(char c) { return AnsiToLower(static_cast<unsigned char>(c)); }

// The first eight folded bytes, most significant first, zero-padded. Ordering by this key never
// contradicts the order of the folded texts (shorter first), so it decides wherever it differs.
uint64_t FoldedKey8(std::string_view text) {
  uint64_t key = 0;
  for (size_t i = 0; i < 8; ++i) key = (key << 8) | (i < text.size() ? Folded(text[i]) : 0);
  return key;
}

// The folded texts compared byte by byte, a prefix first: <0, 0 or >0.
int CompareFolded(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = Folded(a[i]);
    const unsigned char y = Folded(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// True for the bytes a name token never holds: the zero byte that ends the text, space, '"', '\'',
// ',', ':', ';', '<', '>', '@', '\\', the no-break space, and '[' and ']', which the extraction
// reads as '<' and '>'.
bool EndsNameToken(char c) {
  switch (c) {
    case '\0': case ' ': case '"': case '\'': case ',': case ':': case ';': case '<': case '>':
    case '@': case '[': case '\\': case ']': case '\xA0':
      return true;
    default:
      return false;
  }
}

// The longest token the direct reading below takes; a longer one is left to ExtractNameToken.
constexpr size_t kLongestDirectToken = 4096;

// The length of the name token that text begins with, read directly: the leftmost match of the
// token pattern starts at the first byte when that byte can be in a token, and runs to the first
// byte that cannot. 0 when the first byte cannot (the token, if any, is then found elsewhere) or
// when the token is longer than kLongestDirectToken.
size_t LeadingNameTokenLength(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && !EndsNameToken(text[n])) {
    if (++n > kLongestDirectToken) return 0;
  }
  return n;
}

}  // namespace

// A stable sort by key8: one counting pass for all eight bytes, then one distribution per byte,
// least significant first, leaving out the bytes in which all records agree.
void NameTokenIndex::SortByKey8(std::vector<Record>& records) {
  const size_t n = records.size();
  if (n < 2) return;
  std::vector<std::array<size_t, 256>> counts(8);
  for (auto& c : counts) c.fill(0);
  for (const Record& r : records) {
    for (int b = 0; b < 8; ++b) ++counts[b][(r.key8 >> (8 * b)) & 0xFF];
  }
  std::vector<Record> scratch(n);
  for (int b = 0; b < 8; ++b) {
    std::array<size_t, 256>& c = counts[b];
    if (c[(records[0].key8 >> (8 * b)) & 0xFF] == n) continue;
    size_t at = 0;
    for (size_t& count : c) {
      const size_t k = count;
      count = at;
      at += k;
    }
    for (const Record& r : records) scratch[c[(r.key8 >> (8 * b)) & 0xFF]++] = r;
    records.swap(scratch);
  }
}

NameTokenIndex::NameTokenIndex(QAddressBook& book)
    : m_book(book), m_nGeneration(book.m_listEntries.Generation()) {
  const EntryList& list = book.m_listEntries;
  m_records.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string_view e = list.View(i);
    // Most entries begin with their token; only the others are given to the extraction.
    const size_t leading = LeadingNameTokenLength(e);
    if (leading != 0) {
      m_records.push_back({FoldedKey8(e.substr(0, leading)), static_cast<uint32_t>(i),
                           static_cast<uint32_t>(leading)});
      continue;
    }
    const std::string token = book.ExtractNameToken(std::string(e));
    // Only an entry that begins with its own token (case-blind) is a suggestion of that token.
    if (token.size() > e.size() || CompareFolded(e.substr(0, token.size()), token) != 0) continue;
    m_records.push_back(
        {FoldedKey8(token), static_cast<uint32_t>(i), static_cast<uint32_t>(token.size())});
  }
  // Ordered by the folded token, then by position. The records are made in list order, so a
  // stable sort by the eight-byte key leaves only runs of equal keys to order by the whole token;
  // the order is the one the comparison below gives alone, since no two records compare equal.
  SortByKey8(m_records);
  auto less = [this](const Record& a, const Record& b) {
    if (a.key8 != b.key8) return a.key8 < b.key8;
    const int c = CompareFolded(TokenOf(a), TokenOf(b));
    return c != 0 ? c < 0 : a.index < b.index;
  };
  for (size_t lo = 0; lo < m_records.size();) {
    size_t hi = lo + 1;
    while (hi < m_records.size() && m_records[hi].key8 == m_records[lo].key8) ++hi;
    if (hi - lo > 1) std::sort(m_records.begin() + lo, m_records.begin() + hi, less);
    lo = hi;
  }
  m_records.shrink_to_fit();
  m_firstWithAddress.assign(m_records.size(), kUnknown);
}

bool NameTokenIndex::IsCurrentFor(const EntryList& list) const {
  return &list == &m_book.m_listEntries && list.Generation() == m_nGeneration;
}

std::string_view NameTokenIndex::TokenOf(const Record& r) const {
  return m_book.m_listEntries.View(r.index).substr(0, r.length);
}

std::pair<size_t, size_t> NameTokenIndex::Range(std::string_view token) const {
  const uint64_t key8 = FoldedKey8(token);
  auto compare = [&](const Record& r) {
    if (r.key8 != key8) return r.key8 < key8 ? -1 : 1;
    return CompareFolded(TokenOf(r), token);
  };
  const auto first = std::partition_point(m_records.begin(), m_records.end(),
                                          [&](const Record& r) { return compare(r) < 0; });
  const auto last = std::partition_point(first, m_records.end(),
                                         [&](const Record& r) { return compare(r) == 0; });
  return {static_cast<size_t>(first - m_records.begin()),
          static_cast<size_t>(last - m_records.begin())};
}

size_t NameTokenIndex::FirstMatch(std::string_view token) const {
  const auto range = Range(token);
  return range.first < range.second ? m_records[range.first].index : npos;
}

size_t NameTokenIndex::FirstMatchWithAddress(std::string_view token, std::string& address) {
  address.clear();
  const auto range = Range(token);
  if (range.first == range.second) return npos;
  uint32_t& known = m_firstWithAddress[range.first];
  if (known == kUnknown) {
    known = kNone;
    // Within a range the records are in list order, the order the walk meets them.
    for (size_t r = range.first; r < range.second; ++r) {
      const uint32_t index = m_records[r].index;
      address = m_book.ExtractEmailAddress(std::string(m_book.m_listEntries.View(index)));
      if (!address.empty()) {
        known = index;
        return index;
      }
    }
    return npos;
  }
  if (known == kNone) return npos;
  address = m_book.ExtractEmailAddress(std::string(m_book.m_listEntries.View(known)));
  return known;
}

}  // namespace qab
