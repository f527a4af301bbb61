// IPersistPropertyBag::Load: the page's parameters in their three modes (shared data, signed in,
// demo), checked by the validators, and the per-user flags.
#include <cctype>

#include "addressbook/FeedText.h"
#include "addressbook/QAddressBook.h"
#include "control/ControlText.h"
#include "control/QAddBook.h"
#include "text/Validators.h"

namespace qab {
namespace {

// The shortest slow-start threshold a page may set, in milliseconds.
constexpr LONG kMinSlowStartThreshold = 500;

// Reads the PARAM name; true with its narrow text when the bag gives a string.
bool ReadParam(IPropertyBag* bag, IErrorLog* log, const char* name, std::string& value) {
  value.clear();
  BSTR bstrName = NarrowToBstr(name);
  VARIANT v;
  VariantInit(&v);
  const HRESULT hr = bag->Read(bstrName, &v, log);
  SysFreeString(bstrName);
  const bool bPresent = SUCCEEDED(hr) && v.vt == VT_BSTR;
  if (bPresent) value = BstrToNarrow(v.bstrVal);
  VariantClear(&v);
  return bPresent;
}


}  // namespace

HRESULT QAddBook::Load(IPropertyBag* pPropBag, IErrorLog* pErrorLog) {
  if (pPropBag == nullptr) return E_POINTER;

  // A page that is not approved must leave nothing behind and send nothing: its parameters are
  // checked, but no setting is persisted, no per-user flag read (reading writes the first-run
  // state) and no sign-in check requested.
  std::string pageUrl;
  const bool bPersist = GetCurrentUrl(pageUrl) && IsApprovedUrl(pageUrl, APPROVED_DOMAIN);

  std::string sharedUrl, sharedUser, sharedVersion;
  if (ReadParam(pPropBag, pErrorLog, "SharedDataURL", sharedUrl) &&
      ReadParam(pPropBag, pErrorLog, "SharedDataURLUserID", sharedUser) &&
      ReadParam(pPropBag, pErrorLog, "SharedDataURLVersion", sharedVersion)) {
    if (m_pAddressBook == nullptr) CreateAddressBook(bPersist);
    if (!m_pAddressBook->SetSharedDataURL(sharedUrl)) return E_FAIL;
    if (!m_pAddressBook->SetSharedDataURLUserID(sharedUser)) return E_FAIL;
    if (!m_pAddressBook->SetSharedDataURLVersion(sharedVersion)) return E_FAIL;
    if (bPersist) m_bUseAutoComplete = m_pAddressBook->ReadAutoCompleteEnabledFlag();
    m_bConsentRequired = FALSE;
    m_pAddressBook->m_bAllEmailsPerContact = false;
    m_bLoadAddressBookOnStartup = TRUE;
    m_bLoaded = TRUE;
    return S_OK;
  }

  std::string blindedName, keyId, value;
  bool bOneEmail = true, bLoadOnStartup = true;
  if (ReadParam(pPropBag, pErrorLog, "BlindedName", blindedName)) {
    if (blindedName.empty()) return E_FAIL;
    if (!ReadParam(pPropBag, pErrorLog, "KeyID", keyId) || keyId.empty()) return E_FAIL;
  } else if (!ReadParam(pPropBag, pErrorLog, "DemoModeEnabled", value) ||
             !EqualsIgnoringAsciiCase(value, "yes")) {
    return E_FAIL;
  }

  if (ReadParam(pPropBag, pErrorLog, "OneEmailPerContact", value) &&
      EqualsIgnoringAsciiCase(value, "no"))
    bOneEmail = false;
  if (ReadParam(pPropBag, pErrorLog, "LoadAddressBookOnStartup", value) &&
      EqualsIgnoringAsciiCase(value, "no"))
    bLoadOnStartup = false;
  if (ReadParam(pPropBag, pErrorLog, "SlowStartThreshold", value) && !value.empty()) {
    const LONG threshold = ReadDecimalNumber(value);
    if (threshold >= kMinSlowStartThreshold) m_lSlowStartThreshold = threshold;
  }

  if (m_pAddressBook == nullptr) CreateAddressBook(bPersist);

  if (!blindedName.empty()) {
    if (!m_pAddressBook->SetBlindedName(blindedName)) return E_FAIL;
    if (!m_pAddressBook->SetKeyID(keyId)) return E_FAIL;
    if (bPersist) {
      m_bUseAutoComplete = m_pAddressBook->ReadAutoCompleteEnabledFlag();
      m_bConsentRequired = m_pAddressBook->ReadConsentRequiredFlag(m_bUseAutoComplete);
    }
  } else if (bPersist) {
    std::string answer;
    if (m_pAddressBook->Download(DOWNLOAD_RAW, m_strCookieURL, answer)) {
      if (!m_pAddressBook->ParseSignInAnswer(answer)) return E_FAIL;
      m_bUseAutoComplete = m_pAddressBook->ReadAutoCompleteEnabledFlag();
      m_bConsentRequired = m_pAddressBook->ReadConsentRequiredFlag(m_bUseAutoComplete);
    }
  }

  if (ReadParam(pPropBag, pErrorLog, "ABHostName", value)) {
    if (bPersist) {
      if (!m_pAddressBook->SetHostName(value)) return E_FAIL;
    } else {
      if (!IsValidHostName(value)) return E_FAIL;
      m_pAddressBook->m_strHostName = value;
    }
  }

  m_pAddressBook->m_bAllEmailsPerContact = !bOneEmail;
  m_bLoadAddressBookOnStartup = bLoadOnStartup ? TRUE : FALSE;
  m_bLoaded = TRUE;
  return S_OK;
}

}  // namespace qab
