// Late binding over a type description: the description tables a type library is made of, the
// name lookup and call by DISPID that automation performs over them, and ITypeInfo objects made
// from them. Stands in for the system's DispGetIDsOfNames, DispInvoke and ITypeInfo::Invoke; the
// implementation (both systems) is in Automation.cpp. Everything here is read-only data and
// plain functions, callable from any thread; the call itself runs on the caller's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Com.h"

namespace qab {

// One parameter: its name, its type, and PARAMFLAG_FIN / PARAMFLAG_FOUT / PARAMFLAG_FRETVAL.
struct ParamDescription {
  const char* name;
  VARTYPE vt;
  USHORT flags;
};

// Calls one member on instance (an interface pointer of the described type). args holds the [in]
// arguments in declaration order, each already of its parameter's type, owned by the caller; the
// thunk stores an [out, retval] value in *result (tag and value; *result is VT_EMPTY on entry) and
// returns the member's HRESULT.
using MemberThunk = HRESULT (*)(void* instance, VARIANT* args, VARIANT* result);

// One member: a function or one accessor of a property (a property with get and put is two rows
// with one DISPID).
struct MemberDescription {
  DISPID memid;
  const char* name;
  INVOKEKIND invkind;
  const ParamDescription* params;
  UINT cParams;
  VARTYPE vtReturn;  // VT_HRESULT for the members of a dual interface, VT_VOID for events
  const char* helpString;
  MemberThunk invoke;  // NULL for a dispatch-only interface (events): such members cannot be called
};

struct InterfaceDescription {
  const IID* iid;
  const char* name;
  const char* helpString;
  TYPEKIND typekind;  // TKIND_DISPATCH for dual and dispatch-only interfaces
  WORD typeFlags;     // TYPEFLAG_FDUAL, TYPEFLAG_FOLEAUTOMATION, TYPEFLAG_FDISPATCHABLE, ...
  const MemberDescription* members;
  UINT cMembers;
};

struct ImplTypeDescription {
  const InterfaceDescription* iface;
  INT implTypeFlags;  // IMPLTYPEFLAG_FDEFAULT, IMPLTYPEFLAG_FSOURCE
};

struct CoclassDescription {
  const CLSID* clsid;
  const char* name;
  const char* helpString;
  WORD typeFlags;
  const ImplTypeDescription* implTypes;
  UINT cImplTypes;
};

struct TypeLibraryDescription {
  const GUID* libid;
  const char* name;
  const char* helpString;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  LCID lcid;
  const InterfaceDescription* const* interfaces;
  UINT cInterfaces;
  const CoclassDescription* coclass;
};

// The look-ups of one interface's rows, built once from its description: member names in a hash
// table (case-blind over ASCII, the first row of each name in declaration order), and rows by
// DISPID and kind in a sorted table. A member joins both by being listed in the description. The
// description must outlive the index; an index is read-only once made, so any thread may use it.
class DescriptionIndex {
 public:
  explicit DescriptionIndex(const InterfaceDescription& desc);
  const InterfaceDescription& Description() const { return m_desc; }
  // The first row named name (case-blind), or NULL.
  const MemberDescription* FindName(LPCOLESTR name) const;
  // The row of memid with kind, or NULL.
  const MemberDescription* FindMember(DISPID memid, INVOKEKIND kind) const;

