// IQAddBook2's members: the ranked search, the recipient a suggestion stands for, and the use of
// sent recipients, under the availability rules of the string queries.
#include <string>
#include <vector>

#include "addressbook/QAddressBook.h"
#include "addressbook/Recipient.h"
#include "control/QAddBook.h"
#include "platform/Clock.h"

namespace qab {
namespace {

// Both limits are compared with the size of the narrowed std::string, not the BSTR's length. A
// query of exactly 80 passes and one of 81 gives E_INVALIDARG.
constexpr size_t kQueryLimit = 80;
constexpr size_t kTextLimit = 32768;

}  // namespace

HRESULT QAddBook::Suggest(BSTR query, LONG max, VARIANT* suggestions) {
  if (suggestions == nullptr) return E_POINTER;
  HRESULT hr = S_OK;
  // IsApproved also sets hr. A refusal with a success code still hands back an empty VARIANT,
  // while a failure code leaves the caller's VARIANT untouched.
  if (!IsApproved(hr)) {
    if (SUCCEEDED(hr)) VariantInit(suggestions);
    return hr;
  }
  if (!IsAddressBookUsable()) {
    VariantInit(suggestions);
    return S_OK;
  }
  const std::string text = BstrToNarrow(query);
  // max is checked while still signed, because the cast to size_t below would turn -1 into a huge
  // count.
  if (text.size() > kQueryLimit || max < 1 || max > MAX_RANKED_SUGGESTIONS) return E_INVALIDARG;
  std::vector<std::string> found;
  m_pAddressBook->Suggest(text, static_cast<size_t>(max), found);
  // No matches still give an array, with zero elements, so the caller can tell that from the
  // VT_EMPTY of an unusable address book.
  SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(found.size()));
  if (psa == nullptr) return E_OUTOFMEMORY;
  VARIANT* data = nullptr;
  if (FAILED(SafeArrayAccessData(psa, reinterpret_cast<void**>(&data)))) {
    SafeArrayDestroy(psa);
    return E_OUTOFMEMORY;
  }
  for (size_t i = 0; i < found.size(); ++i) {
    data[i].vt = VT_BSTR;
    data[i].bstrVal = NarrowToBstr(found[i]);
  }
  // The lock must be released before the array is handed over, since a locked SAFEARRAY cannot be
  // destroyed by the caller's VariantClear.
  SafeArrayUnaccessData(psa);
  // VariantInit frees nothing the VARIANT held before. From here the caller owns the array and its
  // strings.
  VariantInit(suggestions);
  suggestions->vt = VT_ARRAY | VT_VARIANT;
  suggestions->parray = psa;
  return S_OK;
}

HRESULT QAddBook::RecipientOf(BSTR entry, BSTR* recipient) {
  if (recipient == nullptr) return E_POINTER;
  HRESULT hr = S_OK;
  if (!IsApproved(hr)) {
    if (SUCCEEDED(hr)) *recipient = nullptr;
    return hr;
  }
  if (!IsAddressBookUsable()) {
    *recipient = nullptr;
    return S_OK;
  }
  const std::string text = BstrToNarrow(entry);
  if (text.size() > kTextLimit) return E_INVALIDARG;
  *recipient = NarrowToBstr(qab::RecipientOf(text));
  return S_OK;
}

HRESULT QAddBook::NoteSent(BSTR emailList) {
  HRESULT hr = S_OK;
  if (!IsApproved(hr)) return hr;
  if (!IsAddressBookUsable()) return S_OK;
  const std::string text = BstrToNarrow(emailList);
  if (text.size() > kTextLimit) return E_INVALIDARG;
  // A clock set on the address book takes precedence over the system clock.
  Clock& clock = m_pAddressBook->m_pRegistryClock ? *m_pAddressBook->m_pRegistryClock
                                                  : GetSystemClock();
  // The store is written only when NoteSent returns true.
  if (m_pAddressBook->NoteSent(text, clock.NowSeconds())) m_pAddressBook->WriteUseStore();
  return S_OK;
}

HRESULT QAddBook::Forget(BSTR recipient) {
  HRESULT hr = S_OK;
  if (!IsApproved(hr)) return hr;
  if (!IsAddressBookUsable()) return S_OK;
  const std::string text = BstrToNarrow(recipient);
  if (text.size() > kTextLimit) return E_INVALIDARG;
  if (m_pAddressBook->Forget(text)) m_pAddressBook->WriteUseStore();
  return S_OK;
}

void QAddBook::DropUseHistory() {
  // Unlike the methods above, this one asks for no approval and does nothing until the load result
  // is CACHE_READY.
  if (m_pAddressBook == nullptr || m_nLoadResult.load(std::memory_order_acquire) != CACHE_READY)
    return;
  // The history is emptied first, so that the preparation after it cannot pick up old entries.
  m_pAddressBook->m_useHistory.Clear();
  m_pAddressBook->PrepareRankedSearch();
}

HRESULT QAddBook::get_CollectRecipients(LONG* pVal) {
  if (pVal == nullptr) return E_POINTER;
  HRESULT hr = S_OK;
  if (!IsApproved(hr)) {
    // The answer here is 1, the same as when there is no address book.
    if (SUCCEEDED(hr)) *pVal = 1;
    return hr;
  }
  *pVal = m_pAddressBook == nullptr || m_pAddressBook->m_bCollectRecipients ? 1 : 0;
  return S_OK;
}

HRESULT QAddBook::put_CollectRecipients(LONG newVal) {
  HRESULT hr = S_OK;
  if (!IsApproved(hr)) return hr;
  // Any nonzero value turns collecting on, so a caller that puts 5 reads back 1.
  if (m_pAddressBook != nullptr) m_pAddressBook->m_bCollectRecipients = newVal != 0;
  return S_OK;
}

}  // namespace qab
