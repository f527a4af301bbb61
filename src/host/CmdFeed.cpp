// Placeholder subcommands until their parts are built.
#include "host/Commands.h"

namespace qab {

int RunFeedCommand(int, char**) { return NotAvailable("feed"); }
int RunFlagsCommand(int, char**) { return NotAvailable("flags"); }
int RunPreprocessCommand(int, char**) { return NotAvailable("preprocess"); }

}  // namespace qab
