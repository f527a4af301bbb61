// Name lookup, calls by DISPID and type info objects over description tables.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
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

// A name's hash from its length and its first, middle and last units, each with bit 0x20 set so
// that the two cases of a letter hash alike; the full compare comes after.
template <typename Unit>
uint32_t HashName(const Unit* name, size_t length) {
  auto unit = [&](size_t i) -> uint32_t {
    return static_cast<uint32_t>(static_cast<std::make_unsigned_t<Unit>>(name[i])) | 0x20u;
  };
  uint32_t hash = static_cast<uint32_t>(length) * 0x9E3779B1u;
  if (length > 0)
    hash ^= ((unit(0) << 16) | unit(length - 1)) * 0x85EBCA77u ^ unit(length / 2) * 0xC2B2AE3Du;
  return hash ^ (hash >> 15);
}

// The column of an invocation kind in the direct table, or -1.
int KindSlot(INVOKEKIND kind) {
  switch (kind) {
    case INVOKE_FUNC:
      return 0;
    case INVOKE_PROPERTYGET:
      return 1;
    case INVOKE_PROPERTYPUT:
      return 2;
    case INVOKE_PROPERTYPUTREF:
      return 3;
  }
  return -1;
}

bool NarrowNameEquals(const char* a, const char* b) {
  size_t i = 0;
  for (; a[i] != 0 && b[i] != 0; ++i) {
    if (FoldAscii(static_cast<unsigned char>(a[i])) != FoldAscii(static_cast<unsigned char>(b[i])))
      return false;
  }
  return a[i] == 0 && b[i] == 0;
}

// How a call finds its rows: through an index, or by walking the description.
struct RowFinder {
  const InterfaceDescription& desc;
  const DescriptionIndex* index;
  const MemberDescription* Name(LPCOLESTR name) const;
  const MemberDescription* Member(DISPID memid, INVOKEKIND kind) const;
};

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

const MemberDescription* RowFinder::Name(LPCOLESTR name) const {
  if (index != nullptr) return index->FindName(name);
  for (UINT i = 0; i < desc.cMembers; ++i) {
    if (NameEquals(name, desc.members[i].name)) return &desc.members[i];
  }
  return nullptr;
}

const MemberDescription* RowFinder::Member(DISPID memid, INVOKEKIND kind) const {
  return index != nullptr ? index->FindMember(memid, kind) : FindMember(desc, memid, kind);
}

bool IsRetval(const ParamDescription& p) { return (p.flags & PARAMFLAG_FRETVAL) != 0; }

// A whole VARIANT moved in the pieces a member writes it in (its tag, the words beside it, its
// value), so that reading it back waits for no wider store.
void MoveVariant(VARIANT& to, const VARIANT& from) {
  static_assert(sizeof(VARIANT) == 16, "a VARIANT is a tag, three words and an 8-byte value");
  auto* dst = reinterpret_cast<unsigned char*>(&to);
  const auto* src = reinterpret_cast<const unsigned char*>(&from);
  std::memcpy(dst, src, 2);
  std::memcpy(dst + 2, src + 2, 6);
  std::memcpy(dst + 8, src + 8, 8);
}

// A few values inline, more on the heap: the calls of a script make no allocation.
template <typename T, size_t kInline>
class SmallArray {
 public:
  SmallArray(size_t n, T value) : m_n(n) {
    if (n > kInline) m_heap.reset(new T[n]);
    std::fill(data(), data() + n, value);
  }
  T* data() { return m_n > kInline ? m_heap.get() : m_inline; }
  T& operator[](size_t i) { return data()[i]; }

 private:
  size_t m_n;
  T m_inline[kInline];
  std::unique_ptr<T[]> m_heap;
};

// The arguments handed to a member: converted copies, freed on every path out of a call, or the
// caller's own values where they already have the parameter's type (borrowed, never freed here;
// the member takes [in] values without keeping or freeing them). Calls with few parameters make
// no allocation.
class ConvertedArgs {
 public:
  explicit ConvertedArgs(size_t n) : m_n(n) {
    if (n > kInline) m_heap.resize(n);
    for (size_t i = 0; i < n; ++i) VariantInit(&data()[i]);
  }
  ~ConvertedArgs() {
    for (size_t i = 0; i < m_n; ++i)
      if (m_owned[i]) VariantClear(&data()[i]);
  }
  VARIANT* data() { return m_n > kInline ? m_heap.data() : m_inline; }
  VARIANT& operator[](size_t i) { return data()[i]; }
  // Takes the caller's value as it is.
  void Borrow(size_t i, const VARIANT& v) {
    data()[i] = v;
    m_owned[i] = false;
  }

