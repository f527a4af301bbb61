// Engine settings read from the settings store.
#include "registry/EngineSettings.h"

#include <string>

#include "addressbook/FeedText.h"
#include "platform/DebugOutput.h"
#include "registry/RegistryKey.h"

namespace qab {

const char* const BLIND_NAME_FALLBACK_VALUE = "BlindNameFallback";

bool ApplyEngineSettings(Registry& store, DebugOutput& output) {
  RegistryKey key(store);
  if (!key.Open(AUTOCOMPLETE_KEY, nullptr)) return false;
  std::string text;
  if (!key.QueryStringValue(BLIND_NAME_FALLBACK_VALUE, text)) return false;
  if (SetBlindNameFallback(text)) return true;
  // The text is a key: the line names the value, never its content.
  output.Write(std::string(BLIND_NAME_FALLBACK_VALUE) +
               " ignored: it must be 18 ASCII letters and digits.");
  return false;
}

bool ApplyEngineSettings() {
  return ApplyEngineSettings(GetProcessRegistry(), GetProcessDebugOutput());
}

}  // namespace qab
