// Connection points, their enumerators, and event firing.
#include "platform/ConnectionPoint.h"

#include <atomic>
#include <new>
#include <vector>

namespace qab {

namespace {

// The object an enumerated item holds a reference to.
IUnknown* CountedPart(const CONNECTDATA& cd) { return cd.pUnk; }
// These overloads let one template count references for both item types: through pUnk for a
// connection, directly for a point.
IUnknown* CountedPart(IConnectionPoint* point) { return point; }

// An enumerator of Item through the interface Enum (whose id is iid). Enumerators own a
// snapshot: later changes of the point do not show in them.
template <class Enum, class Item, const IID& iid>
class SnapshotEnumerator final : public Enum {
 public:
  explicit SnapshotEnumerator(std::vector<Item> items) : m_items(std::move(items)) {
    // Takes one reference per item for the snapshot's lifetime, matched in the destructor. Items
    // are used unchecked, so they must not be null.
    for (const Item& item : m_items) CountedPart(item)->AddRef();
  }
  ~SnapshotEnumerator() {
    for (const Item& item : m_items) CountedPart(item)->Release();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == iid) {
      *ppv = static_cast<Enum*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_lRefs; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the members are gone after the delete.
    const ULONG n = --m_lRefs;
    if (n == 0) delete this;
    return n;
  }

