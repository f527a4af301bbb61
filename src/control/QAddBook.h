// QAddBook, the control a compose page embeds: the scripting interface the page's script calls,
// the page parameters it loads, its hidden window with the two load timers, the six events, and
// the loader thread that brings the address book into memory.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "control/IQAddBook2.h"
#include "loading/ProgressTracker.h"
#include "platform/Automation.h"
#include "platform/Com.h"
#include "platform/ComControl.h"
#include "platform/ConnectionPoint.h"
#include "platform/Window.h"
#include "resources/QAddBookTypeInfo.h"

namespace qab {

class HttpClient;
class QAddressBook;
class Registry;

// Load results: the outcome of the last load.
constexpr int LOAD_NONE = 0;
constexpr int CACHE_READY = 1;
constexpr int URL_REQUEST_FAILED = 2;
constexpr int CACHE_WRITE_FAILED = 3;
constexpr int CACHE_READ_FAILED = 4;
constexpr int GET_DOCUMENT_FAILED = 5;

// Messages and timers of the control's window.
constexpr UINT WM_GETQABLIST = WM_USER + 100;
constexpr UINT_PTR TIMERID_SLOW_START_THRESHOLD = 100;
constexpr UINT_PTR TIMERID_GETDOCUMENT = 101;

// The domain whose pages may use the control.
extern const char* const APPROVED_DOMAIN;
// The sign-in check URL of demo mode.
extern const char* const COOKIE_CHECK_URL;

// Threads: the control lives on the page's thread (script calls, window messages, timers and
// events); at most one loader thread runs GetQabList at a time. The loader writes m_nThreadState,
// m_nLoadResult, m_lResponseTime, m_strResponseType and m_bForceReload, all atomic or under
// m_responseLock, and works on m_pAddressBook. Script calls stay off the address book while the
// loader changes it without a lock, because the page's thread is the only one that makes them:
// that thread sets m_nLoadResult to LOAD_NONE before it creates the loader (so no call of its own
// is inside the book when the loader begins, and every later call finds the book unusable), and
// the loader stores its final result (release) only when it is done with the book; a call uses
// the book only after it has read (acquire) CACHE_READY. The window thread reads the load's
// outcome only after the thread's exit code shows that it has ended.
class QAddBook final : public IQAddBook2,
                       public IViewObjectEx,
                       public IOleInPlaceObjectWindowless,
                       public IOleInPlaceActiveObject,
                       public IOleControl,
                       public IPersistStreamInit,
                       public ISpecifyPropertyPages,
                       public IQuickActivate,
                       public IPersistStorage,
                       public IDataObject,
                       public IConnectionPointContainer,
                       public IProvideClassInfo2,
                       public IPersistPropertyBag,
                       public IObjectSafety,
                       public ISupportErrorInfo,
                       public IOleObject,
                       public WindowHandler {
 public:
  // Creates a control (aggregated when pOuter is not null; riid must then be IID_IUnknown) and
  // queries it for riid. Takes the module lock for the object's life.
  static HRESULT CreateInstance(IUnknown* pOuter, REFIID riid, void** ppv);

  // ---- IUnknown (delegating to the outer object when aggregated) ----
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // ---- IDispatch, served from the type description of IQAddBook2 (IQAddBook's members and
  // DISPIDs included) ----
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                                          LCID lcid, DISPID* rgDispId) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                   DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                   EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  // ---- IQAddBook ----
  HRESULT STDMETHODCALLTYPE GetFirstSuggestion(BSTR startsWith, BSTR* suggestion) override;
  HRESULT STDMETHODCALLTYPE GetNextSuggestion(BSTR startsWith, BSTR* suggestion) override;
  HRESULT STDMETHODCALLTYPE get_Version(BSTR* versionString) override;
  HRESULT STDMETHODCALLTYPE get_IsAddressBookCacheReady(LONG* ready) override;
  HRESULT STDMETHODCALLTYPE ReloadCache(LONG force) override;
  HRESULT STDMETHODCALLTYPE GetInAddressBookFlags(BSTR emailListIn, BSTR* flags) override;
  HRESULT STDMETHODCALLTYPE PreprocessEmailList(BSTR emailListIn, BSTR* emailListOut) override;
  HRESULT STDMETHODCALLTYPE get_FeedLastModified(LONG* timestamp) override;
  HRESULT STDMETHODCALLTYPE get_FeedFormatVersion(BSTR* versionString) override;
  HRESULT STDMETHODCALLTYPE get_FeedRequestTime(LONG* timestamp) override;
  HRESULT STDMETHODCALLTYPE get_UseAutoComplete(LONG* pVal) override;
  HRESULT STDMETHODCALLTYPE put_UseAutoComplete(LONG newVal) override;
  HRESULT STDMETHODCALLTYPE DeleteCache(LONG disableAutoComplete) override;
  HRESULT STDMETHODCALLTYPE get_IsAutoCompleteControlReady(LONG* ready) override;
  HRESULT STDMETHODCALLTYPE get_ConsentRequired(LONG* pVal) override;
  HRESULT STDMETHODCALLTYPE get_ResponseTime(LONG* pVal) override;
  HRESULT STDMETHODCALLTYPE get_ResponseType(BSTR* pVal) override;
  HRESULT STDMETHODCALLTYPE get_SlowStartThreshold(LONG* pVal) override;

