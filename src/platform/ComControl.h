// The control's side of a windowed control's stock interfaces, every slot in the system's order
// with the system's argument types and interface ids: the view (IViewObject, IViewObject2,
// IViewObjectEx), in-place activation (IOleInPlaceObject, IOleInPlaceObjectWindowless,
// IOleInPlaceActiveObject), IOleControl, persistence in a stream and a storage
// (IPersistStreamInit, IPersistStorage, with IStream and IStorage), ISpecifyPropertyPages,
// IQuickActivate and IDataObject; the view's and quick activation's sinks (IAdviseSink,
// IAdviseSinkEx); and the structures the control reads or writes (CAUUID, CONTROLINFO,
// QACONTAINER, QACONTROL, STATSTG) with the system's layout. Structures the control only passes
// on are declared and never defined. Same threading rule as the rest of the object model: the
// control's thread.
#pragma once

#include "platform/Com.h"
#include "platform/ComInPlace.h"

namespace qab {

// Opaque handles of drawing and accelerators; the control never uses them.
struct DeviceContextTag;
using HDC = DeviceContextTag*;
// Tag types that are declared but not completed make each handle a distinct pointer type, so
// passing an HPALETTE where an HDC is expected does not compile.
struct PaletteTag;
using HPALETTE = PaletteTag*;
struct AcceleratorTag;
using HACCEL = AcceleratorTag*;
using ULONG_PTR = uintptr_t;
using OLE_COLOR = DWORD;
using LPSIZEL = SIZEL*;
using LPMSG = MSG*;

// QueryHitPoint takes this by value, so its size and field order belong to that method's calling
// convention as well as to memory layout.
struct POINT {
  LONG x;
  LONG y;
};

// Signed, because Seek takes a relative move that may go backwards; sizes and resulting positions
// use the unsigned type below.
struct LARGE_INTEGER {
  int64_t QuadPart;
};
struct ULARGE_INTEGER {
  uint64_t QuadPart;
};

// Two 32-bit halves of one count of 100-nanosecond ticks: join them as (high << 32) | low before
// doing arithmetic. High 1 and low 0 is 4294967296 ticks, about 429.5 seconds.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct DVTARGETDEVICE;  // never defined here: nothing is drawn for a device
struct FORMATETC;       // never defined here: no data transfer
struct STGMEDIUM;       // never defined here: no data transfer
struct DVEXTENTINFO;    // never defined here: the extent is the one set by the container
class IEnumFORMATETC;   // never defined here: no data transfer
class IEnumSTATSTG;     // never defined here: no storage is enumerated
class IDropTarget;      // never defined here: no drop target
// While this is incomplete the compiler does not know that it derives from IUnknown, so AddRef,
// Release or a conversion to IUnknown* on QACONTAINER's pFont will not compile.
class IFont;            // never defined here: the ambient font is not read
class IOleUndoManager;  // never defined here: no undo
class IBindHost;        // never defined here: no binding through the host
class IOleControlSite;  // never defined here: the control site is not called

// ---- The view ----

class IAdviseSink : public IUnknown {
 public:
  // The notifications return void, so the sender cannot learn from the call whether the sink
  // handled them.
  virtual void STDMETHODCALLTYPE OnDataChange(FORMATETC* pFormatetc, STGMEDIUM* pStgmed) = 0;
  virtual void STDMETHODCALLTYPE OnViewChange(DWORD dwAspect, LONG lindex) = 0;
  virtual void STDMETHODCALLTYPE OnRename(IMoniker* pmk) = 0;
  virtual void STDMETHODCALLTYPE OnSave() = 0;
  virtual void STDMETHODCALLTYPE OnClose() = 0;

 protected:
  // Protected and non-virtual, here and in the interfaces below: an object ends through Release,
  // never through delete on an interface pointer. A virtual destructor would add entries to the
  // method table and shift the slots of derived interfaces.
  ~IAdviseSink() = default;
};

class IAdviseSinkEx : public IAdviseSink {
 public:
  // Follows the three slots of IUnknown (0 to 2) and the five of IAdviseSink (3 to 7), so it is
  // slot 8; a method added to the base would move it and break callers built against the system's
  // order.
  virtual void STDMETHODCALLTYPE OnViewStatusChange(DWORD dwViewStatus) = 0;

