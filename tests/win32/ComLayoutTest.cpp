// The object model's interfaces and structures are the system's: every method sits in the
// vtable slot the system's headers give it, the structures have the system's sizes and field
// offsets, and the control in qaddbook.dll answers the system's callers: its IOleObject at the
// system's slots, and IDispatch::GetTypeInfo and IProvideClassInfo::GetClassInfo with the
// system's type infos from the module's own type library, through which the system calls the
// control's members.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "control/IQAddBook2.h"
#include "platform/Com.h"
#include "platform/ComControl.h"
#include "resources/Identifiers.h"
#include "win32/VtableOffset.h"

// Our values of the names the system's headers define as macros, taken before they do.
namespace ours {
// Once the system's headers are in, a name such as OLE_E_ADVISENOTSUPPORTED is a macro, so
// qab::OLE_E_ADVISENOTSUPPORTED would be replaced in the middle of the qualified name and not
// compile. The copies must therefore stand above the include of windows.h.
constexpr qab::HRESULT kAdviseNotSupported = qab::OLE_E_ADVISENOTSUPPORTED;
constexpr qab::HRESULT kReadFault = qab::STG_E_READFAULT;
constexpr qab::HRESULT kWriteFault = qab::STG_E_WRITEFAULT;
constexpr qab::HRESULT kCantSave = qab::STG_E_CANTSAVE;
// The order is part of the test: StockInterfaceIdsAreTheSystems compares this array by index with
// its own list of the system's modes, so a mode added here must be added there at the same place.
constexpr qab::DWORD kStorageModes[] = {qab::STGM_READ, qab::STGM_WRITE, qab::STGM_READWRITE,
                                        qab::STGM_SHARE_EXCLUSIVE, qab::STGM_CREATE};
}  // namespace ours

#undef STDMETHODCALLTYPE
#include <windows.h>
#include <exdisp.h>
#include <objsafe.h>
#include <ocidl.h>
#include <oleauto.h>
#include <servprov.h>
#include <docobj.h>

// winuser.h renames these methods of the system's interfaces to their ANSI forms: there they
// are GetClassInfoA and TranslateAcceleratorA, here ours keep their names.
#undef GetClassInfo
#undef TranslateAccelerator

