// qaddbook host: not built yet.
#include "host/Commands.h"

namespace qab {

int RunHostCommand(int, char**) { return NotAvailable("host"); }

}  // namespace qab
