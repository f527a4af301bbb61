// The page host's listener for the control's events: an IDispatch connected to the control's
// _IQAddBookEvents point that hands each event to a callback. One thread: the control's.
#pragma once

#include <functional>
#include <string>

#include "platform/Com.h"

namespace qab {

// Starts with one reference: make it with MakeComObject<EventSink>(callback).
class EventSink final : public IDispatch {
 public:
  // dispid and name of the event (from the event interface's description), and its arguments in
  // the order Invoke receives them (the last first), valid only during the call.
  using Callback =
      std::function<void(DISPID dispid, const std::string& name, const DISPPARAMS& params)>;

  explicit EventSink(Callback callback);
  EventSink(const EventSink&) = delete;
  EventSink& operator=(const EventSink&) = delete;

  // Advises the control's _IQAddBookEvents point (through its IConnectionPointContainer); the
  // failing call's HRESULT otherwise. The sink then holds the point, and the point the sink:
  // Disconnect before the last release of the control. Connect while connected: E_UNEXPECTED.
  HRESULT Connect(IUnknown* control);
  // Unadvises; S_FALSE when not connected.
  HRESULT Disconnect();
  bool IsConnected() const { return static_cast<bool>(m_spPoint); }

  // IUnknown: IUnknown, IDispatch and DIID__IQAddBookEvents.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IDispatch over the event interface's description. Invoke: DISP_E_UNKNOWNINTERFACE for an
  // riid other than IID_NULL, DISP_E_MEMBERNOTFOUND without DISPATCH_METHOD or for a DISPID the
  // description does not hold, E_INVALIDARG for NULL params; otherwise the callback is called
  // with the arguments as they came, and S_OK.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                          DISPID* rgDispId) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                   DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                   EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

 private:
  ~EventSink();

  ULONG m_lRefs = 1;
  Callback m_callback;
  ComPtr<IConnectionPoint> m_spPoint;
  DWORD m_dwCookie = 0;
};

}  // namespace qab
