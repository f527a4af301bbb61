// The case-blind prefix search over the sorted entries, in two passes: the first covers the
// entries that begin with the capital form of the prefix's first letter, the second those that
// begin with its small form. Runs of entries that the passes would only step over are crossed with
// lower-bound searches; the entries returned and the cursor and pass left behind are those of the
// entry-by-entry walk.
#include <algorithm>
#include <memory>
#include <string_view>

#include "addressbook/QAddressBook.h"
#include "platform/CodePage.h"

namespace qab {
namespace {

unsigned char Byte(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }

// The case forms of a prefix P of n bytes: U all capitals; M first capital, rest small; L1 first
// small, rest capital (for n < 2: P made small); L all small. Also, per position, the smaller and
// the larger byte that equal P's byte case-blind, and room for one search key of up to n + 1
// bytes. Everything lives in one buffer, on the stack for the short prefixes people type.
class PrefixForms {
 public:
  PrefixForms(const PrefixForms&) = delete;  // the views point into the object itself
  PrefixForms& operator=(const PrefixForms&) = delete;
  explicit PrefixForms(const std::string& prefix) : p(prefix), n(prefix.size()) {
    char* buffer = m_inline;
    if (kParts * n + 1 > sizeof m_inline) {
      m_heap.reset(new char[kParts * n + 1]);
      buffer = m_heap.get();
    }
    for (size_t i = 0; i < n; ++i) {
      const unsigned char c = Byte(p, i);
      const unsigned char up = AnsiToUpper(AnsiToLower(c));
      const unsigned char low = AnsiToLower(c);
      buffer[i] = static_cast<char>(up);
      buffer[n + i] = static_cast<char>(i == 0 ? up : low);
      buffer[2 * n + i] = static_cast<char>(n < 2 ? low : (i == 0 ? low : up));
      buffer[3 * n + i] = static_cast<char>(low);
    }
    u = std::string_view(buffer, n);
    m = std::string_view(buffer + n, n);
    l1 = std::string_view(buffer + 2 * n, n);
    l = std::string_view(buffer + 3 * n, n);
    key = buffer + 4 * n;
  }

  // e's first n bytes equal P, case-blind.
  bool Matches(std::string_view e) const {
    if (e.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
      if (AnsiToLower(Byte(e, i)) != Byte(l, i)) return false;
    }
    return true;
  }

  // Ci(e, P): the case-blind comparison of e's first n bytes with P; e's end sorts first.
  int CompareNoCase(std::string_view e) const {
    for (size_t i = 0; i < n; ++i) {
      if (i == e.size()) return -1;
      const unsigned char a = AnsiToLower(Byte(e, i));
      const unsigned char b = Byte(l, i);
      if (a != b) return a < b ? -1 : 1;
    }
    return 0;
  }

  // The two bytes at position j that equal P's byte case-blind (the same byte when it has no
  // partner); capitals sort first.
  unsigned char Low(size_t j) const { return Byte(u, j); }
  unsigned char High(size_t j) const { return Byte(l, j); }

  const std::string& p;
  const size_t n;
  std::string_view u, m, l1, l;
  char* key;  // room for n + 1 bytes

 private:
  static constexpr size_t kParts = 5;  // four forms and the key
  char m_inline[kParts * 24 + 1];
  std::unique_ptr<char[]> m_heap;
};

// C(e, X) < 0 for a key X of n bytes: e's first n bytes sort before X.
bool Before(std::string_view e, std::string_view x) { return e < x; }

// The smallest text of n bytes that equals P case-blind and is not less than the first n bytes of
// t, written to f.key. False when there is none.
bool NextCaseForm(const PrefixForms& f, std::string_view t, std::string_view& out) {
  const size_t n = f.n;
  char* key = f.key;
  auto finish = [&](size_t from) {
    for (size_t j = from; j < n; ++j) key[j] = static_cast<char>(f.Low(j));
    out = std::string_view(key, n);
  };
  const size_t m = std::min(t.size(), n);
  size_t j = 0;
  while (j < m && (Byte(t, j) == f.Low(j) || Byte(t, j) == f.High(j))) ++j;
  std::copy(t.data(), t.data() + j, key);
  if (j == n || j == t.size()) {
    finish(j);
    return true;
  }
  const unsigned char c = Byte(t, j);
  if (c < f.High(j)) {
    key[j] = static_cast<char>(c < f.Low(j) ? f.Low(j) : f.High(j));
    finish(j + 1);
    return true;
  }
  for (size_t k = j; k-- > 0;) {
    if (Byte(t, k) == f.Low(k) && f.High(k) > f.Low(k)) {
      key[k] = static_cast<char>(f.High(k));
      finish(k + 1);
      return true;
    }
  }
  return false;
}

// For an entry e with Ci(e, P) < 0: the smallest text s > e such that every entry between e and
// s also has Ci < 0, written to f.key. e agrees with P case-blind on its first d bytes and then
// ends or has a byte that folds below P[d]; s is those d bytes followed by the smallest byte after
// e[d] that does not fold below P[d]. Such a byte always exists: a letter folds to its small form,
// which never sorts before it, so e[d] lies below the small form of P[d], and that byte will do.
bool NextPossiblyNotBelow(const PrefixForms& f, std::string_view e, std::string_view& out) {
  size_t d = 0;
  while (d < f.n && d < e.size() && AnsiToLower(Byte(e, d)) == Byte(f.l, d)) ++d;
  const int after = d == e.size() ? -1 : Byte(e, d);
  for (int b = after + 1; b < 256; ++b) {
    if (AnsiToLower(static_cast<unsigned char>(b)) >= Byte(f.l, d)) {
      std::copy(e.data(), e.data() + d, f.key);
      f.key[d] = static_cast<char>(b);
      out = std::string_view(f.key, d + 1);
      return true;
    }
  }
  return false;
}

// One call of the search: the cursor and pass of the address book, and the prefix's case forms,
// made once per call. First, ScanForMatch and Next are the steps of FindFirstSuggestion, the
// walk within a pass, and FindNextSuggestion; they call each other as those steps do.
class Search {
 public:
  Search(EntryList& list, size_t& cursor, bool& lowerPass, const std::string& prefix)
      : m_list(list), m_cursor(cursor), m_lowerPass(lowerPass), m_forms(prefix) {}

