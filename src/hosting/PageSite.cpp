// The page's client site and its browser.
#include "hosting/PageSite.h"

namespace qab {

// The browser behind the site: of IWebBrowser2 only the page's address.
class PageSite::Browser final : public IWebBrowser2 {
 public:
  // Keeps its own copy of the address, so it does not depend on the site's lifetime.
  explicit Browser(const std::string& url) : m_strUrl(url) {}
  void SetUrl(const std::string& url) { m_strUrl = url; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IWebBrowser2) {
      *ppv = static_cast<IWebBrowser2*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_lRefs; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --m_lRefs;
    // The count is read from the local afterwards, since the object no longer exists.
    if (n == 0) delete this;
    return n;
  }
  // The browser is reached through its interface only; it offers no late binding.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override {
    if (pctinfo == nullptr) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
  }
  // With a count of 0 no index is valid, so the out pointer is cleared and each call fails.
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {
    if (ppTInfo) *ppTInfo = nullptr;
    return DISP_E_BADINDEX;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT cNames, LCID,
                                          DISPID* rgDispId) override {
    // Marks each requested name as unknown, as callers may read the array after a failure; the
    // loop condition also covers a null array.
    for (UINT i = 0; rgDispId != nullptr && i < cNames; ++i) rgDispId[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  // Makes a new BSTR from the current address at each call, which the caller frees. An address
  // changed by SetUrl therefore shows at the next call.
  HRESULT STDMETHODCALLTYPE get_LocationURL(BSTR* LocationURL) override {
    if (LocationURL == nullptr) return E_POINTER;
    *LocationURL = Utf8ToBstr(m_strUrl);
    // A null BSTR here means that the conversion gave no string, and is reported as out of memory.
    return *LocationURL ? S_OK : E_OUTOFMEMORY;
  }

 private:
  // Private, so the object cannot live on the stack or be deleted from outside; it ends through
  // Release.
  ~Browser() = default;
  // The first reference belongs to the PageSite that made the browser, which holds it as a raw
  // pointer.
  ULONG m_lRefs = 1;
  std::string m_strUrl;
};

PageSite::PageSite(const std::string& pageUrl, PageSiteOptions options)
    : m_options(options), m_pBrowser(new Browser(pageUrl)) {}

// Gives up the site's own reference instead of deleting: a client that got the browser through
// QueryService may still hold it, and it then outlives the site.
PageSite::~PageSite() { m_pBrowser->Release(); }

// Changes the one browser in place, so clients that already hold it read the new address too.
void PageSite::SetPageUrl(const std::string& pageUrl) { m_pBrowser->SetUrl(pageUrl); }

// Each interface is a separate base with its own vtable, so the cast must match the id asked for.
// IUnknown is always answered through IOleClientSite, because COM compares that pointer to tell
// objects apart. IOleWindow is the base of IOleInPlaceSite and shares its pointer.
HRESULT PageSite::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IUnknown || riid == IID_IOleClientSite)
    *ppv = static_cast<IOleClientSite*>(this);
  else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceSite)
    *ppv = static_cast<IOleInPlaceSite*>(this);
  else if (riid == IID_IOleCommandTarget && m_options.bCommandTarget)
    *ppv = static_cast<IOleCommandTarget*>(this);
  else if (riid == IID_IServiceProvider)
    *ppv = static_cast<IServiceProvider*>(this);
  else
    return E_NOINTERFACE;
  // Reached only with a pointer set; the refusal above returns with *ppv null and no reference
  // added.
  AddRef();
  return S_OK;
}

ULONG PageSite::AddRef() { return ++m_lRefs; }

ULONG PageSite::Release() {
  const ULONG n = --m_lRefs;
  if (n == 0) delete this;
  return n;
}

HRESULT PageSite::SaveObject() { return S_OK; }

// The site offers no moniker; the page's address is reached through QueryService and the browser's
// get_LocationURL.
HRESULT PageSite::GetMoniker(DWORD, DWORD, IMoniker** ppmk) {
  if (ppmk) *ppmk = nullptr;
  return E_NOTIMPL;
}

// Clears the out pointer, so a caller that ignores the result does not use a stray one.
HRESULT PageSite::GetContainer(IOleContainer** ppContainer) {
  if (ppContainer) *ppContainer = nullptr;
  return E_NOINTERFACE;
}