 protected:
  ~IAdviseSinkEx() = default;
};

class IViewObject : public IUnknown {
 public:
  // dwContinue is handed back to pfnContinue as it came; being pointer-sized, it can carry the
  // address of the caller's state. The callback needs the calling convention inside its own
  // declarator, since the one on Draw does not extend to it.
  virtual HRESULT STDMETHODCALLTYPE Draw(DWORD dwDrawAspect, LONG lindex, void* pvAspect,
                                         DVTARGETDEVICE* ptd, HDC hdcTargetDev, HDC hdcDraw,
                                         LPCRECT lprcBounds, LPCRECT lprcWBounds,
                                         BOOL(STDMETHODCALLTYPE* pfnContinue)(ULONG_PTR dwContinue),
                                         ULONG_PTR dwContinue) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetColorSet(DWORD dwDrawAspect, LONG lindex, void* pvAspect,
                                                DVTARGETDEVICE* ptd, HDC hicTargetDev,
                                                LOGPALETTE** ppColorSet) = 0;
  // The value stored in *pdwFreeze identifies this freeze and is what Unfreeze must be given
  // later.
  virtual HRESULT STDMETHODCALLTYPE Freeze(DWORD dwDrawAspect, LONG lindex, void* pvAspect,
                                           DWORD* pdwFreeze) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unfreeze(DWORD dwFreeze) = 0;
  // There is no connection cookie, unlike DAdvise: the view keeps a single sink, a new call
  // replaces it and a null sink ends the notifications.
  virtual HRESULT STDMETHODCALLTYPE SetAdvise(DWORD aspects, DWORD advf,
                                              IAdviseSink* pAdvSink) = 0;
  // A sink returned here carries a reference that the caller must release, as with any interface
  // pointer handed out through an out parameter.
  virtual HRESULT STDMETHODCALLTYPE GetAdvise(DWORD* pAspects, DWORD* pAdvf,
                                              IAdviseSink** ppAdvSink) = 0;

 protected:
  ~IViewObject() = default;
};

// Single inheritance keeps the IViewObject slots as a prefix, so one table serves both interfaces:
// GetAdvise is slot 8 and GetExtent slot 9.
class IViewObject2 : public IViewObject {
 public:
  // Extents are in units of 0.01 mm, not pixels: at 96 dpi a width of 96 pixels is one inch, or
  // 2540 units.
  virtual HRESULT STDMETHODCALLTYPE GetExtent(DWORD dwDrawAspect, LONG lindex,
                                              DVTARGETDEVICE* ptd, LPSIZEL lpsizel) = 0;