namespace {

#ifndef QADDBOOK_DLL
#error "QADDBOOK_DLL must name the built qaddbook.dll"
#endif

// One row of the slot table. Both numbers come from VtableOffset, one for the member of the qab
// interface and one for the system's, so a row holds when they are equal. The name serves the
// failure message.
struct SlotPair {
  const char* name;
  long ours;
  long system;
};

// Our method and the system's of the same name; the system's headers name a few methods after
// the macros of their A and W forms.
#define QAB_SLOT(Interface, Method) \
  SlotPair { #Interface "::" #Method, VtableOffset(&qab::Interface::Method), \
             VtableOffset(&::Interface::Method) }
// For a method the system's class declared while a winuser.h macro was active.
// QAB_SLOT_AS(IProvideClassInfo, GetClassInfo, GetClassInfoA) compares our GetClassInfo with the
// system's GetClassInfoA and reports it as "IProvideClassInfo::GetClassInfo". The macros have to
// be undefined by then, or our name would be rewritten to the A form as well.
#define QAB_SLOT_AS(Interface, Method, SystemMethod) \
  SlotPair { #Interface "::" #Method, VtableOffset(&qab::Interface::Method), \
             VtableOffset(&::Interface::SystemMethod) }

// A slot counts the inherited methods before it, so a row also checks the base interfaces: after
// IUnknown's three methods, IDispatch::GetTypeInfoCount has index 3 and GetTypeInfo index 4. A
// method missing from one of our interfaces shifts the ones after it, and their rows fail. The
// casts to an exact member pointer type are there because the address of an overloaded or
// templated name has no single type for VtableOffset to take.
TEST(ComLayoutTest, EveryMethodSitsInTheSystemsSlot) {
  using DoVerbSlot = qab::HRESULT (STDMETHODCALLTYPE qab::IOleObject::*)(
      qab::LONG, qab::MSG*, qab::IOleClientSite*, qab::LONG, qab::HWND, const qab::RECT*);
  // A new method of an interface needs a row of its own here, since nothing else in the test finds
  // it. Where a row is left out, the later ones still fix the number of slots before them:
  // IEnumConnectionPoints has Next and Clone here, and Clone's slot shows that two methods lie
  // between them, though not in which order.
  const SlotPair slots[] = {
      // The system's headers add templates of QueryInterface and QueryService; the slots are
      // the plain ones.
      SlotPair{"IUnknown::QueryInterface", VtableOffset(&qab::IUnknown::QueryInterface),
               VtableOffset(static_cast<HRESULT (STDMETHODCALLTYPE ::IUnknown::*)(REFIID, void**)>(
                   &::IUnknown::QueryInterface))},
      QAB_SLOT(IUnknown, AddRef), QAB_SLOT(IUnknown, Release),
      QAB_SLOT(IDispatch, GetTypeInfoCount), QAB_SLOT(IDispatch, GetTypeInfo),
      QAB_SLOT(IDispatch, GetIDsOfNames), QAB_SLOT(IDispatch, Invoke),
      QAB_SLOT(ITypeInfo, GetTypeAttr), QAB_SLOT(ITypeInfo, GetTypeComp),
      QAB_SLOT(ITypeInfo, GetFuncDesc), QAB_SLOT(ITypeInfo, GetVarDesc),
      QAB_SLOT(ITypeInfo, GetNames), QAB_SLOT(ITypeInfo, GetRefTypeOfImplType),
      QAB_SLOT(ITypeInfo, GetImplTypeFlags), QAB_SLOT(ITypeInfo, GetIDsOfNames),
      QAB_SLOT(ITypeInfo, Invoke), QAB_SLOT(ITypeInfo, GetDocumentation),
      QAB_SLOT(ITypeInfo, GetDllEntry), QAB_SLOT(ITypeInfo, GetRefTypeInfo),
      QAB_SLOT(ITypeInfo, AddressOfMember), QAB_SLOT(ITypeInfo, CreateInstance),
      QAB_SLOT(ITypeInfo, GetMops), QAB_SLOT(ITypeInfo, GetContainingTypeLib),
      QAB_SLOT(ITypeInfo, ReleaseTypeAttr), QAB_SLOT(ITypeInfo, ReleaseFuncDesc),
      QAB_SLOT(ITypeInfo, ReleaseVarDesc),
      QAB_SLOT(IOleObject, SetClientSite), QAB_SLOT(IOleObject, GetClientSite),
      QAB_SLOT(IOleObject, SetHostNames), QAB_SLOT(IOleObject, Close),
      QAB_SLOT(IOleObject, SetMoniker), QAB_SLOT(IOleObject, GetMoniker),
      QAB_SLOT(IOleObject, InitFromData), QAB_SLOT(IOleObject, GetClipboardData),
      SlotPair{"IOleObject::DoVerb",
               VtableOffset(static_cast<DoVerbSlot>(&qab::IOleObject::DoVerb)),
               VtableOffset(&::IOleObject::DoVerb)},
      QAB_SLOT(IOleObject, EnumVerbs), QAB_SLOT(IOleObject, Update),
      QAB_SLOT(IOleObject, IsUpToDate), QAB_SLOT(IOleObject, GetUserClassID),
      QAB_SLOT(IOleObject, GetUserType), QAB_SLOT(IOleObject, SetExtent),
      QAB_SLOT(IOleObject, GetExtent), QAB_SLOT(IOleObject, Advise),
      QAB_SLOT(IOleObject, Unadvise), QAB_SLOT(IOleObject, EnumAdvise),
      QAB_SLOT(IOleObject, GetMiscStatus), QAB_SLOT(IOleObject, SetColorScheme),
      QAB_SLOT(IOleClientSite, SaveObject), QAB_SLOT(IOleClientSite, GetMoniker),
      QAB_SLOT(IOleClientSite, GetContainer), QAB_SLOT(IOleClientSite, ShowObject),
      QAB_SLOT(IOleClientSite, OnShowWindow), QAB_SLOT(IOleClientSite, RequestNewObjectLayout),
      SlotPair{"IServiceProvider::QueryService", VtableOffset(&qab::IServiceProvider::QueryService),
               VtableOffset(static_cast<HRESULT (STDMETHODCALLTYPE ::IServiceProvider::*)(
                                REFGUID, REFIID, void**)>(&::IServiceProvider::QueryService))},
      QAB_SLOT(IOleCommandTarget, QueryStatus), QAB_SLOT(IOleCommandTarget, Exec),
      QAB_SLOT(IWebBrowser, GoBack), QAB_SLOT(IWebBrowser, GoForward),
      QAB_SLOT(IWebBrowser, GoHome), QAB_SLOT(IWebBrowser, GoSearch),
      QAB_SLOT(IWebBrowser, Navigate), QAB_SLOT(IWebBrowser, Refresh),
      QAB_SLOT(IWebBrowser, Refresh2), QAB_SLOT(IWebBrowser, Stop),
      QAB_SLOT(IWebBrowser, get_Application), QAB_SLOT(IWebBrowser, get_Parent),
      QAB_SLOT(IWebBrowser, get_Container), QAB_SLOT(IWebBrowser, get_Document),
      QAB_SLOT(IWebBrowser, get_TopLevelContainer), QAB_SLOT(IWebBrowser, get_Type),
      QAB_SLOT(IWebBrowser, get_Left), QAB_SLOT(IWebBrowser, put_Left),
      QAB_SLOT(IWebBrowser, get_Top), QAB_SLOT(IWebBrowser, put_Top),
      QAB_SLOT(IWebBrowser, get_Width), QAB_SLOT(IWebBrowser, put_Width),
      QAB_SLOT(IWebBrowser, get_Height), QAB_SLOT(IWebBrowser, put_Height),
      QAB_SLOT(IWebBrowser, get_LocationName), QAB_SLOT(IWebBrowser, get_LocationURL),
      QAB_SLOT(IWebBrowser, get_Busy), QAB_SLOT(IWebBrowserApp, Quit),
      QAB_SLOT(IWebBrowserApp, ClientToWindow), QAB_SLOT(IWebBrowserApp, PutProperty),
      QAB_SLOT(IWebBrowserApp, GetProperty), QAB_SLOT(IWebBrowserApp, get_Name),
      QAB_SLOT(IWebBrowserApp, get_HWND), QAB_SLOT(IWebBrowserApp, get_FullName),
      QAB_SLOT(IWebBrowserApp, get_Path), QAB_SLOT(IWebBrowserApp, get_Visible),
      QAB_SLOT(IWebBrowserApp, put_Visible), QAB_SLOT(IWebBrowserApp, get_StatusBar),
      QAB_SLOT(IWebBrowserApp, put_StatusBar), QAB_SLOT(IWebBrowserApp, get_StatusText),
      QAB_SLOT(IWebBrowserApp, put_StatusText), QAB_SLOT(IWebBrowserApp, get_ToolBar),
      QAB_SLOT(IWebBrowserApp, put_ToolBar), QAB_SLOT(IWebBrowserApp, get_MenuBar),
      QAB_SLOT(IWebBrowserApp, put_MenuBar), QAB_SLOT(IWebBrowserApp, get_FullScreen),
      QAB_SLOT(IWebBrowserApp, put_FullScreen), QAB_SLOT(IWebBrowser2, Navigate2),
      QAB_SLOT(IWebBrowser2, QueryStatusWB), QAB_SLOT(IWebBrowser2, ExecWB),
      QAB_SLOT(IWebBrowser2, ShowBrowserBar), QAB_SLOT(IWebBrowser2, get_ReadyState),
      QAB_SLOT(IWebBrowser2, get_Offline), QAB_SLOT(IWebBrowser2, put_Offline),
      QAB_SLOT(IWebBrowser2, get_Silent), QAB_SLOT(IWebBrowser2, put_Silent),
      QAB_SLOT(IWebBrowser2, get_RegisterAsBrowser), QAB_SLOT(IWebBrowser2, put_RegisterAsBrowser),
      QAB_SLOT(IWebBrowser2, get_RegisterAsDropTarget),
      QAB_SLOT(IWebBrowser2, put_RegisterAsDropTarget), QAB_SLOT(IWebBrowser2, get_TheaterMode),
      QAB_SLOT(IWebBrowser2, put_TheaterMode), QAB_SLOT(IWebBrowser2, get_AddressBar),
      QAB_SLOT(IWebBrowser2, put_AddressBar), QAB_SLOT(IWebBrowser2, get_Resizable),
      QAB_SLOT(IWebBrowser2, put_Resizable),
      QAB_SLOT(IPersist, GetClassID), QAB_SLOT(IPersistPropertyBag, InitNew),
      QAB_SLOT(IPersistPropertyBag, Load), QAB_SLOT(IPersistPropertyBag, Save),
      QAB_SLOT(IPropertyBag, Read), QAB_SLOT(IPropertyBag, Write),
      QAB_SLOT(IErrorLog, AddError),
      QAB_SLOT(IObjectSafety, GetInterfaceSafetyOptions),
      QAB_SLOT(IObjectSafety, SetInterfaceSafetyOptions),
      QAB_SLOT_AS(IProvideClassInfo, GetClassInfo, GetClassInfoA),
      QAB_SLOT(IProvideClassInfo2, GetGUID),
      QAB_SLOT(ISupportErrorInfo, InterfaceSupportsErrorInfo),
      QAB_SLOT(IConnectionPointContainer, EnumConnectionPoints),
      QAB_SLOT(IConnectionPointContainer, FindConnectionPoint),
      QAB_SLOT(IConnectionPoint, GetConnectionInterface),
      QAB_SLOT(IConnectionPoint, GetConnectionPointContainer),
      QAB_SLOT(IConnectionPoint, Advise), QAB_SLOT(IConnectionPoint, Unadvise),
      QAB_SLOT(IConnectionPoint, EnumConnections),
      QAB_SLOT(IEnumConnections, Next), QAB_SLOT(IEnumConnections, Skip),
      QAB_SLOT(IEnumConnections, Reset), QAB_SLOT(IEnumConnections, Clone),
      QAB_SLOT(IEnumConnectionPoints, Next), QAB_SLOT(IEnumConnectionPoints, Clone),
      QAB_SLOT(IClassFactory, CreateInstance), QAB_SLOT(IClassFactory, LockServer),
      QAB_SLOT(IPropertyNotifySink, OnChanged), QAB_SLOT(IPropertyNotifySink, OnRequestEdit),
      // The stock interfaces of a windowed control, and the sinks and stores they take.
      QAB_SLOT(IViewObject, Draw), QAB_SLOT(IViewObject, GetColorSet),
      QAB_SLOT(IViewObject, Freeze), QAB_SLOT(IViewObject, Unfreeze),
      QAB_SLOT(IViewObject, SetAdvise), QAB_SLOT(IViewObject, GetAdvise),
      QAB_SLOT(IViewObject2, GetExtent), QAB_SLOT(IViewObjectEx, GetRect),
      QAB_SLOT(IViewObjectEx, GetViewStatus), QAB_SLOT(IViewObjectEx, QueryHitPoint),
      QAB_SLOT(IViewObjectEx, QueryHitRect), QAB_SLOT(IViewObjectEx, GetNaturalExtent),
      QAB_SLOT(IOleWindow, GetWindow), QAB_SLOT(IOleWindow, ContextSensitiveHelp),
      QAB_SLOT(IOleInPlaceObject, InPlaceDeactivate), QAB_SLOT(IOleInPlaceObject, UIDeactivate),
      QAB_SLOT(IOleInPlaceObject, SetObjectRects),
      QAB_SLOT(IOleInPlaceObject, ReactivateAndUndo),
      QAB_SLOT(IOleInPlaceObjectWindowless, OnWindowMessage),
      QAB_SLOT(IOleInPlaceObjectWindowless, GetDropTarget),
      QAB_SLOT_AS(IOleInPlaceActiveObject, TranslateAccelerator, TranslateAcceleratorA),
      QAB_SLOT(IOleInPlaceActiveObject, OnFrameWindowActivate),
      QAB_SLOT(IOleInPlaceActiveObject, OnDocWindowActivate),
      QAB_SLOT(IOleInPlaceActiveObject, ResizeBorder),
      QAB_SLOT(IOleInPlaceActiveObject, EnableModeless),
      QAB_SLOT(IOleControl, GetControlInfo), QAB_SLOT(IOleControl, OnMnemonic),
      QAB_SLOT(IOleControl, OnAmbientPropertyChange), QAB_SLOT(IOleControl, FreezeEvents),
      QAB_SLOT(ISpecifyPropertyPages, GetPages),
      QAB_SLOT(IQuickActivate, QuickActivate), QAB_SLOT(IQuickActivate, SetContentExtent),
      QAB_SLOT(IQuickActivate, GetContentExtent),
      QAB_SLOT(IPersistStreamInit, IsDirty), QAB_SLOT(IPersistStreamInit, Load),
      QAB_SLOT(IPersistStreamInit, Save), QAB_SLOT(IPersistStreamInit, GetSizeMax),
      QAB_SLOT(IPersistStreamInit, InitNew),
      QAB_SLOT(IPersistStorage, IsDirty), QAB_SLOT(IPersistStorage, InitNew),
      QAB_SLOT(IPersistStorage, Load), QAB_SLOT(IPersistStorage, Save),
      QAB_SLOT(IPersistStorage, SaveCompleted), QAB_SLOT(IPersistStorage, HandsOffStorage),
      QAB_SLOT(IDataObject, GetData), QAB_SLOT(IDataObject, GetDataHere),
      QAB_SLOT(IDataObject, QueryGetData), QAB_SLOT(IDataObject, GetCanonicalFormatEtc),
      QAB_SLOT(IDataObject, SetData), QAB_SLOT(IDataObject, EnumFormatEtc),
      QAB_SLOT(IDataObject, DAdvise), QAB_SLOT(IDataObject, DUnadvise),
      QAB_SLOT(IDataObject, EnumDAdvise),
      QAB_SLOT(IAdviseSink, OnDataChange), QAB_SLOT(IAdviseSink, OnViewChange),
      QAB_SLOT(IAdviseSink, OnRename), QAB_SLOT(IAdviseSink, OnSave),
      QAB_SLOT(IAdviseSink, OnClose), QAB_SLOT(IAdviseSinkEx, OnViewStatusChange),
      QAB_SLOT(ISequentialStream, Read), QAB_SLOT(ISequentialStream, Write),
      QAB_SLOT(IStream, Seek), QAB_SLOT(IStream, SetSize), QAB_SLOT(IStream, CopyTo),
      QAB_SLOT(IStream, Commit), QAB_SLOT(IStream, Revert), QAB_SLOT(IStream, LockRegion),
      QAB_SLOT(IStream, UnlockRegion), QAB_SLOT(IStream, Stat), QAB_SLOT(IStream, Clone),
      QAB_SLOT(IStorage, CreateStream), QAB_SLOT(IStorage, OpenStream),
      QAB_SLOT(IStorage, CreateStorage), QAB_SLOT(IStorage, OpenStorage),
      QAB_SLOT(IStorage, CopyTo), QAB_SLOT(IStorage, MoveElementTo), QAB_SLOT(IStorage, Commit),
      QAB_SLOT(IStorage, Revert), QAB_SLOT(IStorage, EnumElements),
      QAB_SLOT(IStorage, DestroyElement), QAB_SLOT(IStorage, RenameElement),
      QAB_SLOT(IStorage, SetElementTimes), QAB_SLOT(IStorage, SetClass),
      QAB_SLOT(IStorage, SetStateBits), QAB_SLOT(IStorage, Stat),
  };
  // EXPECT rather than ASSERT, so one run lists all the methods that are out of place; the pattern
  // of the names tells where the shift begins.
  for (const SlotPair& slot : slots) EXPECT_EQ(slot.system, slot.ours) << slot.name;
}

// Compares where a field begins, not its type or width; the sizeof checks and the offset of the
// following field cover a changed width. Field may be a path into a nested structure, as in
// paramdesc.wParamFlags.
#define QAB_FIELD(Struct, Field) \
  EXPECT_EQ(offsetof(::Struct, Field), offsetof(qab::Struct, Field)) << #Struct "::" #Field

// Size and offsets complement each other. A missing field usually changes sizeof, but two swapped
// fields of the same width do not, and only their offsets tell. The other tests rely on this match
// when they hand the system's structures to the control, and so does Sys for GUID.
TEST(ComLayoutTest, StructuresHaveTheSystemsLayout) {
  EXPECT_EQ(sizeof(::GUID), sizeof(qab::GUID));
  EXPECT_EQ(sizeof(::VARIANT), sizeof(qab::VARIANT));
  // lVal shares its storage with the other simple values of the VARIANT, so this one offset places
  // the value area: the two bytes of vt and three reserved words of two bytes each put it at 8.
  QAB_FIELD(VARIANT, lVal);
  EXPECT_EQ(sizeof(::DISPPARAMS), sizeof(qab::DISPPARAMS));
  // The last field, so its offset depends on all before it: two pointers and one UINT, which gives
  // 12 with 32-bit pointers and 20 with 64-bit ones.
  QAB_FIELD(DISPPARAMS, cNamedArgs);
  EXPECT_EQ(sizeof(::EXCEPINFO), sizeof(qab::EXCEPINFO));
  QAB_FIELD(EXCEPINFO, pfnDeferredFillIn);
  QAB_FIELD(EXCEPINFO, scode);
  EXPECT_EQ(sizeof(::CONNECTDATA), sizeof(qab::CONNECTDATA));
  EXPECT_EQ(sizeof(::TYPEDESC), sizeof(qab::TYPEDESC));
  QAB_FIELD(TYPEDESC, vt);
  EXPECT_EQ(sizeof(::ELEMDESC), sizeof(qab::ELEMDESC));
  QAB_FIELD(ELEMDESC, paramdesc);
  // Reaches through ELEMDESC into the nested PARAMDESC, so the inner structure's layout is checked
  // in its place too.
  QAB_FIELD(ELEMDESC, paramdesc.wParamFlags);
  EXPECT_EQ(sizeof(::TYPEATTR), sizeof(qab::TYPEATTR));
  QAB_FIELD(TYPEATTR, lcid);
  QAB_FIELD(TYPEATTR, memidConstructor);
  QAB_FIELD(TYPEATTR, lpstrSchema);
  QAB_FIELD(TYPEATTR, typekind);
  QAB_FIELD(TYPEATTR, cFuncs);
  QAB_FIELD(TYPEATTR, cImplTypes);
  QAB_FIELD(TYPEATTR, cbSizeVft);
  QAB_FIELD(TYPEATTR, wTypeFlags);
  QAB_FIELD(TYPEATTR, wMajorVerNum);
  QAB_FIELD(TYPEATTR, wMinorVerNum);
  QAB_FIELD(TYPEATTR, tdescAlias);
  QAB_FIELD(TYPEATTR, idldescType);
  EXPECT_EQ(sizeof(::FUNCDESC), sizeof(qab::FUNCDESC));
  QAB_FIELD(FUNCDESC, lprgelemdescParam);
  QAB_FIELD(FUNCDESC, funckind);
  QAB_FIELD(FUNCDESC, invkind);
  QAB_FIELD(FUNCDESC, callconv);
  QAB_FIELD(FUNCDESC, cParams);
  QAB_FIELD(FUNCDESC, oVft);
  QAB_FIELD(FUNCDESC, elemdescFunc);
  QAB_FIELD(FUNCDESC, wFuncFlags);
  EXPECT_EQ(sizeof(::SIZEL), sizeof(qab::SIZEL));
  EXPECT_EQ(sizeof(::POINT), sizeof(qab::POINT));
  QAB_FIELD(POINT, y);
  EXPECT_EQ(sizeof(::RECT), sizeof(qab::RECT));
  QAB_FIELD(RECT, bottom);
  // The size matters beyond storage here: IStream::Seek takes a LARGE_INTEGER by value, so a
  // different size would change how the arguments are passed.
  EXPECT_EQ(sizeof(::LARGE_INTEGER), sizeof(qab::LARGE_INTEGER));
  EXPECT_EQ(sizeof(::ULARGE_INTEGER), sizeof(qab::ULARGE_INTEGER));
  EXPECT_EQ(sizeof(::FILETIME), sizeof(qab::FILETIME));
  QAB_FIELD(FILETIME, dwHighDateTime);
  EXPECT_EQ(sizeof(::CAUUID), sizeof(qab::CAUUID));
  QAB_FIELD(CAUUID, cElems);
  QAB_FIELD(CAUUID, pElems);
  EXPECT_EQ(sizeof(::CONTROLINFO), sizeof(qab::CONTROLINFO));
  QAB_FIELD(CONTROLINFO, cb);
  QAB_FIELD(CONTROLINFO, hAccel);
  QAB_FIELD(CONTROLINFO, cAccel);
  QAB_FIELD(CONTROLINFO, dwFlags);
  // Much of this structure is pointers of one width. Swapping pAdviseSink and pPropertyNotifySink,
  // for instance, would leave sizeof unchanged, and the control would call one sink through the
  // other's interface, so the fields are checked one by one.
  EXPECT_EQ(sizeof(::QACONTAINER), sizeof(qab::QACONTAINER));
  QAB_FIELD(QACONTAINER, cbSize);
  QAB_FIELD(QACONTAINER, pClientSite);
  QAB_FIELD(QACONTAINER, pAdviseSink);
  QAB_FIELD(QACONTAINER, pPropertyNotifySink);
  QAB_FIELD(QACONTAINER, pUnkEventSink);
  QAB_FIELD(QACONTAINER, dwAmbientFlags);
  QAB_FIELD(QACONTAINER, colorFore);
  QAB_FIELD(QACONTAINER, colorBack);
  QAB_FIELD(QACONTAINER, pFont);
  QAB_FIELD(QACONTAINER, pUndoMgr);
  QAB_FIELD(QACONTAINER, dwAppearance);
  QAB_FIELD(QACONTAINER, lcid);
  QAB_FIELD(QACONTAINER, hpal);
  QAB_FIELD(QACONTAINER, pBindHost);
  QAB_FIELD(QACONTAINER, pOleControlSite);
  QAB_FIELD(QACONTAINER, pServiceProvider);
  EXPECT_EQ(sizeof(::QACONTROL), sizeof(qab::QACONTROL));
  QAB_FIELD(QACONTROL, cbSize);
  QAB_FIELD(QACONTROL, dwMiscStatus);
  QAB_FIELD(QACONTROL, dwViewStatus);
  QAB_FIELD(QACONTROL, dwEventCookie);
  QAB_FIELD(QACONTROL, dwPropNotifyCookie);
  QAB_FIELD(QACONTROL, dwPointerActivationPolicy);
  EXPECT_EQ(sizeof(::STATSTG), sizeof(qab::STATSTG));
  QAB_FIELD(STATSTG, type);
  QAB_FIELD(STATSTG, cbSize);
  QAB_FIELD(STATSTG, mtime);
  QAB_FIELD(STATSTG, grfMode);
  QAB_FIELD(STATSTG, clsid);
  QAB_FIELD(STATSTG, grfStateBits);
  QAB_FIELD(STATSTG, reserved);
}

// A wrong byte in an identifier would make QueryInterface refuse an interface, or answer for
// another one, while the slot and layout tests still passed.
TEST(ComLayoutTest, StockInterfaceIdsAreTheSystems) {
  // The references bind to the constants themselves, so no identifier is copied. Each row keeps
  // the two in unrelated types, which a mix-up of the two namespaces would not compile with.
  const struct {
    const char* name;
    const qab::IID& ours;
    const ::IID& system;
  } ids[] = {
      {"IViewObject", qab::IID_IViewObject, IID_IViewObject},
      {"IViewObject2", qab::IID_IViewObject2, IID_IViewObject2},
      {"IViewObjectEx", qab::IID_IViewObjectEx, IID_IViewObjectEx},
      {"IOleWindow", qab::IID_IOleWindow, IID_IOleWindow},
      {"IOleInPlaceObject", qab::IID_IOleInPlaceObject, IID_IOleInPlaceObject},
      {"IOleInPlaceObjectWindowless", qab::IID_IOleInPlaceObjectWindowless,
       IID_IOleInPlaceObjectWindowless},
      {"IOleInPlaceActiveObject", qab::IID_IOleInPlaceActiveObject, IID_IOleInPlaceActiveObject},
      {"IOleControl", qab::IID_IOleControl, IID_IOleControl},
      {"IPersistStreamInit", qab::IID_IPersistStreamInit, IID_IPersistStreamInit},
      {"ISpecifyPropertyPages", qab::IID_ISpecifyPropertyPages, IID_ISpecifyPropertyPages},
      {"IQuickActivate", qab::IID_IQuickActivate, IID_IQuickActivate},
      {"IPersistStorage", qab::IID_IPersistStorage, IID_IPersistStorage},
      {"IDataObject", qab::IID_IDataObject, IID_IDataObject},
      {"IAdviseSink", qab::IID_IAdviseSink, IID_IAdviseSink},
      {"IAdviseSinkEx", qab::IID_IAdviseSinkEx, IID_IAdviseSinkEx},
      {"ISequentialStream", qab::IID_ISequentialStream, IID_ISequentialStream},
      {"IStream", qab::IID_IStream, IID_IStream},
      {"IStorage", qab::IID_IStorage, IID_IStorage},
  };
  // Our IID and the system's are different types without a common comparison, hence the bytes. The
  // length is the system's size, which StructuresHaveTheSystemsLayout shows to be ours as well.
  for (const auto& id : ids)
    EXPECT_EQ(0, std::memcmp(&id.ours, &id.system, sizeof(::IID))) << id.name;

  // The codes and bits the stock interfaces answer with.
  EXPECT_EQ(OLE_E_ADVISENOTSUPPORTED, ours::kAdviseNotSupported);
  // The left side is the system's macro by now, the right side the copy taken before the headers
  // came in.
  EXPECT_EQ(STG_E_READFAULT, ours::kReadFault);
  EXPECT_EQ(STG_E_WRITEFAULT, ours::kWriteFault);
  EXPECT_EQ(STG_E_CANTSAVE, ours::kCantSave);
  // These names are enumerators in the system's headers, not macros, so the qab constants can
  // still be spelled here and need no early copy. DWORD{...} gives the enumerator the unsigned
  // type it is compared with.
  EXPECT_EQ(DWORD{VIEWSTATUS_OPAQUE}, qab::VIEWSTATUS_OPAQUE);
  EXPECT_EQ(DWORD{VIEWSTATUS_SOLIDBKGND}, qab::VIEWSTATUS_SOLIDBKGND);
  EXPECT_EQ(DWORD{HITRESULT_OUTSIDE}, qab::HITRESULT_OUTSIDE);
  EXPECT_EQ(DWORD{HITRESULT_HIT}, qab::HITRESULT_HIT);
  // Same order as ours::kStorageModes.
  const DWORD modes[] = {STGM_READ, STGM_WRITE, STGM_READWRITE, STGM_SHARE_EXCLUSIVE,
                        STGM_CREATE};
  // 5 is the length of both arrays and has to grow with them; a smaller bound would leave modes
  // unchecked, a larger one would read past the end.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(modes[i], ours::kStorageModes[i]) << i;
}

// Owns one COM reference and releases it at the end of the scope, so a failed ASSERT, which
// returns from the test at once, gives the references back too. Locals of a test body are released
// before TearDown runs, and thus while COM is still initialized.
template <class T>
struct Held {
  // Public because calls fill it as an out parameter, through &held.p. It must be null at that
  // moment, or the reference it held would be lost without a Release.
  T* p = nullptr;
  ~Held() {
    if (p != nullptr) p->Release();
  }
  // Does not check for null; the tests use it after an ASSERT that the call which filled p
  // succeeded.
  T* operator->() const { return p; }
};

// Shows our GUID as the system's without copying it, so the result lives as long as the argument.
// This depends on both having the same size and bytes, which the layout and identifier tests above
// check.
const ::GUID& Sys(const qab::GUID& guid) { return reinterpret_cast<const ::GUID&>(guid); }

// A control of the built DLL, created through its exported class object and held through the
// system's interfaces only.
class DllControlTest : public ::testing::Test {
 protected:
  // Goes the way COM itself would, from the DLL to its class object to the control, but without
  // the registry, so the DLL need not be registered. When an ASSERT fails here, gtest skips the
  // test body but still calls TearDown, which therefore has to cope with an empty m_control.
  void SetUp() override {
    // SUCCEEDED rather than S_OK, because CoInitialize answers S_FALSE when the thread is already
    // initialized. That counts as success and needs its CoUninitialize as well.
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    std::string path = QADDBOOK_DLL;
    // LoadLibrary wants backslashes in a path, while a build system often writes slashes:
    // C:/out/qaddbook.dll becomes C:\out\qaddbook.dll.
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    m_module = LoadLibraryA(path.c_str());
    ASSERT_NE(nullptr, m_module) << path;
    using GetClassObject = HRESULT(__stdcall*)(REFCLSID, REFIID, void**);
    // GetProcAddress returns a generic function pointer; the step through void* avoids the warning
    // some compilers give for a cast between unrelated function types. The target type has to name
    // __stdcall, since on 32-bit x86 a wrong convention would unbalance the stack.
    auto getClassObject = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void*>(GetProcAddress(m_module, "DllGetClassObject")));
    ASSERT_NE(nullptr, getClassObject);
    // Held for the length of SetUp; the control it creates is what the tests keep.
    Held<::IClassFactory> factory;
    ASSERT_EQ(S_OK, getClassObject(Sys(qab::CLSID_QAddBook), IID_IClassFactory,
                                   reinterpret_cast<void**>(&factory.p)));
    // The null outer object asks for a control that is not aggregated, so its own IUnknown is its
    // identity, which StockInterfacesAnswerTheSystemsCallers compares.
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IDispatch,
                                            reinterpret_cast<void**>(&m_control.p)));
  }
  // The control has to go before CoUninitialize. The destructor of m_control would come too late,
  // since the fixture is destroyed after TearDown, so the reference is released by hand.
  void TearDown() override {
    if (m_control.p != nullptr) {
      m_control.p->Release();
      // Cleared so that the destructor of Held, which runs later, does not release the same
      // reference again.
      m_control.p = nullptr;
    }
    // The module stays loaded: the system may still hold the type library it gave out.
    CoUninitialize();
  }
  // The one reference the fixture keeps on the control; the tests reach its other interfaces from
  // here through QueryInterface.
  Held<::IDispatch> m_control;
  // Null until LoadLibraryA succeeds.
  HMODULE m_module = nullptr;
};

