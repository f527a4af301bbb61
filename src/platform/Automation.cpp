// Name lookup, calls by DISPID and type info objects over description tables.
#include <atomic>
#include <cstring>
#include <new>
#include <deque>
#include <vector>

#include "platform/Automation.h"

namespace qab {

namespace {

// Answers late-bound automation requests from static description tables: it turns names into
// DISPIDs, puts a call's arguments into the order a member's thunk takes them, and makes ITypeInfo
// objects that report the same tables. The lookup and the call are free functions without state of
// their own. The interface type info forwards to them, so a call through DispInvoke and
// ITypeInfo::Invoke ends in DescriptionInvoke like a direct one. The class type info has no
// members to call and hands out interface type infos by index. Both objects refer to the
// descriptions without copying them and share a base that counts references and frees the
// structures they return.
char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

// Automation compares member and parameter names without regard to case.
bool NameEquals(LPCOLESTR name, const char* described) {
  // A null name matches nothing, not even another null.
  if (name == nullptr || described == nullptr) return false;
  size_t i = 0;
  for (; name[i] != 0 && described[i] != 0; ++i) {
    // The cast keeps a described byte above 0x7F from being sign-extended where char is signed:
    // 0xE9 widens to 0x00E9, not 0xFFE9.
    if (FoldAscii(name[i]) != FoldAscii(static_cast<unsigned char>(described[i]))) return false;
  }
  // The loop stops at the shorter name, so both must end here: "Item" against "Items" stops at
  // index 4 with 's' left over and does not match.
  return name[i] == 0 && described[i] == 0;
}

// Finds the row for one way of using a member. The DISPID alone is not enough, since the get and
// put rows of a property share it and differ only in invkind.
const MemberDescription* FindMember(const InterfaceDescription& desc, DISPID memid,
                                    INVOKEKIND kind) {
  for (UINT i = 0; i < desc.cMembers; ++i) {
    const MemberDescription& m = desc.members[i];
    if (m.memid == memid && m.invkind == kind) return &m;
  }
  return nullptr;
}

// Finds the first row with the DISPID in table order, whatever its kind. GetNames and
// GetDocumentation use it, so for a property with two rows they report the name, parameters and
// help string of the row listed first.
const MemberDescription* FindFirstRow(const InterfaceDescription& desc, DISPID memid) {
  for (UINT i = 0; i < desc.cMembers; ++i) {
    if (desc.members[i].memid == memid) return &desc.members[i];
  }
  return nullptr;
}

bool IsRetval(const ParamDescription& p) { return (p.flags & PARAMFLAG_FRETVAL) != 0; }

// The arguments handed to a member: converted copies, freed on every path out of a call, or the
// caller's own values where they already have the parameter's type (borrowed, never freed here;
// the member takes [in] values without keeping or freeing them). Calls with few parameters make
// no allocation.
class ConvertedArgs {
 public:
  // Each slot starts as an owned VT_EMPTY. The inline array is otherwise uninitialized, and the
  // destructor clears slots that were never filled when a conversion fails halfway.
  explicit ConvertedArgs(size_t n) : m_n(n) {
    if (n > kInline) m_heap.resize(n);
    for (size_t i = 0; i < n; ++i) {
      VariantInit(&data()[i]);
      Owned(i) = true;
    }
  }
  ~ConvertedArgs() {
    for (size_t i = 0; i < m_n; ++i)
      if (Owned(i)) VariantClear(&data()[i]);
  }
  // Repeats the size test of the constructor, so the values of one call lie in a single contiguous
  // array, which is what a thunk takes. With kInline at 4, four parameters stay inline and five go
  // to the heap.
  VARIANT* data() { return m_n > kInline ? m_heap.data() : m_inline; }
  VARIANT& operator[](size_t i) { return data()[i]; }
  // Takes the caller's value as it is.
  void Borrow(size_t i, const VARIANT& v) {
    // A shallow copy: a string or interface pointer is now in both variants, and clearing this one
    // would free the caller's. The slot is overwritten without being cleared, so it must still be
    // empty.
    data()[i] = v;
    Owned(i) = false;
  }

