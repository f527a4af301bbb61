// The suggestion search walked entry by entry, exactly as its rules read: the reference that the
// search of QAddressBook must agree with, result for result and state for state.
#pragma once

#include <string>
#include <string_view>

#include "addressbook/QAddressBook.h"
#include "platform/CodePage.h"

namespace qab {
namespace literal {

struct State {
  QAddressBook& book;
  size_t& cursor;
  bool& lowerPass;
  explicit State(QAddressBook& b) : book(b), cursor(b.m_itCursor), lowerPass(b.m_bLowerCasePass) {}
};

inline std::string Form(const std::string& p, int kind) {
  // kind 0: U, 1: M, 2: L1, 3: L
  std::string f = p;
  const size_t n = p.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    bool capital = false;
    switch (kind) {
      case 0:
        capital = true;
        break;
      case 1:
        capital = i == 0;
        break;
      case 2:
        capital = n >= 2 && i > 0;
        break;
      case 3:
        capital = false;
        break;
    }
    f[i] = static_cast<char>(capital ? AnsiToUpper(c) : AnsiToLower(c));
  }
  return f;
}

// C(e, X) or Ci(e, X) over the first n = |X| bytes of e; e's end sorts before any byte.
inline int Compare(std::string_view e, const std::string& x, bool noCase) {
  for (size_t i = 0; i < x.size(); ++i) {
    if (i == e.size()) return -1;
    unsigned char a = static_cast<unsigned char>(e[i]);
    unsigned char b = static_cast<unsigned char>(x[i]);
    if (noCase) {
      a = AnsiToLower(a);
      b = AnsiToLower(b);
    }
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

// The first position at or after `from` whose entry is not less than key, found one by one.
inline size_t LinearLowerBound(State& s, size_t from, const std::string& key) {
  const EntryList& list = s.book.m_listEntries;
  for (size_t i = from; i < list.size(); ++i) {
    if (!(list.View(i) < std::string_view(key))) return i;
  }
  return EntryList::npos;
}

inline bool AtEnd(State& s) { return s.cursor >= s.book.m_listEntries.size(); }
inline std::string_view Entry(State& s) { return s.book.m_listEntries.View(s.cursor); }
inline void StepOn(State& s) { s.cursor = s.book.m_listEntries.Next(s.cursor); }

bool FindNext(State& s, const std::string& p, std::string& out);

inline bool Scan(State& s, const std::string& p, std::string& out) {
  const size_t n = p.size();
  for (;;) {
    if (AtEnd(s)) return false;
    const std::string_view e = Entry(s);
    if (Compare(e, p, true) == 0) {
      StepOn(s);
      out.assign(e);
      return true;
    }
    if (Compare(e, p, true) < 0 || Compare(e, p, false) < 0) {
      StepOn(s);
      continue;
    }
    if (s.lowerPass) {
      if (n >= 2 && Compare(e, Form(p, 3), false) < 0) {
        StepOn(s);
      } else {
        s.cursor = EntryList::npos;
      }
      continue;
    }
    if (n >= 2 && Compare(e, Form(p, 1), false) < 0) {
      StepOn(s);
      continue;
    }
    return FindNext(s, p, out);
  }
}

inline bool FindFirst(State& s, const std::string& p, std::string& out) {
  s.cursor = LinearLowerBound(s, 0, Form(p, 0));
  s.lowerPass = false;
  return Scan(s, p, out);
}

inline bool FindNext(State& s, const std::string& p, std::string& out) {
  const size_t n = p.size();
  if (AtEnd(s)) return false;
  const std::string_view e = Entry(s);
  if (Compare(e, p, true) == 0) {
    StepOn(s);
    out.assign(e);
    return true;
  }
  if (!s.lowerPass) {
    if (n >= 2 && Compare(e, Form(p, 1), false) < 0) {
      StepOn(s);
      return Scan(s, p, out);
    }
    s.lowerPass = true;
    s.cursor = LinearLowerBound(s, s.cursor, Form(p, 2));
    return Scan(s, p, out);
  }
  if (n >= 2 && Compare(e, Form(p, 3), false) < 0) {
    StepOn(s);
    return Scan(s, p, out);
  }
  s.cursor = EntryList::npos;
  return false;
}

}  // namespace literal
}  // namespace qab