// Asks the control through the system's declaration of IOleObject, so the compiler uses the
// system's slots and signatures. A slot out of order would call another method here, even if the
// table above were incomplete.
TEST_F(DllControlTest, OleObjectAnswersAtTheSystemsSlots) {
  Held<::IOleObject> ole;
  ASSERT_EQ(S_OK, m_control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole.p)));
  // Starts as the null GUID, so the comparison below holds only if the call wrote the class
  // identifier.
  CLSID clsid = GUID_NULL;
  EXPECT_EQ(S_OK, ole->GetUserClassID(&clsid));
  EXPECT_TRUE(IsEqualGUID(Sys(qab::CLSID_QAddBook), clsid));
  DWORD status = 0;
  EXPECT_EQ(S_OK, ole->GetMiscStatus(DVASPECT_CONTENT, &status));
  // QuickActivate has to give the same value in dwMiscStatus, as
  // StockInterfacesAnswerTheSystemsCallers expects, so a change of the control's status bits
  // touches both tests.
  EXPECT_EQ(131473u, status);
  ::IOleClientSite* site = reinterpret_cast<::IOleClientSite*>(1);
  // Taking away a site that was never set has to succeed too.
  EXPECT_EQ(S_OK, ole->SetClientSite(nullptr));
  // site holds a pointer that is not null and not usable, so the null found afterwards must come
  // from the control. Having no site is not an error: the call answers S_OK.
  EXPECT_EQ(S_OK, ole->GetClientSite(&site));
  EXPECT_EQ(nullptr, site);
  // The out pointer may be null because the answer expected is E_NOTIMPL, with no enumerator to
  // hand out.
  EXPECT_EQ(E_NOTIMPL, ole->EnumVerbs(nullptr));
  // Close has to succeed for a control that was never activated and has no site.
  EXPECT_EQ(S_OK, ole->Close(OLECLOSE_NOSAVE));
}

