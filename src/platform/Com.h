// The object model the control is built on: BSTR and VARIANT with the system's layouts and tags,
// the interfaces the control, its host and the type description use (abstract classes with the
// system's method names and order), their interface ids, a counted reference and the module's
// lock count. The identifiers are in ComIds.cpp, the text conversions and the lock count in
// ComText.cpp; BSTR and VARIANT are our own in posix/ComPosix.cpp (Linux) and the system's
// (oleaut32) in win32/ComWin32.cpp. Every interface carries all of the system's slots in the
// system's order, with the system's argument types, so that the system's objects and ours can
// call each other; slots this system never uses say so.
//
// Threading: the object model keeps no state of its own except the module lock count (atomic);
// every object says for itself which thread may call it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/ComTypes.h"
#include "platform/Types.h"

// Calling convention of interface methods: on Windows the system's (__stdcall), so that the
// interfaces here are the system's vtables and its libraries can call them; empty on Linux.
// Overrides of interface methods are declared with it.
#ifndef STDMETHODCALLTYPE
#if defined(_WIN32)
#define STDMETHODCALLTYPE __stdcall
#else
#define STDMETHODCALLTYPE
#endif
#endif

namespace qab {

using USHORT = uint16_t;
using SHORT = int16_t;
using INT = int32_t;
using SCODE = LONG;
using LCID = DWORD;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;

constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu);
constexpr HRESULT DISP_E_ARRAYISLOCKED = static_cast<HRESULT>(0x8002000Du);

constexpr LCID LOCALE_USER_DEFAULT = 0x400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x800;

// ---------------------------------------------------------------------------------------------
// BSTR: a string of 16-bit units preceded by its length in bytes (a 4-byte count just before the
// first unit) and followed by a zero unit that the count does not include. A NULL BSTR is a valid
// value distinct from an empty one; every function here treats NULL as a string of length 0.

using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;

// A new BSTR holding text up to its first zero unit; NULL for a NULL text or when out of memory.
BSTR SysAllocString(LPCOLESTR text);
// A new BSTR of length units copied from text (which may hold zero units); with a NULL text the
// units are zero. NULL when out of memory.
BSTR SysAllocStringLen(LPCOLESTR text, UINT length);
// A new BSTR holding byteLength bytes copied from bytes (zeros when bytes is NULL); the byte
// length may be odd. NULL when out of memory.
BSTR SysAllocStringByteLen(const char* bytes, UINT byteLength);
// Frees a BSTR made by the functions above; NULL is allowed and does nothing.
void SysFreeString(BSTR text);
// Length in 16-bit units (byte length / 2), and in bytes; 0 for NULL.
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);

// Narrow text in the ANSI code page to a new BSTR (an empty text gives an empty BSTR, not NULL),
// and a BSTR (all its units, embedded zeros included) back to narrow text; NULL gives "".
BSTR NarrowToBstr(const std::string& text);
std::string BstrToNarrow(BSTR text);
// UTF-8 to a new BSTR; an invalid byte sequence becomes U+FFFD. And a BSTR to UTF-8, where a
// lone surrogate becomes U+FFFD; NULL gives "".
BSTR Utf8ToBstr(const std::string& text);
std::string BstrToUtf8(BSTR text);

// ---------------------------------------------------------------------------------------------
// VARIANT: a type tag, three reserved words, then the value.

using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_PTR = 26,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

class IUnknown;
class IDispatch;

// A one-dimensional array as automation hands collections to scripts, with the system's layout.
// Only vectors of VARIANT are made here.
struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};
struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];
};

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    char cVal;
    USHORT uiVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    BYTE* pbVal;
    SHORT* piVal;
    LONG* plVal;
    float* pfltVal;
    double* pdblVal;
    VARIANT_BOOL* pboolVal;
    SCODE* pscode;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    VARIANT* pvarVal;
    char* pcVal;
    USHORT* puiVal;
    ULONG* pulVal;
    INT* pintVal;
    UINT* puintVal;
    void* byref;
  };
};
using VARIANTARG = VARIANT;

