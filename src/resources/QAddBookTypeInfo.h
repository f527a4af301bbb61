// The type description of the control's type library QIMPOUTLLib: the class QAddBook, its dual
// scripting interfaces IQAddBook (DISPIDs 3 to 19, each member with a thunk that calls it on an
// IQAddBook*) and IQAddBook2, the class's default (IQAddBook's members, then its own), and its
// event interface _IQAddBookEvents (DISPIDs 1 to 6). Static data, callable
// from any thread. Used by the control's IDispatch and IProvideClassInfo, the host and the
// registration.
#pragma once

#include "platform/Automation.h"

namespace qab {

const TypeLibraryDescription& QAddBookTypeLibrary();
const InterfaceDescription& IQAddBookDescription();
// IQAddBook's rows, then IQAddBook2's own (DISPIDs 20 to 24); its thunks take an IQAddBook2*.
const InterfaceDescription& IQAddBook2Description();
// The look-ups of IQAddBook2Description's rows (names and DISPIDs), made on first use.
const DescriptionIndex& IQAddBook2Index();
const InterfaceDescription& QAddBookEventsDescription();

// The type info of IID_IQAddBook, IID_IQAddBook2, DIID__IQAddBookEvents or CLSID_QAddBook: S_OK with a new
// reference; TYPE_E_ELEMENTNOTFOUND with NULL for any other id; E_POINTER for NULL. Where the
// module carries its type library (qaddbook.dll) it is the system's type info from there
// (GetModuleTypeInfo), else one made from the description.
// Invoke on the IQAddBook type info takes the instance as an IQAddBook* (static_cast the control
// to IQAddBook* before passing it as void*).
HRESULT GetQAddBookTypeInfo(const GUID& guid, ITypeInfo** ppTypeInfo);

}  // namespace qab
