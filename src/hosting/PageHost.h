// One hosted page: the control created from its class as a browser creates it
// (CreateRegisteredInstance), with a client site for the page's address, the page's PARAMs, an
// event listener and an active window.
// Used by the host, demo and bridge commands; one thread (the page's) for everything.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "hosting/EventSink.h"
#include "hosting/PageSite.h"
#include "platform/Com.h"

namespace qab {

struct PageHostOptions {
  std::string strUrl;  // the page's address (UTF-8)
  std::vector<std::pair<std::string, std::string>> params;  // PARAM name and value (UTF-8)
  bool bSite = true;   // hand the control a client site
  bool bLoad = true;   // IPersistPropertyBag::Load with the PARAMs; InitNew otherwise
  HWND hwndParent = nullptr;  // the page's window, handed to the control's activation
};

class PageHost {
 public:
  PageHost() = default;
  ~PageHost();  // Close()
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  // Called for each event of the control as it fires.
  EventSink::Callback onEvent;

  // Creates the control, hands it the site, loads the PARAMs (their result is LoadResult()),
  // connects the listener and activates the control, whose window is then created. False, with
  // error, when the control cannot be created or activated.
  bool Open(const PageHostOptions& options, std::string& error);
  // The control's scripting interface; null before Open.
  IDispatch* Dispatch() const { return m_spDispatch.Get(); }
  HRESULT LoadResult() const { return m_hrLoad; }
  // Destroys the control's window as a page unload does (waiting for a running load); nothing
  // when it is already destroyed.
  void DestroyWindow();
  // DestroyWindow, then disconnects the listener and releases the control and the site.
  void Close();

 private:
  ComPtr<IUnknown> m_spControl;
  ComPtr<IDispatch> m_spDispatch;
  ComPtr<IOleObject> m_spOleObject;
  ComPtr<EventSink> m_spSink;
  ComPtr<PageSite> m_spSite;
  HRESULT m_hrLoad = S_OK;
  bool m_bWindow = false;
};

// Calls a member of disp by name: DISPATCH_METHOD with args (in their order), or a property get
// when bGet. The HRESULT; *result (VT_EMPTY first) holds the value on success.
HRESULT CallByName(IDispatch* disp, const char* name, bool bGet, std::vector<VARIANT> args,
                   VARIANT* result);

}  // namespace qab