// Takes the type info the control gives out and lets the system call the control with it. This
// joins three things that must agree: the type library in the module, the order of the interface's
// vtable and the dispatch identifiers in our headers.
TEST_F(DllControlTest, TypeInfoIsTheSystemsAndCallsTheControl) {
  Held<::ITypeInfo> info;
  ASSERT_EQ(S_OK, m_control->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info.p));
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(S_OK, info->GetTypeAttr(&attr));
  // The class's default interface, IQAddBook2, which holds IQAddBook's members too.
  EXPECT_TRUE(IsEqualGUID(Sys(qab::IID_IQAddBook2), attr->guid));
  // The type info of a dual interface shows its dispatch side, so the kind is TKIND_DISPATCH and
  // not TKIND_INTERFACE.
  EXPECT_EQ(TKIND_DISPATCH, attr->typekind);
  // The attributes belong to the type info that gave them out and must go back to it, after their
  // last use and while info is still held.
  info->ReleaseTypeAttr(attr);
  // Only the system's type infos belong to a library and answer ITypeInfo2.
  Held<::ITypeLib> library;
  UINT index = 0;
  EXPECT_EQ(S_OK, info->GetContainingTypeLib(&library.p, &index));
  Held<::ITypeInfo2> info2;
  EXPECT_EQ(S_OK, info->QueryInterface(IID_ITypeInfo2, reinterpret_cast<void**>(&info2.p)));

  // The system calls the property Version through the vtable slot its library names.
  Held<::IUnknown> dual;
  // ITypeInfo::Invoke calls through the vtable of the pointer it gets, so that must be the
  // interface the type info describes. The IDispatch pointer in m_control may lead to another
  // vtable, hence the query for IQAddBook2, even though the result is kept as an IUnknown.
  ASSERT_EQ(S_OK, m_control->QueryInterface(Sys(qab::IID_IQAddBook2),
                                            reinterpret_cast<void**>(&dual.p)));
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(S_OK, info->Invoke(dual.p, qab::DISPID_Version, DISPATCH_PROPERTYGET, &none, &result,
                               nullptr, nullptr));
  // ASSERT, because the next line reads bstrVal, which has a meaning only for a VT_BSTR.
  ASSERT_EQ(VT_BSTR, result.vt);
  const std::wstring text(result.bstrVal, SysStringLen(result.bstrVal));
  // Position 0 means that the text begins with "Product="; what follows is left open. The narrow
  // copy is just for the failure message.
  EXPECT_EQ(0u, text.find(L"Product=")) << std::string(text.begin(), text.end());
  // Frees the string the call returned, as the caller owns it, and leaves result ready to be used
  // again.
  VariantClear(&result);
  // And a member of IQAddBook2 through its own slot: before the window it answers VT_EMPTY.
  VARIANT args[2];
  // DISPPARAMS holds the arguments in reverse order, so args[1] is the first parameter and args[0]
  // the second: the call made is Suggest("jo", 5).
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  args[0].vt = VT_I4;  // max, the last argument first
  args[0].lVal = 5;
  args[1].vt = VT_BSTR;
  // The caller keeps the ownership of its arguments, so this string is freed by the VariantClear
  // at the end of the test. args[0] holds a plain number and needs no clearing.
  args[1].bstrVal = SysAllocString(L"jo");
  DISPPARAMS two = {args, nullptr, 2, 0};
  VariantInit(&result);
  // Marked as a number on purpose, so that the VT_EMPTY expected below must have been written by
  // the call and is not left over from VariantInit.
  result.vt = VT_I4;
  ASSERT_EQ(S_OK, info->Invoke(dual.p, qab::DISPID_Suggest, DISPATCH_METHOD, &two, &result,
                               nullptr, nullptr));
  EXPECT_EQ(VT_EMPTY, result.vt);
  VariantClear(&args[1]);
}