 private:
  static constexpr size_t kInline = 4;
  size_t m_n;
  VARIANT m_inline[kInline];
  std::vector<VARIANT> m_heap;
  SmallArray<bool, kInline> m_owned{m_n, true};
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

namespace {

HRESULT GetIDsOfNamesWith(const RowFinder& rows, LPOLESTR* names, UINT cNames, DISPID* ids) {
  const InterfaceDescription& desc = rows.desc;
  if (names == nullptr || ids == nullptr) return E_INVALIDARG;
  if (cNames == 0) return S_OK;
  const MemberDescription* found = names[0] == nullptr ? nullptr : rows.Name(names[0]);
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
    if (ids[k] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

// Calls the member with its arguments ready and hands over its result: a failure as
// DISP_E_EXCEPTION with the member's HRESULT in pExcepInfo, the [out, retval] value into
// *pVarResult (a put has none and leaves pVarResult alone; without pVarResult it is freed).
HRESULT CallMember(const MemberDescription& m, void* instance, VARIANT* args, bool bPut,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo) {
  VARIANT result{};  // VT_EMPTY
  const HRESULT hr = m.invoke(instance, args, &result);
  if (FAILED(hr)) {
    VariantClear(&result);
    if (pExcepInfo) {
      std::memset(pExcepInfo, 0, sizeof *pExcepInfo);
      pExcepInfo->scode = hr;
    }
    return DISP_E_EXCEPTION;
  }
  if (pVarResult && !bPut)
    MoveVariant(*pVarResult, result);
  else
    VariantClear(&result);
  return S_OK;
}

HRESULT InvokeWith(const RowFinder& rows, void* instance, DISPID memid, WORD wFlags,
                   DISPPARAMS* params, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                   UINT* puArgErr) {
  if (params == nullptr) return E_INVALIDARG;
  if (params->cNamedArgs > params->cArgs || (params->cArgs > 0 && params->rgvarg == nullptr) ||
      (params->cNamedArgs > 0 && params->rgdispidNamedArgs == nullptr))
    return E_INVALIDARG;

  const bool bPut = (wFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  const MemberDescription* m = nullptr;
  if (bPut) {
    m = rows.Member(memid,
                    (wFlags & DISPATCH_PROPERTYPUT) ? INVOKE_PROPERTYPUT : INVOKE_PROPERTYPUTREF);
  } else {
    if (wFlags & DISPATCH_METHOD) m = rows.Member(memid, INVOKE_FUNC);
    if (m == nullptr && (wFlags & DISPATCH_PROPERTYGET))
      m = rows.Member(memid, INVOKE_PROPERTYGET);
  }
  if (m == nullptr || m->invoke == nullptr) return DISP_E_MEMBERNOTFOUND;

  // Parameters that take an argument: all but the retval, which comes last.
  UINT nIn = 0;
  while (nIn < m->cParams && !IsRetval(m->params[nIn])) ++nIn;

  const UINT cArgs = params->cArgs;
  const UINT cNamed = params->cNamedArgs;
  // A call without named arguments whose one argument already has its parameter's type (a
  // keystroke's prefix) goes to the member as the caller's own value, without a copy.
  if (!bPut && cNamed == 0 && cArgs == 1 && nIn == 1 && params->rgvarg[0].vt == m->params[0].vt &&
      m->params[0].vt != VT_VARIANT)
    return CallMember(*m, instance, &params->rgvarg[0], false, pVarResult, pExcepInfo);
  // The parameter each argument goes to: -1 until known.
  SmallArray<int, 8> target(cArgs, -1);
  if (bPut) {
    if (cNamed != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) {
      if (puArgErr) *puArgErr = 0;
      return DISP_E_PARAMNOTFOUND;
    }
  }
  if (cArgs != nIn) return DISP_E_BADPARAMCOUNT;
  if (bPut) {
    // The new value is the last parameter; the other arguments are positional.
    target[0] = static_cast<int>(nIn) - 1;
  } else {
    // Named arguments fill the parameters after the positional ones, each at most once.
    const UINT cPositional = cArgs - cNamed;
    SmallArray<bool, 8> taken(nIn, false);
    for (UINT i = 0; i < cNamed; ++i) {
      const DISPID id = params->rgdispidNamedArgs[i];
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
    if (params->rgvarg[n].vt == p.vt && p.vt != VT_VARIANT)
      args.Borrow(static_cast<size_t>(target[n]), params->rgvarg[n]);
    else if (p.vt == VT_VARIANT)
      hr = VariantCopy(&to, &params->rgvarg[n]);
    else
      hr = VariantChangeType(&to, &params->rgvarg[n], 0, p.vt);
    if (FAILED(hr)) {
      if (puArgErr) *puArgErr = n;
      return hr;
    }
  }

  return CallMember(*m, instance, args.data(), bPut, pVarResult, pExcepInfo);
}

}  // namespace

HRESULT DescriptionGetIDsOfNames(const InterfaceDescription& desc, LPOLESTR* names, UINT cNames,
                                 DISPID* ids) {
  return GetIDsOfNamesWith(RowFinder{desc, nullptr}, names, cNames, ids);
}

HRESULT DescriptionGetIDsOfNames(const DescriptionIndex& index, LPOLESTR* names, UINT cNames,
                                 DISPID* ids) {
  // A member's name alone, as a script engine looks it up before a call: straight to the index.
  if (cNames == 1 && names != nullptr && ids != nullptr) {
    const MemberDescription* found = index.FindName(names[0]);
    ids[0] = found != nullptr ? found->memid : DISPID_UNKNOWN;
    return found != nullptr ? S_OK : DISP_E_UNKNOWNNAME;
  }
  return GetIDsOfNamesWith(RowFinder{index.Description(), &index}, names, cNames, ids);
}

HRESULT DescriptionInvoke(void* instance, const InterfaceDescription& desc, DISPID memid,
                          WORD wFlags, DISPPARAMS* params, VARIANT* pVarResult,
                          EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  return InvokeWith(RowFinder{desc, nullptr}, instance, memid, wFlags, params, pVarResult,
                    pExcepInfo, puArgErr);
}

HRESULT DescriptionInvoke(void* instance, const DescriptionIndex& index, DISPID memid,
                          WORD wFlags, DISPPARAMS* params, VARIANT* pVarResult,
                          EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  // A script's call of a function with one argument of its parameter's type (a keystroke's
  // prefix): the member gets the caller's value as it is. Every other call takes the whole way.
  if (params != nullptr && params->cArgs == 1 && params->cNamedArgs == 0 &&
      params->rgvarg != nullptr && (wFlags & DISPATCH_METHOD) != 0 &&
      (wFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) == 0) {
    const MemberDescription* m = index.FindMember(memid, INVOKE_FUNC);
    if (m != nullptr && m->invoke != nullptr && m->cParams >= 1 && !IsRetval(m->params[0]) &&
        (m->cParams == 1 || IsRetval(m->params[1])) && params->rgvarg[0].vt == m->params[0].vt &&
        m->params[0].vt != VT_VARIANT)
      return CallMember(*m, instance, &params->rgvarg[0], false, pVarResult, pExcepInfo);
  }
  return InvokeWith(RowFinder{index.Description(), &index}, instance, memid, wFlags, params,
                    pVarResult, pExcepInfo, puArgErr);
}

DescriptionIndex::DescriptionIndex(const InterfaceDescription& desc) : m_desc(desc) {
  size_t slots = 8;
  while (slots < 2 * static_cast<size_t>(desc.cMembers)) slots *= 2;
  m_names.assign(slots, NameSlot{0, 0, 0});
  for (UINT row = 0; row < desc.cMembers; ++row) {
    const MemberDescription& m = desc.members[row];
    m_ids.push_back(ById{m.memid, m.invkind, row});
    if (m.name == nullptr) continue;
    const size_t length = std::strlen(m.name);
    for (size_t slot = HashName(m.name, length) & (slots - 1);; slot = (slot + 1) & (slots - 1)) {
      if (m_names[slot].row1 == 0) {
        m_names[slot] = NameSlot{row + 1, static_cast<uint32_t>(length), m_folded.size()};
        for (size_t i = 0; i < length; ++i) {
          const char16_t folded = FoldAscii(static_cast<unsigned char>(m.name[i]));
          m_folded.push_back(folded);
          // A letter's two cases differ only in bit 0x20, which the compare sets on the name.
          m_letterBits.push_back(folded >= u'a' && folded <= u'z' ? 0x20 : 0);
        }
        break;
      }
      // A later row of a name already listed (a property's other accessor) is never the answer.
      if (NarrowNameEquals(desc.members[m_names[slot].row1 - 1].name, m.name)) break;
    }
  }
  // DISPIDs in a narrow range also get a direct table: row + 1 per DISPID and kind.
  DISPID lowest = 0, highest = -1;
  for (UINT row = 0; row < desc.cMembers; ++row) {
    const DISPID id = desc.members[row].memid;
    if (row == 0 || id < lowest) lowest = id;
    if (row == 0 || id > highest) highest = id;
  }
  if (desc.cMembers > 0 && static_cast<int64_t>(highest) - lowest < 1024) {
    m_lowestId = lowest;
    m_direct.assign(static_cast<size_t>(highest - lowest + 1) * 4, 0);
    for (UINT row = desc.cMembers; row-- > 0;) {
      const MemberDescription& m = desc.members[row];
      const int kind = KindSlot(m.invkind);
      if (kind >= 0) m_direct[static_cast<size_t>(m.memid - lowest) * 4 + kind] = row + 1;
    }
  }
  // Stable: of rows with the same DISPID and kind, the first in declaration order is found.
  std::stable_sort(m_ids.begin(), m_ids.end(), [](const ById& a, const ById& b) {
    return a.memid != b.memid ? a.memid < b.memid : a.kind < b.kind;
  });
}

const MemberDescription* DescriptionIndex::FindName(LPCOLESTR name) const {
  if (name == nullptr) return nullptr;
  // The name's length first; only a described name of that length can be it, and its units are
  // then compared four at a time (a letter's two cases differ only in bit 0x20, which the compare
  // sets on the name's letters).
  size_t length = 0;
  while (name[length] != 0) ++length;
  auto same4 = [](const char16_t* a, const char16_t* bits, const char16_t* folded) {
    uint64_t x, y, z;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, bits, 8);
    std::memcpy(&z, folded, 8);
    return (x | y) == z;
  };
  const size_t mask = m_names.size() - 1;
  for (size_t slot = HashName(name, length) & mask;; slot = (slot + 1) & mask) {
    const NameSlot& s = m_names[slot];
    if (s.row1 == 0) return nullptr;
    if (s.length != length) continue;
    const char16_t* folded = m_folded.data() + s.at;
    const char16_t* letterBits = m_letterBits.data() + s.at;
    bool bSame = true;
    size_t i = 0;
    for (; bSame && i + 4 <= length; i += 4) bSame = same4(name + i, letterBits + i, folded + i);
    // The last units of a name of four or more: its last four, over units already compared.
    if (bSame && i < length && length >= 4) {
      bSame = same4(name + length - 4, letterBits + length - 4, folded + length - 4);
      i = length;
    }
    for (; bSame && i < length; ++i) bSame = (name[i] | letterBits[i]) == folded[i];
    if (bSame) return &m_desc.members[s.row1 - 1];
  }
}

const MemberDescription* DescriptionIndex::FindMember(DISPID memid, INVOKEKIND kind) const {
  const int slot = KindSlot(kind);
  if (!m_direct.empty() && slot >= 0) {
    const int64_t at = static_cast<int64_t>(memid) - m_lowestId;
    if (at < 0 || static_cast<size_t>(at) * 4 >= m_direct.size()) return nullptr;
    const uint32_t row = m_direct[static_cast<size_t>(at) * 4 + slot];
    return row == 0 ? nullptr : &m_desc.members[row - 1];
  }
  auto it = std::lower_bound(m_ids.begin(), m_ids.end(), ById{memid, kind, 0},
                             [](const ById& a, const ById& b) {
                               return a.memid != b.memid ? a.memid < b.memid : a.kind < b.kind;
                             });
  if (it == m_ids.end() || it->memid != memid || it->kind != kind) return nullptr;
  return &m_desc.members[it->row];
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
