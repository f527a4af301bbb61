// The hosted page: creation, site, PARAMs, listener and activation of the control.
#include "hosting/PageHost.h"

#include <algorithm>

#include "hosting/PropertyBag.h"
#include "hosting/ScriptProtocol.h"
#include "platform/ComCreate.h"
#include "resources/Identifiers.h"

namespace qab {

PageHost::~PageHost() { Close(); }

// On failure the members made so far stay set; Close, called by the caller or the destructor,
// releases them.
bool PageHost::Open(const PageHostOptions& options, std::string& error) {
  // As a browser does: from the class's registration on Windows, the linked-in class on Linux.
  HRESULT hr = CreateRegisteredInstance(CLSID_QAddBook, IID_IUnknown,
                                        m_spControl.ReleaseAndGetVoidAddress());
  if (FAILED(hr) || !m_spControl) {
    error = "the control cannot be created (" + FormatHresult(hr) + ")";
    return false;
  }
  // The results are judged by the pointers below, not by the HRESULTs.
  m_spControl.QueryInterface(IID_IDispatch, m_spDispatch);
  m_spControl.QueryInterface(IID_IOleObject, m_spOleObject);
  if (!m_spDispatch || !m_spOleObject) {
    error = "the control does not answer its interfaces";
    return false;
  }
  if (options.bSite) {
    // Set before the PARAMs are loaded, so the control can already ask for the page's address and
    // window during Load.
    m_spSite = MakeComObject<PageSite>(options.strUrl);
    m_spSite->SetPageWindow(options.hwndParent);
    m_spOleObject->SetClientSite(m_spSite.Get());
  }
  ComPtr<IPersistPropertyBag> persist;
  m_spControl.QueryInterface(IID_IPersistPropertyBag, persist);
  if (persist) {
    if (options.bLoad) {
      ComPtr<PropertyBag> bag = MakeComObject<PropertyBag>();
      for (const auto& param : options.params) bag->SetUtf8(param.first, param.second);
      // A failed load does not fail Open; the result is only kept for LoadResult. Without
      // IPersistPropertyBag it stays as it was, S_OK at first.
      m_hrLoad = persist->Load(bag.Get(), nullptr);
    } else {
      m_hrLoad = persist->InitNew();
    }
  }
  // onEvent is looked up at each event, so it may be set or replaced after Open. The lambda holds
  // a bare this, which is why Close must disconnect the sink before the page goes.
  m_spSink = MakeComObject<EventSink>([this](DISPID dispid, const std::string& name,
                                             const DISPPARAMS& params) {
    if (onEvent) onEvent(dispid, name, params);
  });
  hr = m_spSink->Connect(m_spControl.Get());
  if (FAILED(hr)) {
    error = "the control's events cannot be connected";
    return false;
  }
  // Activated after the listener is connected, so events fired during activation are heard.
  hr = m_spOleObject->DoVerb(OLEIVERB_INPLACEACTIVATE, options.hwndParent);
  if (FAILED(hr)) {
    error = "the control cannot be activated";
    return false;
  }
  // Set only after activation succeeded; until then DestroyWindow does nothing.
  m_bWindow = true;
  return true;
}

void PageHost::DestroyWindow() {
  if (!m_bWindow) return;
  // Cleared first, so a call that comes in again while the control closes returns at once.
  m_bWindow = false;
  if (m_spOleObject) m_spOleObject->Close(OLECLOSE_NOSAVE);
}

void PageHost::Close() {
  // The window goes while the listener is still connected, so events fired during the closing
  // still reach onEvent. Only then is the sink disconnected, which breaks the cycle between it and
  // the point before the control is released.
  DestroyWindow();
  if (m_spSink) {
    m_spSink->Disconnect();
    m_spSink.Reset();
  }
  // Tells the control to let go of the site before both are released here.
  if (m_spOleObject) m_spOleObject->SetClientSite(nullptr);
  m_spOleObject.Reset();
  m_spDispatch.Reset();
  m_spControl.Reset();
  m_spSite.Reset();
}

// Looks up the DISPID for the name, then invokes it. The VARIANTs are copied bit by bit and not
// cleared here, so strings and objects in args remain the caller's to free.
HRESULT CallByName(IDispatch* disp, const char* name, bool bGet, std::vector<VARIANT> args,
                   VARIANT* result) {
  VariantInit(result);
  BSTR bstrName = NarrowToBstr(name);
  LPOLESTR names[] = {bstrName};
  DISPID dispid = DISPID_UNKNOWN;
  HRESULT hr = disp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid);
  // Freed before the result is checked, so a failed lookup does not leak the name.
  SysFreeString(bstrName);
  if (FAILED(hr)) return hr;
  // DISPPARAMS takes the last argument first: for args a, b, c, rgvarg[0] is c and rgvarg[2] is a.
  std::reverse(args.begin(), args.end());
  DISPPARAMS params = {args.empty() ? nullptr : args.data(), nullptr,
                       static_cast<UINT>(args.size()), 0};
  return disp->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT,
                      bGet ? DISPATCH_PROPERTYGET : DISPATCH_METHOD, &params, result, nullptr,
                      nullptr);
}

}  // namespace qab
