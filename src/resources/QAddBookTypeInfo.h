// The type description of the control's type library QIMPOUTLLib: the class QAddBook, its dual
// scripting interface IQAddBook (DISPIDs 3 to 19, each member with a thunk that calls it on an
// IQAddBook*) and its event interface _IQAddBookEvents (DISPIDs 1 to 6). Static data, callable
// from any thread. Used by the control's IDispatch and IProvideClassInfo, the host and the
// registration.
#pragma once

#include "platform/Automation.h"

namespace qab {

const TypeLibraryDescription& QAddBookTypeLibrary();
const InterfaceDescription& IQAddBookDescription();
const InterfaceDescription& QAddBookEventsDescription();

// The type info of IID_IQAddBook, DIID__IQAddBookEvents or CLSID_QAddBook: S_OK with a new
// reference; TYPE_E_ELEMENTNOTFOUND with NULL for any other id; E_POINTER for NULL. Where the
// module carries its type library (qaddbook.dll) it is the system's type info from there
// (GetModuleTypeInfo), else one made from the description.
// Invoke on the IQAddBook type info takes the instance as an IQAddBook* (static_cast the control
// to IQAddBook* before passing it as void*).
HRESULT GetQAddBookTypeInfo(const GUID& guid, ITypeInfo** ppTypeInfo);

}  // namespace qab
