// The module's type library as registration sees it: identity, version, locale, help string and
// the two automation interfaces.
#pragma once

#include "platform/TypeLib.h"

namespace qab {

// QIMPOUTLLib 1.0, locale 0x409, with IQAddBook (dual) and _IQAddBookEvents (dispatch).
const TypeLibrary& GetModuleTypeLibrary();

}  // namespace qab
