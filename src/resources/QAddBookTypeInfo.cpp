// The tables of the type library QIMPOUTLLib, with the thunks that call IQAddBook's members.
#include "resources/QAddBookTypeInfo.h"

#include "control/IQAddBook2.h"
#include "resources/Identifiers.h"

namespace qab {

namespace {

using StringQueryMember = HRESULT (STDMETHODCALLTYPE IQAddBook::*)(BSTR, BSTR*);
using BstrGetter = HRESULT (STDMETHODCALLTYPE IQAddBook::*)(BSTR*);
using LongGetter = HRESULT (STDMETHODCALLTYPE IQAddBook::*)(LONG*);
using LongMember = HRESULT (STDMETHODCALLTYPE IQAddBook::*)(LONG);

// The instance of either scripting interface: IQAddBook2 extends IQAddBook's layout, so one
// IQAddBook2* serves both descriptions' rows.
IQAddBook* Self(void* instance) { return static_cast<IQAddBook*>(instance); }
IQAddBook2* Self2(void* instance) { return static_cast<IQAddBook2*>(instance); }

// The thunks store a result only when the member succeeds; a BSTR a failing member handed out
// anyway is freed.
template <StringQueryMember F>
HRESULT CallStringQuery(void* instance, VARIANT* args, VARIANT* result) {
  // Null from the start, so that freeing it after a failure does nothing when the member wrote no
  // string. The argument's vt is not looked at: the caller must have converted args[0] to VT_BSTR
  // already.
  BSTR out = nullptr;
  const HRESULT hr = (Self(instance)->*F)(args[0].bstrVal, &out);
  if (FAILED(hr)) {
    SysFreeString(out);
    return hr;
  }
  // Ownership of the string passes to result here. Its former content is overwritten without being
  // cleared, so result must not come in holding something that needs freeing.
  result->vt = VT_BSTR;
  result->bstrVal = out;
  return hr;
}

// The member is a template argument, not a run-time one. Each instantiation is therefore an
// ordinary function with the common thunk signature, and members with different parameters can
// stand in one table.
template <BstrGetter F>
HRESULT CallBstrGetter(void* instance, VARIANT*, VARIANT* result) {
  BSTR out = nullptr;
  const HRESULT hr = (Self(instance)->*F)(&out);
  if (FAILED(hr)) {
    SysFreeString(out);
    return hr;
  }
  result->vt = VT_BSTR;
  result->bstrVal = out;
  return hr;
}

// A LONG owns nothing, so the failure path has nothing to free, unlike the BSTR thunks.
template <LongGetter F>
HRESULT CallLongGetter(void* instance, VARIANT*, VARIANT* result) {
  LONG out = 0;
  const HRESULT hr = (Self(instance)->*F)(&out);
  if (FAILED(hr)) return hr;
  result->vt = VT_I4;
  result->lVal = out;
  return hr;
}

// Serves methods as well as the property put, as both take one LONG and give nothing back. The
// result is left untouched, so a caller that reads it must have initialised it.
template <LongMember F>
HRESULT CallLongMember(void* instance, VARIANT* args, VARIANT*) {
  return (Self(instance)->*F)(args[0].lVal);
}

HRESULT CallSuggest(void* instance, VARIANT* args, VARIANT* result) {
  VARIANT out;
  VariantInit(&out);
  const HRESULT hr = Self2(instance)->Suggest(args[0].bstrVal, args[1].lVal, &out);
  if (FAILED(hr)) {
    VariantClear(&out);
    return hr;
  }
  *result = out;
  return hr;
}

HRESULT CallRecipientOf(void* instance, VARIANT* args, VARIANT* result) {
  BSTR out = nullptr;
  const HRESULT hr = Self2(instance)->RecipientOf(args[0].bstrVal, &out);
  if (FAILED(hr)) {
    SysFreeString(out);
    return hr;
  }
  result->vt = VT_BSTR;
  result->bstrVal = out;
  return hr;
}

HRESULT CallNoteSent(void* instance, VARIANT* args, VARIANT*) {
  return Self2(instance)->NoteSent(args[0].bstrVal);
}

HRESULT CallForget(void* instance, VARIANT* args, VARIANT*) {
  return Self2(instance)->Forget(args[0].bstrVal);
}

HRESULT CallGetCollectRecipients(void* instance, VARIANT*, VARIANT* result) {
  LONG out = 0;
  const HRESULT hr = Self2(instance)->get_CollectRecipients(&out);
  if (FAILED(hr)) return hr;
  result->vt = VT_I4;
  result->lVal = out;
  return hr;
}

HRESULT CallPutCollectRecipients(void* instance, VARIANT* args, VARIANT*) {
  return Self2(instance)->put_CollectRecipients(args[0].lVal);
}

constexpr USHORT kIn = PARAMFLAG_FIN;
// Marks the parameter that a script receives as the value of the call. It is described but not
// passed in args: GetFirstSuggestion lists two parameters, yet its thunk reads args[0] alone and
// puts the second into result.
constexpr USHORT kRetval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;

// The type of an [out] parameter is the type it points to.
const ParamDescription kStartsWith[] = {{"startsWith", VT_BSTR, kIn},
                                        {"suggestion", VT_BSTR, kRetval}};
const ParamDescription kVersionString[] = {{"versionString", VT_BSTR, kRetval}};
const ParamDescription kReady[] = {{"ready", VT_I4, kRetval}};
const ParamDescription kForce[] = {{"force", VT_I4, kIn}};
const ParamDescription kFlags[] = {{"emailListIn", VT_BSTR, kIn}, {"flags", VT_BSTR, kRetval}};
const ParamDescription kEmailList[] = {{"emailListIn", VT_BSTR, kIn},
                                       {"emailListOut", VT_BSTR, kRetval}};
const ParamDescription kTimestamp[] = {{"timestamp", VT_I4, kRetval}};
const ParamDescription kLongVal[] = {{"pVal", VT_I4, kRetval}};
const ParamDescription kBstrVal[] = {{"pVal", VT_BSTR, kRetval}};
const ParamDescription kNewVal[] = {{"newVal", VT_I4, kIn}};
const ParamDescription kDisable[] = {{"disableAutoComplete", VT_I4, kIn}};

#define QAB_PARAMS(table) table, sizeof(table) / sizeof(table[0])

// IQAddBook's rows, which IQAddBook2 begins with.
#define QAB_IQADDBOOK_ROWS \
    {DISPID_GetFirstSuggestion, "GetFirstSuggestion", INVOKE_FUNC, QAB_PARAMS(kStartsWith), \
     VT_HRESULT, "method GetFirstSuggestion", CallStringQuery<&IQAddBook::GetFirstSuggestion>}, \
    {DISPID_GetNextSuggestion, "GetNextSuggestion", INVOKE_FUNC, QAB_PARAMS(kStartsWith), \
     VT_HRESULT, "method GetNextSuggestion", CallStringQuery<&IQAddBook::GetNextSuggestion>}, \
    {DISPID_Version, "Version", INVOKE_PROPERTYGET, QAB_PARAMS(kVersionString), VT_HRESULT, \
     "property Version", CallBstrGetter<&IQAddBook::get_Version>}, \
    {DISPID_IsAddressBookCacheReady, "IsAddressBookCacheReady", INVOKE_PROPERTYGET, \
     QAB_PARAMS(kReady), VT_HRESULT, "property IsAddressBookCacheReady", \
     CallLongGetter<&IQAddBook::get_IsAddressBookCacheReady>}, \
    {DISPID_ReloadCache, "ReloadCache", INVOKE_FUNC, QAB_PARAMS(kForce), VT_HRESULT, \
     "method ReloadCache", CallLongMember<&IQAddBook::ReloadCache>}, \
    {DISPID_GetInAddressBookFlags, "GetInAddressBookFlags", INVOKE_FUNC, QAB_PARAMS(kFlags), \
     VT_HRESULT, "method GetInAddressBookFlags", \
     CallStringQuery<&IQAddBook::GetInAddressBookFlags>}, \
    {DISPID_PreprocessEmailList, "PreprocessEmailList", INVOKE_FUNC, QAB_PARAMS(kEmailList), \
     VT_HRESULT, "method PreprocessEmailList", CallStringQuery<&IQAddBook::PreprocessEmailList>}, \
    {DISPID_FeedLastModified, "FeedLastModified", INVOKE_PROPERTYGET, QAB_PARAMS(kTimestamp), \
     VT_HRESULT, "property FeedLastModified", CallLongGetter<&IQAddBook::get_FeedLastModified>}, \
    {DISPID_FeedFormatVersion, "FeedFormatVersion", INVOKE_PROPERTYGET, QAB_PARAMS(kVersionString), \
     VT_HRESULT, "property FeedFormatVersion", CallBstrGetter<&IQAddBook::get_FeedFormatVersion>}, \
    {DISPID_FeedRequestTime, "FeedRequestTime", INVOKE_PROPERTYGET, QAB_PARAMS(kTimestamp), \
     VT_HRESULT, "property FeedRequestTime", CallLongGetter<&IQAddBook::get_FeedRequestTime>}, \
    {DISPID_UseAutoComplete, "UseAutoComplete", INVOKE_PROPERTYGET, QAB_PARAMS(kLongVal), \
     VT_HRESULT, "property UseAutoComplete", CallLongGetter<&IQAddBook::get_UseAutoComplete>}, \
    {DISPID_UseAutoComplete, "UseAutoComplete", INVOKE_PROPERTYPUT, QAB_PARAMS(kNewVal), VT_HRESULT, \
     "property UseAutoComplete", CallLongMember<&IQAddBook::put_UseAutoComplete>}, \
    {DISPID_DeleteCache, "DeleteCache", INVOKE_FUNC, QAB_PARAMS(kDisable), VT_HRESULT, \
     "method DeleteCache", CallLongMember<&IQAddBook::DeleteCache>}, \
    {DISPID_IsAutoCompleteControlReady, "IsAutoCompleteControlReady", INVOKE_PROPERTYGET, \
     QAB_PARAMS(kReady), VT_HRESULT, "property IsAutoCompleteControlReady", \
     CallLongGetter<&IQAddBook::get_IsAutoCompleteControlReady>}, \
    {DISPID_ConsentRequired, "ConsentRequired", INVOKE_PROPERTYGET, QAB_PARAMS(kLongVal), \
     VT_HRESULT, "property ConsentRequired", CallLongGetter<&IQAddBook::get_ConsentRequired>}, \
    {DISPID_ResponseTime, "ResponseTime", INVOKE_PROPERTYGET, QAB_PARAMS(kLongVal), VT_HRESULT, \
     "property ResponseTime", CallLongGetter<&IQAddBook::get_ResponseTime>}, \
    {DISPID_ResponseType, "ResponseType", INVOKE_PROPERTYGET, QAB_PARAMS(kBstrVal), VT_HRESULT, \
     "property ResponseType", CallBstrGetter<&IQAddBook::get_ResponseType>}, \
    {DISPID_SlowStartThreshold, "SlowStartThreshold", INVOKE_PROPERTYGET, QAB_PARAMS(kLongVal), \
     VT_HRESULT, "property SlowStartThreshold", CallLongGetter<&IQAddBook::get_SlowStartThreshold>},

const MemberDescription kIQAddBookMembers[] = {QAB_IQADDBOOK_ROWS};

const ParamDescription kSuggestParams[] = {
    {"query", VT_BSTR, kIn}, {"max", VT_I4, kIn}, {"suggestions", VT_VARIANT, kRetval}};
const ParamDescription kRecipientOfParams[] = {{"entry", VT_BSTR, kIn},
                                               {"recipient", VT_BSTR, kRetval}};
const ParamDescription kNoteSentParams[] = {{"emailList", VT_BSTR, kIn}};
const ParamDescription kForgetParams[] = {{"recipient", VT_BSTR, kIn}};

const MemberDescription kIQAddBook2Members[] = {
    QAB_IQADDBOOK_ROWS
    {DISPID_Suggest, "Suggest", INVOKE_FUNC, QAB_PARAMS(kSuggestParams), VT_HRESULT,
     "method Suggest", CallSuggest},
    {DISPID_RecipientOf, "RecipientOf", INVOKE_FUNC, QAB_PARAMS(kRecipientOfParams), VT_HRESULT,
     "method RecipientOf", CallRecipientOf},
    {DISPID_NoteSent, "NoteSent", INVOKE_FUNC, QAB_PARAMS(kNoteSentParams), VT_HRESULT,
     "method NoteSent", CallNoteSent},
    {DISPID_Forget, "Forget", INVOKE_FUNC, QAB_PARAMS(kForgetParams), VT_HRESULT, "method Forget",
     CallForget},
    {DISPID_CollectRecipients, "CollectRecipients", INVOKE_PROPERTYGET, QAB_PARAMS(kLongVal),
     VT_HRESULT, "property CollectRecipients", CallGetCollectRecipients},
    {DISPID_CollectRecipients, "CollectRecipients", INVOKE_PROPERTYPUT, QAB_PARAMS(kNewVal),
     VT_HRESULT, "property CollectRecipients", CallPutCollectRecipients},
};

const ParamDescription kReason[] = {{"reason", VT_BSTR, kIn}};
// VT_R8 is a double, so progress can carry fractions of a percent.
const ParamDescription kPercent[] = {{"percentComplete", VT_R8, kIn}};

// Events are only ever called on a sink, never through this description: no thunks.
const MemberDescription kEventMembers[] = {
    {DISPID_OnAddressBookCacheReady, "OnAddressBookCacheReady", INVOKE_FUNC, nullptr, 0, VT_VOID,
     "method OnAddressBookCacheReady", nullptr},
    {DISPID_OnAutoCompleteControlReady, "OnAutoCompleteControlReady", INVOKE_FUNC, nullptr, 0,
     VT_VOID, "method OnAutoCompleteControlReady", nullptr},
    {DISPID_OnAddressBookRequestFailed, "OnAddressBookRequestFailed", INVOKE_FUNC,
     QAB_PARAMS(kReason), VT_VOID, "method OnAddressBookRequestFailed", nullptr},
    {DISPID_OnAddressBookCacheError, "OnAddressBookCacheError", INVOKE_FUNC, QAB_PARAMS(kReason),
     VT_VOID, "method OnAddressBookCacheError", nullptr},
    {DISPID_OnSlowStart, "OnSlowStart", INVOKE_FUNC, nullptr, 0, VT_VOID, "method OnSlowStart",
     nullptr},
    {DISPID_OnSlowStartProgress, "OnSlowStartProgress", INVOKE_FUNC, QAB_PARAMS(kPercent), VT_VOID,
     "method OnSlowStartProgress", nullptr},
};

#undef QAB_IQADDBOOK_ROWS
#undef QAB_PARAMS

// Ids are held by address. Their values are defined in another source file, and an address is
// valid even before that file's objects are initialised.
const InterfaceDescription kIQAddBook = {
    &IID_IQAddBook,
    "IQAddBook",
    "IQAddBook Interface",
    TKIND_DISPATCH,
    // The flags of a dual interface's dispatch view; the system marks only its vtable view as
    // OLE-automation compatible.
    TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE,
    kIQAddBookMembers,
    sizeof(kIQAddBookMembers) / sizeof(kIQAddBookMembers[0])};

const InterfaceDescription kIQAddBook2 = {
    &IID_IQAddBook2,
    "IQAddBook2",
    "IQAddBook2 Interface",
    TKIND_DISPATCH,
    TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE,
    kIQAddBook2Members,
    sizeof(kIQAddBook2Members) / sizeof(kIQAddBook2Members[0])};

// Without TYPEFLAG_FDUAL, since a sink is reached through IDispatch::Invoke and has no vtable
// entries for the single events.
const InterfaceDescription kEvents = {&DIID__IQAddBookEvents,
                                      "_IQAddBookEvents",
                                      "_IQAddBookEvents Interface",
                                      TKIND_DISPATCH,
                                      TYPEFLAG_FDISPATCHABLE,
                                      kEventMembers,
                                      sizeof(kEventMembers) / sizeof(kEventMembers[0])};

const ImplTypeDescription kImplTypes[] = {
    {&kIQAddBook2, IMPLTYPEFLAG_FDEFAULT},
    {&kEvents, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE},
};

// The closing 2 is the length of kImplTypes, written by hand; an added entry stays invisible until
// it is raised.
const CoclassDescription kClass = {&CLSID_QAddBook,     "QAddBook", QADDBOOK_CLASS_NAME,
                                   TYPEFLAG_FCANCREATE, kImplTypes, 2};

const InterfaceDescription* const kInterfaces[] = {&kIQAddBook, &kIQAddBook2, &kEvents};

const TypeLibraryDescription kLibrary = {&LIBID_QIMPOUTLLib,
                                         "QIMPOUTLLib",
                                         QADDBOOK_TYPELIB_HELP,
                                         QADDBOOK_TYPELIB_MAJOR,
                                         QADDBOOK_TYPELIB_MINOR,
                                         QADDBOOK_TYPELIB_LCID,
                                         kInterfaces,
                                         3,
                                         &kClass};

}  // namespace

const TypeLibraryDescription& QAddBookTypeLibrary() { return kLibrary; }
const InterfaceDescription& IQAddBookDescription() { return kIQAddBook; }
const InterfaceDescription& IQAddBook2Description() { return kIQAddBook2; }
const DescriptionIndex& IQAddBook2Index() {
  static const DescriptionIndex index(kIQAddBook2);
  return index;
}
const InterfaceDescription& QAddBookEventsDescription() { return kEvents; }

HRESULT GetQAddBookTypeInfo(const GUID& guid, ITypeInfo** ppTypeInfo) {
  // The system's own type info where the module carries the library, else the description's.
  if (SUCCEEDED(GetModuleTypeInfo(guid, ppTypeInfo))) return S_OK;
  // Any failure of the module lookup ends here, whether the library is absent or lacks the guid.
  // The caller therefore sees this call's error code, not that of the first attempt.
  return GetTypeInfoOfGuid(kLibrary, guid, ppTypeInfo);
}

}  // namespace qab
