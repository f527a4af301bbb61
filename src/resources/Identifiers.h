// The control's identity: class, type library, interfaces, ProgIDs and the two safety
// categories. Used by the control, its type description, the class factory and registration.
#pragma once

#include "platform/ComTypes.h"

namespace qab {

extern const CLSID CLSID_QAddBook;        // {5D3A8E21-7C4B-4E90-B1F6-2A9C0D7E4B13}
extern const GUID LIBID_QIMPOUTLLib;      // {C4E17B52-0A9D-4B6E-8F23-91D5A6C07E48}
extern const IID IID_IQAddBook;           // {2B8F6D04-E31A-4C7D-A5B9-0F4E7C92D615}
extern const IID IID_IQAddBook2;          // {E19831CA-5D11-46E9-8673-3AA3CD338C18}
extern const IID DIID__IQAddBookEvents;   // {8A0C3E79-6D25-41F8-B7E4-C3192F5A0D86}
extern const GUID CATID_SafeForInitializing;  // {7DD95802-9882-11CF-9FA9-00AA006C42C4}
extern const GUID CATID_SafeForScripting;     // {7DD95801-9882-11CF-9FA9-00AA006C42C4}

constexpr const char* QADDBOOK_PROGID = "QAddBook.QAutoComplete.1";
constexpr const char* QADDBOOK_VERSION_INDEPENDENT_PROGID = "QAddBook.QAutoComplete";
constexpr const char* QADDBOOK_CLASS_NAME = "QAddBook Class";
constexpr const char* QADDBOOK_TYPELIB_HELP = "QAddBook 1.0 Type Library";
constexpr unsigned short QADDBOOK_TYPELIB_MAJOR = 1;
constexpr unsigned short QADDBOOK_TYPELIB_MINOR = 0;
constexpr unsigned long QADDBOOK_TYPELIB_LCID = 0x409;

}  // namespace qab