// GetTypeInfo describes the interface; this is the other road, on which a host learns the class
// and its events. The host takes the coclass from GetClassInfo and the identifier of the default
// event interface from GetGUID, with which it can connect its sink.
TEST_F(DllControlTest, ClassInfoIsTheSystemsAndNamesTheEvents) {
  Held<::IProvideClassInfo2> provider;
  ASSERT_EQ(S_OK, m_control->QueryInterface(IID_IProvideClassInfo2,
                                            reinterpret_cast<void**>(&provider.p)));
  Held<::ITypeInfo> cls;
  ASSERT_EQ(S_OK, provider->GetClassInfoA(&cls.p));
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(S_OK, cls->GetTypeAttr(&attr));
  // A coclass, unlike the TKIND_DISPATCH that GetTypeInfo gives, and its GUID is the CLSID the
  // control was created with.
  EXPECT_EQ(TKIND_COCLASS, attr->typekind);
  EXPECT_TRUE(IsEqualGUID(Sys(qab::CLSID_QAddBook), attr->guid));
  cls->ReleaseTypeAttr(attr);
  Held<::ITypeLib> library;
  UINT index = 0;
  // A type info that belongs to a library shows that it was loaded from one and not made up by the
  // control.
  EXPECT_EQ(S_OK, cls->GetContainingTypeLib(&library.p, &index));
  GUID events = GUID_NULL;
  // The identifier must be the one of our event interface, as a host looks for the connection
  // point under it.
  EXPECT_EQ(S_OK, provider->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events));
  EXPECT_TRUE(IsEqualGUID(Sys(qab::DIID__IQAddBookEvents), events));
}

