// The control's object: identity, reference counting, the scripting interface and its
// availability rules, the connection points, safety and persistence interfaces, and the site.
#include "control/QAddBook.h"

#include <cstdio>
#include <cstring>

#include "addressbook/QAddressBook.h"
#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "registry/DebugTrace.h"
#include "registry/RegistryKey.h"
#include "resources/Identifiers.h"
#include "resources/QAddBookTypeInfo.h"

namespace qab {

// The domain that Load compares the page's address with before it persists a setting, reads the
// per-user flags or asks for the sign-in check.
const char* const APPROVED_DOMAIN = QADDBOOK_APPROVED_DOMAIN;
const char* const COOKIE_CHECK_URL = QADDBOOK_COOKIE_CHECK_URL;

namespace {

// Narrow texts longer than these many bytes are refused by the string queries.
constexpr size_t kSuggestionLimit = 80;
constexpr size_t kListLimit = 32768;

}  // namespace

// ---- Creation and identity ----

QAddBook::QAddBook(IUnknown* pOuter)
    : m_inner(*this),
      m_pOuter(pOuter != nullptr ? pOuter : &m_inner),
      m_cpPropertyNotify(new ConnectionPoint(static_cast<IConnectionPointContainer*>(this),
                                             IID_IPropertyNotifySink,
                                             ConnectionPoint::kInterfaceSinks)),
      m_cpEvents(new ConnectionPoint(static_cast<IConnectionPointContainer*>(this),
                                     DIID__IQAddBookEvents, ConnectionPoint::kDispatchSinks)) {
  // The level is read once per control and kept; Trace passes the kept value on, so tracing a line
  // needs no new read.
  m_dwDebugLevel = ReadDebugLevel();
  ModuleLock();
}

// The window goes first, because its destruction can still call into this object and needs the
// address book and the connection points alive. The final ModuleUnlock pairs with the ModuleLock
// of the constructor.
QAddBook::~QAddBook() {
  if (m_hWnd != nullptr) {
    // Released without being closed: the window must not outlive its handler. The count is held
    // up so that references taken and given back during the destruction cannot delete again.
    m_cRef = 1;
    DestroyWindow(m_hWnd);
    m_hWnd = nullptr;
  }
  // A control released before its window was created still holds the address book Load made.
  m_pAddressBook.reset();
  m_spClientSite.Reset();
  ModuleUnlock();
}

HRESULT QAddBook::CreateInstance(IUnknown* pOuter, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // Under aggregation the first pointer handed out must be the inner IUnknown, the only one that
  // does not delegate to the outer object. A request for any other interface is therefore refused
  // before anything is created.
  if (pOuter != nullptr && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  QAddBook* p = new (std::nothrow) QAddBook(pOuter);
  if (p == nullptr) return E_OUTOFMEMORY;
  // Holds a reference across the query. If the query fails, the Release below drops the last
  // reference and deletes the object; if it succeeds, the reference taken by the query remains and
  // belongs to the caller.
  p->m_inner.AddRef();
  const HRESULT hr = p->m_inner.QueryInterface(riid, ppv);
  p->m_inner.Release();
  return hr;
}

namespace {

// The interfaces answered, in lookup order, each with the base that answers it.
struct InterfaceEntry {
  const IID* iid;
  // The conversion has to be done per interface: the control has many bases that each contain an
  // IUnknown, so a plain cast to IUnknown would be ambiguous, and each base sits at its own
  // address. The lambdas capture nothing and so convert to plain function pointers.
  IUnknown* (*base)(QAddBook* control);
};

const InterfaceEntry kInterfaces[] = {
    {&IID_IQAddBook2, [](QAddBook* p) -> IUnknown* { return static_cast<IQAddBook2*>(p); }},
    {&IID_IQAddBook, [](QAddBook* p) -> IUnknown* { return static_cast<IQAddBook*>(p); }},
    {&IID_IDispatch, [](QAddBook* p) -> IUnknown* { return static_cast<IQAddBook2*>(p); }},
    {&IID_IViewObjectEx, [](QAddBook* p) -> IUnknown* { return static_cast<IViewObjectEx*>(p); }},
    {&IID_IViewObject2, [](QAddBook* p) -> IUnknown* { return static_cast<IViewObjectEx*>(p); }},
    {&IID_IViewObject, [](QAddBook* p) -> IUnknown* { return static_cast<IViewObjectEx*>(p); }},
    {&IID_IOleInPlaceObjectWindowless,
     [](QAddBook* p) -> IUnknown* { return static_cast<IOleInPlaceObjectWindowless*>(p); }},
    {&IID_IOleInPlaceObject,
     [](QAddBook* p) -> IUnknown* { return static_cast<IOleInPlaceObjectWindowless*>(p); }},
    {&IID_IOleWindow,
     [](QAddBook* p) -> IUnknown* { return static_cast<IOleInPlaceObjectWindowless*>(p); }},
    {&IID_IOleInPlaceActiveObject,
     [](QAddBook* p) -> IUnknown* { return static_cast<IOleInPlaceActiveObject*>(p); }},
    {&IID_IOleControl, [](QAddBook* p) -> IUnknown* { return static_cast<IOleControl*>(p); }},
    {&IID_IOleObject, [](QAddBook* p) -> IUnknown* { return static_cast<IOleObject*>(p); }},
    {&IID_IPersistStreamInit,
     [](QAddBook* p) -> IUnknown* { return static_cast<IPersistStreamInit*>(p); }},
    {&IID_IPersist, [](QAddBook* p) -> IUnknown* { return static_cast<IPersistStreamInit*>(p); }},
    {&IID_ISupportErrorInfo,
     [](QAddBook* p) -> IUnknown* { return static_cast<ISupportErrorInfo*>(p); }},
    {&IID_IConnectionPointContainer,
     [](QAddBook* p) -> IUnknown* { return static_cast<IConnectionPointContainer*>(p); }},
    {&IID_ISpecifyPropertyPages,
     [](QAddBook* p) -> IUnknown* { return static_cast<ISpecifyPropertyPages*>(p); }},
    {&IID_IQuickActivate, [](QAddBook* p) -> IUnknown* { return static_cast<IQuickActivate*>(p); }},
    {&IID_IPersistStorage,
     [](QAddBook* p) -> IUnknown* { return static_cast<IPersistStorage*>(p); }},
    {&IID_IDataObject, [](QAddBook* p) -> IUnknown* { return static_cast<IDataObject*>(p); }},
    {&IID_IProvideClassInfo,
     [](QAddBook* p) -> IUnknown* { return static_cast<IProvideClassInfo2*>(p); }},
    {&IID_IProvideClassInfo2,
     [](QAddBook* p) -> IUnknown* { return static_cast<IProvideClassInfo2*>(p); }},
    {&IID_IPersistPropertyBag,
     [](QAddBook* p) -> IUnknown* { return static_cast<IPersistPropertyBag*>(p); }},
    {&IID_IObjectSafety, [](QAddBook* p) -> IUnknown* { return static_cast<IObjectSafety*>(p); }},
};
constexpr size_t kInterfaceCount = sizeof kInterfaces / sizeof kInterfaces[0];

}  // namespace

// Returns a pointer without taking a reference, so QueryInterface adds one itself, while the
// object safety methods use the result merely as a test for support. IUnknown gives the same inner
// pointer on each call, as COM's identity rule demands.
IUnknown* QAddBook::FindInterface(REFIID riid) {
  if (riid == IID_IUnknown) return &m_inner;
  for (const InterfaceEntry& entry : kInterfaces) {
    if (*entry.iid == riid) return entry.base(this);
  }
  return nullptr;
}

// Gives the interface ids of the table without IUnknown. The list is built on the first call and
// lives in static storage, so the caller must neither free nor change it.
const IID* const* QAddBook::AnsweredInterfaces(size_t& count) {
  static const IID* const* ids = [] {
    static const IID* list[kInterfaceCount];
    for (size_t i = 0; i < kInterfaceCount; ++i) list[i] = kInterfaces[i].iid;
    return list;
  }();
  count = kInterfaceCount;
  return ids;
}

HRESULT QAddBook::InnerUnknown::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  IUnknown* p = m_owner.FindInterface(riid);
  *ppv = p;
  if (p == nullptr) return E_NOINTERFACE;
  // Counts through the pointer being returned. For IUnknown this is the control's own count; for
  // the other interfaces it goes through QAddBook::AddRef to the outer object, which must own
  // those references when the control is aggregated.
  p->AddRef();
  return S_OK;
}

ULONG QAddBook::InnerUnknown::AddRef() { return ++m_owner.m_cRef; }

ULONG QAddBook::InnerUnknown::Release() {
  const ULONG n = --m_owner.m_cRef;
  // The inner object is a member of the control, so this delete destroys it too. The new count is
  // kept in a local because no member may be touched afterwards.
  if (n == 0) delete &m_owner;
  return n;
}

// The three methods that all interface bases share pass each call to m_pOuter. Without aggregation
// that is the inner object, so the calls come back to the control's own count; with it, the outer
// object decides about identity and lifetime.
HRESULT QAddBook::QueryInterface(REFIID riid, void** ppv) {
  return m_pOuter->QueryInterface(riid, ppv);
}
ULONG QAddBook::AddRef() { return m_pOuter->AddRef(); }
ULONG QAddBook::Release() { return m_pOuter->Release(); }

// ---- IDispatch ----

HRESULT QAddBook::GetTypeInfoCount(UINT* pctinfo) {
  if (pctinfo == nullptr) return E_POINTER;
  *pctinfo = 1;
  return S_OK;
}

HRESULT QAddBook::GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) {
  if (ppTInfo == nullptr) return E_POINTER;
  *ppTInfo = nullptr;
  if (iTInfo != 0) return DISP_E_BADINDEX;
  return GetQAddBookTypeInfo(IID_IQAddBook2, ppTInfo);
}