  // ---- IQAddBook2: the availability rules of the string queries; Suggest's query at most 80
  // bytes and max 1 to 100, the texts of the others at most 32768 bytes (E_INVALIDARG past
  // them). Suggest's neutral and unusable answer is VT_EMPTY, RecipientOf's a NULL string. ----
  HRESULT STDMETHODCALLTYPE Suggest(BSTR query, LONG max, VARIANT* suggestions) override;
  HRESULT STDMETHODCALLTYPE RecipientOf(BSTR entry, BSTR* recipient) override;
  // Also writes the user's use store when a use was counted.
  HRESULT STDMETHODCALLTYPE NoteSent(BSTR emailList) override;
  HRESULT STDMETHODCALLTYPE Forget(BSTR recipient) override;
  // 1 (neutral, and without an address book) or the page's last value; put keeps it for the
  // control's address book (1 for any nonzero value), not across pages.
  HRESULT STDMETHODCALLTYPE get_CollectRecipients(LONG* pVal) override;
  HRESULT STDMETHODCALLTYPE put_CollectRecipients(LONG newVal) override;
  // After the cache files were deleted: the use history in memory goes too, unless a load is
  // running (it reads the deleted store anew).
  void DropUseHistory();

  // ---- IConnectionPointContainer: IPropertyNotifySink, then _IQAddBookEvents ----
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

