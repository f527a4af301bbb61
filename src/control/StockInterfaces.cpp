// The control's stock interfaces of a windowed control: the view (which paints nothing), in-place
// activation and the window, the control's mnemonics and ambients, property pages, quick
// activation, the data object, the extent, and the persistence of the property map (the extent)
// in a property bag, a stream and a storage.
#include <cstddef>
#include <cstring>

#include "control/QAddBook.h"

namespace qab {

namespace {

// Answer of the extent methods for an aspect other than DVASPECT_CONTENT; the hit queries below
// give E_FAIL for that case. The value is written unsigned and cast because its top bit, the
// failure bit of an HRESULT, is set.
constexpr HRESULT DV_E_DVASPECT = static_cast<HRESULT>(0x8004006Bu);

// The stream form of the property map: the width, then the height, 4 bytes each, little-endian.
constexpr ULONG kStreamSize = 8;
// The storage's stream that holds the stream form.
constexpr OLECHAR kContentsStream[] = u"Contents";

// Shifting the value instead of copying its memory fixes the byte order whatever the machine's own
// is. The default extent 5080 is 0x13D8 and is written as D8 13 00 00.
void PutLittleEndian(BYTE* out, DWORD value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<BYTE>(value >> (8 * i));
}

// Inverse of PutLittleEndian: it starts at the highest byte, in[3], so each step moves the earlier
// bytes up. D8 13 00 00 gives 0, 0, 0x13, then 0x13D8, which is 5080.
DWORD GetLittleEndian(const BYTE* in) {
  DWORD value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

// The left and top edges belong to the rectangle, the right and bottom edges do not: with left 0
// and right 10, x = 0 and x = 9 are inside and x = 10 is outside. An empty rectangle therefore
// contains no point.
bool Contains(const RECT& r, LONG x, LONG y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

}  // namespace

// ---- IPersist, IPersistStreamInit, IPersistStorage, IPersistPropertyBag::Save ----

HRESULT QAddBook::IsDirty() { return m_bRequiresSave ? S_OK : S_FALSE; }

// Both entries are written on every call, whatever the ignored fSaveAllProperties asks. A failed
// write ends the save at once, so "_cx" may already be in the bag when "_cy" fails.
HRESULT QAddBook::Save(IPropertyBag* pPropBag, BOOL fClearDirty, BOOL) {
  if (pPropBag == nullptr) return E_POINTER;
  const struct {
    const OLECHAR* name;
    LONG value;
  } entries[] = {{u"_cx", m_sizeExtent.cx}, {u"_cy", m_sizeExtent.cy}};
  for (const auto& entry : entries) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UI4;
    // The member set must match the VT_UI4 tag. The cast keeps the bits, so a negative extent
    // would be stored as a large unsigned number: -1 becomes 4294967295.
    v.ulVal = static_cast<ULONG>(entry.value);
    const HRESULT hr = pPropBag->Write(entry.name, &v);
    if (FAILED(hr)) return hr;
  }
  // Reached only after both writes succeeded, so a failed save leaves the control dirty.
  if (fClearDirty) m_bRequiresSave = FALSE;
  return S_OK;
}

// The bytes go into a local buffer first, so a failed or short read leaves the extent and the
// dirty flag as they were.
HRESULT QAddBook::Load(IStream* pStm) {
  if (pStm == nullptr) return E_POINTER;
  BYTE data[kStreamSize];
  ULONG read = 0;
  const HRESULT hr = pStm->Read(data, kStreamSize, &read);
  if (FAILED(hr)) return hr;
  // A read that meets the end of the stream can still return a success code. Without this test the
  // unread, uninitialised part of the buffer would be decoded as an extent.
  if (read != kStreamSize) return STG_E_READFAULT;
  m_sizeExtent.cx = static_cast<LONG>(GetLittleEndian(data));
  m_sizeExtent.cy = static_cast<LONG>(GetLittleEndian(data + 4));
  // The extent now equals the stored one, so IsDirty answers S_FALSE until SetExtent changes it.
  m_bRequiresSave = FALSE;
  return S_OK;
}

HRESULT QAddBook::Save(IStream* pStm, BOOL fClearDirty) {
  if (pStm == nullptr) return E_POINTER;
  BYTE data[kStreamSize];
  PutLittleEndian(data, static_cast<DWORD>(m_sizeExtent.cx));
  PutLittleEndian(data + 4, static_cast<DWORD>(m_sizeExtent.cy));
  ULONG written = 0;
  const HRESULT hr = pStm->Write(data, kStreamSize, &written);
  if (FAILED(hr)) return hr;
  // A partial write counts as a failure even when the stream reports success; returning here also
  // keeps the dirty flag set.
  if (written != kStreamSize) return STG_E_WRITEFAULT;
  if (fClearDirty) m_bRequiresSave = FALSE;
  return S_OK;
}

// The size is exact, not an estimate: the stream form is two 4-byte values whatever the extent is.
HRESULT QAddBook::GetSizeMax(ULARGE_INTEGER* pCbSize) {
  if (pCbSize == nullptr) return E_POINTER;
  pCbSize->QuadPart = kStreamSize;
  return S_OK;
}

// Nothing is written to the new storage and its pointer is not kept; the extent stays as it is.
HRESULT QAddBook::InitNew(IStorage*) { return S_OK; }

HRESULT QAddBook::Load(IStorage* pStg) {
  if (pStg == nullptr) return E_POINTER;
  ComPtr<IStream> stream;
  // Compound file storages require exclusive sharing for their streams. If the stream does not
  // exist, the error goes back to the caller and the extent is unchanged.
  const HRESULT hr =
      pStg->OpenStream(kContentsStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream);
  if (FAILED(hr)) return hr;
  if (!stream) return E_FAIL;
  return Load(stream.Get());
}

HRESULT QAddBook::Save(IStorage* pStgSave, BOOL) {
  if (pStgSave == nullptr) return E_POINTER;
  ComPtr<IStream> stream;
  // STGM_CREATE replaces a stream of the same name, so saving again into the same storage works
  // and leaves no old bytes behind.
  const HRESULT hr = pStgSave->CreateStream(
      kContentsStream, STGM_WRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, &stream);
  if (FAILED(hr)) return hr;
  if (!stream) return E_FAIL;
  return Save(stream.Get(), TRUE);
}

// Load and Save use the storage only during the call and no pointer to it is held, so there is
// nothing to take up again here or to let go in HandsOffStorage.
HRESULT QAddBook::SaveCompleted(IStorage*) { return S_OK; }
HRESULT QAddBook::HandsOffStorage() { return S_OK; }

// ---- The extent (IOleObject) ----

HRESULT QAddBook::SetExtent(DWORD dwDrawAspect, SIZEL* psizel) {
  if (dwDrawAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (psizel == nullptr) return E_POINTER;
  // The comparison must come before the assignment below. Setting the same size again does not
  // make the control dirty, but going from 5080 to 6000 and back does, because the flag is not
  // cleared here.
  if (psizel->cx != m_sizeExtent.cx || psizel->cy != m_sizeExtent.cy) m_bRequiresSave = TRUE;
  m_sizeExtent = *psizel;
  return S_OK;
}

HRESULT QAddBook::GetExtent(DWORD dwDrawAspect, SIZEL* psizel) {
  if (dwDrawAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (psizel == nullptr) return E_POINTER;
  *psizel = m_sizeExtent;
  return S_OK;
}

// ---- IViewObjectEx, IViewObject2, IViewObject ----

HRESULT QAddBook::Draw(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, HDC, LPCRECT, LPCRECT,
                       BOOL(STDMETHODCALLTYPE*)(ULONG_PTR), ULONG_PTR) {
  // The control has no visible face: nothing is painted.
  return S_OK;
}

HRESULT QAddBook::GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** ppColorSet) {
  // The out pointer is cleared even though the call fails, so the caller is not left with a stray
  // value to free. The other unsupported methods with an out pointer or cookie do the same.
  if (ppColorSet != nullptr) *ppColorSet = nullptr;
  return E_NOTIMPL;
}

HRESULT QAddBook::Freeze(DWORD, LONG, void*, DWORD* pdwFreeze) {
  if (pdwFreeze != nullptr) *pdwFreeze = 0;
  return E_NOTIMPL;
}

HRESULT QAddBook::Unfreeze(DWORD) { return E_NOTIMPL; }

// One sink is kept at a time: a new call replaces the sink, the aspects and the flags together,
// and GetAdvise hands back these same three values.
HRESULT QAddBook::SetAdvise(DWORD aspects, DWORD advf, IAdviseSink* pAdvSink) {
  m_spViewSink = pAdvSink;
  m_dwViewAspects = aspects;
  m_dwViewAdvf = advf;
  return S_OK;
}

HRESULT QAddBook::GetAdvise(DWORD* pAspects, DWORD* pAdvf, IAdviseSink** ppAdvSink) {
  if (pAspects != nullptr) *pAspects = m_dwViewAspects;
  if (pAdvf != nullptr) *pAdvf = m_dwViewAdvf;
  if (ppAdvSink != nullptr) {
    *ppAdvSink = m_spViewSink.Get();
    // COM gives the caller a reference of its own with a returned interface, which the caller must
    // release.
    if (*ppAdvSink != nullptr) (*ppAdvSink)->AddRef();
  }
  return S_OK;
}

// The view reports the same extent as IOleObject, so the two cannot differ; that overload also
// makes the aspect and null checks.
HRESULT QAddBook::GetExtent(DWORD dwDrawAspect, LONG, DVTARGETDEVICE*, LPSIZEL lpsizel) {
  return GetExtent(dwDrawAspect, lpsizel);
}

HRESULT QAddBook::GetRect(DWORD, LPRECT) { return E_NOTIMPL; }

HRESULT QAddBook::GetViewStatus(DWORD* pdwStatus) {
  if (pdwStatus == nullptr) return E_POINTER;
  // Nothing is painted, so the view promises neither opacity nor a solid background.
  *pdwStatus = 0;
  return S_OK;
}

HRESULT QAddBook::QueryHitPoint(DWORD dwAspect, LPCRECT pRectBounds, POINT ptlLoc, LONG,
                                DWORD* pHitResult) {
  if (pRectBounds == nullptr || pHitResult == nullptr) return E_POINTER;
  if (dwAspect != DVASPECT_CONTENT) return E_FAIL;
  *pHitResult = Contains(*pRectBounds, ptlLoc.x, ptlLoc.y) ? HITRESULT_HIT : HITRESULT_OUTSIDE;
  return S_OK;
}

HRESULT QAddBook::QueryHitRect(DWORD dwAspect, LPCRECT pRectBounds, LPCRECT pRectLoc, LONG,
                               DWORD* pHitResult) {
  if (pRectBounds == nullptr || pRectLoc == nullptr || pHitResult == nullptr) return E_POINTER;
  if (dwAspect != DVASPECT_CONTENT) return E_FAIL;
  // The comparisons are strict, so rectangles that only touch do not overlap: 0 to 10 and 10 to 20
  // fail because 10 < 10 is false. This agrees with Contains, which leaves out the right and
  // bottom edges.
  const bool overlap = pRectLoc->left < pRectBounds->right && pRectBounds->left < pRectLoc->right &&
                       pRectLoc->top < pRectBounds->bottom && pRectBounds->top < pRectLoc->bottom;
  *pHitResult = overlap ? HITRESULT_HIT : HITRESULT_OUTSIDE;
  return S_OK;
}

HRESULT QAddBook::GetNaturalExtent(DWORD, LONG, DVTARGETDEVICE*, HDC, DVEXTENTINFO*, LPSIZEL) {
  return E_NOTIMPL;
}

// ---- IOleWindow, IOleInPlaceObject, IOleInPlaceObjectWindowless ----

HRESULT QAddBook::GetWindow(HWND* phwnd) {
  if (phwnd == nullptr) return E_POINTER;
  *phwnd = m_hWnd;
  // The handle is written in both cases, so a caller that gets E_FAIL also finds null in its
  // variable.
  return m_hWnd != nullptr ? S_OK : E_FAIL;
}

HRESULT QAddBook::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

// The window lives from activation to Close; deactivation leaves it and the load it runs alone.
HRESULT QAddBook::InPlaceDeactivate() { return S_OK; }
HRESULT QAddBook::UIDeactivate() { return S_OK; }
// The rectangles are accepted without moving the window or changing the extent.
HRESULT QAddBook::SetObjectRects(LPCRECT, LPCRECT) { return S_OK; }
HRESULT QAddBook::ReactivateAndUndo() { return E_NOTIMPL; }

HRESULT QAddBook::OnWindowMessage(UINT, WPARAM, LPARAM, LRESULT* plResult) {
  // The control always has a window of its own and is never sent a windowless message.
  if (plResult != nullptr) *plResult = 0;
  // S_FALSE tells the container that the message was not handled.
  return S_FALSE;
}

HRESULT QAddBook::GetDropTarget(IDropTarget** ppDropTarget) {
  if (ppDropTarget != nullptr) *ppDropTarget = nullptr;
  return E_NOTIMPL;
}

// ---- IOleInPlaceActiveObject ----

HRESULT QAddBook::TranslateAccelerator(LPMSG) { return S_FALSE; }
HRESULT QAddBook::OnFrameWindowActivate(BOOL) { return S_OK; }
HRESULT QAddBook::OnDocWindowActivate(BOOL) { return S_OK; }
HRESULT QAddBook::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) { return S_OK; }
HRESULT QAddBook::EnableModeless(BOOL) { return S_OK; }

// ---- IOleControl ----

HRESULT QAddBook::GetControlInfo(CONTROLINFO*) { return E_NOTIMPL; }
HRESULT QAddBook::OnMnemonic(MSG*) { return E_NOTIMPL; }
HRESULT QAddBook::OnAmbientPropertyChange(DISPID) { return S_OK; }
HRESULT QAddBook::FreezeEvents(BOOL) { return S_OK; }

// ---- ISpecifyPropertyPages ----

HRESULT QAddBook::GetPages(CAUUID* pPages) {
  if (pPages == nullptr) return E_POINTER;
  pPages->cElems = 0;
  // With no elements there is no array, so the caller has nothing to free.
  pPages->pElems = nullptr;
  return S_OK;
}

// ---- IQuickActivate ----

HRESULT QAddBook::QuickActivate(QACONTAINER* pQaContainer, QACONTROL* pQaControl) {
  // Both pointers must be known to be valid before their cbSize is read.
  if (pQaContainer == nullptr || pQaControl == nullptr) return E_POINTER;
  // The container's structure must hold the sinks read here, the control's every field written.
  if (pQaContainer->cbSize < offsetof(QACONTAINER, dwAmbientFlags) ||
      pQaControl->cbSize < sizeof(QACONTROL))
    return E_INVALIDARG;
  // The memset also wipes the caller's cbSize, so it is saved and put back. It clears only the
  // part known here, sizeof(QACONTROL), even when the caller states a larger size. The cookies
  // start at 0 this way, which is also their value when no sink is given.
  const ULONG cbControl = pQaControl->cbSize;
  std::memset(pQaControl, 0, sizeof(QACONTROL));
  pQaControl->cbSize = cbControl;

  // The site comes first: if it is refused, the call ends before a sink has been connected.
  HRESULT hr = SetClientSite(pQaContainer->pClientSite);
  if (FAILED(hr)) return hr;
  // A null sink is skipped instead of passed on, so a view sink set earlier stays in place.
  if (pQaContainer->pAdviseSink != nullptr)
    SetAdvise(DVASPECT_CONTENT, 0, pQaContainer->pAdviseSink);
  // A sink that cannot be connected leaves its cookie 0; activation goes on without it.
  if (pQaContainer->pPropertyNotifySink != nullptr)
    m_cpPropertyNotify->Advise(pQaContainer->pPropertyNotifySink, &pQaControl->dwPropNotifyCookie);
  if (pQaContainer->pUnkEventSink != nullptr)
    m_cpEvents->Advise(pQaContainer->pUnkEventSink, &pQaControl->dwEventCookie);
  GetMiscStatus(DVASPECT_CONTENT, &pQaControl->dwMiscStatus);
  GetViewStatus(&pQaControl->dwViewStatus);
  return S_OK;
}

// Going through SetExtent means that a size set this way marks the control dirty too.
HRESULT QAddBook::SetContentExtent(LPSIZEL pSizel) { return SetExtent(DVASPECT_CONTENT, pSizel); }

HRESULT QAddBook::GetContentExtent(LPSIZEL pSizel) { return GetExtent(DVASPECT_CONTENT, pSizel); }

// ---- IDataObject ----

HRESULT QAddBook::GetData(FORMATETC*, STGMEDIUM*) { return E_NOTIMPL; }
HRESULT QAddBook::GetDataHere(FORMATETC*, STGMEDIUM*) { return E_NOTIMPL; }
HRESULT QAddBook::QueryGetData(FORMATETC*) { return E_NOTIMPL; }
HRESULT QAddBook::GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) { return E_NOTIMPL; }
HRESULT QAddBook::SetData(FORMATETC*, STGMEDIUM*, BOOL) { return E_NOTIMPL; }
HRESULT QAddBook::EnumFormatEtc(DWORD, IEnumFORMATETC** ppenumFormatEtc) {
  if (ppenumFormatEtc != nullptr) *ppenumFormatEtc = nullptr;
  return E_NOTIMPL;
}
HRESULT QAddBook::DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD* pdwConnection) {
  // Cookie 0 stands for no connection, in keeping with the refusal returned here and with
  // DUnadvise, which accepts no cookie.
  if (pdwConnection != nullptr) *pdwConnection = 0;
  return OLE_E_ADVISENOTSUPPORTED;
}
HRESULT QAddBook::DUnadvise(DWORD) { return OLE_E_ADVISENOTSUPPORTED; }
HRESULT QAddBook::EnumDAdvise(IEnumSTATDATA** ppenumAdvise) {
  if (ppenumAdvise != nullptr) *ppenumAdvise = nullptr;
  return OLE_E_ADVISENOTSUPPORTED;
}

}  // namespace qab