HRESULT QAddBook::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID,
                                DISPID* rgDispId) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  // Straight from the description the type information is made of: a keystroke's call makes no
  // type information object.
  return DescriptionGetIDsOfNames(m_dispatchIndex, rgszNames, cNames, rgDispId);
}

HRESULT QAddBook::Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags,
                         DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                         UINT* puArgErr) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  return DescriptionInvoke(static_cast<IQAddBook2*>(this), m_dispatchIndex, dispIdMember, wFlags,
                           pDispParams, pVarResult, pExcepInfo, puArgErr);
}

// ---- Availability rules ----

bool QAddBook::IsApproved(HRESULT& hr) const {
  if (m_bApprovedUrl) return true;
  hr = m_bControlReady ? E_FAIL : S_OK;
  return false;
}

bool QAddBook::IsAddressBookUsable() const {
  return m_bUseAutoComplete != 0 && m_nLoadResult.load(std::memory_order_acquire) == CACHE_READY &&
         m_pAddressBook != nullptr;
}

HRESULT QAddBook::StringQuery(BSTR input, BSTR* output, size_t limit,
                              bool (QAddressBook::*operation)(std::string, std::string&)) {
  if (output == nullptr) return E_POINTER;
  HRESULT hr = S_OK;
  if (!IsApproved(hr)) {
    if (SUCCEEDED(hr)) *output = nullptr;
    return hr;
  }
  if (!IsAddressBookUsable()) {
    *output = nullptr;
    return S_OK;
  }
  std::string text = BstrToNarrow(input);
  if (text.size() > limit) return E_INVALIDARG;
  std::string& out = m_strQueryOut;
  out.clear();
  *output = ((*m_pAddressBook).*operation)(std::move(text), out) ? NarrowToBstr(out) : nullptr;
  // A long list's answer does not stay held.
  if (out.capacity() > 4096) std::string().swap(out);
  return S_OK;
}