 protected:
  ~IViewObject2() = default;
};

// View status bits (GetViewStatus) and hit results (QueryHitPoint, QueryHitRect).
constexpr DWORD VIEWSTATUS_OPAQUE = 1;
// Combines with VIEWSTATUS_OPAQUE by bitwise or: 1 | 2 = 3 reports both.
constexpr DWORD VIEWSTATUS_SOLIDBKGND = 2;
constexpr DWORD HITRESULT_OUTSIDE = 0;
// Hit results are plain values to compare for equality, not flags. The system uses 1 and 2 for
// transparent and close hits, so testing 3 with & would also match those.
constexpr DWORD HITRESULT_HIT = 3;

class IViewObjectEx : public IViewObject2 {
 public:
  virtual HRESULT STDMETHODCALLTYPE GetRect(DWORD dwAspect, LPRECT pRect) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetViewStatus(DWORD* pdwStatus) = 0;
  // The hit result comes back through pHitResult because the return value is an HRESULT: a miss is
  // a successful call that stores HITRESULT_OUTSIDE.
  virtual HRESULT STDMETHODCALLTYPE QueryHitPoint(DWORD dwAspect, LPCRECT pRectBounds,
                                                  POINT ptlLoc, LONG lCloseHint,
                                                  DWORD* pHitResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryHitRect(DWORD dwAspect, LPCRECT pRectBounds,
                                                 LPCRECT pRectLoc, LONG lCloseHint,
                                                 DWORD* pHitResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNaturalExtent(DWORD dwAspect, LONG lindex,
                                                     DVTARGETDEVICE* ptd, HDC hicTargetDev,
                                                     DVEXTENTINFO* pExtentInfo,
                                                     LPSIZEL pSizel) = 0;

 protected:
  ~IViewObjectEx() = default;
};

// ---- In-place activation ----

class IOleInPlaceObject : public IOleWindow {
 public:
  // An object that is still UI active has to leave that state first, so an implementation goes
  // through the work of UIDeactivate before it gives up its window.
  virtual HRESULT STDMETHODCALLTYPE InPlaceDeactivate() = 0;
  virtual HRESULT STDMETHODCALLTYPE UIDeactivate() = 0;
  // The visible part is the intersection of the two rectangles, both in the parent window's client
  // coordinates. Position 0,0,200,100 with clip 0,0,150,100 shows the left 150 pixels, while the
  // control's layout still uses a width of 200.
  virtual HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReactivateAndUndo() = 0;

 protected:
  ~IOleInPlaceObject() = default;
};

class IOleInPlaceObjectWindowless : public IOleInPlaceObject {
 public:
  // Two results are kept apart: the HRESULT tells whether the message was handled, *plResult holds
  // the value the window procedure would return.
  virtual HRESULT STDMETHODCALLTYPE OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam,
                                                    LRESULT* plResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget** ppDropTarget) = 0;

 protected:
  ~IOleInPlaceObjectWindowless() = default;
};

// Derives from IOleWindow separately from IOleInPlaceObject. A class implementing both has two
// IOleWindow bases, so a cast to IOleWindow* or IUnknown* is ambiguous and must name one path.
// QueryInterface must take the same path each time for IUnknown, because COM compares those
// pointers for object identity.
class IOleInPlaceActiveObject : public IOleWindow {
 public:
  // S_OK means the key was consumed and S_FALSE that the container should go on with it. Both are
  // success codes, so SUCCEEDED cannot tell them apart.
  virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG lpmsg) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL fActivate) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL fActivate) = 0;
  virtual HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT prcBorder,
                                                 IOleInPlaceUIWindow* pUIWindow,
                                                 BOOL fFrameWindow) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnableModeless(BOOL fEnable) = 0;

 protected:
  ~IOleInPlaceActiveObject() = default;
};

// ---- The control ----

struct CONTROLINFO {
  ULONG cb;       // the size of this structure
  HACCEL hAccel;  // the control's mnemonics
  // The number of entries in hAccel. Natural alignment matters here: with 8-byte pointers the
  // fields lie at offsets 0, 8, 16 and 20, so packing the structure would break its layout.
  USHORT cAccel;
  DWORD dwFlags;
};

class IOleControl : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE GetControlInfo(CONTROLINFO* pCI) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnMnemonic(MSG* pMsg) = 0;
  // DISPID_UNKNOWN (-1) stands for more than one changed property, so an implementation that
  // compares with single ids must also handle that value.
  virtual HRESULT STDMETHODCALLTYPE OnAmbientPropertyChange(DISPID dispID) = 0;
  // Calls nest, so an implementation has to count them instead of storing the last flag: after
  // TRUE, TRUE, FALSE events are still frozen.
  virtual HRESULT STDMETHODCALLTYPE FreezeEvents(BOOL bFreeze) = 0;

 protected:
  ~IOleControl() = default;
};

// A counted array of identifiers, its memory from the task allocator.
struct CAUUID {
  ULONG cElems;
  // The caller of GetPages frees this with CoTaskMemFree, so it must not point at a static array
  // or at memory from new.
  GUID* pElems;
};

class ISpecifyPropertyPages : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pPages) = 0;

 protected:
  ~ISpecifyPropertyPages() = default;
};