  // Each handed-out item carries a reference the caller releases.
  HRESULT STDMETHODCALLTYPE Next(ULONG count, Item* items, ULONG* pcFetched) override {
    // A caller asking for a single item may omit pcFetched, since the return value already tells
    // whether it got one.
    if (items == nullptr || (count > 1 && pcFetched == nullptr)) return E_POINTER;
    ULONG n = 0;
    while (n < count && m_pos < m_items.size()) {
      items[n] = m_items[m_pos++];
      CountedPart(items[n])->AddRef();
      ++n;
    }
    if (pcFetched) *pcFetched = n;
    // S_FALSE means fewer than asked for: with 3 items and the position at 2, Next(2) hands out
    // one item, sets pcFetched to 1 and returns S_FALSE. Next(0) gives S_OK.
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    // Comparing with what is left, rather than adding count to the position first, keeps a huge
    // count from wrapping. Skipping too far parks the position at the end.
    const size_t left = m_items.size() - m_pos;
    if (count > left) {
      m_pos = m_items.size();
      return S_FALSE;
    }
    m_pos += count;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    m_pos = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(Enum** ppEnum) override {
    if (ppEnum == nullptr) return E_POINTER;
    // The copy goes through the constructor and so takes its own references; the position has to
    // be carried over separately.
    SnapshotEnumerator* copy = new (std::nothrow) SnapshotEnumerator(m_items);
    if (copy == nullptr) return E_OUTOFMEMORY;
    copy->m_pos = m_pos;
    *ppEnum = copy;
    return S_OK;
  }

 private:
  // Starts at 1, the creator's reference, so a new enumerator is handed out without a further
  // AddRef.
  std::atomic<ULONG> m_lRefs{1};
  std::vector<Item> m_items;
  size_t m_pos = 0;
};

using ConnectionEnumerator =
    SnapshotEnumerator<IEnumConnections, CONNECTDATA, IID_IEnumConnections>;
using PointEnumerator =
    SnapshotEnumerator<IEnumConnectionPoints, IConnectionPoint*, IID_IEnumConnectionPoints>;

}  // namespace

ConnectionPoint::ConnectionPoint(IConnectionPointContainer* container, REFIID iid, SinkKind kind)
    : m_pContainer(container), m_iid(iid), m_kind(kind) {}

ConnectionPoint::~ConnectionPoint() { UnadviseAll(); }

HRESULT ConnectionPoint::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
    *ppv = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// A reference to the point is really one to its container, so a client that holds just the point
// keeps the whole container alive.
ULONG ConnectionPoint::AddRef() { return m_pContainer->AddRef(); }
ULONG ConnectionPoint::Release() { return m_pContainer->Release(); }

HRESULT ConnectionPoint::GetConnectionInterface(IID* pIID) {
  if (pIID == nullptr) return E_POINTER;
  *pIID = m_iid;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
  if (ppCPC == nullptr) return E_POINTER;
  *ppCPC = m_pContainer;
  m_pContainer->AddRef();
  return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
  if (pdwCookie == nullptr) return E_POINTER;
  *pdwCookie = 0;
  if (pUnkSink == nullptr) return E_POINTER;
  void* pv = nullptr;
  IUnknown* sink = nullptr;
  // The reference that QueryInterface returns is the one the connection list keeps, which is why
  // no AddRef follows and why the cookie-limit path has to release it.
  if (SUCCEEDED(pUnkSink->QueryInterface(m_iid, &pv)) && pv != nullptr) {
    sink = static_cast<IUnknown*>(pv);
  } else if (m_kind == kDispatchSinks && SUCCEEDED(pUnkSink->QueryInterface(IID_IDispatch, &pv)) &&
             pv != nullptr) {
    sink = static_cast<IDispatch*>(pv);
  } else {
    return CONNECT_E_CANNOTCONNECT;
  }
  // The counter wraps to 0 after handing out 0xFFFFFFFF and then stays there, so every later
  // Advise is refused and no cookie is repeated.
  if (m_dwNextCookie == 0) {  // every cookie has been given out once
    sink->Release();
    return CONNECT_E_ADVISELIMIT;
  }
  const DWORD cookie = m_dwNextCookie++;
  m_connections.push_back(Connection{sink, cookie});
  *pdwCookie = cookie;
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD dwCookie) {
  for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
    if (it->dwCookie != dwCookie) continue;
    // The pointer is copied out first because erase invalidates the iterator.
    IUnknown* sink = it->pSink;
    m_connections.erase(it);
    // Released after the list is consistent: the sink's release may call back into the point.
    sink->Release();
    return S_OK;
  }
  return CONNECT_E_NOCONNECTION;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  std::vector<CONNECTDATA> items;
  // These pointers are not counted yet; the enumerator's constructor adds the references.
  for (const Connection& c : m_connections) items.push_back(CONNECTDATA{c.pSink, c.dwCookie});
  *ppEnum = new (std::nothrow) ConnectionEnumerator(std::move(items));
  return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

std::vector<ConnectionPoint::SinkEntry> ConnectionPoint::Sinks() const {
  std::vector<SinkEntry> sinks;
  sinks.reserve(m_connections.size());
  for (const Connection& c : m_connections) sinks.push_back(SinkEntry{c.pSink, c.dwCookie});
  return sinks;
}

bool ConnectionPoint::IsConnected(DWORD dwCookie) const {
  for (const Connection& c : m_connections) {
    if (c.dwCookie == dwCookie) return true;
  }
  return false;
}

void ConnectionPoint::UnadviseAll() {
  std::vector<Connection> connections;
  // The list is emptied before the first release, so a sink that calls back during its release
  // finds no connections, and none can be released twice.
  connections.swap(m_connections);
  for (Connection& c : connections) c.pSink->Release();
}

UINT FireEvent(ConnectionPoint& point, DISPID dispid, VARIANT* args, UINT count) {
  if (point.Kind() != ConnectionPoint::kDispatchSinks) return 0;
  const std::vector<ConnectionPoint::SinkEntry> sinks = point.Sinks();
  UINT called = 0;
  // One set of argument copies serves all sinks in turn: filled before each call and cleared after
  // it.
  std::vector<VARIANT> copies(count);
  for (const ConnectionPoint::SinkEntry& entry : sinks) {
    // The snapshot keeps a sink alive but not connected, so the live list is asked before each
    // call. With sinks A, B and C, if A's handler unadvises B, B is skipped, C is still called and
    // the result is 2.
    if (!entry.spSink || !point.IsConnected(entry.dwCookie)) continue;
    // Every sink of a dispatch point was asked for a dispatch interface.
    IDispatch* sink = static_cast<IDispatch*>(entry.spSink.Get());
    for (UINT i = 0; i < count; ++i) {
      // VariantCopy clears its destination first, so that must already be a valid variant.
      VariantInit(&copies[i]);
      VariantCopy(&copies[i], &args[i]);
    }
    DISPPARAMS params = {count > 0 ? copies.data() : nullptr, nullptr, count, 0};
    sink->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr,
                 nullptr);
    for (UINT i = 0; i < count; ++i) VariantClear(&copies[i]);
    // Counts calls made, whatever Invoke returned.
    ++called;
  }
  return called;
}

HRESULT CreateConnectionPointEnumerator(IConnectionPoint* const* points, UINT count,
                                        IEnumConnectionPoints** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  std::vector<IConnectionPoint*> items;
  for (UINT i = 0; i < count; ++i) {
    // Null entries are dropped here because the enumerator calls AddRef on each item unchecked.
    if (points[i] != nullptr) items.push_back(points[i]);
  }
  *ppEnum = new (std::nothrow) PointEnumerator(std::move(items));
  // When the allocation fails, *ppEnum has already been set to null.
  return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

}  // namespace qab
