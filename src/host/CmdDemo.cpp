// qaddbook demo: not built yet.
#include "host/Commands.h"

namespace qab {

int RunDemoCommand(int, char**) { return NotAvailable("demo"); }

}  // namespace qab