// What a container hands a control in one call instead of the site, ambient and sink calls.
struct QACONTAINER {
  ULONG cbSize;  // the size the container knows
  // The interface pointers in this structure are borrowed for the call: the control must AddRef
  // those it keeps afterwards, and needs a null check before using one the container may have left
  // out.
  IOleClientSite* pClientSite;
  IAdviseSinkEx* pAdviseSink;
  IPropertyNotifySink* pPropertyNotifySink;
  // Typed as plain IUnknown because the events interface belongs to the control's class; the
  // control queries the sink for that interface before connecting it.
  IUnknown* pUnkEventSink;
  DWORD dwAmbientFlags;
  // May hold a system colour index instead of an RGB value: with a high byte of 0x80 the low bits
  // are the index, so 0x80000005 is index 5 and needs translating before it is used as a colour.
  OLE_COLOR colorFore;
  OLE_COLOR colorBack;
  IFont* pFont;
  IOleUndoManager* pUndoMgr;
  DWORD dwAppearance;
  LONG lcid;
  HPALETTE hpal;
  IBindHost* pBindHost;
  IOleControlSite* pOleControlSite;
  IServiceProvider* pServiceProvider;
};

// What the control hands back.
struct QACONTROL {
  ULONG cbSize;  // the size the container knows
  DWORD dwMiscStatus;
  DWORD dwViewStatus;
  // The container later passes this to Unadvise on the events connection point, so it must be the
  // value that point issued.
  DWORD dwEventCookie;       // the events sink's connection, 0 when none
  DWORD dwPropNotifyCookie;  // the property notify sink's connection, 0 when none
  DWORD dwPointerActivationPolicy;
};

class IQuickActivate : public IUnknown {
 public:
  // The container fills in cbSize of both structures before the call; the other fields of
  // pQaControl are for the control to set.
  virtual HRESULT STDMETHODCALLTYPE QuickActivate(QACONTAINER* pQaContainer,
                                                  QACONTROL* pQaControl) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetContentExtent(LPSIZEL pSizel) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetContentExtent(LPSIZEL pSizel) = 0;

 protected:
  ~IQuickActivate() = default;
};

// ---- Streams and storages ----

struct STATSTG {
  // Allocated by Stat with the task allocator and freed by the caller; null when the caller asked
  // for no name through grfStatFlag.
  LPOLESTR pwcsName;
  DWORD type;
  ULARGE_INTEGER cbSize;
  // The order here is modification, creation, access, whereas SetElementTimes takes creation,
  // access, modification. The types are equal, so a swapped pair compiles without complaint.
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
};

// The access mode is a two-bit number, not a set of flags: READ is 0, so testing it with & never
// succeeds, and READ | WRITE gives 1, not READWRITE. Mask with 3 and compare.
constexpr DWORD STGM_READ = 0x0;
constexpr DWORD STGM_WRITE = 0x1;
constexpr DWORD STGM_READWRITE = 0x2;
// Combined with an access mode by bitwise or; a new exclusive read-write stream takes STGM_CREATE
// | STGM_READWRITE | STGM_SHARE_EXCLUSIVE = 0x1012.
constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x10;
constexpr DWORD STGM_CREATE = 0x1000;
// The u suffix and the cast turn the bit pattern into a negative HRESULT, which is what FAILED
// tests for. The upper half holds the failure bit and facility 3 (storage), the lower half code
// 0x1E.
constexpr HRESULT STG_E_READFAULT = static_cast<HRESULT>(0x8003001Eu);
constexpr HRESULT STG_E_WRITEFAULT = static_cast<HRESULT>(0x8003001Du);
constexpr HRESULT STG_E_CANTSAVE = static_cast<HRESULT>(0x80030103u);

class ISequentialStream : public IUnknown {
 public:
  // A short read can be reported as success: with 10 bytes left, a request for 16 may store 10 in
  // *pcbRead. Code that needs an exact count must check that number as well as the HRESULT.
  virtual HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
  virtual HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;

 protected:
  ~ISequentialStream() = default;
};

class IStream : public ISequentialStream {
 public:
  // dwOrigin is 0 for the start, 1 for the current position, 2 for the end. A move of -4 from
  // origin 1 steps back four bytes; a move of 0 from origin 1 just reports the position.
  virtual HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin,
                                         ULARGE_INTEGER* plibNewPosition) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER libNewSize) = 0;
  // Copies from this stream's current position to the current position of pstm and advances both,
  // so rewind first when the whole content is wanted.
  virtual HRESULT STDMETHODCALLTYPE CopyTo(IStream* pstm, ULARGE_INTEGER cb,
                                           ULARGE_INTEGER* pcbRead,
                                           ULARGE_INTEGER* pcbWritten) = 0;
  virtual HRESULT STDMETHODCALLTYPE Commit(DWORD grfCommitFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Revert() = 0;
  virtual HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb,
                                               DWORD dwLockType) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb,
                                                 DWORD dwLockType) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
  // The clone shares the bytes but has its own seek position, so reading through one does not move
  // the other.
  virtual HRESULT STDMETHODCALLTYPE Clone(IStream** ppstm) = 0;

 protected:
  ~IStream() = default;
};

