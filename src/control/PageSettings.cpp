// The settings members of QAddressBook that a page's parameters set, the sign-in answer, and the
// clean-up of the component download register done at construction.
#include <cstring>

#include "addressbook/QAddressBook.h"
#include "control/ControlText.h"
#include "registry/RegistryKey.h"
#include "text/Validators.h"

namespace qab {
namespace {

// A user id longer than this many bytes is refused, whatever the validator says.
constexpr size_t kMaxUserIdBytes = 127;

const char* const kDownloadRegisterFiles =
    "SOFTWARE\\Microsoft\\Code Store Database\\Distribution Units\\"
    "{5D3A8E21-7C4B-4E90-B1F6-2A9C0D7E4B13}\\Contains\\Files";
const char* const kModuleFileName = "qaddbook.dll";


// The length limit is tested before the validator runs. A text of 127 bytes still goes on to
// IsValidUserId, one of 128 is refused without it.
bool IsAcceptedUserId(const std::string& text) {
  return text.size() <= kMaxUserIdBytes && IsValidUserId(text);
}

}  // namespace

bool QAddressBook::SetSharedDataURL(std::string text) {
  if (!IsValidHttpUrl(text)) return false;
  m_strSharedDataURL = std::move(text);
  return true;
}

bool QAddressBook::SetSharedDataURLUserID(std::string text) {
  if (!IsAcceptedUserId(text)) return false;
  m_strUserName = std::move(text);
  return true;
}

// The accepted version goes into the field that QAddBook::get_FeedFormatVersion hands to the page.
// A refused one leaves the earlier value in place.
bool QAddressBook::SetSharedDataURLVersion(std::string text) {
  if (!IsValidVersion(text)) return false;
  m_strFeedFormatVersion = std::move(text);
  return true;
}

// Fills the same field as SetSharedDataURLUserID but under the blinded id's rules, so the later of
// the two calls wins. QAddBook::Load calls only one of them per page, depending on the mode.
bool QAddressBook::SetBlindedName(std::string text) {
  if (!IsValidBlindedId(text)) return false;
  m_strUserName = std::move(text);
  return true;
}

bool QAddressBook::SetKeyID(std::string text) {
  if (!IsValidBlindedId(text)) return false;
  m_strKeyID = std::move(text);
  return true;
}

// The name is copied, not moved, because the registry write below needs it again. The field is set
// before the registry is opened, so a false from there on means "not persisted" while this object
// already uses the new name.
bool QAddressBook::SetHostName(std::string text) {
  if (!IsValidHostName(text)) return false;
  m_strHostName = text;
  RegistryKey key(RegistryStore());
  if (!key.OpenCreate(AUTOCOMPLETE_KEY, nullptr)) return false;
  return key.SetStringValue("ABHostName", text);
}

bool QAddressBook::ParseSignInAnswer(std::string answer) {
  if (answer.empty()) return false;
  if (answer.compare(0, 3, "OK:") != 0 && answer.compare(0, 3, "ok:") != 0) return false;
  // The user id is what follows the last colon, not the first: "OK:1:bob" gives "bob". An answer
  // that ends in a colon gives an empty id, which then has to pass the same check as any other.
  const std::string user = answer.substr(answer.rfind(':') + 1);
  if (!IsAcceptedUserId(user)) return false;
  m_strUserName = user;
  return true;
}

void QAddressBook::RemoveDownloadRegisterEntry() {
  RegistryKey key(RegistryStore());
  if (!key.OpenReadWrite(HKEY_LOCAL_MACHINE, kDownloadRegisterFiles)) return;
  std::string name;
  for (bool more = key.EnumFirstValue(name); more; more = key.EnumNextValue(name)) {
    const size_t slash = name.rfind('\\');
    if (slash == std::string::npos || slash + 1 == name.size()) continue;
    // Only the part after the last backslash counts, so "C:\Dir\QADDBOOK.DLL" matches whatever its
    // folder and case. Names without a backslash were skipped above.
    if (EqualsIgnoringAsciiCase(name.substr(slash + 1), kModuleFileName)) {
      key.DeleteValue(name.c_str());
      // Stops at the first match, so the enumeration is never continued over a key whose values
      // have just changed.
      return;
    }
  }
}

}  // namespace qab
