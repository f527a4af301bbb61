// The address book's ranked search and the counting of sent recipients.
#include <string>
#include <string_view>

#include "addressbook/QAddressBook.h"
#include "addressbook/RankedSearch.h"
#include "platform/CodePage.h"

namespace qab {
namespace {

// Suggests recipients and records whom mail was sent to, through one cached ranked search over the
// entry list and the use history. Suggesting and noting bring that search up to date first; noting
// and forgetting refresh it after a change. While the list is unsorted there is no search, so
// nothing is suggested and sent recipients are noted only if collecting is on.
bool IsWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string Trim(std::string_view text) {
  while (!text.empty() && IsWhiteSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWhiteSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// The search compares a key's bytes as given with the small form of each entry's key, so a key
// with capitals would not be found.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(AnsiToLower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

void QAddressBook::PrepareRankedSearch() {
  if (!m_listEntries.IsSorted()) {
    m_pRankedSearch.reset();
    return;
  }
  if (!m_pRankedSearch || !m_pRankedSearch->IsCurrentFor(m_listEntries)) {
    // Frees the old index before the new one is built, so that both are not held at once.
    m_pRankedSearch.reset();
    m_pRankedSearch = std::make_unique<RankedSearch>(m_listEntries, m_useHistory);
  }
  // A change of use alone keeps the book's index and rebuilds only the used recipients' part.
  if (m_pRankedSearch->UseGeneration() != m_useHistory.Generation()) {
    m_pRankedSearch->SetUse(m_useHistory);
  }
}

bool QAddressBook::Suggest(std::string query, size_t max, std::vector<std::string>& out) {
  out.clear();
  PrepareRankedSearch();
  if (!m_pRankedSearch) return false;
  m_pRankedSearch->Suggest(query, max, out);
  return !out.empty();
}

bool QAddressBook::NoteSent(std::string list, int64_t now) {
  PrepareRankedSearch();
  bool changed = false;
  size_t start = 0;
  // A start equal to the size is still valid for substr: "a;" gives "a", then an empty item that
  // is skipped.
  while (start <= list.size()) {
    size_t end = list.find_first_of(",;", start);
    if (end == std::string::npos) end = list.size();
    const std::string item = Trim(std::string_view(list).substr(start, end - start));
    start = end + 1;
    if (item.empty()) continue;
    const std::string key = RecipientKey(item);
    if (m_pRankedSearch && m_pRankedSearch->HasKey(key)) {
      changed |= m_useHistory.NoteUse(key, std::string(), now);
      continue;
    }
    const std::string address = ExtractEmailAddress(item);
    if (address.empty()) continue;
    const std::string addressKey = Lower(address);
    if (m_pRankedSearch && m_pRankedSearch->HasKey(addressKey)) {
      changed |= m_useHistory.NoteUse(addressKey, std::string(), now);
      continue;
    }
    if (!m_bCollectRecipients) continue;
    // Kept as sent when the item is "Name <address>", else as the bare address.
    const std::string text = key == addressKey ? item : address;
    changed |= m_useHistory.NoteUse(RecipientKey(text), text, now);
  }
  if (changed) {
    // HasKey reads only the book's keys, so one refresh after the whole list is enough.
    m_useHistory.Bound();
    PrepareRankedSearch();
  }
  return changed;
}

bool QAddressBook::Forget(std::string recipient) {
  std::string key = RecipientKey(recipient);
  bool changed = m_useHistory.Forget(key);
  // The use may have been noted under the bare address in small letters instead.
  if (!changed) {
    const std::string address = ExtractEmailAddress(recipient);
    if (!address.empty()) changed = m_useHistory.Forget(Lower(address));
  }
  if (changed) PrepareRankedSearch();
  return changed;
}

}  // namespace qab
