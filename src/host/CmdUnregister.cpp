// qaddbook unregister: calls DllUnregisterServer as the system's registration tool would.
#include <cstdio>

#include "host/Commands.h"
#include "install/Registration.h"

namespace qab {

int RunUnregisterCommand(int argc, char**) {
  if (argc != 0) return UsageError("unregister", "takes no arguments");
  return ExitCodeOf("DllUnregisterServer", DllUnregisterServer());
}

}  // namespace qab
