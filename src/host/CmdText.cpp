// Placeholder subcommands until their parts are built.
#include "host/Commands.h"

namespace qab {

int RunRegexCommand(int, char**) { return NotAvailable("regex"); }
int RunValidateCommand(int, char**) { return NotAvailable("validate"); }

}  // namespace qab
