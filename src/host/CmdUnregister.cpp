// qaddbook unregister: not built yet.
#include "host/Commands.h"

namespace qab {

int RunUnregisterCommand(int, char**) { return NotAvailable("unregister"); }

}  // namespace qab