  bool First(std::string& out) {
    m_cursor = m_list.LowerBound(0, m_forms.u);
    m_lowerPass = false;
    return ScanForMatch(out);
  }

  bool ScanForMatch(std::string& out) {
    const PrefixForms& f = m_forms;
    // The walk steps over an entry that does not match while it sorts before P case-blind, or
    // before the larger of P and the pass's last case form (M, then L); it stops at the first
    // entry that matches or does neither.
    const std::string_view p = f.p;
    const std::string_view limit = f.n < 2 ? p : std::max(p, m_lowerPass ? f.l : f.m);
    std::string_view target;
    size_t i = m_cursor;
    while (i < m_list.size()) {
      const std::string_view e = m_list.View(i);
      if (f.Matches(e)) break;
      if (Before(e, limit)) {
        // Only a match stops the walk here: go to the next case form of P. The limit is itself a
        // case form of P, so the next one never lies beyond it.
        if (!NextCaseForm(f, e, target)) target = limit;
      } else {
        if (f.CompareNoCase(e) > 0) break;
        if (!NextPossiblyNotBelow(f, e, target)) {
          i = EntryList::npos;
          break;
        }
      }
      i = m_list.LowerBound(i + 1, target);
    }
    m_cursor = m_list.Normalize(i);
    if (m_cursor == EntryList::npos) return false;
    const std::string_view e = m_list.View(m_cursor);
    if (f.Matches(e)) {
      m_cursor = m_list.Next(m_cursor);
      out.assign(e);
      return true;
    }
    if (m_lowerPass) {
      m_cursor = EntryList::npos;
      return false;
    }
    // The first pass is over: the entry does not sort before M, so the second pass opens.
    return Next(out);
  }

  bool Next(std::string& out) {
    if (m_cursor >= m_list.size()) return false;
    const PrefixForms& f = m_forms;
    const std::string_view e = m_list.View(m_cursor);
    if (f.Matches(e)) {
      m_cursor = m_list.Next(m_cursor);
      out.assign(e);
      return true;
    }
    const bool bLongPrefix = f.n >= 2;
    if (!m_lowerPass) {
      if (bLongPrefix && Before(e, f.m)) {
        m_cursor = m_list.Next(m_cursor);
        return ScanForMatch(out);
      }
      m_lowerPass = true;
      m_cursor = m_list.LowerBound(m_cursor, f.l1);
      return ScanForMatch(out);
    }
    if (bLongPrefix && Before(e, f.l)) {
      m_cursor = m_list.Next(m_cursor);
      return ScanForMatch(out);
    }
    m_cursor = EntryList::npos;
    return false;
  }

 private:
  EntryList& m_list;
  size_t& m_cursor;
  bool& m_lowerPass;
  const PrefixForms m_forms;
};

}  // namespace

bool QAddressBook::FindFirstSuggestion(std::string prefix, std::string& out) {
  return Search(m_listEntries, m_itCursor, m_bLowerCasePass, prefix).First(out);
}

bool QAddressBook::FindNextSuggestion(std::string prefix, std::string& out) {
  if (m_itCursor >= m_listEntries.size()) return false;
  // Most calls return the entry at the cursor; they need no case forms.
  {
    const std::string_view e = m_listEntries.View(m_itCursor);
    if (e.size() >= prefix.size()) {
      size_t i = 0;
      while (i < prefix.size() && AnsiToLower(static_cast<unsigned char>(e[i])) ==
                                      AnsiToLower(static_cast<unsigned char>(prefix[i]))) {
        ++i;
      }
      if (i == prefix.size()) {
        m_itCursor = m_listEntries.Next(m_itCursor);
        out.assign(e);
        return true;
      }
    }
  }
  return Search(m_listEntries, m_itCursor, m_bLowerCasePass, prefix).Next(out);
}

}  // namespace qab
