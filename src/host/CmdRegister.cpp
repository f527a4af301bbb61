// qaddbook register: not built yet.
#include "host/Commands.h"

namespace qab {

int RunRegisterCommand(int, char**) { return NotAvailable("register"); }

}  // namespace qab