// ---- IQAddBook ----

HRESULT QAddBook::GetFirstSuggestion(BSTR startsWith, BSTR* suggestion) {
  return StringQuery(startsWith, suggestion, kSuggestionLimit,
                     &QAddressBook::FindFirstSuggestion);
}

HRESULT QAddBook::GetNextSuggestion(BSTR startsWith, BSTR* suggestion) {
  return StringQuery(startsWith, suggestion, kSuggestionLimit, &QAddressBook::FindNextSuggestion);
}

HRESULT QAddBook::GetInAddressBookFlags(BSTR emailListIn, BSTR* flags) {
  return StringQuery(emailListIn, flags, kListLimit, &QAddressBook::GetInAddressBookFlags);
}

HRESULT QAddBook::PreprocessEmailList(BSTR emailListIn, BSTR* emailListOut) {
  return StringQuery(emailListIn, emailListOut, kListLimit, &QAddressBook::PreprocessEmailList);
}

// Needs no approval, unlike the other properties, so any page can ask for it. The version resource
// is searched for its fixed part; when there is none, the text stays "Unknown version" and the
// call still succeeds.
HRESULT QAddBook::get_Version(BSTR* versionString) {
  if (versionString == nullptr) return E_POINTER;
  std::string text = "Unknown version";
  const unsigned char* data = nullptr;
  size_t size = 0;
  if (FindVersionResource(data, size) && size >= 2) {
    auto word = [&](size_t i) -> uint32_t {
      uint32_t w;
      // Copied byte by byte, since the resource bytes need not be aligned for a 32-bit read.
      std::memcpy(&w, data + i * 4, 4);
      return w;
    };
    // The resource starts with its own length as a 16-bit little-endian number. The smaller of
    // that and the real size bounds the scan, so neither a wrong length nor a short block leads to
    // a read past the end.
    const size_t declared = static_cast<size_t>(data[0] | (data[1] << 8));
    const size_t words = std::min(declared, size) / 4;
    for (size_t i = 0; i < words; ++i) {
      if (word(i) != 0xFEEF04BDu) continue;
      // The fixed file information: signature, structure version, file version (most, least
      // significant), product version (most, least significant).
      if (i + 5 >= words) break;
      // Each 32-bit word holds two parts of a version, the higher one in its upper half:
      // 0x00020005 followed by 0x00010003 is printed as 2.5.1.3.
      const uint32_t fileMs = word(i + 2), fileLs = word(i + 3);
      const uint32_t productMs = word(i + 4), productLs = word(i + 5);
      char file[64], product[64], both[160];
      std::snprintf(file, sizeof file, "%u.%u.%u.%u", fileMs >> 16, fileMs & 0xFFFF, fileLs >> 16,
                    fileLs & 0xFFFF);
      std::snprintf(product, sizeof product, "%u.%u.%u.%u", productMs >> 16, productMs & 0xFFFF,
                    productLs >> 16, productLs & 0xFFFF);
      std::snprintf(both, sizeof both, "Product=%s File=%s", product, file);
      text = both;
      break;
    }
  }
  *versionString = NarrowToBstr(text);
  return S_OK;
}

