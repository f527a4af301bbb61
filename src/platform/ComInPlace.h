// The container's in-place side of a control: IOleWindow and IOleInPlaceSite with the system's
// method order and ids, and the rectangle, size and frame information they carry. A page host's
// site answers them so that a control being activated in place finds the page's window
// (GetWindow) and its position. Same threading rule as the rest of the object model: the
// container's thread.
#pragma once

#include "platform/Com.h"

namespace qab {

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;

struct SIZE {
  LONG cx;
  LONG cy;
};

struct OLEINPLACEFRAMEINFO {
  UINT cb;         // the size of this structure
  BOOL fMDIApp;    // the frame is an MDI application
  HWND hwndFrame;  // the frame's window
  void* haccel;    // the frame's accelerator table
  UINT cAccelEntries;
};
using LPOLEINPLACEFRAMEINFO = OLEINPLACEFRAMEINFO*;

class IOleInPlaceFrame;     // never defined here: no frame is ever handed out
class IOleInPlaceUIWindow;  // never defined here: no document window is ever handed out

class IOleWindow : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE GetWindow(HWND* phwnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL fEnterMode) = 0;

 protected:
  ~IOleWindow() = default;
};

class IOleInPlaceSite : public IOleWindow {
 public:
  virtual HRESULT STDMETHODCALLTYPE CanInPlaceActivate() = 0;
  virtual HRESULT STDMETHODCALLTYPE OnInPlaceActivate() = 0;
  virtual HRESULT STDMETHODCALLTYPE OnUIActivate() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** ppFrame,
                                                     IOleInPlaceUIWindow** ppDoc,
                                                     LPRECT lprcPosRect, LPRECT lprcClipRect,
                                                     LPOLEINPLACEFRAMEINFO lpFrameInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE Scroll(SIZE scrollExtant) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL fUndoable) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() = 0;
  virtual HRESULT STDMETHODCALLTYPE DiscardUndoState() = 0;
  virtual HRESULT STDMETHODCALLTYPE DeactivateAndUndo() = 0;
  virtual HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT lprcPosRect) = 0;

 protected:
  ~IOleInPlaceSite() = default;
};

extern const IID IID_IOleWindow;       // {00000114-0000-0000-C000-000000000046}
extern const IID IID_IOleInPlaceSite;  // {00000119-0000-0000-C000-000000000046}

}  // namespace qab
