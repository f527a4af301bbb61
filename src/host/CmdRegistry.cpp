// Placeholder subcommands until their parts are built.
#include "host/Commands.h"

namespace qab {

int RunRegCommand(int, char**) { return NotAvailable("reg"); }

}  // namespace qab
