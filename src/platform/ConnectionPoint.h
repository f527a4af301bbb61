// A connection point for one outgoing interface, owned by (embedded in) the object that is its
// container, and the firing of a dispatch event to its sinks. Used by the control for its event
// interface and its property-change notifications. All calls on the container's thread.
#pragma once

#include <vector>

#include "platform/Com.h"

namespace qab {

class ConnectionPoint final : public IConnectionPoint {
 public:
  // What Advise asks a sink for: the point's interface, and for a dispatch interface (an event
  // interface) IDispatch when the sink does not know the interface's own id.
  enum SinkKind { kDispatchSinks, kInterfaceSinks };

  // container is the owning object; the point holds no reference to it and forwards its own
  // reference count to it, so the point lives exactly as long as its container.
  ConnectionPoint(IConnectionPointContainer* container, REFIID iid, SinkKind kind = kDispatchSinks);
  ~ConnectionPoint();  // releases every sink still connected
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  // IUnknown: IUnknown and IConnectionPoint are answered by the point itself (the identity of a
  // connection point is its own); AddRef and Release forward to the container.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IConnectionPoint. Advise: E_POINTER for a NULL sink or cookie pointer; the sink is asked for
  // the point's interface (and IDispatch, see SinkKind), CONNECT_E_CANNOTCONNECT when it answers
  // neither; the cookies count up from 1 in connection order, never reused. Unadvise of a cookie
  // that is not connected: CONNECT_E_NOCONNECTION. EnumConnections: a snapshot in connection order.
  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* pIID) override;
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwCookie) override;
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** ppEnum) override;

  REFIID Iid() const { return m_iid; }
  SinkKind Kind() const { return m_kind; }

  // A connected sink: the pointer is of the point's interface (or IDispatch, see SinkKind), so it
  // may be cast to that interface.
  struct SinkEntry {
    ComPtr<IUnknown> spSink;
    DWORD dwCookie;
  };
  // The connected sinks in connection order, each with a reference held by the copy, so that a
  // sink may unadvise (itself or others) while the caller walks the copy. Check IsConnected
  // before each call: a sink unadvised meanwhile is to be skipped like an empty entry.
  std::vector<SinkEntry> Sinks() const;
  bool IsConnected(DWORD dwCookie) const;
  // Releases every sink (when the container shuts down).
  void UnadviseAll();

 private:
  struct Connection {
    IUnknown* pSink;  // one reference held
    DWORD dwCookie;
  };
  IConnectionPointContainer* m_pContainer;
  IID m_iid;
  SinkKind m_kind;
  DWORD m_dwNextCookie = 1;
  std::vector<Connection> m_connections;
};

// Calls Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, args, no result, no
// exception information, no argument index) on each sink of a dispatch point, in connection
// order, on a snapshot taken before the first call: a sink unadvised during the firing is not
// called after that, one advised during it only from the next firing on. Each sink gets its own
// copy of args (a BSTR is copied fresh for each sink and freed after its call) and a reference
// for the time of its call. args are in the order Invoke takes them (the last argument first);
// the caller keeps them. Results are ignored; NULL sinks are skipped. Only for a kDispatchSinks
// point (0 otherwise). Returns the number of sinks called.
UINT FireEvent(ConnectionPoint& point, DISPID dispid, VARIANT* args, UINT count);

// An enumerator over the given points (each gets a reference) in that order: for a container's
// EnumConnectionPoints. S_OK, E_POINTER for a NULL ppEnum.
HRESULT CreateConnectionPointEnumerator(IConnectionPoint* const* points, UINT count,
                                        IEnumConnectionPoints** ppEnum);

}  // namespace qab