// Walks a control without a site or window through what a host may ask of it, one interface after
// the other. The order matters in places: the extent set on the IOleObject is what the stream and
// the storage save, and the Load from the storage has to bring it back.
TEST_F(DllControlTest, StockInterfacesAnswerTheSystemsCallers) {
  // Base interfaces are listed beside the derived ones, such as IViewObject and IViewObject2
  // beside IViewObjectEx, because QueryInterface has to recognize each identifier by itself;
  // inheritance in C++ does not do that for it.
  const ::IID* const answered[] = {
      &IID_IDispatch, &IID_IViewObjectEx, &IID_IViewObject2, &IID_IViewObject,
      &IID_IOleInPlaceObjectWindowless, &IID_IOleInPlaceObject, &IID_IOleWindow,
      &IID_IOleInPlaceActiveObject, &IID_IOleControl, &IID_IOleObject, &IID_IPersistStreamInit,
      &IID_IPersist, &IID_ISupportErrorInfo, &IID_IConnectionPointContainer,
      &IID_ISpecifyPropertyPages, &IID_IQuickActivate, &IID_IPersistStorage, &IID_IDataObject,
      &IID_IProvideClassInfo, &IID_IProvideClassInfo2, &IID_IPersistPropertyBag,
      &IID_IObjectSafety};
  // COM's identity rule: asked for IUnknown, an object gives the same pointer whichever of its
  // interfaces was asked. This pointer is the one the loop compares with.
  Held<::IUnknown> identity;
  ASSERT_EQ(S_OK, m_control->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity.p)));
  Held<::IObjectSafety> safety;
  ASSERT_EQ(S_OK,
            m_control->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(&safety.p)));
  for (const ::IID* iid : answered) {
    // Typed as IUnknown although each turn gets another interface; that works because COM
    // interfaces all begin with its three methods. Both p and back are released at the end of each
    // turn.
    Held<::IUnknown> p;
    ASSERT_EQ(S_OK, m_control->QueryInterface(*iid, reinterpret_cast<void**>(&p.p)));
    Held<::IUnknown> back;
    ASSERT_EQ(S_OK, p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back.p)));
    EXPECT_EQ(identity.p, back.p);
    DWORD supported = 0, enabled = 0;
    // Asked for each interface in the list, since a host may query the options of the one it is
    // about to use. The supported mask must be exactly the two flags together; the enabled mask is
    // not looked at.
    EXPECT_EQ(S_OK, safety->GetInterfaceSafetyOptions(*iid, &supported, &enabled));
    EXPECT_EQ(DWORD{INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA},
              supported);
  }

  // No window before activation.
  Held<::IOleInPlaceObject> inPlace;
  ASSERT_EQ(S_OK, m_control->QueryInterface(IID_IOleInPlaceObject,
                                            reinterpret_cast<void**>(&inPlace.p)));
  // Not null at first, so the check below shows that the control clears the handle even when it
  // fails.
  HWND hwnd = reinterpret_cast<HWND>(1);
  EXPECT_EQ(E_FAIL, inPlace->GetWindow(&hwnd));
  EXPECT_EQ(nullptr, hwnd);

  // The view takes a point by value and paints nothing.
  Held<::IViewObjectEx> view;
  ASSERT_EQ(S_OK,
            m_control->QueryInterface(IID_IViewObjectEx, reinterpret_cast<void**>(&view.p)));
  const ::RECT bounds = {0, 0, 100, 50};
  // Neither of the two answers expected, so a call that writes nothing is noticed.
  DWORD hit = 99;
  // The rectangle is 100 wide and 50 high: (10, 20) lies inside, while (10, 60) of the second call
  // is below the bottom edge at 50.
  EXPECT_EQ(S_OK, view->QueryHitPoint(DVASPECT_CONTENT, &bounds, ::POINT{10, 20}, 0, &hit));
  EXPECT_EQ(DWORD{HITRESULT_HIT}, hit);
  EXPECT_EQ(S_OK, view->QueryHitPoint(DVASPECT_CONTENT, &bounds, ::POINT{10, 60}, 0, &hit));
  EXPECT_EQ(DWORD{HITRESULT_OUTSIDE}, hit);
  // No device context is passed, and S_OK is still expected. The cast is possible because RECT and
  // RECTL both consist of four LONGs.
  EXPECT_EQ(S_OK, view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, nullptr,
                             reinterpret_cast<const RECTL*>(&bounds), nullptr, nullptr, 0));

  // The extent goes into the system's stream and storage and comes back.
  Held<::IOleObject> ole;
  ASSERT_EQ(S_OK, m_control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole.p)));
  ::SIZEL size = {0x0102, 0x0304};
  // The bytes of the two numbers all differ, so a swapped width and height or a wrong byte order
  // would show in the saved bytes.
  ASSERT_EQ(S_OK, ole->SetExtent(DVASPECT_CONTENT, &size));
  Held<::IPersistStreamInit> persist;
  ASSERT_EQ(S_OK, m_control->QueryInterface(IID_IPersistStreamInit,
                                            reinterpret_cast<void**>(&persist.p)));
  ::ULARGE_INTEGER max = {};
  EXPECT_EQ(S_OK, persist->GetSizeMax(&max));
  // Two numbers of four bytes each, the width and the height.
  EXPECT_EQ(8u, max.QuadPart);
  Held<::IStream> stream;
  // TRUE makes the stream free its memory with its last reference.
  ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream.p));
  ASSERT_EQ(S_OK, persist->Save(stream.p, TRUE));
  ::LARGE_INTEGER start = {};
  // Save leaves the position behind what it wrote, so the stream is set back to its start before
  // it is read.
  ASSERT_EQ(S_OK, stream->Seek(start, STREAM_SEEK_SET, nullptr));
  // One byte more than expected, so that a Save which wrote too much gives a count of 9 and not a
  // passing 8.
  unsigned char bytes[9] = {};
  ULONG read = 0;
  // The result is not checked, as the count in read tells what is needed: the request for nine
  // bytes is expected to come up short.
  stream->Read(bytes, sizeof bytes, &read);
  ASSERT_EQ(8u, read);
  // Width first, then height, each with the low byte first: 0x0102 is stored as 02 01 00 00 and
  // 0x0304 as 04 03 00 00.
  const unsigned char expected[8] = {0x02, 0x01, 0, 0, 0x04, 0x03, 0, 0};
  EXPECT_EQ(0, std::memcmp(expected, bytes, 8));

  Held<::ILockBytes> lockBytes;
  // The compound file lives in memory, so the test leaves nothing on disk.
  ASSERT_EQ(S_OK, CreateILockBytesOnHGlobal(nullptr, TRUE, &lockBytes.p));
  Held<::IStorage> storage;
  ASSERT_EQ(S_OK, StgCreateDocfileOnILockBytes(
                      lockBytes.p, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                      &storage.p));
  Held<::IPersistStorage> persistStorage;
  ASSERT_EQ(S_OK, m_control->QueryInterface(IID_IPersistStorage,
                                            reinterpret_cast<void**>(&persistStorage.p)));
  ASSERT_EQ(S_OK, persistStorage->Save(storage.p, TRUE));
  // Another extent replaces the saved one, so that finding 0x0102 by 0x0304 afterwards proves that
  // Load restored it from the storage.
  size = {7, 8};
  ASSERT_EQ(S_OK, ole->SetExtent(DVASPECT_CONTENT, &size));
  ASSERT_EQ(S_OK, persistStorage->Load(storage.p));
  // Cleared, so that the numbers checked below come from GetExtent.
  size = {};
  ASSERT_EQ(S_OK, ole->GetExtent(DVASPECT_CONTENT, &size));
  EXPECT_EQ(0x0102, size.cx);
  EXPECT_EQ(0x0304, size.cy);

  // Quick activation with the system's structures; no pages.
  Held<::IQuickActivate> quick;
  ASSERT_EQ(S_OK,
            m_control->QueryInterface(IID_IQuickActivate, reinterpret_cast<void**>(&quick.p)));
  ::QACONTAINER container = {};
  // The caller states the size of each of the two structures before the call, as the interface
  // requires; all the other fields stay zero, so the control is offered no site and no sinks.
  container.cbSize = sizeof container;
  ::QACONTROL answer = {};
  answer.cbSize = sizeof answer;
  ASSERT_EQ(S_OK, quick->QuickActivate(&container, &answer));
  EXPECT_EQ(131473u, answer.dwMiscStatus);
  // The container gave no event sink, so there is no connection and no cookie for one.
  EXPECT_EQ(0u, answer.dwEventCookie);
  Held<::ISpecifyPropertyPages> pages;
  ASSERT_EQ(S_OK, m_control->QueryInterface(IID_ISpecifyPropertyPages,
                                            reinterpret_cast<void**>(&pages.p)));
  ::CAUUID none = {5, reinterpret_cast<GUID*>(1)};
  // none starts with a count of 5 and a pointer that cannot be used. The control must overwrite
  // both, or a caller would walk and free a list that does not exist.
  EXPECT_EQ(S_OK, pages->GetPages(&none));
  EXPECT_EQ(0u, none.cElems);
  EXPECT_EQ(nullptr, none.pElems);
  EXPECT_EQ(S_OK, ole->Close(OLECLOSE_NOSAVE));
}

