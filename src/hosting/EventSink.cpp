// The host's event listener.
#include "hosting/EventSink.h"

#include "control/IQAddBook.h"
#include "resources/QAddBookTypeInfo.h"

namespace qab {

EventSink::EventSink(Callback callback) : m_callback(std::move(callback)) {}

EventSink::~EventSink() = default;

// Finds the event point through the control's container and advises it. The members are set only
// after Advise has succeeded, so a failed attempt leaves the sink unconnected and Connect can be
// called again.
HRESULT EventSink::Connect(IUnknown* control) {
  if (control == nullptr) return E_POINTER;
  if (m_spPoint) return E_UNEXPECTED;
  ComPtr<IConnectionPointContainer> container;
  HRESULT hr =
      control->QueryInterface(IID_IConnectionPointContainer, container.ReleaseAndGetVoidAddress());
  if (FAILED(hr)) return hr;
  ComPtr<IConnectionPoint> point;
  hr = container->FindConnectionPoint(DIID__IQAddBookEvents, &point);
  if (FAILED(hr)) return hr;
  // Covers a container that reports success but hands out no point.
  if (!point) return E_POINTER;
  DWORD cookie = 0;
  hr = point->Advise(static_cast<IDispatch*>(this), &cookie);
  if (FAILED(hr)) return hr;
  m_spPoint = point;
  m_dwCookie = cookie;
  return S_OK;
}

// The members are emptied before Unadvise, so a second or nested call finds no point and returns
// S_FALSE.
HRESULT EventSink::Disconnect() {
  if (!m_spPoint) return S_FALSE;
  // Held until Unadvise has returned: the point's release may release this sink's last holder.
  ComPtr<IConnectionPoint> point = std::move(m_spPoint);
  // Copied to a local because this sink may be gone once Unadvise returns; no member is touched
  // after it.
  const DWORD cookie = m_dwCookie;
  m_dwCookie = 0;
  return point->Unadvise(cookie);
}

HRESULT EventSink::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  // An event dispinterface has no vtable methods beyond IDispatch, so one pointer answers all
  // three ids.
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID__IQAddBookEvents) {
    *ppv = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG EventSink::AddRef() { return ++m_lRefs; }

ULONG EventSink::Release() {
  // The count is kept in a local because no member may be read after delete this. The plain
  // counter relies on the sink staying on one thread.
  const ULONG n = --m_lRefs;
  if (n == 0) delete this;
  return n;
}

HRESULT EventSink::GetTypeInfoCount(UINT* pctinfo) {
  if (pctinfo == nullptr) return E_POINTER;
  *pctinfo = 1;
  return S_OK;
}

HRESULT EventSink::GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) {
  if (ppTInfo == nullptr) return E_POINTER;
  *ppTInfo = nullptr;
  // GetTypeInfoCount reports one type info, so 0 is the only valid index.
  if (iTInfo != 0) return DISP_E_BADINDEX;
  return GetQAddBookTypeInfo(DIID__IQAddBookEvents, ppTInfo);
}

HRESULT EventSink::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID,
                                 DISPID* rgDispId) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  return DescriptionGetIDsOfNames(QAddBookEventsDescription(), rgszNames, cNames, rgDispId);
}

HRESULT EventSink::Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags,
                          DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO*, UINT*) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  if (pDispParams == nullptr) return E_INVALIDARG;
  // A bit test: DISPATCH_METHOD combined with DISPATCH_PROPERTYGET passes, a property get alone is
  // refused.
  if (!(wFlags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  const InterfaceDescription& events = QAddBookEventsDescription();
  const char* name = nullptr;
  // Turns the DISPID back into the event's name; name stays null when no member has that id.
  for (UINT i = 0; i < events.cMembers; ++i) {
    if (events.members[i].memid == dispIdMember) name = events.members[i].name;
  }
  if (name == nullptr) return DISP_E_MEMBERNOTFOUND;
  // Events give no value back, so the caller finds VT_EMPTY.
  if (pVarResult != nullptr) VariantInit(pVarResult);
  // Held for the callback, which may disconnect and release this sink.
  ComPtr<IDispatch> self(this);
  // An empty std::function would throw when called; without a callback the event still counts as
  // delivered.
  if (m_callback) m_callback(dispIdMember, name, *pDispParams);
  return S_OK;
}

}  // namespace qab