 private:
  static constexpr size_t kInline = 4;
  bool& Owned(size_t i) { return m_n > kInline ? m_heapOwned[i] : m_inlineOwned[i]; }
  // Must stay declared before m_heapOwned, whose initializer reads it; members are initialized in
  // declaration order.
  size_t m_n;
  VARIANT m_inline[kInline];
  bool m_inlineOwned[kInline] = {};
  std::vector<VARIANT> m_heap;
  // A deque because Owned returns a bool&, which the packed std::vector<bool> cannot give.
  std::deque<bool> m_heapOwned = std::deque<bool>(m_n > kInline ? m_n : 0);
};

// Keeps an absent text as a null BSTR, so NarrowToBstr is called only with a real string.
BSTR OptionalBstr(const char* text) { return text == nullptr ? nullptr : NarrowToBstr(text); }

// Each out pointer may be null when the caller does not want that item, and no string is made for
// it. The strings that are returned belong to the caller.
HRESULT FillDocumentation(const char* name, const char* help, BSTR* pName, BSTR* pDoc,
                          DWORD* pContext, BSTR* pHelpFile) {
  if (pName) *pName = OptionalBstr(name);
  if (pDoc) *pDoc = OptionalBstr(help);
  if (pContext) *pContext = 0;
  if (pHelpFile) *pHelpFile = nullptr;
  return S_OK;
}

// Reference counting and QueryInterface shared by the two type info objects.
class TypeInfoBase : public ITypeInfo {
 public:
  // Must be virtual: Release deletes through this base, and the derived object has to be destroyed
  // as a whole.
  virtual ~TypeInfoBase() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ITypeInfo) {
      *ppv = static_cast<ITypeInfo*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_lRefs; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the member is gone after the delete, and because
    // another thread may change it between the decrement and a second read.
    const ULONG n = --m_lRefs;
    if (n == 0) delete this;
    return n;
  }
  void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* pTypeAttr) override { delete pTypeAttr; }
  // Undoes what GetFuncDesc allocates. VT_PTR marks a parameter with a pointee of its own, and
  // cParams says how many entries to look at, so both must be right before this is called, also
  // for a half-built description.
  void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* pFuncDesc) override {
    if (pFuncDesc == nullptr) return;
    for (SHORT i = 0; i < pFuncDesc->cParams; ++i) {
      const TYPEDESC& t = pFuncDesc->lprgelemdescParam[i].tdesc;
      if (t.vt == VT_PTR) delete t.lptdesc;
    }
    delete[] pFuncDesc->lprgelemdescParam;
    delete pFuncDesc;
  }

  // The slots that descriptions have nothing for.
  HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) override {
    if (ppTComp) *ppTComp = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetVarDesc(UINT, VARDESC** ppVarDesc) override {
    if (ppVarDesc) *ppVarDesc = nullptr;
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID, INVOKEKIND, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void** ppvObj) override {
    if (ppvObj) *ppvObj = nullptr;
    return E_NOTIMPL;
  }
  // Unlike its neighbours this reports success: a null string says that there is no marshaling
  // information.
  HRESULT STDMETHODCALLTYPE GetMops(MEMBERID, BSTR* pBstrMops) override {
    if (pBstrMops) *pBstrMops = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) override {
    if (ppTLib) *ppTLib = nullptr;
    if (pIndex) *pIndex = 0;
    return E_NOTIMPL;
  }
  // Nothing to free, since GetVarDesc never hands out a description.
  void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC*) override {}

 private:
  // Starts at 1: the creating function passes this first reference to its caller without an
  // AddRef.
  std::atomic<ULONG> m_lRefs{1};
};

// Type info over one interface's member table. GetFuncDesc takes a row index, while GetNames,
// GetDocumentation and Invoke take a DISPID, which two rows may share. Version and locale are not
// part of an interface description, so the creator supplies them.
class InterfaceTypeInfo final : public TypeInfoBase {
 public:
  InterfaceTypeInfo(const InterfaceDescription& desc, WORD major, WORD minor, LCID lcid)
      : m_desc(desc), m_wMajor(major), m_wMinor(minor), m_lcid(lcid) {}

  HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** ppTypeAttr) override {
    if (ppTypeAttr == nullptr) return E_INVALIDARG;
    // Value-initialized, so the fields not set below are zero, among them cImplTypes and cVars.
    // The caller gives the structure back through ReleaseTypeAttr, which matches this new.
    TYPEATTR* attr = new (std::nothrow) TYPEATTR{};
    if (attr == nullptr) return E_OUTOFMEMORY;
    attr->guid = *m_desc.iid;
    attr->lcid = m_lcid;
    attr->memidConstructor = MEMBERID_NIL;
    attr->memidDestructor = MEMBERID_NIL;
    attr->cbSizeInstance = sizeof(void*);
    attr->typekind = m_desc.typekind;
    // Counts rows, not distinct members: a property with get and put adds 2. It is also the upper
    // bound of the index that GetFuncDesc accepts.
    attr->cFuncs = static_cast<WORD>(m_desc.cMembers);
    // A dispatch interface's vtable is IDispatch's: IUnknown's three slots and its own four.
    attr->cbSizeVft = static_cast<WORD>(7 * sizeof(void*));
    attr->cbAlignment = static_cast<WORD>(sizeof(void*));
    attr->wTypeFlags = m_desc.typeFlags;
    attr->wMajorVerNum = m_wMajor;
    attr->wMinorVerNum = m_wMinor;
    *ppTypeAttr = attr;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) override {
    if (ppFuncDesc == nullptr) return E_INVALIDARG;
    *ppFuncDesc = nullptr;
    if (index >= m_desc.cMembers) return TYPE_E_ELEMENTNOTFOUND;
    const MemberDescription& m = m_desc.members[index];
    FUNCDESC* fd = new (std::nothrow) FUNCDESC{};
    if (fd == nullptr) return E_OUTOFMEMORY;
    // At least one element is allocated, so the array pointer is not null even for a member
    // without parameters.
    fd->lprgelemdescParam = new (std::nothrow) ELEMDESC[m.cParams == 0 ? 1 : m.cParams]{};
    if (fd->lprgelemdescParam == nullptr) {
      delete fd;
      return E_OUTOFMEMORY;
    }
    // An [out] parameter is a pointer to its described type, as the system describes it.
    for (UINT i = 0; i < m.cParams; ++i) {
      ELEMDESC& e = fd->lprgelemdescParam[i];
      e.paramdesc.wParamFlags = m.params[i].flags;
      e.tdesc.vt = m.params[i].vt;
      if ((m.params[i].flags & PARAMFLAG_FOUT) == 0) continue;
      TYPEDESC* pointee = new (std::nothrow) TYPEDESC{};
      if (pointee == nullptr) {
        // Entries 0 to i-1 are complete and entry i has no pointee, so the count is cut to i
        // before the release walks the array. If i is 2, the pointees of entries 0 and 1 are freed
        // where they exist.
        fd->cParams = static_cast<SHORT>(i);
        ReleaseFuncDesc(fd);
        return E_OUTOFMEMORY;
      }
      pointee->vt = m.params[i].vt;
      // The type becomes VT_PTR only once the pointee exists, because ReleaseFuncDesc takes VT_PTR
      // to mean that lptdesc is owned.
      e.tdesc.vt = VT_PTR;
      e.tdesc.lptdesc = pointee;
    }
    fd->memid = m.memid;
    fd->funckind = m_desc.typekind == TKIND_DISPATCH ? FUNC_DISPATCH : FUNC_PUREVIRTUAL;
    fd->invkind = m.invkind;
    fd->callconv = CC_STDCALL;
    fd->cParams = static_cast<SHORT>(m.cParams);
    fd->elemdescFunc.tdesc.vt = m.vtReturn;
    *ppFuncDesc = fd;
    return S_OK;
  }

  // Writes the member's name first and then its parameter names in order, a retval's included,
  // stopping at cMaxNames. For a member with two parameters and cMaxNames 2 the result is the
  // member name and the first parameter, with *pcNames 2. The caller frees the strings.
  HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames,
                                     UINT* pcNames) override {
    if (rgBstrNames == nullptr || pcNames == nullptr) return E_INVALIDARG;
    *pcNames = 0;
    const MemberDescription* m = FindFirstRow(m_desc, memid);
    if (m == nullptr) return TYPE_E_ELEMENTNOTFOUND;
    UINT n = 0;
    if (n < cMaxNames) rgBstrNames[n++] = NarrowToBstr(m->name);
    for (UINT i = 0; i < m->cParams && n < cMaxNames; ++i)
      rgBstrNames[n++] = NarrowToBstr(m->params[i].name);
    *pcNames = n;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT, HREFTYPE* pRefType) override {
    if (pRefType) *pRefType = 0;
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT, INT* pImplTypeFlags) override {
    if (pImplTypeFlags) *pImplTypeFlags = 0;
    return TYPE_E_ELEMENTNOTFOUND;
  }

  HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames,
                                          MEMBERID* pMemId) override {
    return DescriptionGetIDsOfNames(m_desc, rgszNames, cNames, pMemId);
  }

  HRESULT STDMETHODCALLTYPE Invoke(void* pvInstance, MEMBERID memid, WORD wFlags,
                                   DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                   EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
    // The pointer goes unchanged to the member's thunk as its instance, so a null one is refused
    // before the lookup.
    if (pvInstance == nullptr) return E_INVALIDARG;
    return DescriptionInvoke(pvInstance, m_desc, memid, wFlags, pDispParams, pVarResult, pExcepInfo,
                             puArgErr);
  }

  HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                             DWORD* pdwHelpContext, BSTR* pBstrHelpFile) override {
    if (memid == MEMBERID_NIL)
      return FillDocumentation(m_desc.name, m_desc.helpString, pBstrName, pBstrDocString,
                               pdwHelpContext, pBstrHelpFile);
    const MemberDescription* m = FindFirstRow(m_desc, memid);
    if (m == nullptr) return TYPE_E_ELEMENTNOTFOUND;
    return FillDocumentation(m->name, m->helpString, pBstrName, pBstrDocString, pdwHelpContext,
                             pBstrHelpFile);
  }

  HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE, ITypeInfo** ppTInfo) override {
    if (ppTInfo) *ppTInfo = nullptr;
    return TYPE_E_ELEMENTNOTFOUND;
  }

 private:
  const InterfaceDescription& m_desc;
  WORD m_wMajor, m_wMinor;
  LCID m_lcid;
};