// A client site that is an in-place site: its window is a top-level window of the system's.
class InPlaceSite final : public ::IOleClientSite, public ::IOleInPlaceSite {
 public:
  // The window stays the test's; the site neither creates nor destroys it.
  explicit InPlaceSite(::HWND window) : m_window(window) {}
  // Both bases bring an IUnknown of their own. The one of IOleClientSite is given out for
  // IID_IUnknown each time, which keeps the identity of the site stable, and IOleWindow is
  // answered through IOleInPlaceSite, which derives from it.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    // Each cast moves the pointer to the base the caller asked for. Storing this without it would
    // not give the right vtable for both bases.
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IOleClientSite))
      *ppv = static_cast<::IOleClientSite*>(this);
    else if (IsEqualGUID(riid, IID_IOleInPlaceSite) || IsEqualGUID(riid, IID_IOleWindow))
      *ppv = static_cast<::IOleInPlaceSite*>(this);
    // *ppv was set to null at the start, so a refused interface leaves a null pointer behind, as
    // COM demands.
    if (*ppv == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  // Counts without deleting the object.
  ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }  // lives on the test's stack
  HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, ::IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetContainer(::IOleContainer**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }
  // Gives the same window that the test passes to DoVerb as the parent, so the two sources agree.
  HRESULT STDMETHODCALLTYPE GetWindow(::HWND* phwnd) override {
    *phwnd = m_window;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  // S_OK allows the activation; S_FALSE would refuse it.
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
  // No frame, no document window and no rectangles are offered, so DoVerb has to succeed without
  // them.
  HRESULT STDMETHODCALLTYPE GetWindowContext(::IOleInPlaceFrame**, ::IOleInPlaceUIWindow**,
                                             LPRECT, LPRECT, LPOLEINPLACEFRAMEINFO) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Scroll(::SIZE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return S_OK; }
  // Starts at 1 for the test's own hold. Public so that the test can see at the end whether the
  // control gave back what it took.
  ULONG m_refs = 1;

 private:
  ::HWND m_window;
};