// A vector of count VARIANTs (vt must be VT_VARIANT), each VT_EMPTY, with lower bound lLbound;
// NULL when it cannot be made. VariantClear of a VT_ARRAY | VT_VARIANT variant destroys its array,
// VariantCopy copies it element by element.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG count);
// Clears every element and frees the array. E_INVALIDARG for NULL; DISP_E_ARRAYISLOCKED while
// its data is accessed.
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
// The elements, in *ppvData, while the array stays locked; SafeArrayUnaccessData ends that.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
// The bounds of dimension nDim (1).
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);

// Flags of VariantChangeType.
constexpr USHORT VARIANT_NOVALUEPROP = 0x01;  // do not ask an object for its value property
constexpr USHORT VARIANT_ALPHABOOL = 0x02;    // a bool becomes "True" or "False", not "-1" or "0"

// Sets the tag to VT_EMPTY.
void VariantInit(VARIANT* v);
// Frees what the variant owns (a BSTR, an interface reference; nothing for VT_BYREF values) and
// sets it to VT_EMPTY. DISP_E_BADVARTYPE, with the variant untouched, for a tag it does not know.
HRESULT VariantClear(VARIANT* v);
// Clears dest, then makes it a copy of src: a BSTR is duplicated, an interface gets a reference,
// VT_BYREF values copy the pointer. Copying onto itself does nothing. DISP_E_BADVARTYPE for a tag
// it does not know, E_OUTOFMEMORY when a BSTR cannot be made; dest is untouched on failure.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// Converts src (read through VT_BYREF) to the type vt into dest (dest may be src), as automation
// converts arguments: between the number types and bool (VARIANT_TRUE counts as -1; a number is
// true when not 0; a fraction rounds to the nearest integer, halves to even), to and from BSTR
// (decimal text, up to 15 significant digits for doubles; "True"/"False" accepted for bool),
// VT_EMPTY as 0, "" or false, and an object to its value property (DISPID_VALUE). Errors:
// DISP_E_OVERFLOW when the value does not fit, DISP_E_TYPEMISMATCH when it cannot be converted
// (VT_NULL to anything else, text that is not a number, VT_ERROR), DISP_E_BADVARTYPE for a tag
// that is no value type. On failure dest is untouched.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt);

// ---------------------------------------------------------------------------------------------
// Dispatch.

using DISPID = LONG;
using MEMBERID = DISPID;
using HREFTYPE = DWORD;
constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_PROPERTYPUT = -3;
constexpr MEMBERID MEMBERID_NIL = -1;

constexpr WORD DISPATCH_METHOD = 1;
constexpr WORD DISPATCH_PROPERTYGET = 2;
constexpr WORD DISPATCH_PROPERTYPUT = 4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 8;

