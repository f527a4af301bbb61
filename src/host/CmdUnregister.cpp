// qaddbook unregister: calls DllUnregisterServer as the system's registration tool would.
#include <cstdio>

#include "host/Commands.h"
#include "install/Registration.h"

namespace qab {

int RunUnregisterCommand(int argc, char**) {
  if (argc != 0) {
    std::fprintf(stderr, "usage: qaddbook unregister\n");
    return 2;
  }
  return ExitCodeOf("DllUnregisterServer", DllUnregisterServer());
}

}  // namespace qab
