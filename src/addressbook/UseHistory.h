// The use of recipients: how often and how lately the user sent to each, and the addresses
// collected from sent messages that the address book does not hold. The ranked search puts used
// recipients first; the use store keeps this per user beside the cache. Not thread-safe: the
// page's thread owns it under the address book rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qab {

// The most recipients a history keeps; past it the least used go first.
constexpr size_t USE_HISTORY_LIMIT = 10000;
// A use's weight halves every 30 days.
constexpr int64_t USE_HALF_LIFE_SECONDS = 30 * 24 * 3600;
// The longest key or collected text kept, in bytes; longer ones are not recorded.
constexpr size_t USE_TEXT_LIMIT = 512;

// The key a recipient is known by, in small letters (the code page's case mapping): for a text
// that names an address in angle brackets ("Name <a@b>"), the address; for any other text, the
// text itself with the white space around it removed. Works on an entry too: it first takes the
// recipient the entry stands for (RecipientOf), so "Jo (nickname)" and "jo" have one key, as have
// "Ann-2 <a@b>", "a@b(2)" and "a@b".
std::string RecipientKey(std::string_view text);
// The key of a recipient text as it stands (RecipientKey without taking RecipientOf first).
std::string KeyOfRecipient(std::string_view recipient);

struct UseRecord {
  std::string key;
  // The weight at the common epoch: log2 of the decayed count plus the time of the last update
  // in half-lives. Comparing it compares the decayed counts at any one moment.
  double weight = 0;
  int64_t lastUse = 0;  // seconds since 1970
  // A collected address: the text the page sent ("Name <a@b>" or "a@b"). Empty for a recipient
  // of the address book.
  std::string collectedText;
};

// Rank order of used recipients: the larger decayed count first, then the more recent last use,
// then the key in byte order.
bool UsedBefore(const UseRecord& a, const UseRecord& b);

class UseHistory {
 public:
  // Counts one use of key at time now. collectedText, when not empty, keeps the recipient as a
  // collected address (a recipient already collected keeps its first text). False, with nothing
  // changed, for an empty key, or a key or text over USE_TEXT_LIMIT or holding a control byte.
  bool NoteUse(const std::string& key, const std::string& collectedText, int64_t now);
  // Drops key's record (its use and, for a collected address, the address). True when it had one.
  bool Forget(const std::string& key);
  // Drops records until at most limit are left, the least used (lowest weight, then oldest) first.
  void Bound(size_t limit = USE_HISTORY_LIMIT);
  void Clear() {
    m_records.clear();
    ++m_nGeneration;
  }

  const UseRecord* Find(const std::string& key) const;
  size_t size() const { return m_records.size(); }
  // Every record, in rank order.
  std::vector<const UseRecord*> Ranked() const;
  // The decayed count of r at time now.
  static double CountAt(const UseRecord& r, int64_t now);

  // The history as text: a line "qaddbook-use 1", then one line per record, key, weight, last
  // use and collected text separated by tabs.
  std::string Serialize() const;
  // Replaces the history with the one text holds. False, with the history empty, when text is not
  // such a history (a wrong first line, a line with too few fields or a bad number, a key that
  // NoteUse would refuse); at most limit records are kept.
  bool Parse(std::string_view text, size_t limit = USE_HISTORY_LIMIT);

  // A number that changes with every change of the records.
  uint64_t Generation() const { return m_nGeneration; }

 private:
  std::unordered_map<std::string, UseRecord> m_records;
  uint64_t m_nGeneration = 1;
};

}  // namespace qab