// Arguments of a call: rgvarg holds them in reverse order (the last argument first), and its
// first cNamedArgs entries are the named ones, whose ids are in rgdispidNamedArgs.
struct DISPPARAMS {
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  HRESULT(STDMETHODCALLTYPE* pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

// Type description values.
enum TYPEKIND {
  TKIND_ENUM = 0,
  TKIND_RECORD = 1,
  TKIND_MODULE = 2,
  TKIND_INTERFACE = 3,
  TKIND_DISPATCH = 4,
  TKIND_COCLASS = 5,
  TKIND_ALIAS = 6,
  TKIND_UNION = 7,
};
enum INVOKEKIND {
  INVOKE_FUNC = 1,
  INVOKE_PROPERTYGET = 2,
  INVOKE_PROPERTYPUT = 4,
  INVOKE_PROPERTYPUTREF = 8,
};
enum FUNCKIND {
  FUNC_VIRTUAL = 0,
  FUNC_PUREVIRTUAL = 1,
  FUNC_NONVIRTUAL = 2,
  FUNC_STATIC = 3,
  FUNC_DISPATCH = 4,
};
constexpr WORD TYPEFLAG_FCANCREATE = 0x2;
constexpr WORD TYPEFLAG_FCONTROL = 0x20;
constexpr WORD TYPEFLAG_FHIDDEN = 0x10;
constexpr WORD TYPEFLAG_FDUAL = 0x40;
constexpr WORD TYPEFLAG_FNONEXTENSIBLE = 0x80;
constexpr WORD TYPEFLAG_FOLEAUTOMATION = 0x100;
constexpr WORD TYPEFLAG_FDISPATCHABLE = 0x1000;
constexpr INT IMPLTYPEFLAG_FDEFAULT = 0x1;
constexpr INT IMPLTYPEFLAG_FSOURCE = 0x2;
constexpr USHORT PARAMFLAG_NONE = 0;
constexpr USHORT PARAMFLAG_FIN = 0x1;
constexpr USHORT PARAMFLAG_FOUT = 0x2;
constexpr USHORT PARAMFLAG_FRETVAL = 0x8;

enum CALLCONV {
  CC_FASTCALL = 0,
  CC_CDECL = 1,
  CC_MSCPASCAL = 2,
  CC_MACPASCAL = 3,
  CC_STDCALL = 4,
};

struct ARRAYDESC;    // never defined here: no array type is described
struct PARAMDESCEX;  // never defined here: no parameter has a default value
struct VARDESC;      // never defined here: no variable is described

// A type: its tag, and for VT_PTR the type pointed to.
struct TYPEDESC {
  union {
    TYPEDESC* lptdesc;
    ARRAYDESC* lpadesc;
    HREFTYPE hreftype;
  };
  VARTYPE vt;
};

struct IDLDESC {
  uintptr_t dwReserved;
  USHORT wIDLFlags;
};

struct PARAMDESC {
  PARAMDESCEX* pparamdescex;
  USHORT wParamFlags;  // PARAMFLAG_FIN, PARAMFLAG_FOUT, PARAMFLAG_FRETVAL
};

// A parameter or a return value: its type and, for a parameter, its flags.
struct ELEMDESC {
  TYPEDESC tdesc;
  union {
    IDLDESC idldesc;
    PARAMDESC paramdesc;
  };
};

// The system's type attributes, field for field.
struct TYPEATTR {
  GUID guid;
  LCID lcid;
  DWORD dwReserved;
  MEMBERID memidConstructor;
  MEMBERID memidDestructor;
  LPOLESTR lpstrSchema;
  ULONG cbSizeInstance;
  TYPEKIND typekind;
  WORD cFuncs;
  WORD cVars;
  WORD cImplTypes;
  WORD cbSizeVft;
  WORD cbAlignment;
  WORD wTypeFlags;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  TYPEDESC tdescAlias;
  IDLDESC idldescType;
};

// The system's function description, field for field.
struct FUNCDESC {
  MEMBERID memid;
  SCODE* lprgscode;
  ELEMDESC* lprgelemdescParam;
  FUNCKIND funckind;
  INVOKEKIND invkind;
  CALLCONV callconv;
  SHORT cParams;
  SHORT cParamsOpt;
  SHORT oVft;
  SHORT cScodes;
  ELEMDESC elemdescFunc;
  WORD wFuncFlags;
};

// ---------------------------------------------------------------------------------------------
// Interfaces.

class IUnknown {
 public:
  // S_OK with *ppv holding a new reference when the object answers riid; otherwise E_NOINTERFACE
  // with *ppv NULL. E_POINTER for a NULL ppv. Asking twice for one id gives the same pointer, and
  // asking any interface for IID_IUnknown gives the object's one identity pointer.
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) = 0;
  // The new and the remaining count; the object goes when Release reaches 0.
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

 protected:
  ~IUnknown() = default;
};

class ITypeInfo;

class IDispatch : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                                                  LCID lcid, DISPID* rgDispId) = 0;
  virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                           DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                           EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;

 protected:
  ~IDispatch() = default;
};

class ITypeComp;  // never defined here: no binding by name through a type info
class ITypeLib;   // never defined here: no containing library is handed out by this model