// Type info of the library's coclass. The constructor dereferences lib.coclass, so
// CreateClassTypeInfo must check it for null first. A type reference here is simply an index into
// implTypes: GetRefTypeOfImplType(1) gives 1, and GetRefTypeInfo(1) opens the interface in
// implTypes[1].
class ClassTypeInfo final : public TypeInfoBase {
 public:
  explicit ClassTypeInfo(const TypeLibraryDescription& lib) : m_lib(lib), m_cls(*lib.coclass) {}

  HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** ppTypeAttr) override {
    if (ppTypeAttr == nullptr) return E_INVALIDARG;
    TYPEATTR* attr = new (std::nothrow) TYPEATTR{};
    if (attr == nullptr) return E_OUTOFMEMORY;
    attr->guid = *m_cls.clsid;
    attr->lcid = m_lib.lcid;
    attr->memidConstructor = MEMBERID_NIL;
    attr->memidDestructor = MEMBERID_NIL;
    attr->cbSizeInstance = sizeof(void*);
    attr->typekind = TKIND_COCLASS;
    attr->cbAlignment = static_cast<WORD>(sizeof(void*));
    attr->cImplTypes = static_cast<WORD>(m_cls.cImplTypes);
    attr->wTypeFlags = m_cls.typeFlags;
    attr->wMajorVerNum = m_lib.wMajorVerNum;
    attr->wMinorVerNum = m_lib.wMinorVerNum;
    *ppTypeAttr = attr;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT, FUNCDESC** ppFuncDesc) override {
    if (ppFuncDesc) *ppFuncDesc = nullptr;
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE GetNames(MEMBERID, BSTR*, UINT, UINT* pcNames) override {
    if (pcNames) *pcNames = 0;
    return TYPE_E_ELEMENTNOTFOUND;
  }

  HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) override {
    if (pRefType == nullptr) return E_INVALIDARG;
    if (index >= m_cls.cImplTypes) return TYPE_E_ELEMENTNOTFOUND;
    *pRefType = index;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* pImplTypeFlags) override {
    if (pImplTypeFlags == nullptr) return E_INVALIDARG;
    if (index >= m_cls.cImplTypes) return TYPE_E_ELEMENTNOTFOUND;
    *pImplTypeFlags = m_cls.implTypes[index].implTypeFlags;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames,
                                          MEMBERID* pMemId) override {
    if (rgszNames == nullptr || pMemId == nullptr) return E_INVALIDARG;
    // Every entry is filled before failing, so a caller that reads the array finds DISPID_UNKNOWN
    // rather than leftovers.
    for (UINT i = 0; i < cNames; ++i) pMemId[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(void*, MEMBERID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

  HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                             DWORD* pdwHelpContext, BSTR* pBstrHelpFile) override {
    if (memid != MEMBERID_NIL) return TYPE_E_ELEMENTNOTFOUND;
    return FillDocumentation(m_cls.name, m_cls.helpString, pBstrName, pBstrDocString,
                             pdwHelpContext, pBstrHelpFile);
  }

  // Makes a new interface type info on each call, with the version and locale of the library. The
  // caller owns the reference, and the object does not depend on this one staying alive.
  HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) override {
    if (ppTInfo == nullptr) return E_INVALIDARG;
    *ppTInfo = nullptr;
    if (hRefType >= m_cls.cImplTypes) return TYPE_E_ELEMENTNOTFOUND;
    return CreateInterfaceTypeInfo(*m_cls.implTypes[hRefType].iface, m_lib.wMajorVerNum,
                                   m_lib.wMinorVerNum, m_lib.lcid, ppTInfo);
  }

 private:
  const TypeLibraryDescription& m_lib;
  const CoclassDescription& m_cls;
};

}  // namespace

