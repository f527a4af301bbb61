// The browser session's settings on Linux, where the control is linked into the program.
#include "platform/Http.h"

namespace qab {

void SetSessionHttpSettings(const HttpSettings& settings) { SetHttpSettings(settings); }

}  // namespace qab