  // ---- IProvideClassInfo2 ----
  HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** ppTI) override;
  HRESULT STDMETHODCALLTYPE GetGUID(DWORD dwGuidKind, GUID* pGUID) override;

  // ---- IPersist (of the three persistence interfaces); InitNew of the bag and the stream;
  // IsDirty of the stream and the storage: S_OK when the extent changed since the last save
  // that cleared it ----
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override;
  HRESULT STDMETHODCALLTYPE InitNew() override;
  HRESULT STDMETHODCALLTYPE IsDirty() override;

  // ---- IPersistPropertyBag: Save writes the property map ("_cx" and "_cy", VT_UI4) ----
  HRESULT STDMETHODCALLTYPE Load(IPropertyBag* pPropBag, IErrorLog* pErrorLog) override;
  HRESULT STDMETHODCALLTYPE Save(IPropertyBag* pPropBag, BOOL fClearDirty,
                                 BOOL fSaveAllProperties) override;

  // ---- IPersistStreamInit: the property map as two 4-byte little-endian values, the width
  // then the height in HIMETRIC (8 bytes) ----
  HRESULT STDMETHODCALLTYPE Load(IStream* pStm) override;
  HRESULT STDMETHODCALLTYPE Save(IStream* pStm, BOOL fClearDirty) override;
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* pCbSize) override;

  // ---- IPersistStorage: the stream form in the storage's stream "Contents" ----
  HRESULT STDMETHODCALLTYPE InitNew(IStorage* pStg) override;
  HRESULT STDMETHODCALLTYPE Load(IStorage* pStg) override;
  HRESULT STDMETHODCALLTYPE Save(IStorage* pStgSave, BOOL fSameAsLoad) override;
  HRESULT STDMETHODCALLTYPE SaveCompleted(IStorage* pStgNew) override;
  HRESULT STDMETHODCALLTYPE HandsOffStorage() override;

  // ---- IViewObjectEx, IViewObject2, IViewObject: drawing paints nothing; the view's advise
  // sink is kept; the extent is the control's ----
  HRESULT STDMETHODCALLTYPE Draw(DWORD dwDrawAspect, LONG lindex, void* pvAspect,
                                 DVTARGETDEVICE* ptd, HDC hdcTargetDev, HDC hdcDraw,
                                 LPCRECT lprcBounds, LPCRECT lprcWBounds,
                                 BOOL(STDMETHODCALLTYPE* pfnContinue)(ULONG_PTR dwContinue),
                                 ULONG_PTR dwContinue) override;
  HRESULT STDMETHODCALLTYPE GetColorSet(DWORD dwDrawAspect, LONG lindex, void* pvAspect,
                                        DVTARGETDEVICE* ptd, HDC hicTargetDev,
                                        LOGPALETTE** ppColorSet) override;
  HRESULT STDMETHODCALLTYPE Freeze(DWORD dwDrawAspect, LONG lindex, void* pvAspect,
                                   DWORD* pdwFreeze) override;
  HRESULT STDMETHODCALLTYPE Unfreeze(DWORD dwFreeze) override;
  HRESULT STDMETHODCALLTYPE SetAdvise(DWORD aspects, DWORD advf, IAdviseSink* pAdvSink) override;
  HRESULT STDMETHODCALLTYPE GetAdvise(DWORD* pAspects, DWORD* pAdvf,
                                      IAdviseSink** ppAdvSink) override;
  HRESULT STDMETHODCALLTYPE GetExtent(DWORD dwDrawAspect, LONG lindex, DVTARGETDEVICE* ptd,
                                      LPSIZEL lpsizel) override;
  HRESULT STDMETHODCALLTYPE GetRect(DWORD dwAspect, LPRECT pRect) override;
  HRESULT STDMETHODCALLTYPE GetViewStatus(DWORD* pdwStatus) override;
  HRESULT STDMETHODCALLTYPE QueryHitPoint(DWORD dwAspect, LPCRECT pRectBounds, POINT ptlLoc,
                                          LONG lCloseHint, DWORD* pHitResult) override;
  HRESULT STDMETHODCALLTYPE QueryHitRect(DWORD dwAspect, LPCRECT pRectBounds, LPCRECT pRectLoc,
                                         LONG lCloseHint, DWORD* pHitResult) override;
  HRESULT STDMETHODCALLTYPE GetNaturalExtent(DWORD dwAspect, LONG lindex, DVTARGETDEVICE* ptd,
                                             HDC hicTargetDev, DVEXTENTINFO* pExtentInfo,
                                             LPSIZEL pSizel) override;

  // ---- IOleWindow (of the in-place object and the active object): the control's window,
  // E_FAIL while there is none ----
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* phwnd) override;
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL fEnterMode) override;

  // ---- IOleInPlaceObjectWindowless, IOleInPlaceObject: deactivation keeps the window (closing
  // destroys it); the control never runs windowless ----
  HRESULT STDMETHODCALLTYPE InPlaceDeactivate() override;
  HRESULT STDMETHODCALLTYPE UIDeactivate() override;
  HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect) override;
  HRESULT STDMETHODCALLTYPE ReactivateAndUndo() override;
  HRESULT STDMETHODCALLTYPE OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam,
                                            LRESULT* plResult) override;
  HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget** ppDropTarget) override;

  // ---- IOleInPlaceActiveObject: no accelerators, no borders ----
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG lpmsg) override;
  HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL fActivate) override;
  HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL fActivate) override;
  HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT prcBorder, IOleInPlaceUIWindow* pUIWindow,
                                         BOOL fFrameWindow) override;
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL fEnable) override;

  // ---- IOleControl: no mnemonics; ambient changes and event freezing are accepted ----
  HRESULT STDMETHODCALLTYPE GetControlInfo(CONTROLINFO* pCI) override;
  HRESULT STDMETHODCALLTYPE OnMnemonic(MSG* pMsg) override;
  HRESULT STDMETHODCALLTYPE OnAmbientPropertyChange(DISPID dispID) override;
  HRESULT STDMETHODCALLTYPE FreezeEvents(BOOL bFreeze) override;

  // ---- ISpecifyPropertyPages: no pages ----
  HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pPages) override;

  // ---- IQuickActivate: the site, the view's sink and the two connection points in one call;
  // the content extent is the control's extent ----
  HRESULT STDMETHODCALLTYPE QuickActivate(QACONTAINER* pQaContainer,
                                          QACONTROL* pQaControl) override;
  HRESULT STDMETHODCALLTYPE SetContentExtent(LPSIZEL pSizel) override;
  HRESULT STDMETHODCALLTYPE GetContentExtent(LPSIZEL pSizel) override;

  // ---- IDataObject: no data, no advise connections ----
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) override;
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC* pformatetc, STGMEDIUM* pmedium) override;
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* pformatetc) override;
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC* pformatectIn,
                                                  FORMATETC* pformatetcOut) override;
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC* pformatetc, STGMEDIUM* pmedium,
                                    BOOL fRelease) override;
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD dwDirection,
                                          IEnumFORMATETC** ppenumFormatEtc) override;
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC* pformatetc, DWORD advf, IAdviseSink* pAdvSink,
                                    DWORD* pdwConnection) override;
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD dwConnection) override;
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA** ppenumAdvise) override;

  // ---- IObjectSafety ----
  HRESULT STDMETHODCALLTYPE GetInterfaceSafetyOptions(REFIID riid, DWORD* pdwSupportedOptions,
                                                      DWORD* pdwEnabledOptions) override;
  HRESULT STDMETHODCALLTYPE SetInterfaceSafetyOptions(REFIID riid, DWORD dwOptionSetMask,
                                                      DWORD dwEnabledOptions) override;

  // ---- ISupportErrorInfo ----
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;

  // ---- IOleObject: the site, activation (creates the window), closing (destroys it), the
  // class, the extent of the content aspect and the status bits; the other slots give
  // E_NOTIMPL ----
  HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* pClientSite) override;
  HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** ppClientSite) override;
  HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR szContainerApp,
                                         LPCOLESTR szContainerObj) override;
  HRESULT STDMETHODCALLTYPE Close(DWORD dwSaveOption) override;
  HRESULT STDMETHODCALLTYPE SetMoniker(DWORD dwWhichMoniker, IMoniker* pmk) override;
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker,
                                       IMoniker** ppmk) override;
  HRESULT STDMETHODCALLTYPE InitFromData(IDataObject* pDataObject, BOOL fCreation,
                                         DWORD dwReserved) override;
  HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD dwReserved,
                                             IDataObject** ppDataObject) override;
  HRESULT STDMETHODCALLTYPE DoVerb(LONG iVerb, MSG* lpmsg, IOleClientSite* pActiveSite,
                                   LONG lindex, HWND hwndParent,
                                   const RECT* lprcPosRect) override;
  using IOleObject::DoVerb;
  HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) override;
  HRESULT STDMETHODCALLTYPE Update() override;
  HRESULT STDMETHODCALLTYPE IsUpToDate() override;
  HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* pClsid) override;
  HRESULT STDMETHODCALLTYPE GetUserType(DWORD dwFormOfType, LPOLESTR* pszUserType) override;
  HRESULT STDMETHODCALLTYPE SetExtent(DWORD dwDrawAspect, SIZEL* psizel) override;
  HRESULT STDMETHODCALLTYPE GetExtent(DWORD dwDrawAspect, SIZEL* psizel) override;
  HRESULT STDMETHODCALLTYPE Advise(IAdviseSink* pAdvSink, DWORD* pdwConnection) override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwConnection) override;
  HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** ppenumAdvise) override;
  HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) override;
  HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE* pLogpal) override;

  // ---- The window ----
  LRESULT OnMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override;
  LRESULT OnCreate();
  LRESULT OnDestroy();
  LRESULT OnTimer(WPARAM wParam, LPARAM lParam);
  LRESULT OnGetQabList(WPARAM wParam);
  LRESULT OnProgress(WPARAM wParam, LPARAM lParam);
  // The page's address through the client site's browser; false, with url "", when it cannot be
  // read or is longer than 2084 bytes in narrow form.
  bool GetCurrentUrl(std::string& url);
  static bool IsApprovedUrl(const std::string& url, const std::string& domain);
  static bool HostEndsWithDomain(const std::string& host, const std::string& domain);

  void Fire_OnAddressBookCacheReady();
  void Fire_OnAutoCompleteControlReady();
  void Fire_OnAddressBookRequestFailed(BSTR reason);
  void Fire_OnAddressBookCacheError(BSTR reason);
  void Fire_OnSlowStart();
  void Fire_OnSlowStartProgress(double percentComplete);

  // ---- The loader ----
  // The loader thread's procedure: runs GetQabList on the control given as param; exit code 1.
  static DWORD GetDocumentProc(void* param);
  bool GetQabList();

  // The window, null before activation and after destruction.
  HWND GetWindow() const { return m_hWnd; }

  // The interfaces QueryInterface answers besides IUnknown, in the order it looks them up.
  static const IID* const* AnsweredInterfaces(size_t& count);

  // Not part of the model: the settings store the control and its address book use; nullptr
  // means the process's own. Not owned; must outlive the control. Set before Load.
  Registry* m_pRegistryStore = nullptr;
  // Not part of the model: the HTTP client of the address book's downloads; nullptr means the
  // process's own. Not owned; must outlive the control. Set before Load.
  HttpClient* m_pHttpClient = nullptr;

  // ---- Fields, in declaration order ----
  HTHREAD m_hGetQabListThread = nullptr;
  BOOL m_bLoadAddressBookOnStartup = TRUE;
  LONG m_bUseAutoComplete = FALSE;
  std::atomic<LONG> m_lResponseTime{-1};
  std::string m_strResponseType;  // under m_responseLock
  LONG m_lSlowStartThreshold = 1000;
  DWORD m_dwLoadStartTick = 0;
  BOOL m_bConsentRequired = TRUE;
  std::atomic<int> m_nThreadState{5};
  std::atomic<int> m_nLoadResult{LOAD_NONE};
  std::unique_ptr<QAddressBook> m_pAddressBook;
  BOOL m_bApprovedUrl = FALSE;
  BOOL m_bLoaded = FALSE;
  BOOL m_bControlReady = FALSE;
  std::string m_strCookieURL = COOKIE_CHECK_URL;
  std::string m_strFeedURL;
  std::atomic<BOOL> m_bForceReload{FALSE};
  ComPtr<IOleClientSite> m_spClientSite;
  DWORD m_dwDebugLevel = 0;

 private:
  QAddBook(IUnknown* pOuter);
  ~QAddBook();

  // The non-delegating identity of the object.
  class InnerUnknown : public IUnknown {
   public:
    explicit InnerUnknown(QAddBook& owner) : m_owner(owner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

   private:
    QAddBook& m_owner;
  };

  // The IUnknown base pointer of the interface answered for riid (no reference added), or
  // nullptr.
  IUnknown* FindInterface(REFIID riid);
  // The availability rule: true when the member may do its work; otherwise hr is what it
  // returns (E_FAIL once the window exists on a page that is not approved, else S_OK).
  bool IsApproved(HRESULT& hr) const;
  // A property getter: E_POINTER for a null out, the approval rule with the property's neutral
  // value, else *out = value().
  template <class T, class F>
  HRESULT AnswerProperty(T* out, T neutral, F value);
  // The address book rule; on the page's thread.
  bool IsAddressBookUsable() const;
  // One of the four string queries.
  HRESULT StringQuery(BSTR input, BSTR* output, size_t limit,
                      bool (QAddressBook::*operation)(std::string, std::string&));
  // A new address book on this control's store; the download register is cleaned up when
  // bCleanUp holds.
  void CreateAddressBook(bool bCleanUp);
  void Trace(const std::string& text, uint32_t level) const;
  void SetResponseType(const std::string& text);
  std::string GetResponseType() const;
  void FireToEvents(DISPID dispid, VARIANT* args, UINT count);
  // The event with one VT_BSTR argument; the caller keeps reason.
  void FireWithReason(DISPID dispid, BSTR reason);
  // The waits of window destruction and of a poll timer that cannot be set: until the loader
  // thread has been reaped, sleep 200 ms, handle a poll tick and dispatch the thread's messages.
  void WaitForLoader();

  std::atomic<ULONG> m_cRef{0};
  InnerUnknown m_inner;
  IUnknown* m_pOuter;  // the outer object, or &m_inner
  HWND m_hWnd = nullptr;
  // The string queries' answer before it becomes a BSTR, kept so that a keystroke reuses its
  // room; used on the page's thread.
  std::string m_strQueryOut;
  mutable std::mutex m_responseLock;
  DWORD m_dwSafetyOptions = 0;
  // The look-ups of the scripting interface's description, held so that a call reaches them
  // without asking for them.
  const DescriptionIndex& m_dispatchIndex = IQAddBook2Index();
  std::unique_ptr<ConnectionPoint> m_cpPropertyNotify;
  std::unique_ptr<ConnectionPoint> m_cpEvents;
  // The extent in HIMETRIC (the property map's "_cx" and "_cy"), two inches square until the
  // container sets it; and whether it changed since the last save that cleared the flag.
  SIZEL m_sizeExtent{5080, 5080};
  BOOL m_bRequiresSave = FALSE;
  // The view's advise sink and what it asked for.
  ComPtr<IAdviseSink> m_spViewSink;
  DWORD m_dwViewAspects = 0;
  DWORD m_dwViewAdvf = 0;
};

// The module's class object: DllGetClassObject answers it for CLSID_QAddBook.
HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
// S_OK when no object and no server lock holds the module, else S_FALSE.
HRESULT DllCanUnloadNow();

}  // namespace qab