// Fixes the member by names[0] and then looks up the other names among the parameters of every row
// with that DISPID; the first match wins. For a method with parameters a and b, the names {method,
// B, x} give {its DISPID, 1, DISPID_UNKNOWN} and DISP_E_UNKNOWNNAME.
HRESULT DescriptionGetIDsOfNames(const InterfaceDescription& desc, LPOLESTR* names, UINT cNames,
                                 DISPID* ids) {
  if (names == nullptr || ids == nullptr) return E_INVALIDARG;
  if (cNames == 0) return S_OK;
  const MemberDescription* found = nullptr;
  for (UINT i = 0; i < desc.cMembers && found == nullptr; ++i) {
    if (NameEquals(names[0], desc.members[i].name)) found = &desc.members[i];
  }
  if (found == nullptr) {
    for (UINT i = 0; i < cNames; ++i) ids[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  ids[0] = found->memid;
  HRESULT hr = S_OK;
  for (UINT k = 1; k < cNames; ++k) {
    ids[k] = DISPID_UNKNOWN;
    // Parameter names of every row of the member (a property's get and put rows share its id).
    for (UINT i = 0; i < desc.cMembers && ids[k] == DISPID_UNKNOWN; ++i) {
      const MemberDescription& m = desc.members[i];
      if (m.memid != found->memid) continue;
      for (UINT p = 0; p < m.cParams; ++p) {
        if (NameEquals(names[k], m.params[p].name)) {
          ids[k] = static_cast<DISPID>(p);
          break;
        }
      }
    }
    // The loop goes on after an unknown name, so the later entries still get their own answers.
    if (ids[k] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

// Works in stages: check the argument block, choose the row, map each argument to a parameter,
// convert, call, deliver the result. The thunk runs only after every argument has been placed and
// converted, so an error from an earlier stage means the member was not called.
HRESULT DescriptionInvoke(void* instance, const InterfaceDescription& desc, DISPID memid,
                          WORD wFlags, DISPPARAMS* params, VARIANT* pVarResult,
                          EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  if (params == nullptr) return E_INVALIDARG;
  // The named arguments are part of cArgs. Without this check the unsigned cArgs - cNamed below
  // could wrap around.
  if (params->cNamedArgs > params->cArgs || (params->cArgs > 0 && params->rgvarg == nullptr) ||
      (params->cNamedArgs > 0 && params->rgdispidNamedArgs == nullptr))
    return E_INVALIDARG;

  // A put flag decides the kind of call even when method or get flags are set too, and PROPERTYPUT
  // goes before PROPERTYPUTREF.
  const bool bPut = (wFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  const MemberDescription* m = nullptr;
  if (bPut) {
    m = FindMember(desc, memid,
                   (wFlags & DISPATCH_PROPERTYPUT) ? INVOKE_PROPERTYPUT : INVOKE_PROPERTYPUTREF);
  } else {
    // With both flags set a function row is tried first, and the get row only when there is none.
    if (wFlags & DISPATCH_METHOD) m = FindMember(desc, memid, INVOKE_FUNC);
    if (m == nullptr && (wFlags & DISPATCH_PROPERTYGET))
      m = FindMember(desc, memid, INVOKE_PROPERTYGET);
  }
  if (m == nullptr || m->invoke == nullptr) return DISP_E_MEMBERNOTFOUND;

  // Parameters that take an argument: all but the retval, which comes last.
  UINT nIn = 0;
  while (nIn < m->cParams && !IsRetval(m->params[nIn])) ++nIn;

  const UINT cArgs = params->cArgs;
  const UINT cNamed = params->cNamedArgs;
  // The parameter each argument goes to: -1 until known.
  std::vector<int> target(cArgs, -1);
  if (bPut) {
    // Tested before the argument count, so a put without its DISPID_PROPERTYPUT argument reports
    // that, even when the count is wrong as well.
    if (cNamed != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) {
      if (puArgErr) *puArgErr = 0;
      return DISP_E_PARAMNOTFOUND;
    }
  }
  // There are no optional or default arguments. For a put this also ensures that nIn is at least
  // 1, because the named value is already counted in cArgs; the index nIn - 1 below is therefore
  // never negative.
  if (cArgs != nIn) return DISP_E_BADPARAMCOUNT;
  if (bPut) {
    // The new value is the last parameter; the other arguments are positional.
    target[0] = static_cast<int>(nIn) - 1;
  } else {
    // Named arguments fill the parameters after the positional ones, each at most once.
    const UINT cPositional = cArgs - cNamed;
    std::vector<bool> taken(nIn, false);
    for (UINT i = 0; i < cNamed; ++i) {
      const DISPID id = params->rgdispidNamedArgs[i];
      // The first test is signed, so it also rejects negative DISPIDs before the casts. With three
      // arguments, one of them named, rgvarg[2] goes to parameter 0, rgvarg[1] to parameter 1, and
      // the named one must have id 2. As the count equals nIn and no id repeats, each parameter
      // gets exactly one argument.
      if (id < static_cast<DISPID>(cPositional) || static_cast<UINT>(id) >= nIn ||
          taken[static_cast<UINT>(id)]) {
        if (puArgErr) *puArgErr = i;
        return DISP_E_PARAMNOTFOUND;
      }
      taken[static_cast<UINT>(id)] = true;
      target[i] = static_cast<int>(id);
    }
  }
  // Positional arguments: the last entry of rgvarg is the first parameter.
  for (UINT i = cNamed; i < cArgs; ++i) target[i] = static_cast<int>(cArgs - 1 - i);

  ConvertedArgs args(nIn);
  // Converted in reverse argument order, as automation walks rgvarg from its end.
  for (UINT n = cArgs; n-- > 0;) {
    const ParamDescription& p = m->params[target[n]];
    VARIANT& to = args[static_cast<size_t>(target[n])];
    HRESULT hr = S_OK;
    // Three ways to fill a slot: borrow when the type already matches, make an owned copy for a
    // VT_VARIANT parameter, which accepts whatever type the caller sent, or convert into an owned
    // value.
    if (params->rgvarg[n].vt == p.vt && p.vt != VT_VARIANT)
      args.Borrow(static_cast<size_t>(target[n]), params->rgvarg[n]);
    else if (p.vt == VT_VARIANT)
      hr = VariantCopy(&to, &params->rgvarg[n]);
    else
      hr = VariantChangeType(&to, &params->rgvarg[n], 0, p.vt);
    if (FAILED(hr)) {
      if (puArgErr) *puArgErr = n;
      // Returning here destroys args, which frees the values converted so far and leaves the
      // borrowed ones alone.
      return hr;
    }
  }

  VARIANT result;
  // The thunk relies on finding VT_EMPTY here. A member without a retval leaves it so, and that is
  // what the caller then receives.
  VariantInit(&result);
  const HRESULT hr = m->invoke(instance, args.data(), &result);
  if (FAILED(hr)) {
    // Frees a value the thunk may have stored before it failed.
    VariantClear(&result);
    if (pExcepInfo) {
      std::memset(pExcepInfo, 0, sizeof *pExcepInfo);
      pExcepInfo->scode = hr;
    }
    return DISP_E_EXCEPTION;
  }
  // A put has no result: pVarResult is left alone.
  if (pVarResult && !bPut)
    *pVarResult = result;
  else
    VariantClear(&result);
  return S_OK;
}

// The object keeps a reference to desc but copies the version and locale. When the allocation
// fails, the nothrow new leaves *ppTypeInfo null.
HRESULT CreateInterfaceTypeInfo(const InterfaceDescription& desc, WORD wMajorVerNum,
                                WORD wMinorVerNum, LCID lcid, ITypeInfo** ppTypeInfo) {
  if (ppTypeInfo == nullptr) return E_POINTER;
  *ppTypeInfo = new (std::nothrow) InterfaceTypeInfo(desc, wMajorVerNum, wMinorVerNum, lcid);
  return *ppTypeInfo ? S_OK : E_OUTOFMEMORY;
}

HRESULT CreateClassTypeInfo(const TypeLibraryDescription& lib, ITypeInfo** ppTypeInfo) {
  if (ppTypeInfo == nullptr) return E_POINTER;
  *ppTypeInfo = nullptr;
  // Must come before the construction, since the ClassTypeInfo constructor dereferences the
  // coclass.
  if (lib.coclass == nullptr) return TYPE_E_ELEMENTNOTFOUND;
  *ppTypeInfo = new (std::nothrow) ClassTypeInfo(lib);
  return *ppTypeInfo ? S_OK : E_OUTOFMEMORY;
}

// Compares ids by value, the interfaces first and then the coclass, if the library has one. Each
// successful call creates a new object, so two calls with the same id give different pointers.
HRESULT GetTypeInfoOfGuid(const TypeLibraryDescription& lib, const GUID& guid,
                          ITypeInfo** ppTypeInfo) {
  if (ppTypeInfo == nullptr) return E_POINTER;
  *ppTypeInfo = nullptr;
  for (UINT i = 0; i < lib.cInterfaces; ++i) {
    if (*lib.interfaces[i]->iid == guid)
      return CreateInterfaceTypeInfo(*lib.interfaces[i], lib.wMajorVerNum, lib.wMinorVerNum,
                                     lib.lcid, ppTypeInfo);
  }
  if (lib.coclass != nullptr && *lib.coclass->clsid == guid)
    return CreateClassTypeInfo(lib, ppTypeInfo);
  return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT DispGetIDsOfNames(ITypeInfo* ptinfo, LPOLESTR* rgszNames, UINT cNames, DISPID* rgdispid) {
  if (ptinfo == nullptr) return E_INVALIDARG;
  return ptinfo->GetIDsOfNames(rgszNames, cNames, rgdispid);
}

// The type info decides what happens: one made for an interface runs DescriptionInvoke, one made
// for a class answers DISP_E_MEMBERNOTFOUND. _this travels as an untyped pointer and is not
// adjusted on the way, so it must already point to the interface that ptinfo describes.
HRESULT DispInvoke(void* _this, ITypeInfo* ptinfo, DISPID dispidMember, WORD wFlags,
                   DISPPARAMS* pparams, VARIANT* pvarResult, EXCEPINFO* pexcepinfo,
                   UINT* puArgErr) {
  if (ptinfo == nullptr) return E_INVALIDARG;
  return ptinfo->Invoke(_this, dispidMember, wFlags, pparams, pvarResult, pexcepinfo, puArgErr);
}

}  // namespace qab