HRESULT PageSite::ShowObject() { return S_OK; }
HRESULT PageSite::OnShowWindow(BOOL) { return S_OK; }
HRESULT PageSite::RequestNewObjectLayout() { return E_NOTIMPL; }

// Before a page window is set, the caller gets a null handle together with E_FAIL.
HRESULT PageSite::GetWindow(HWND* phwnd) {
  if (phwnd == nullptr) return E_POINTER;
  *phwnd = m_hwndPage;
  return m_hwndPage != nullptr ? S_OK : E_FAIL;
}

HRESULT PageSite::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }
// S_OK lets the activation go ahead; S_FALSE would refuse it.
HRESULT PageSite::CanInPlaceActivate() { return S_OK; }
HRESULT PageSite::OnInPlaceActivate() { return S_OK; }
HRESULT PageSite::OnUIActivate() { return S_OK; }

// Describes a page without a frame or document object: S_OK comes with both interface pointers
// null and with empty rectangles, so the position gives the control no size.
HRESULT PageSite::GetWindowContext(IOleInPlaceFrame** ppFrame, IOleInPlaceUIWindow** ppDoc,
                                   LPRECT lprcPosRect, LPRECT lprcClipRect,
                                   LPOLEINPLACEFRAMEINFO lpFrameInfo) {
  // Cleared before the check of all pointers, so that also on E_POINTER no stray interface pointer
  // is left to be released.
  if (ppFrame != nullptr) *ppFrame = nullptr;
  if (ppDoc != nullptr) *ppDoc = nullptr;
  if (ppFrame == nullptr || ppDoc == nullptr || lprcPosRect == nullptr ||
      lprcClipRect == nullptr || lpFrameInfo == nullptr) {
    return E_POINTER;
  }
  *lprcPosRect = RECT{0, 0, 0, 0};
  *lprcClipRect = RECT{0, 0, 0, 0};
  lpFrameInfo->cb = sizeof(OLEINPLACEFRAMEINFO);
  lpFrameInfo->fMDIApp = FALSE;
  // The page's window stands in as the frame window; it is null when none was set.
  lpFrameInfo->hwndFrame = m_hwndPage;
  lpFrameInfo->haccel = nullptr;
  lpFrameInfo->cAccelEntries = 0;
  return S_OK;
}

HRESULT PageSite::Scroll(SIZE) { return E_NOTIMPL; }
HRESULT PageSite::OnUIDeactivate(BOOL) { return S_OK; }
HRESULT PageSite::OnInPlaceDeactivate() { return S_OK; }
HRESULT PageSite::DiscardUndoState() { return E_NOTIMPL; }
HRESULT PageSite::DeactivateAndUndo() { return E_NOTIMPL; }
HRESULT PageSite::OnPosRectChange(LPCRECT) { return S_OK; }

// A null group means the standard commands, which exist but are not supported here; a named group
// is unknown. The caller's command array is left untouched.
HRESULT PageSite::QueryStatus(const GUID* pguidCmdGroup, ULONG, OLECMD[], OLECMDTEXT*) {
  return pguidCmdGroup ? OLECMDERR_E_UNKNOWNGROUP : OLECMDERR_E_NOTSUPPORTED;
}

// Answers as QueryStatus does, so no command runs and the out argument is not written.
HRESULT PageSite::Exec(const GUID* pguidCmdGroup, DWORD, DWORD, VARIANT*, VARIANT*) {
  return pguidCmdGroup ? OLECMDERR_E_UNKNOWNGROUP : OLECMDERR_E_NOTSUPPORTED;
}

// Hands out the browser for SID_SWebBrowserApp only, and only with bBrowser set. The interface is
// then the browser's to judge: IID_IWebBrowser2 succeeds, while IID_IServiceProvider gives
// E_NOINTERFACE. The reference added by QueryInterface is the caller's to release.
HRESULT PageSite::QueryService(REFGUID guidService, REFIID riid, void** ppvObject) {
  if (ppvObject == nullptr) return E_POINTER;
  *ppvObject = nullptr;
  if (guidService != SID_SWebBrowserApp || !m_options.bBrowser) return E_NOINTERFACE;
  return m_pBrowser->QueryInterface(riid, ppvObject);
}

}  // namespace qab
