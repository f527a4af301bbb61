// The client site a page host hands the control: the container's side of the control's
// IOleObject::SetClientSite, whose browser service answers the page's address. Used by the page
// host; one thread.
#pragma once

#include <string>

#include "platform/Com.h"
#include "platform/ComInPlace.h"

namespace qab {

struct PageSiteOptions {
  // Without a command target the site does not answer IOleCommandTarget; without a browser its
  // service provider knows no SID_SWebBrowserApp. Either way the page's address cannot be read
  // through the site.
  bool bCommandTarget = true;
  bool bBrowser = true;
};

// IOleClientSite, IOleInPlaceSite (with IOleWindow), IOleCommandTarget and IServiceProvider on
// one object. QueryService of SID_SWebBrowserApp for IWebBrowser2 (or IDispatch, IUnknown) gives
// a browser object whose LocationURL is the page URL; any other service gives E_NOINTERFACE. The
// command target knows no command groups. The in-place site's window is the page's window
// (SetPageWindow). Starts with one reference: make it with MakeComObject<PageSite>(url).
class PageSite final : public IOleClientSite,
                       public IOleInPlaceSite,
                       public IOleCommandTarget,
                       public IServiceProvider {
 public:
  // pageUrl is UTF-8 text.
  explicit PageSite(const std::string& pageUrl, PageSiteOptions options = {});
  PageSite(const PageSite&) = delete;
  PageSite& operator=(const PageSite&) = delete;

  // The browser answers the new address from now on.
  void SetPageUrl(const std::string& pageUrl);
  // The window the in-place site names as the page's (null: none yet).
  void SetPageWindow(HWND hwnd) { m_hwndPage = hwnd; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IOleClientSite: no moniker, no container; the rest S_OK.
  HRESULT STDMETHODCALLTYPE SaveObject() override;
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker,
                                       IMoniker** ppmk) override;
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** ppContainer) override;
  HRESULT STDMETHODCALLTYPE ShowObject() override;
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL fShow) override;
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override;

  // IOleWindow: the page's window, E_FAIL while there is none; no context help (E_NOTIMPL).
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* phwnd) override;
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL fEnterMode) override;

  // IOleInPlaceSite: activation in place and in the user interface are allowed and acknowledged.
  // The window context has no frame and no document window (both null), an empty position and
  // clipping rectangle, and frame information naming the page's window without accelerators.
  // Scrolling and undo are not offered (E_NOTIMPL).
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override;
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override;
  HRESULT STDMETHODCALLTYPE OnUIActivate() override;
  HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** ppFrame,
                                             IOleInPlaceUIWindow** ppDoc, LPRECT lprcPosRect,
                                             LPRECT lprcClipRect,
                                             LPOLEINPLACEFRAMEINFO lpFrameInfo) override;
  HRESULT STDMETHODCALLTYPE Scroll(SIZE scrollExtant) override;
  HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL fUndoable) override;
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override;
  HRESULT STDMETHODCALLTYPE DiscardUndoState() override;
  HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override;
  HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT lprcPosRect) override;

  // IOleCommandTarget: OLECMDERR_E_UNKNOWNGROUP for a group, OLECMDERR_E_NOTSUPPORTED without.
  HRESULT STDMETHODCALLTYPE QueryStatus(const GUID* pguidCmdGroup, ULONG cCmds, OLECMD prgCmds[],
                                        OLECMDTEXT* pCmdText) override;
  HRESULT STDMETHODCALLTYPE Exec(const GUID* pguidCmdGroup, DWORD nCmdID, DWORD nCmdexecopt,
                                 VARIANT* pvaIn, VARIANT* pvaOut) override;

  HRESULT STDMETHODCALLTYPE QueryService(REFGUID guidService, REFIID riid,
                                         void** ppvObject) override;

 private:
  class Browser;
  ~PageSite();

  ULONG m_lRefs = 1;
  PageSiteOptions m_options;
  Browser* m_pBrowser;  // one reference held
  HWND m_hwndPage = nullptr;
};

}  // namespace qab
