// Reading DebugLevel and tracing by level.
#include "registry/DebugTrace.h"

#include "platform/DebugOutput.h"
#include "registry/RegistryKey.h"

namespace qab {

// Fetches the level through a short-lived key object and compares it with each line's own; the
// shorter overloads supply the process's store and output.
uint32_t ReadDebugLevel() { return ReadDebugLevel(GetProcessRegistry()); }

uint32_t ReadDebugLevel(Registry& store) {
  RegistryKey key(store);
  if (!key.Open(AUTOCOMPLETE_KEY, nullptr)) return 0;
  return key.QueryDWORDValue("DebugLevel", 0);
}

void DebugTrace(const std::string& text, uint32_t level, uint32_t dwDebugLevel) {
  DebugTrace(text, level, dwDebugLevel, GetProcessDebugOutput());
}

void DebugTrace(const std::string& text, uint32_t level, uint32_t dwDebugLevel,
                DebugOutput& output) {
  // With DebugLevel missing the stored level is 0, so a line of level 1 is dropped.
  if (dwDebugLevel >= level) output.Write(text);
}

}  // namespace qab
