// The ranked search as its rules read, by a plain scan of every entry and every record of use:
// the reference that the index of RankedSearch must agree with, suggestion for suggestion.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "addressbook/QAddressBook.h"
#include "addressbook/Recipient.h"
#include "addressbook/UseHistory.h"
#include "addressbook/WordFold.h"

namespace qab {
namespace reference {

// One recipient per key. `use` points into the book's use history, which owns the record, so it
// holds only while that history stays unchanged; null means never used.
struct Recipient {
  std::string key;
  std::vector<std::string> entries;  // book entries, or the collected text alone
  std::string best;
  const UseRecord* use = nullptr;
};

inline int Kind(const std::string& entry) {
  auto ends = [&](const std::string& tail) {
    return entry.size() > tail.size() && entry.compare(entry.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (ends(" (nickname)") || ends(" (list)")) return 2;
  const std::string r = RecipientOf(entry);
  if (!r.empty() && r.back() == '>' && r.find('<') != std::string::npos) return 0;
  return 1;
}

// Some order of query words given each a different word that begins with it.
inline bool Assignable(const std::vector<std::string>& words, const std::vector<std::string>& query,
                       size_t q, std::vector<bool>& taken) {
  if (q == query.size()) return true;
  for (size_t w = 0; w < words.size(); ++w) {
    if (taken[w] || words[w].compare(0, query[q].size(), query[q]) != 0) continue;
    taken[w] = true;
    if (Assignable(words, query, q + 1, taken)) return true;
    // Give the word back and try the next one. With words "anna", "an" and query "an anna", "an"
    // first takes "anna" and leaves nothing for "anna"; the second try succeeds.
    taken[w] = false;
  }
  return false;
}

// One entry must hold all the query words; words from two entries of the same recipient don't add
// up.
inline bool Matches(const Recipient& r, const std::vector<std::string>& query) {
  for (const std::string& e : r.entries) {
    std::vector<std::string> words;
    SplitFoldedWords(RecipientOf(e), words);
    std::vector<bool> taken(words.size());
    if (Assignable(words, query, 0, taken)) return true;
  }
  return false;
}

inline std::vector<std::string> Suggest(QAddressBook& book, const std::string& query, size_t max) {
  std::map<std::string, Recipient> recipients;
  std::string entry;
  for (bool more = book.GetFirstEntry(entry); more; more = book.GetNextEntry(entry)) {
    Recipient& r = recipients[RecipientKey(entry)];
    r.key = RecipientKey(entry);
    r.entries.push_back(entry);
  }
  for (auto& kv : recipients) {
    Recipient& r = kv.second;
    r.best = r.entries[0];
    for (const std::string& e : r.entries) {
      // Equal kinds fall back to byte order, so the choice doesn't depend on the order of the
      // entries.
      if (Kind(e) < Kind(r.best) || (Kind(e) == Kind(r.best) && e < r.best)) r.best = e;
    }
  }
  for (const UseRecord* use : book.m_useHistory.Ranked()) {
    auto it = recipients.find(use->key);
    if (it != recipients.end()) {
      // A recipient in the book keeps its book entries, and any collected text is ignored.
      it->second.use = use;
    } else if (!use->collectedText.empty()) {
      Recipient r;
      r.key = use->key;
      r.entries = {use->collectedText};
      r.best = use->collectedText;
      r.use = use;
      recipients[use->key] = r;
    }
  }
  std::vector<std::string> words;
  SplitFoldedWords(query, words);
  std::vector<const Recipient*> found;
  for (const auto& kv : recipients) {
    if (words.empty() || Matches(kv.second, words)) found.push_back(&kv.second);
  }
  // Used recipients come first, then those whose best entry starts with the first query word:
  // "nov" puts Novella Jones before Anna Novak.
  auto group = [&](const Recipient* r) {
    if (r->use) return 0;
    if (words.empty()) return 2;
    std::vector<std::string> bestWords;
    SplitFoldedWords(RecipientOf(r->best), bestWords);
    return !bestWords.empty() && bestWords[0].compare(0, words[0].size(), words[0]) == 0 ? 1 : 2;
  };
  std::sort(found.begin(), found.end(), [&](const Recipient* a, const Recipient* b) {
    const int ga = group(a), gb = group(b);
    if (ga != gb) return ga < gb;
    if (ga == 0) return UsedBefore(*a->use, *b->use);
    // An entry has a single key, so unused recipients never share a best text and the order is
    // fully determined.
    return a->best < b->best;
  });
  std::vector<std::string> out;
  for (size_t i = 0; i < found.size() && i < max; ++i) out.push_back(found[i]->best);
  return out;
}

}  // namespace reference
}  // namespace qab