using SNB = LPOLESTR*;

class IStorage : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE CreateStream(const OLECHAR* pwcsName, DWORD grfMode,
                                                 DWORD reserved1, DWORD reserved2,
                                                 IStream** ppstm) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenStream(const OLECHAR* pwcsName, void* reserved1,
                                               DWORD grfMode, DWORD reserved2,
                                               IStream** ppstm) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateStorage(const OLECHAR* pwcsName, DWORD grfMode,
                                                  DWORD reserved1, DWORD reserved2,
                                                  IStorage** ppstg) = 0;
  // snbExclude is an array of name pointers ended by a null pointer; there is no separate count,
  // so the terminator is essential.
  virtual HRESULT STDMETHODCALLTYPE OpenStorage(const OLECHAR* pwcsName, IStorage* pstgPriority,
                                                DWORD grfMode, SNB snbExclude, DWORD reserved,
                                                IStorage** ppstg) = 0;
  // ciidExclude is the number of entries in rgiidExclude, unlike snbExclude, which is
  // null-terminated.
  virtual HRESULT STDMETHODCALLTYPE CopyTo(DWORD ciidExclude, const IID* rgiidExclude,
                                           SNB snbExclude, IStorage* pstgDest) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveElementTo(const OLECHAR* pwcsName, IStorage* pstgDest,
                                                  const OLECHAR* pwcsNewName, DWORD grfFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Commit(DWORD grfCommitFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Revert() = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumElements(DWORD reserved1, void* reserved2,
                                                 DWORD reserved3, IEnumSTATSTG** ppenum) = 0;
  virtual HRESULT STDMETHODCALLTYPE DestroyElement(const OLECHAR* pwcsName) = 0;
  virtual HRESULT STDMETHODCALLTYPE RenameElement(const OLECHAR* pwcsOldName,
                                                  const OLECHAR* pwcsNewName) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetElementTimes(const OLECHAR* pwcsName,
                                                    const FILETIME* pctime,
                                                    const FILETIME* patime,
                                                    const FILETIME* pmtime) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetClass(REFCLSID clsid) = 0;
  // Only bits set in grfMask change: new = (old & ~mask) | (bits & mask). With old 5, mask 3 and
  // bits 2 the result is 4 | 2 = 6.
  virtual HRESULT STDMETHODCALLTYPE SetStateBits(DWORD grfStateBits, DWORD grfMask) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;

 protected:
  ~IStorage() = default;
};

// ---- Persistence ----

class IPersistStreamInit : public IPersist {
 public:
  // S_OK means changed and S_FALSE unchanged; both are success codes, so compare with S_OK instead
  // of using SUCCEEDED.
  virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
  virtual HRESULT STDMETHODCALLTYPE Load(IStream* pStm) = 0;
  virtual HRESULT STDMETHODCALLTYPE Save(IStream* pStm, BOOL fClearDirty) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* pCbSize) = 0;
  // The alternative to Load for a new object: a container calls one or the other before using the
  // object's state, so defaults belong here and not on top of loaded values.
  virtual HRESULT STDMETHODCALLTYPE InitNew() = 0;

 protected:
  ~IPersistStreamInit() = default;
};

// Shares the IPersist base with IPersistStreamInit, so a class with both has two IPersist parts
// and must choose one when it answers for IPersist. InitNew, Load and Save differ in parameters
// between the two, but one IsDirty overrides both.
class IPersistStorage : public IPersist {
 public:
  virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
  virtual HRESULT STDMETHODCALLTYPE InitNew(IStorage* pStg) = 0;
  virtual HRESULT STDMETHODCALLTYPE Load(IStorage* pStg) = 0;
  // Starts a period in which the object must not write to its storage; SaveCompleted ends it.
  // fSameAsLoad tells whether pStgSave is the storage the object was loaded from or initialised
  // with.
  virtual HRESULT STDMETHODCALLTYPE Save(IStorage* pStgSave, BOOL fSameAsLoad) = 0;
  // A non-null pStgNew replaces the storage the object holds, which is needed after
  // HandsOffStorage; null means carry on with the present one.
  virtual HRESULT STDMETHODCALLTYPE SaveCompleted(IStorage* pStgNew) = 0;
  // The object must release its storage and any streams opened in it, since a pointer still held
  // would keep the container from replacing the file.
  virtual HRESULT STDMETHODCALLTYPE HandsOffStorage() = 0;

