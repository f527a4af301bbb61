// The parts of the module layer that are the same on both systems.
#include <memory>
#include <string>

#include "platform/ComTypes.h"
#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "platform/Registry.h"

namespace qab {

Module& GetProcessModule() {
  static const std::unique_ptr<Module> module =
      NewModule(GetDefaultModuleSettings(), GetProcessRegistry(), GetProcessDebugOutput());
  return *module;
}

bool UuidToString(const GUID& guid, std::string& text) {
  text = FormatGuid(guid);
  for (char& c : text) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return true;
}

}  // namespace qab