 private:
  struct ById {
    DISPID memid;
    INVOKEKIND kind;
    UINT row;
  };
  // One slot of the name table: the row, and where its folded units start in m_folded and how
  // many there are.
  struct NameSlot {
    uint32_t row1;  // row + 1, 0 = empty
    uint32_t length;
    size_t at;
  };
  const InterfaceDescription& m_desc;
  std::vector<NameSlot> m_names;  // a power of two long
  std::u16string m_folded;
  std::u16string m_letterBits;  // per folded unit: 0x20 for a letter, else 0
  // For DISPIDs m_lowestId on: row + 1 per DISPID and kind (function, get, put, putref).
  DISPID m_lowestId = 0;
  std::vector<uint32_t> m_direct;
  std::vector<ById> m_ids;        // sorted by memid, then kind
};

// Name lookup as automation does it: names[0] is a member name, names[1..] names of its
// parameters (for named arguments), all compared without regard to ASCII case. ids[0] gets the
// member's DISPID, ids[k] the parameter's position. S_OK when every name is known; otherwise
// DISP_E_UNKNOWNNAME, with DISPID_UNKNOWN in the entries of the unknown names (all of them when
// the member is unknown). E_INVALIDARG for NULL arrays.
HRESULT DescriptionGetIDsOfNames(const InterfaceDescription& desc, LPOLESTR* names, UINT cNames,
                                 DISPID* ids);
// The same through an index of the description.
HRESULT DescriptionGetIDsOfNames(const DescriptionIndex& index, LPOLESTR* names, UINT cNames,
                                 DISPID* ids);

// A call by DISPID as automation does it:
// - the member: for DISPATCH_PROPERTYPUT (or PUTREF) the put accessor, which needs exactly one
//   named argument, DISPID_PROPERTYPUT (DISP_E_PARAMNOTFOUND otherwise); else a function when
//   DISPATCH_METHOD is set, a get accessor when DISPATCH_PROPERTYGET is set (script engines send
//   both for a call). No such member, a DISPID not described, or a member without a thunk:
//   DISP_E_MEMBERNOTFOUND. NULL params: E_INVALIDARG.
// - the arguments: exactly the member's non-retval parameters (DISP_E_BADPARAMCOUNT); positional
//   ones in reverse order in rgvarg, named ones by parameter position; each converted by
//   VariantChangeType to the parameter's type (VT_VARIANT parameters taken as they are). A failed
//   conversion returns its error (DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW) with *puArgErr the index
//   in rgvarg of that argument; an unknown or repeated named argument gives DISP_E_PARAMNOTFOUND.
// - the result: the [out, retval] value goes to *pVarResult (overwritten, not cleared first), or
//   is freed when pVarResult is NULL; without a retval *pVarResult is VT_EMPTY; a put leaves
//   pVarResult alone.
// - a member that returns a failure: DISP_E_EXCEPTION, with pExcepInfo (when given) zeroed but for
//   scode, which holds the member's HRESULT; nothing is stored in pVarResult.
// Every converted argument is freed on every path; the caller's arguments are never changed.
HRESULT DescriptionInvoke(void* instance, const InterfaceDescription& desc, DISPID memid,
                          WORD wFlags, DISPPARAMS* params, VARIANT* pVarResult,
                          EXCEPINFO* pExcepInfo, UINT* puArgErr);
// The same through an index of the description.
HRESULT DescriptionInvoke(void* instance, const DescriptionIndex& index, DISPID memid,
                          WORD wFlags, DISPPARAMS* params, VARIANT* pVarResult,
                          EXCEPINFO* pExcepInfo, UINT* puArgErr);

// ITypeInfo objects over descriptions (the description must outlive them; the tables are static
// data). An interface's type info answers GetTypeAttr (cFuncs the member rows, no impl types),
// GetFuncDesc, GetNames, GetIDsOfNames, Invoke and GetDocumentation (help strings; no help file,
// context 0). A class's type info answers GetTypeAttr (TKIND_COCLASS, cImplTypes),
// GetImplTypeFlags, GetRefTypeOfImplType (the index is the reference) and GetRefTypeInfo (the
// interface's type info), and GetDocumentation for MEMBERID_NIL; calls by name or DISPID fail with
// E_NOTIMPL or TYPE_E_ELEMENTNOTFOUND. S_OK with a new reference in *ppTypeInfo; E_POINTER for
// NULL, E_OUTOFMEMORY.
HRESULT CreateInterfaceTypeInfo(const InterfaceDescription& desc, WORD wMajorVerNum,
                                WORD wMinorVerNum, LCID lcid, ITypeInfo** ppTypeInfo);
HRESULT CreateClassTypeInfo(const TypeLibraryDescription& lib, ITypeInfo** ppTypeInfo);

// The type info of the interface or class with the given id in the library; S_OK with a new
// reference, TYPE_E_ELEMENTNOTFOUND (and NULL) for an id the library does not hold.
HRESULT GetTypeInfoOfGuid(const TypeLibraryDescription& lib, const GUID& guid,
                          ITypeInfo** ppTypeInfo);

// The system's own type info of the interface or class guid from the type library that the
// module file holding this code carries (resource TYPELIB 1, loaded without registering): S_OK
// with a new reference. TYPE_E_CANTLOADLIBRARY, with NULL, where there is no such library (the
// Linux build, or a program of the Windows build that carries none); TYPE_E_ELEMENTNOTFOUND for
// an id the library does not hold. Implemented per system (posix/, win32/).
HRESULT GetModuleTypeInfo(const GUID& guid, ITypeInfo** ppTypeInfo);

// The system's names for the two calls, over an ITypeInfo: ptinfo->GetIDsOfNames and
// ptinfo->Invoke(_this, ...). E_INVALIDARG for a NULL ptinfo.
HRESULT DispGetIDsOfNames(ITypeInfo* ptinfo, LPOLESTR* rgszNames, UINT cNames, DISPID* rgdispid);
HRESULT DispInvoke(void* _this, ITypeInfo* ptinfo, DISPID dispidMember, WORD wFlags,
                   DISPPARAMS* pparams, VARIANT* pvarResult, EXCEPINFO* pexcepinfo, UINT* puArgErr);

}  // namespace qab