// The common path of the readable properties. The value callback runs only for an approved page,
// so it may touch the address book without checking approval itself. Before the control is ready
// an unapproved page gets the neutral value, afterwards E_FAIL with the output left unassigned.
template <class T, class F>
HRESULT QAddBook::AnswerProperty(T* out, T neutral, F value) {
  if (out == nullptr) return E_POINTER;
  HRESULT hr = S_OK;
  if (!IsApproved(hr)) {
    if (SUCCEEDED(hr)) *out = neutral;
    return hr;
  }
  *out = value();
  return S_OK;
}

HRESULT QAddBook::get_IsAddressBookCacheReady(LONG* ready) {
  return AnswerProperty<LONG>(ready, 0, [this] { return IsAddressBookUsable() ? 1 : 0; });
}

HRESULT QAddBook::ReloadCache(LONG force) {
  HRESULT hr = S_OK;
  if (!IsApproved(hr)) return hr;
  // The message is posted, not sent, so the call returns before any reloading is done and S_OK
  // says nothing about its outcome. Without an address book or a window there is nothing to post
  // to, and the call still succeeds.
  if (m_pAddressBook != nullptr && m_hWnd != nullptr)
    PostMessage(m_hWnd, WM_GETQABLIST, static_cast<WPARAM>(force), 0);
  return S_OK;
}

