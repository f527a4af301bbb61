// The per-user AutoComplete and consent flags of QAddressBook, with the first-run rule.
#include <cstdio>

#include "addressbook/QAddressBook.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "registry/RegistryKey.h"

namespace qab {
namespace {

// Keeps two values per user below QUSERS_KEY: whether AutoComplete is on and whether consent is
// still required. Reading the enabled flag first handles the machine-wide first-run marks, and a
// recent registration turns the feature on for the current user. Being enabled implies consent, so
// the first-run path, the consent read and the write store 0 in ConsentRequired as well. Failures
// to open a key while reading fall back to disabled and consent required.
void Output(const QAddressBook& book, const std::string& text) {
  (book.m_pRegistryOutput ? *book.m_pRegistryOutput : GetProcessDebugOutput()).Write(text);
}

// An elapsed time below this many seconds since registration counts as the installer's own page.
constexpr int32_t kFirstRunSeconds = 15;

}  // namespace

Registry& QAddressBook::RegistryStore() const {
  return m_pRegistryStore != nullptr ? *m_pRegistryStore : GetProcessRegistry();
}

int QAddressBook::ReadAutoCompleteEnabledFlag() {
  Registry& store = RegistryStore();
  const std::string userPath = m_strUserName + "\\AutoComplete";
  {
    RegistryKey machine(store);
    if (!machine.OpenCreate(AUTOCOMPLETE_KEY, nullptr)) {
      Output(*this, "OpenCreate() failed in ReadAutoCompleteEnabledFlag()");
      return 0;
    }
    // A missing ABFirstRun counts as 1. It is set to 0 before the time is examined, so the later
    // outcome does not bring the first run back.
    if (machine.QueryDWORDValue("ABFirstRun", 1) == 1) {
      machine.SetDWORDValue("ABFirstRun", 0);
      const uint32_t regTime = machine.QueryDWORDValue("ABRegTime", 0);
      if (regTime == 0) {
        Output(*this, "ABFirstRun was 1, but ABRegTime was not present.");
      } else {
        machine.DeleteValue("ABRegTime");
        const Clock& clock = m_pRegistryClock ? *m_pRegistryClock : GetSystemClock();
        // Both times are seconds since 1970; the difference wraps as a signed 32-bit number, so a
        // clock set back gives a negative time, which counts as within the limit.
        const int32_t elapsed =
            static_cast<int32_t>(static_cast<uint32_t>(clock.NowSeconds()) - regTime);
        // With a registration time of 1000, a clock at 1014 gives 14 and enables; 1015 gives 15
        // and does not.
        if (elapsed < kFirstRunSeconds) {
          RegistryKey user(store);
          if (user.OpenCreate(QUSERS_KEY, userPath.c_str())) {
            user.SetDWORDValue("Enabled", 1);
            user.SetDWORDValue("ConsentRequired", 0);
          } else {
            Output(*this, "OpenCreate(QUSERS_KEY) failed.");
          }
          // The answer is enabled even when the user's key could not be opened and nothing was
          // stored.
          return 1;
        }
        char text[96];
        std::snprintf(text, sizeof(text),
                      "ABFirstRun was 1, but %d seconds passed since DllRegisterServer.",
                      static_cast<int>(elapsed));
        Output(*this, text);
      }
    }
  }
  RegistryKey user(store);
  if (!user.OpenCreate(QUSERS_KEY, userPath.c_str())) {
    Output(*this, "OpenCreate(QUSERS_KEY) failed.");
    return 0;
  }
  return user.QueryDWORDValue("Enabled", 0) == 1 ? 1 : 0;
}

int QAddressBook::ReadConsentRequiredFlag(int enabled) {
  const std::string userPath = m_strUserName + "\\AutoComplete";
  RegistryKey user(RegistryStore());
  if (enabled != 0) {
    if (user.OpenCreate(QUSERS_KEY, userPath.c_str())) user.SetDWORDValue("ConsentRequired", 0);
    return 0;
  }
  if (!user.OpenCreate(QUSERS_KEY, userPath.c_str())) {
    Output(*this, "OpenCreate(QUSERS_KEY) failed.");
    return 1;
  }
  // A missing value means consent is required; a stored number other than 1 means it is not.
  return user.QueryDWORDValue("ConsentRequired", 1) == 1 ? 1 : 0;
}

void QAddressBook::WriteAutoCompleteEnabledFlag(int value) {
  const std::string userPath = m_strUserName + "\\AutoComplete";
  RegistryKey user(RegistryStore());
  if (!user.OpenCreate(QUSERS_KEY, userPath.c_str())) return;
  // ConsentRequired is cleared only once Enabled has been stored. Switching off leaves it as it
  // was.
  if (user.SetDWORDValue("Enabled", value != 0 ? 1 : 0) && value != 0)
    user.SetDWORDValue("ConsentRequired", 0);
}

}  // namespace qab