// Follows the control's window through its two ways to end: closed by the control, and destroyed
// along with its parent. After each, GetWindow has to fail as it did before activation, so that no
// dead handle is given out.
TEST_F(DllControlTest, InAnInPlaceSiteTheWindowIsAChildOfTheSitesWindow) {
  // The page's window; a system without a display makes message-only windows only, and no
  // children of them.
  const ::HWND page = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr,
                                      GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(nullptr, page);
  ::HWND probe = CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 0, 0, 0, page, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
  // The probe finds out whether this system can make children of a message-only window; the answer
  // decides which parent is expected and whether the second half can run.
  const bool children = probe != nullptr;
  if (probe != nullptr) DestroyWindow(probe);

  // Declared before the interface holders and so destroyed after them. The fixture's m_control
  // lives on until TearDown, however, so the control must let go of the site before this function
  // ends.
  InPlaceSite site(page);
  Held<::IOleObject> ole;
  ASSERT_EQ(S_OK, m_control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole.p)));
  Held<::IOleWindow> window;
  ASSERT_EQ(S_OK, m_control->QueryInterface(IID_IOleWindow, reinterpret_cast<void**>(&window.p)));
  // The cast picks one of the two bases; both lead to IUnknown.
  ASSERT_EQ(S_OK, ole->SetClientSite(static_cast<::IOleClientSite*>(&site)));
  // No message and no rectangle come with the verb, so the control has to create its window
  // without a given position.
  ASSERT_EQ(S_OK, ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, page, nullptr));
  ::HWND hwnd = nullptr;
  ASSERT_EQ(S_OK, window->GetWindow(&hwnd));
  EXPECT_TRUE(IsWindow(hwnd));
  // The window exists after activation but is not shown.
  EXPECT_EQ(0, GetWindowLongA(hwnd, GWL_STYLE) & WS_VISIBLE);
  // Compares two truths: with children possible the parent must be the page, without them it must
  // not be.
  EXPECT_EQ(children, GetParent(hwnd) == page);
  EXPECT_EQ(S_OK, ole->Close(OLECLOSE_NOSAVE));
  // hwnd still holds the old handle, which must no longer name a window: Close destroys it and
  // does not just hide it.
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(E_FAIL, window->GetWindow(&hwnd));

  if (children) {
    // Activated again, the window goes with the page's, and the control knows it is gone.
    ASSERT_EQ(S_OK, ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, page, nullptr));
    // Fetched anew, since the handle from the first activation died with Close.
    ASSERT_EQ(S_OK, window->GetWindow(&hwnd));
    // The system destroys a window's children with it, so the control does not end its window
    // itself here and has to notice that it is gone.
    ASSERT_TRUE(DestroyWindow(page));
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(E_FAIL, window->GetWindow(&hwnd));
    // Closing after the window has already gone must succeed too.
    EXPECT_EQ(S_OK, ole->Close(OLECLOSE_NOSAVE));
  } else {
    // The other branch has destroyed the page already, so each path does it once.
    DestroyWindow(page);
  }
  // Makes the control release its reference while the site still exists; afterwards the site's
  // stack memory is gone.
  EXPECT_EQ(S_OK, ole->SetClientSite(nullptr));
  // Back to the count it started with: the references the control took on the site have all been
  // released.
  EXPECT_EQ(1u, site.m_refs);
}

}  // namespace