// The system's slots in the system's order. The object model's own type infos answer the type
// attributes, functions, names, implemented types, late-bound calls, documentation and
// referenced types; the other methods give E_NOTIMPL.
class ITypeInfo : public IUnknown {
 public:
  // *ppTypeAttr is freed with ReleaseTypeAttr.
  virtual HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** ppTypeAttr) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) = 0;
  // The index-th function; TYPE_E_ELEMENTNOTFOUND past the end. Freed with ReleaseFuncDesc.
  virtual HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVarDesc(UINT index, VARDESC** ppVarDesc) = 0;
  // The member's name then its parameters' names, at most cMaxNames BSTRs the caller frees.
  virtual HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames,
                                             UINT* pcNames) = 0;
  // Of a class: the reference to its index-th implemented interface, and that entry's flags.
  virtual HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* pImplTypeFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames,
                                                  MEMBERID* pMemId) = 0;
  // Calls the member on pvInstance, an interface pointer of this type.
  virtual HRESULT STDMETHODCALLTYPE Invoke(void* pvInstance, MEMBERID memid, WORD wFlags,
                                           DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                           EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;
  // Name and help string of a member, or of the type itself for MEMBERID_NIL. Any of the output
  // pointers may be NULL.
  virtual HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* pBstrName,
                                                     BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                                     BSTR* pBstrHelpFile) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID memid, INVOKEKIND invKind,
                                                BSTR* pBstrDllName, BSTR* pBstrName,
                                                WORD* pwOrdinal) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID memid, INVOKEKIND invKind,
                                                    void** ppv) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                                   void** ppvObj) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMops(MEMBERID memid, BSTR* pBstrMops) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) = 0;
  virtual void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* pTypeAttr) = 0;
  virtual void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* pFuncDesc) = 0;
  virtual void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC* pVarDesc) = 0;

 protected:
  ~ITypeInfo() = default;
};

struct CONNECTDATA {
  IUnknown* pUnk;
  DWORD dwCookie;
};

class IConnectionPoint;
class IConnectionPointContainer;

class IEnumConnections : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG cConnections, CONNECTDATA* rgcd,
                                         ULONG* pcFetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cConnections) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumConnections** ppEnum) = 0;

 protected:
  ~IEnumConnections() = default;
};

class IEnumConnectionPoints : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG cConnections, IConnectionPoint** ppCP,
                                         ULONG* pcFetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cConnections) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints** ppEnum) = 0;

 protected:
  ~IEnumConnectionPoints() = default;
};

class IConnectionPoint : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* pIID) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetConnectionPointContainer(IConnectionPointContainer** ppCPC) = 0;
  virtual HRESULT STDMETHODCALLTYPE Advise(IUnknown* pUnkSink, DWORD* pdwCookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwCookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** ppEnum) = 0;

 protected:
  ~IConnectionPoint() = default;
};

class IConnectionPointContainer : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

class IErrorLog : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE AddError(LPCOLESTR pszPropName, EXCEPINFO* pExcepInfo) = 0;

 protected:
  ~IErrorLog() = default;
};

class IPropertyBag : public IUnknown {
 public:
  // With pVar's tag VT_EMPTY the bag's own type is given; any other tag asks for that type.
  virtual HRESULT STDMETHODCALLTYPE Read(LPCOLESTR pszPropName, VARIANT* pVar,
                                         IErrorLog* pErrorLog) = 0;
  virtual HRESULT STDMETHODCALLTYPE Write(LPCOLESTR pszPropName, VARIANT* pVar) = 0;

 protected:
  ~IPropertyBag() = default;
};

class IPersist : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) = 0;

 protected:
  ~IPersist() = default;
};

class IPersistPropertyBag : public IPersist {
 public:
  virtual HRESULT STDMETHODCALLTYPE InitNew() = 0;
  virtual HRESULT STDMETHODCALLTYPE Load(IPropertyBag* pPropBag, IErrorLog* pErrorLog) = 0;
  virtual HRESULT STDMETHODCALLTYPE Save(IPropertyBag* pPropBag, BOOL fClearDirty,
                                         BOOL fSaveAllProperties) = 0;

