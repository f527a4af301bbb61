// The address book object and its entry list operations.
#include "addressbook/QAddressBook.h"

#include "addressbook/NameTokenIndex.h"
#include "addressbook/RankedSearch.h"
#include "cache/CacheKeyHolder.h"
#include "loading/ProgressTracker.h"
#include "text/Regexp.h"

namespace qab {

const char* const DEFAULT_AB_HOST = QADDBOOK_DEFAULT_AB_HOST;

QAddressBook::QAddressBook() = default;

QAddressBook::~QAddressBook() { CloseInternetHandles(); }

void QAddressBook::AddEntry(std::string text) { m_listEntries.Append(text); }

// The name-token table goes with the entries it was made for: it would be made anew anyway (its
// generation no longer matches), and holds memory until then.
void QAddressBook::SortEntries() {
  m_listEntries.Sort();
  m_pNameTokenIndex.reset();
  m_pRankedSearch.reset();
}

void QAddressBook::RemoveDuplicateEntries() {
  m_listEntries.RemoveAdjacentDuplicates();
  m_itCursor = EntryList::npos;
  m_pNameTokenIndex.reset();
  m_pRankedSearch.reset();
}

void QAddressBook::ClearEntries() {
  m_listEntries.Clear();
  m_itCursor = EntryList::npos;
  m_pNameTokenIndex.reset();
  m_pRankedSearch.reset();
}

uint32_t QAddressBook::GetEntryCount() const { return static_cast<uint32_t>(m_listEntries.size()); }

bool QAddressBook::GetFirstEntry(std::string& out) {
  m_itCursor = m_listEntries.Normalize(0);
  return GetNextEntry(out);
}

bool QAddressBook::GetNextEntry(std::string& out) {
  if (m_itCursor >= m_listEntries.size()) return false;
  out.assign(m_listEntries.View(m_itCursor));
  m_itCursor = m_listEntries.Next(m_itCursor);
  return true;
}

size_t QAddressBook::LowerBound(size_t from, std::string key) {
  return m_listEntries.LowerBound(from, key);
}

}  // namespace qab
