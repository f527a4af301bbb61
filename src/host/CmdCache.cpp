// Placeholder subcommands until their parts are built.
#include "host/Commands.h"

namespace qab {

int RunSealCommand(int, char**) { return NotAvailable("seal"); }
int RunOpenCommand(int, char**) { return NotAvailable("open"); }
int RunCacheCommand(int, char**) { return NotAvailable("cache"); }

}  // namespace qab
