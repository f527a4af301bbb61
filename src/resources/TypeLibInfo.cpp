// The module's type library description for registration.
#include "resources/TypeLibInfo.h"

#include "resources/Identifiers.h"

namespace qab {

const TypeLibrary& GetModuleTypeLibrary() {
  static const TypeLibrary library = {
      {LIBID_QIMPOUTLLib, static_cast<uint32_t>(QADDBOOK_TYPELIB_LCID), SYS_WIN32,
       QADDBOOK_TYPELIB_MAJOR, QADDBOOK_TYPELIB_MINOR, 0},
      QADDBOOK_TYPELIB_HELP,
      {{IID_IQAddBook, "IQAddBook", true},
       {IID_IQAddBook2, "IQAddBook2", true},
       {DIID__IQAddBookEvents, "_IQAddBookEvents", false}}};
  return library;
}

}  // namespace qab