HRESULT QAddBook::get_FeedLastModified(LONG* timestamp) {
  return AnswerProperty<LONG>(timestamp, 0, [this] {
    return IsAddressBookUsable() ? m_pAddressBook->m_lFeedLastModified : 0;
  });
}

// Unlike the two time stamps this does not wait for a load: the version is available as soon as
// Load has made the address book and set it.
HRESULT QAddBook::get_FeedFormatVersion(BSTR* versionString) {
  return AnswerProperty<BSTR>(versionString, nullptr, [this] {
    return m_pAddressBook != nullptr ? NarrowToBstr(m_pAddressBook->m_strFeedFormatVersion)
                                     : nullptr;
  });
}

HRESULT QAddBook::get_FeedRequestTime(LONG* timestamp) {
  return AnswerProperty<LONG>(timestamp, 0, [this] {
    return IsAddressBookUsable() ? m_pAddressBook->m_lFeedRequestTime : 0;
  });
}

HRESULT QAddBook::get_UseAutoComplete(LONG* pVal) {
  return AnswerProperty<LONG>(pVal, 0, [this] { return m_bUseAutoComplete; });
}

HRESULT QAddBook::put_UseAutoComplete(LONG newVal) {
  HRESULT hr = S_OK;
  if (!IsApproved(hr)) return hr;
  if (m_pAddressBook == nullptr) return S_OK;
  if (newVal != m_bUseAutoComplete) {
    m_bUseAutoComplete = newVal;
    m_pAddressBook->WriteAutoCompleteEnabledFlag(newVal);
  }
  if (newVal == 0) {
    m_pAddressBook->DeleteCache();
    DropUseHistory();
  }
  return S_OK;
}

HRESULT QAddBook::DeleteCache(LONG disableAutoComplete) {
  HRESULT hr = S_OK;
  if (!IsApproved(hr)) return hr;
  if (m_pAddressBook == nullptr) return S_OK;
  if (disableAutoComplete != 0) {
    m_bUseAutoComplete = 0;
    m_pAddressBook->WriteAutoCompleteEnabledFlag(0);
  }
  m_pAddressBook->DeleteCache();
  DropUseHistory();
  return S_OK;
}

HRESULT QAddBook::get_IsAutoCompleteControlReady(LONG* ready) {
  return AnswerProperty<LONG>(ready, 0, [this] { return m_bControlReady; });
}

HRESULT QAddBook::get_ConsentRequired(LONG* pVal) {
  // The neutral value is 1, not 0, so a page that asks too early is told that consent is still
  // needed.
  return AnswerProperty<LONG>(pVal, 1, [this] { return m_bConsentRequired; });
}

HRESULT QAddBook::get_ResponseTime(LONG* pVal) {
  return AnswerProperty<LONG>(
      pVal, -1, [this] { return m_bUseAutoComplete != 0 ? m_lResponseTime.load() : -1; });
}

HRESULT QAddBook::get_ResponseType(BSTR* pVal) {
  return AnswerProperty<BSTR>(pVal, nullptr, [this]() -> BSTR {
    // Takes one copy under the lock, so that the test for empty and the conversion see the same
    // text even if the loader sets a new one in between.
    const std::string text = GetResponseType();
    return m_bUseAutoComplete != 0 && !text.empty() ? NarrowToBstr(text) : nullptr;
  });
}