 protected:
  ~IPersistPropertyBag() = default;
};

class IMoniker;       // never defined here: no moniker is ever handed out
class IOleContainer;  // never defined here: no container is ever handed out

class IOleClientSite : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE SaveObject() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker,
                                               IMoniker** ppmk) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** ppContainer) = 0;
  virtual HRESULT STDMETHODCALLTYPE ShowObject() = 0;
  virtual HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL fShow) = 0;
  virtual HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() = 0;

 protected:
  ~IOleClientSite() = default;
};

struct OLECMD {
  ULONG cmdID;
  DWORD cmdf;
};
struct OLECMDTEXT {
  DWORD cmdtextf;
  ULONG cwActual;
  ULONG cwBuf;
  OLECHAR rgwz[1];
};
constexpr HRESULT OLECMDERR_E_NOTSUPPORTED = static_cast<HRESULT>(0x80040100u);
constexpr HRESULT OLECMDERR_E_UNKNOWNGROUP = static_cast<HRESULT>(0x80040104u);

class IOleCommandTarget : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE QueryStatus(const GUID* pguidCmdGroup, ULONG cCmds,
                                                OLECMD prgCmds[], OLECMDTEXT* pCmdText) = 0;
  virtual HRESULT STDMETHODCALLTYPE Exec(const GUID* pguidCmdGroup, DWORD nCmdID, DWORD nCmdexecopt,
                                         VARIANT* pvaIn, VARIANT* pvaOut) = 0;

 protected:
  ~IOleCommandTarget() = default;
};

class IServiceProvider : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE QueryService(REFGUID guidService, REFIID riid,
                                                 void** ppvObject) = 0;

 protected:
  ~IServiceProvider() = default;
};

enum OLECMDID { OLECMDID_OPEN = 1 };
enum OLECMDF { OLECMDF_SUPPORTED = 1 };
enum OLECMDEXECOPT { OLECMDEXECOPT_DODEFAULT = 0 };
enum READYSTATE { READYSTATE_UNINITIALIZED = 0, READYSTATE_COMPLETE = 4 };