 protected:
  ~IPersistStorage() = default;
};

// ---- Data transfer ----

constexpr HRESULT OLE_E_ADVISENOTSUPPORTED = static_cast<HRESULT>(0x80040003u);

class IDataObject : public IUnknown {
 public:
  // The callee supplies the medium and the caller frees it afterwards; in GetDataHere the caller
  // brings the medium and the callee just fills it.
  virtual HRESULT STDMETHODCALLTYPE GetData(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC* pformatetc, STGMEDIUM* pmedium) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* pformatetc) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC* pformatectIn,
                                                          FORMATETC* pformatetcOut) = 0;
  // fRelease decides ownership: when TRUE, a successful call leaves the data object to free the
  // medium; when FALSE, the caller still does.
  virtual HRESULT STDMETHODCALLTYPE SetData(FORMATETC* pformatetc, STGMEDIUM* pmedium,
                                            BOOL fRelease) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD dwDirection,
                                                  IEnumFORMATETC** ppenumFormatEtc) = 0;
  // The value stored in *pdwConnection is the key DUnadvise takes, so several sinks can be
  // connected at once.
  virtual HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC* pformatetc, DWORD advf,
                                            IAdviseSink* pAdvSink, DWORD* pdwConnection) = 0;
  virtual HRESULT STDMETHODCALLTYPE DUnadvise(DWORD dwConnection) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA** ppenumAdvise) = 0;

 protected:
  ~IDataObject() = default;
};

// extern is needed because a const at namespace scope otherwise has internal linkage.
// QueryInterface compares ids and knows nothing of C++ inheritance: an object offering
// IViewObjectEx must also answer the ids of IViewObject and IViewObject2, with the same pointer if
// it likes.
extern const IID IID_IViewObject;                  // {0000010D-0000-0000-C000-000000000046}
extern const IID IID_IViewObject2;                 // {00000127-0000-0000-C000-000000000046}
extern const IID IID_IViewObjectEx;                // {3AF24292-0C96-11CE-A0CF-00AA00600AB8}
extern const IID IID_IOleInPlaceObject;            // {00000113-0000-0000-C000-000000000046}
extern const IID IID_IOleInPlaceObjectWindowless;  // {1C2056CC-5EF4-101B-8BC8-00AA003E3B29}
extern const IID IID_IOleInPlaceActiveObject;      // {00000117-0000-0000-C000-000000000046}
extern const IID IID_IOleControl;                  // {B196B288-BAB4-101A-B69C-00AA00341D07}
extern const IID IID_IPersistStreamInit;           // {7FD52380-4E07-101B-AE2D-08002B2EC713}
extern const IID IID_ISpecifyPropertyPages;        // {B196B28B-BAB4-101A-B69C-00AA00341D07}
extern const IID IID_IQuickActivate;               // {CF51ED10-62FE-11CF-BF86-00A0C9034836}
extern const IID IID_IPersistStorage;              // {0000010A-0000-0000-C000-000000000046}
extern const IID IID_IDataObject;                  // {0000010E-0000-0000-C000-000000000046}
extern const IID IID_IAdviseSink;                  // {0000010F-0000-0000-C000-000000000046}
extern const IID IID_IAdviseSinkEx;                // {3AF24290-0C96-11CE-A0CF-00AA00600AB8}
extern const IID IID_ISequentialStream;            // {0C733A30-2A1C-11CE-ADE5-00AA0044773D}
extern const IID IID_IStream;                      // {0000000C-0000-0000-C000-000000000046}
extern const IID IID_IStorage;                     // {0000000B-0000-0000-C000-000000000046}

}  // namespace qab