HRESULT QAddBook::get_SlowStartThreshold(LONG* pVal) {
  return AnswerProperty<LONG>(pVal, -1, [this] { return m_lSlowStartThreshold; });
}

// The loader thread writes this text while the page's thread may read it. It has a lock of its
// own, so reading it does not wait for a list operation that holds m_listLock.
void QAddBook::SetResponseType(const std::string& text) {
  std::lock_guard<std::mutex> lock(m_responseLock);
  m_strResponseType = text;
}

std::string QAddBook::GetResponseType() const {
  std::lock_guard<std::mutex> lock(m_responseLock);
  return m_strResponseType;
}

// ---- IConnectionPointContainer ----

HRESULT QAddBook::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
  IConnectionPoint* points[] = {m_cpPropertyNotify.get(), m_cpEvents.get()};
  // The count must match the array above. FindConnectionPoint knows the same two points, and a
  // further one has to be added in both places.
  return CreateConnectionPointEnumerator(points, 2, ppEnum);
}

HRESULT QAddBook::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
  if (ppCP == nullptr) return E_POINTER;
  *ppCP = nullptr;
  ConnectionPoint* point = nullptr;
  if (riid == IID_IPropertyNotifySink) point = m_cpPropertyNotify.get();
  if (riid == DIID__IQAddBookEvents) point = m_cpEvents.get();
  if (point == nullptr) return CONNECT_E_NOCONNECTION;
  // The caller receives a reference of its own and releases it; the control's reference stays with
  // the member.
  point->AddRef();
  *ppCP = point;
  return S_OK;
}

// ---- IProvideClassInfo2 ----

HRESULT QAddBook::GetClassInfo(ITypeInfo** ppTI) {
  if (ppTI == nullptr) return E_POINTER;
  *ppTI = nullptr;
  // Asks by the class id and so describes the whole class, whereas GetTypeInfo asks by
  // IID_IQAddBook and describes the scripting interface alone.
  return GetQAddBookTypeInfo(CLSID_QAddBook, ppTI);
}

HRESULT QAddBook::GetGUID(DWORD dwGuidKind, GUID* pGUID) {
  if (pGUID == nullptr) return E_POINTER;
  // The default event interface is the only kind answered. A host uses it to find out which
  // connection point to attach its event handlers to.
  if (dwGuidKind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
    *pGUID = GUID_NULL;
    return E_INVALIDARG;
  }
  *pGUID = DIID__IQAddBookEvents;
  return S_OK;
}

// ---- IObjectSafety ----

namespace {
constexpr DWORD kSafetyOptions =
    INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;
}  // namespace

// The options are kept once for the whole control, not per interface; riid only has to be one that
// FindInterface answers. Both outputs are cleared first, so they are 0 when the interface is
// unknown.
HRESULT QAddBook::GetInterfaceSafetyOptions(REFIID riid, DWORD* pdwSupportedOptions,
                                            DWORD* pdwEnabledOptions) {
  if (pdwSupportedOptions == nullptr || pdwEnabledOptions == nullptr) return E_POINTER;
  *pdwSupportedOptions = 0;
  *pdwEnabledOptions = 0;
  if (FindInterface(riid) == nullptr) return E_NOINTERFACE;
  *pdwSupportedOptions = kSafetyOptions;
  *pdwEnabledOptions = m_dwSafetyOptions;
  return S_OK;
}

HRESULT QAddBook::SetInterfaceSafetyOptions(REFIID riid, DWORD dwOptionSetMask,
                                            DWORD dwEnabledOptions) {
  if (FindInterface(riid) == nullptr) return E_NOINTERFACE;
  // A mask that names an option outside the two supported ones is refused as a whole, before
  // anything is changed.
  if ((dwOptionSetMask & ~kSafetyOptions) != 0) return E_FAIL;
  // Only the bits in the mask change, the others keep their value. With both options on (3), a
  // mask of 1 and enabled bits of 0 give (3 & ~1) | (0 & 1) = 2. Enabled bits outside the mask are
  // ignored.
  m_dwSafetyOptions = (m_dwSafetyOptions & ~dwOptionSetMask) | (dwEnabledOptions & dwOptionSetMask);
  return S_OK;
}

