// qaddbook register: calls DllRegisterServer as the system's registration tool would.
#include <cstdio>

#include "host/Commands.h"
#include "install/Registration.h"

namespace qab {

// Exit code 0 for S_OK, 1 for any other success code, 2 for a failure (its HRESULT on stderr).
int ExitCodeOf(const char* function, HRESULT hr) {
  if (hr == S_OK) return 0;
  if (SUCCEEDED(hr)) return 1;
  std::fprintf(stderr, "qaddbook: %s failed: 0x%08X\n", function, static_cast<unsigned>(hr));
  return 2;
}

int RunRegisterCommand(int argc, char**) {
  if (argc != 0) return UsageError("register", "takes no arguments");
  return ExitCodeOf("DllRegisterServer", DllRegisterServer());
}

}  // namespace qab