// The browser object, in the system's three steps (IWebBrowser, IWebBrowserApp, IWebBrowser2)
// with every slot in the system's order. Of them this system calls only get_LocationURL; every
// other method has a body that gives E_NOTIMPL, so that a browser of our own implements what it
// answers and a browser of the system is called at the right slot.
class IWebBrowser : public IDispatch {
 public:
  virtual HRESULT STDMETHODCALLTYPE GoBack() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE GoForward() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE GoHome() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE GoSearch() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE Navigate(BSTR, VARIANT*, VARIANT*, VARIANT*, VARIANT*) {
    return E_NOTIMPL;
  }
  virtual HRESULT STDMETHODCALLTYPE Refresh() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE Refresh2(VARIANT*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE Stop() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE get_Application(IDispatch**) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE get_Parent(IDispatch**) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE get_Container(IDispatch**) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE get_Document(IDispatch**) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE get_TopLevelContainer(VARIANT_BOOL*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE get_Type(BSTR*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE get_Left(LONG*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE put_Left(LONG) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE get_Top(LONG*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE put_Top(LONG) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE get_Width(LONG*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE put_Width(LONG) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE get_Height(LONG*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE put_Height(LONG) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE get_LocationName(BSTR*) { return E_NOTIMPL; }
  // The page's address: S_OK with a new BSTR the caller frees.
  virtual HRESULT STDMETHODCALLTYPE get_LocationURL(BSTR* LocationURL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Busy(VARIANT_BOOL*) { return E_NOTIMPL; }

 protected:
  ~IWebBrowser() = default;
};

class IWebBrowserApp : public IWebBrowser {
 public:
  virtual HRESULT STDMETHODCALLTYPE Quit() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE ClientToWindow(INT*, INT*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE PutProperty(BSTR, VARIANT) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE GetProperty(BSTR, VARIANT*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE get_HWND(intptr_t*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE get_FullName(BSTR*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE get_Path(BSTR*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE get_Visible(VARIANT_BOOL*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE put_Visible(VARIANT_BOOL) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE get_StatusBar(VARIANT_BOOL*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE put_StatusBar(VARIANT_BOOL) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE get_StatusText(BSTR*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE put_StatusText(BSTR) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE get_ToolBar(INT*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE put_ToolBar(INT) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE get_MenuBar(VARIANT_BOOL*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE put_MenuBar(VARIANT_BOOL) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE get_FullScreen(VARIANT_BOOL*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE put_FullScreen(VARIANT_BOOL) { return E_NOTIMPL; }

 protected:
  ~IWebBrowserApp() = default;
};

class IWebBrowser2 : public IWebBrowserApp {
 public:
  virtual HRESULT STDMETHODCALLTYPE Navigate2(VARIANT*, VARIANT*, VARIANT*, VARIANT*, VARIANT*) {
    return E_NOTIMPL;
  }
  virtual HRESULT STDMETHODCALLTYPE QueryStatusWB(OLECMDID, OLECMDF*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE ExecWB(OLECMDID, OLECMDEXECOPT, VARIANT*, VARIANT*) {
    return E_NOTIMPL;
  }
  virtual HRESULT STDMETHODCALLTYPE ShowBrowserBar(VARIANT*, VARIANT*, VARIANT*) {
    return E_NOTIMPL;
  }
  virtual HRESULT STDMETHODCALLTYPE get_ReadyState(READYSTATE*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE get_Offline(VARIANT_BOOL*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE put_Offline(VARIANT_BOOL) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE get_Silent(VARIANT_BOOL*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE put_Silent(VARIANT_BOOL) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE get_RegisterAsBrowser(VARIANT_BOOL*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE put_RegisterAsBrowser(VARIANT_BOOL) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE get_RegisterAsDropTarget(VARIANT_BOOL*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE put_RegisterAsDropTarget(VARIANT_BOOL) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE get_TheaterMode(VARIANT_BOOL*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE put_TheaterMode(VARIANT_BOOL) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE get_AddressBar(VARIANT_BOOL*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE put_AddressBar(VARIANT_BOOL) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE get_Resizable(VARIANT_BOOL*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE put_Resizable(VARIANT_BOOL) { return E_NOTIMPL; }

 protected:
  ~IWebBrowser2() = default;
};

constexpr LONG OLEIVERB_INPLACEACTIVATE = -5;
constexpr DWORD OLECLOSE_SAVEIFDIRTY = 0;
constexpr DWORD OLECLOSE_NOSAVE = 1;
constexpr DWORD DVASPECT_CONTENT = 1;

struct MSG;              // never defined here: activation is asked without a message
struct RECT;             // never defined here: the window has no position of its own
struct LOGPALETTE;       // never defined here: nothing is drawn
class IDataObject;       // in ComControl.h
class IEnumOLEVERB;      // never defined here: no verbs are listed
class IAdviseSink;       // in ComControl.h
class IEnumSTATDATA;     // never defined here: no advise connections are listed

struct SIZEL {
  LONG cx;
  LONG cy;
};

// The embedded object: every slot in the system's order. The control answers the site,
// activation (DoVerb with OLEIVERB_INPLACEACTIVATE creates its window), closing (which destroys
// it), its class and its status bits; the rest give E_NOTIMPL.
class IOleObject : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* pClientSite) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** ppClientSite) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR szContainerApp,
                                                 LPCOLESTR szContainerObj) = 0;
  virtual HRESULT STDMETHODCALLTYPE Close(DWORD dwSaveOption) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMoniker(DWORD dwWhichMoniker, IMoniker* pmk) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker,
                                               IMoniker** ppmk) = 0;
  virtual HRESULT STDMETHODCALLTYPE InitFromData(IDataObject* pDataObject, BOOL fCreation,
                                                 DWORD dwReserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD dwReserved,
                                                     IDataObject** ppDataObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE DoVerb(LONG iVerb, MSG* lpmsg, IOleClientSite* pActiveSite,
                                           LONG lindex, HWND hwndParent,
                                           const RECT* lprcPosRect) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) = 0;
  virtual HRESULT STDMETHODCALLTYPE Update() = 0;
  virtual HRESULT STDMETHODCALLTYPE IsUpToDate() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* pClsid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUserType(DWORD dwFormOfType, LPOLESTR* pszUserType) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetExtent(DWORD dwDrawAspect, SIZEL* psizel) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetExtent(DWORD dwDrawAspect, SIZEL* psizel) = 0;
  virtual HRESULT STDMETHODCALLTYPE Advise(IAdviseSink* pAdvSink, DWORD* pdwConnection) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwConnection) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** ppenumAdvise) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE* pLogpal) = 0;

  // The host's activation as a host of this system asks for it: DoVerb without a message, site,
  // index or position. Not a slot.
  HRESULT DoVerb(LONG iVerb, HWND hwndParent) {
    return DoVerb(iVerb, nullptr, nullptr, 0, hwndParent, nullptr);
  }

 protected:
  ~IOleObject() = default;
};

constexpr DWORD INTERFACESAFE_FOR_UNTRUSTED_CALLER = 0x1;
constexpr DWORD INTERFACESAFE_FOR_UNTRUSTED_DATA = 0x2;

class IObjectSafety : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE GetInterfaceSafetyOptions(REFIID riid,
                                                              DWORD* pdwSupportedOptions,
                                                              DWORD* pdwEnabledOptions) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetInterfaceSafetyOptions(REFIID riid, DWORD dwOptionSetMask,
                                                              DWORD dwEnabledOptions) = 0;

 protected:
  ~IObjectSafety() = default;
};

class IProvideClassInfo : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** ppTI) = 0;

 protected:
  ~IProvideClassInfo() = default;
};

constexpr DWORD GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;

class IProvideClassInfo2 : public IProvideClassInfo {
 public:
  virtual HRESULT STDMETHODCALLTYPE GetGUID(DWORD dwGuidKind, GUID* pGUID) = 0;

 protected:
  ~IProvideClassInfo2() = default;
};

class ISupportErrorInfo : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) = 0;

 protected:
  ~ISupportErrorInfo() = default;
};

class IClassFactory : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                                   void** ppvObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;

 protected:
  ~IClassFactory() = default;
};

class IPropertyNotifySink : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE OnChanged(DISPID dispID) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnRequestEdit(DISPID dispID) = 0;

 protected:
  ~IPropertyNotifySink() = default;
};

extern const IID IID_IUnknown;                   // {00000000-0000-0000-C000-000000000046}
extern const IID IID_IClassFactory;              // {00000001-0000-0000-C000-000000000046}
extern const IID IID_IPersist;                   // {0000010C-0000-0000-C000-000000000046}
extern const IID IID_IOleObject;                 // {00000112-0000-0000-C000-000000000046}
extern const IID IID_IOleClientSite;             // {00000118-0000-0000-C000-000000000046}
extern const IID IID_IDispatch;                  // {00020400-0000-0000-C000-000000000046}
extern const IID IID_ITypeInfo;                  // {00020401-0000-0000-C000-000000000046}
extern const IID IID_IProvideClassInfo;          // {B196B283-BAB4-101A-B69C-00AA00341D07}
extern const IID IID_IConnectionPointContainer;  // {B196B284-BAB4-101A-B69C-00AA00341D07}
extern const IID IID_IEnumConnectionPoints;      // {B196B285-BAB4-101A-B69C-00AA00341D07}
extern const IID IID_IConnectionPoint;           // {B196B286-BAB4-101A-B69C-00AA00341D07}
extern const IID IID_IEnumConnections;           // {B196B287-BAB4-101A-B69C-00AA00341D07}
extern const IID IID_IProvideClassInfo2;         // {A6BC3AC0-DBAA-11CE-9DE3-00AA004BB851}
extern const IID IID_IPropertyBag;               // {55272A00-42CB-11CE-8135-00AA004BB851}
extern const IID IID_IPersistPropertyBag;        // {37D84F60-42CB-11CE-8135-00AA004BB851}
extern const IID IID_IErrorLog;                  // {3127CA40-446E-11CE-8135-00AA004BB851}
extern const IID IID_IOleCommandTarget;          // {B722BCCB-4E68-101B-A2BC-00AA00404770}
extern const IID IID_IServiceProvider;           // {6D5140C1-7436-11CE-8034-00AA006009FA}
extern const IID IID_IObjectSafety;              // {CB5BDC81-93C1-11CF-8F20-00805F2CD064}
extern const IID IID_ISupportErrorInfo;          // {DF0B3D60-548F-101B-8E65-08002B2BD119}
extern const IID IID_IPropertyNotifySink;        // {9BFBBC02-EFF1-101A-84ED-00AA00341D07}
extern const IID IID_IWebBrowserApp;             // {0002DF05-0000-0000-C000-000000000046}
extern const IID IID_IWebBrowser2;               // {D30C1661-CDAF-11D0-8A3E-00C04FC9E26E}
extern const GUID SID_SWebBrowserApp;            // the service id: IID_IWebBrowserApp

// ---------------------------------------------------------------------------------------------
// The module's lock count: every live object and every LockServer(TRUE) holds one; the module
// may be unloaded when it is 0. Callable from any thread.
LONG ModuleLock();    // the new count
LONG ModuleUnlock();  // the new count
LONG ModuleLockCount();

// ---------------------------------------------------------------------------------------------
// A counted reference: adds a reference when it takes a pointer by copy, releases it when it
// goes or is replaced. Attach and Detach hand a reference over without counting.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(T* p) : m_p(p) {  // NOLINT: takes a reference like the pointer it copies
    if (m_p) m_p->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.m_p) {}
  ComPtr(ComPtr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
  ~ComPtr() { Reset(); }

  ComPtr& operator=(T* p) {
    if (p) p->AddRef();
    T* old = m_p;
    m_p = p;
    if (old) old->Release();
    return *this;
  }
  ComPtr& operator=(const ComPtr& other) { return *this = other.m_p; }
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != std::addressof(other)) {
      T* old = m_p;
      m_p = other.m_p;
      other.m_p = nullptr;
      if (old) old->Release();
    }
    return *this;
  }

  // Releases the held reference (if any) and holds nothing.
  void Reset() {
    T* old = m_p;
    m_p = nullptr;
    if (old) old->Release();
  }
  // Takes over a reference the caller owns, releasing the one held before.
  void Attach(T* p) {
    T* old = m_p;
    m_p = p;
    if (old) old->Release();
  }
  // Hands the held reference to the caller, who now owns it.
  T* Detach() {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }

  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  T& operator*() const { return *m_p; }
  operator T*() const { return m_p; }  // NOLINT: passes as the plain pointer it holds
  explicit operator bool() const { return m_p != nullptr; }

  // For an output parameter: releases what is held, then gives the slot to fill.
  T** operator&() {
    Reset();
    return &m_p;
  }
  T** ReleaseAndGetAddressOf() {
    Reset();
    return &m_p;
  }
  // The slot as void**, for QueryInterface.
  void** ReleaseAndGetVoidAddress() {
    Reset();
    return reinterpret_cast<void**>(&m_p);
  }

  // QueryInterface for riid into target.
  template <class U>
  HRESULT QueryInterface(REFIID riid, ComPtr<U>& target) const {
    if (!m_p) return E_POINTER;
    return m_p->QueryInterface(riid, target.ReleaseAndGetVoidAddress());
  }

 private:
  T* m_p = nullptr;
};

// A new object of type T (whose count starts at 1, the creator's reference) held by a ComPtr.
template <class T, class... A>
ComPtr<T> MakeComObject(A&&... args) {
  ComPtr<T> p;
  p.Attach(new T(std::forward<A>(args)...));
  return p;
}

}  // namespace qab
