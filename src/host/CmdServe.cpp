// qaddbook serve: not built yet.
#include "host/Commands.h"

namespace qab {

int RunServeCommand(int, char**) { return NotAvailable("serve"); }

}  // namespace qab
