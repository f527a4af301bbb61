// The process's diagnostic output, the same on both systems: the place QADDBOOK_DEBUG_OUTPUT
// names, chosen once.
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/DebugOutput.h"

namespace qab {

std::unique_ptr<DebugOutput> NewDefaultDebugOutput() {
  const char* target = std::getenv("QADDBOOK_DEBUG_OUTPUT");
  return NewDebugOutput(target != nullptr ? target : "");
}

DebugOutput& GetProcessDebugOutput() {
  static const std::unique_ptr<DebugOutput> output = NewDefaultDebugOutput();
  return *output;
}

void OutputDebugLine(const std::string& text) { GetProcessDebugOutput().Write(text); }

}  // namespace qab