// ---- ISupportErrorInfo ----

HRESULT QAddBook::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == IID_IQAddBook || riid == IID_IQAddBook2 ? S_OK : S_FALSE;
}

// ---- IPersist and IPersistPropertyBag (Load is in PropertyBagLoad.cpp, Save in
// StockInterfaces.cpp) ----

HRESULT QAddBook::GetClassID(CLSID* pClassID) {
  if (pClassID == nullptr) return E_POINTER;
  *pClassID = CLSID_QAddBook;
  return S_OK;
}

// Sets no state: the page's parameters come in through Load, which is also what sets m_bLoaded.
HRESULT QAddBook::InitNew() { return S_OK; }

// ---- IOleObject ----

HRESULT QAddBook::SetClientSite(IOleClientSite* pClientSite) {
  // DoVerb takes the window's parent from this site, so the site has to be set before activation.
  // A null site is accepted and detaches the control from its host.
  m_spClientSite = pClientSite;
  return S_OK;
}

HRESULT QAddBook::GetClientSite(IOleClientSite** ppClientSite) {
  if (ppClientSite == nullptr) return E_POINTER;
  *ppClientSite = m_spClientSite.Get();
  if (*ppClientSite != nullptr) (*ppClientSite)->AddRef();
  return S_OK;
}

// Activation creates the window, and that is the only verb carried out. Repeating it while the
// window exists succeeds without making a second one.
HRESULT QAddBook::DoVerb(LONG iVerb, MSG*, IOleClientSite*, LONG, HWND, const RECT*) {
  if (iVerb != OLEIVERB_INPLACEACTIVATE) return E_NOTIMPL;
  if (m_hWnd != nullptr) return S_OK;
  // In an in-place site the window is a child of the site's window; otherwise one of its own.
  HWND parent = nullptr;
  ComPtr<IOleInPlaceSite> inPlaceSite;
  // The tests run from left to right, so GetWindow is called only on a site that has the in-place
  // interface. If it fails, parent is set back to null in case the call had written to it.
  if (m_spClientSite && SUCCEEDED(m_spClientSite.QueryInterface(IID_IOleInPlaceSite, inPlaceSite)) &&
      inPlaceSite && FAILED(inPlaceSite->GetWindow(&parent)))
    parent = nullptr;
  inPlaceSite.Reset();
  // The window's handle arrives before WM_CREATE is handled, through OnMessage.
  return CreateChildWindow(this, parent) != nullptr ? S_OK : E_FAIL;
}

// A second call finds no window and succeeds without doing anything. Because the handle is cleared
// here, the destructor does not destroy the window again.
HRESULT QAddBook::Close(DWORD) {
  if (m_hWnd == nullptr) return S_OK;
  // Destruction may wait for the loader and fire events; keep the object alive through it.
  ComPtr<IUnknown> self(&m_inner);
  DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
  return S_OK;
}

namespace {

// The status bits of the content aspect, as registration lists them under MiscStatus\1; the
// other aspects have none.
constexpr DWORD kContentMiscStatus = 131473;

}  // namespace

HRESULT QAddBook::GetUserClassID(CLSID* pClsid) {
  if (pClsid == nullptr) return E_POINTER;
  *pClsid = CLSID_QAddBook;
  return S_OK;
}

HRESULT QAddBook::GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) {
  if (pdwStatus == nullptr) return E_POINTER;
  *pdwStatus = dwAspect == DVASPECT_CONTENT ? kContentMiscStatus : 0;
  return S_OK;
}

// The slots of an embedded object that a windowed control without a picture, data or moniker
// has nothing for.
HRESULT QAddBook::SetHostNames(LPCOLESTR, LPCOLESTR) { return S_OK; }
HRESULT QAddBook::SetMoniker(DWORD, IMoniker*) { return E_NOTIMPL; }
// Like the other unimplemented methods with an output pointer, this clears the output when one is
// given, so a caller that ignores the error does not work with an uninitialised pointer.
HRESULT QAddBook::GetMoniker(DWORD, DWORD, IMoniker** ppmk) {
  if (ppmk != nullptr) *ppmk = nullptr;
  return E_NOTIMPL;
}
HRESULT QAddBook::InitFromData(IDataObject*, BOOL, DWORD) { return E_NOTIMPL; }
HRESULT QAddBook::GetClipboardData(DWORD, IDataObject** ppDataObject) {
  if (ppDataObject != nullptr) *ppDataObject = nullptr;
  return E_NOTIMPL;
}
HRESULT QAddBook::EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) {
  if (ppEnumOleVerb != nullptr) *ppEnumOleVerb = nullptr;
  return E_NOTIMPL;
}
HRESULT QAddBook::Update() { return S_OK; }
HRESULT QAddBook::IsUpToDate() { return S_OK; }
HRESULT QAddBook::GetUserType(DWORD, LPOLESTR* pszUserType) {
  if (pszUserType != nullptr) *pszUserType = nullptr;
  return E_NOTIMPL;
}
HRESULT QAddBook::Advise(IAdviseSink*, DWORD* pdwConnection) {
  if (pdwConnection != nullptr) *pdwConnection = 0;
  return E_NOTIMPL;
}
HRESULT QAddBook::Unadvise(DWORD) { return E_NOTIMPL; }
HRESULT QAddBook::EnumAdvise(IEnumSTATDATA** ppenumAdvise) {
  if (ppenumAdvise != nullptr) *ppenumAdvise = nullptr;
  return E_NOTIMPL;
}
HRESULT QAddBook::SetColorScheme(LOGPALETTE*) { return E_NOTIMPL; }

// ---- Helpers ----

void QAddBook::Trace(const std::string& text, uint32_t level) const {
  DebugTrace(text, level, m_dwDebugLevel);
}

// Replaces any address book held before. The registry store and the HTTP client are handed over
// ahead of the clean-up, which already works on the registry. Load asks for the clean-up only on
// an approved page.
void QAddBook::CreateAddressBook(bool bCleanUp) {
  m_pAddressBook.reset(new QAddressBook());
  m_pAddressBook->m_pRegistryStore = m_pRegistryStore;
  m_pAddressBook->m_pHttpClient = m_pHttpClient;
  if (bCleanUp) m_pAddressBook->RemoveDownloadRegisterEntry();
}

// ---- Module ----

namespace {

// The one class object of the module. It has no state and is never deleted, so its reference
// counts are constants; Release returning 1 tells callers that it still exists.
class ClassFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The class object lives as long as the module; its references do not lock the module.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                           void** ppvObject) override {
    return QAddBook::CreateInstance(pUnkOuter, riid, ppvObject);
  }
  // Lets a client keep the module loaded without holding a control. Each TRUE must be paired with
  // a FALSE, since both work on the same count as the controls.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override {
    if (fLock)
      ModuleLock();
    else
      ModuleUnlock();
    return S_OK;
  }
};

}  // namespace

HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (rclsid != CLSID_QAddBook) return CLASS_E_CLASSNOTAVAILABLE;
  // Made on the first request for this class and shared by all later ones. Its QueryInterface
  // decides whether riid is supported and sets the output.
  static ClassFactory factory;
  return factory.QueryInterface(riid, ppv);
}

// Each control holds one lock from its constructor to its destructor, and LockServer adds its own.
// S_OK, which allows unloading, is given only when none of these is left.
HRESULT DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }

}  // namespace qab
