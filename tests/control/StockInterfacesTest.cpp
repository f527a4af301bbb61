// The stock interfaces of the windowed control: what QueryInterface answers and in which order,
// the safety bits of every interface, the window through IOleWindow, the persistence of the
// extent in a property bag, a stream and a storage, quick activation's connections, and the
// plain answers of the view, the active object, the control, the pages and the data object.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "HostedPage.h"
#include "hosting/EventSink.h"
#include "hosting/PropertyBag.h"
#include "platform/ComControl.h"

namespace qab {
namespace {

// An object with one reference count for the fakes below.
template <class Interface>
class Counted : public Interface {
 public:
  // The count is a plain integer without interlocked operations, so a fake built on this class
  // must be used from one thread.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_lRefs; }
  // The new count is copied to n before the object may be deleted, because m_lRefs no longer
  // exists once delete this has run.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --m_lRefs;
    if (n == 0) delete this;
    return n;
  }

 protected:
  // Virtual, so that delete this in Release also runs the derived destructor, for example the one
  // that drops MemoryStorage's map of streams. Protected, so that a Counted pointer cannot be
  // deleted directly and has to go through Release.
  virtual ~Counted() = default;
  // The shared body of the fakes' QueryInterface. IUnknown is answered without being listed. One
  // and the same pointer goes out for every id in the list, so a derived class may list only
  // Interface itself and the bases on its single inheritance chain, such as ISequentialStream for
  // a stream. An unknown id gives E_NOINTERFACE and a null output.
  HRESULT Answer(REFIID riid, std::initializer_list<const IID*> ids, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown) {
      bool known = false;
      for (const IID* id : ids) known = known || *id == riid;
      if (!known) return E_NOINTERFACE;
    }
    *ppv = static_cast<Interface*>(this);
    // The caller owns the pointer it receives, so the reference is added before success is
    // returned.
    AddRef();
    return S_OK;
  }

 private:
  // A new object already counts its creator's reference: one Release with no AddRef before it
  // destroys the object.
  ULONG m_lRefs = 1;
};

// A stream over bytes in memory, read and written from a position; it can be cut short.
class MemoryStream final : public Counted<IStream> {
 public:
  std::vector<BYTE> bytes;
  // Reads and writes share this one position. Seek is not implemented, so a test rewinds the
  // stream by setting the field to 0.
  size_t position = 0;
  size_t writeLimit = SIZE_MAX;  // a write beyond this many bytes fails

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return Answer(riid, {&IID_ISequentialStream, &IID_IStream}, ppv);
  }
  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    // The comparison comes first because the subtraction is unsigned and would wrap if position
    // lay past the end. With 7 bytes stored, a first read of 4 returns 4 bytes and a second read
    // of 4 returns the remaining 3.
    const size_t n = position < bytes.size() ? std::min<size_t>(cb, bytes.size() - position) : 0;
    if (n > 0) std::memcpy(pv, bytes.data() + position, n);
    position += n;
    if (pcbRead != nullptr) *pcbRead = static_cast<ULONG>(n);
    // A short read gives S_FALSE, which still passes SUCCEEDED. The reader has to compare the
    // count or test for S_OK to notice that bytes are missing.
    return n == cb ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    // Checked before anything is stored, so a refused write leaves both the bytes and the position
    // as they were. With a limit of 4, one write of 8 fails at once, while of two writes of 4 the
    // first succeeds and the second fails.
    if (position + cb > writeLimit) return STG_E_CANTSAVE;
    // The buffer only grows. Writing 8 bytes again from position 0 over 8 stored ones replaces
    // them and keeps the size at 8.
    if (bytes.size() < position + cb) bytes.resize(position + cb);
    std::memcpy(bytes.data() + position, pv, cb);
    position += cb;
    if (pcbWritten != nullptr) *pcbWritten = cb;
    return S_OK;
  }
  // Code that saves to or loads from this stream has to manage with Read and Write in sequence;
  // moving about, copying, cloning or asking for statistics gets E_NOTIMPL.
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*,
                                   ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }
};

// A storage of named streams in memory.
class MemoryStorage final : public Counted<IStorage> {
 public:
  // The map holds its own reference to each stream, so a test can still inspect the bytes after
  // the control has released the stream.
  std::map<std::u16string, ComPtr<MemoryStream>> streams;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return Answer(riid, {&IID_IStorage}, ppv);
  }
  // The access mode is ignored, and an existing name is not an error: its entry gets a fresh,
  // empty stream. The old stream lives on only while somebody else holds a reference to it.
  HRESULT STDMETHODCALLTYPE CreateStream(const OLECHAR* pwcsName, DWORD, DWORD, DWORD,
                                         IStream** ppstm) override {
    ComPtr<MemoryStream>& stream = streams[pwcsName];
    stream = MakeComObject<MemoryStream>();
    *ppstm = stream.Get();
    // This second reference belongs to the caller; the first stays with the map entry.
    stream->AddRef();
    return S_OK;
  }
  // Opening hands out the stored stream itself, not a copy, so everyone who opens the same name
  // shares one position.
  HRESULT STDMETHODCALLTYPE OpenStream(const OLECHAR* pwcsName, void*, DWORD, DWORD,
                                       IStream** ppstm) override {
    *ppstm = nullptr;
    auto it = streams.find(pwcsName);
    if (it == streams.end()) return static_cast<HRESULT>(0x80030002u);  // file not found
    // The writer leaves the position behind its last byte. Without this rewind, a Load after a
    // Save would read 0 bytes.
    it->second->position = 0;
    *ppstm = it->second.Get();
    it->second->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateStorage(const OLECHAR*, DWORD, DWORD, DWORD,
                                          IStorage**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE OpenStorage(const OLECHAR*, IStorage*, DWORD, SNB, DWORD,
                                        IStorage**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CopyTo(DWORD, const IID*, SNB, IStorage*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE MoveElementTo(const OLECHAR*, IStorage*, const OLECHAR*,
                                          DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumElements(DWORD, void*, DWORD, IEnumSTATSTG**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DestroyElement(const OLECHAR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RenameElement(const OLECHAR*, const OLECHAR*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetElementTimes(const OLECHAR*, const FILETIME*, const FILETIME*,
                                            const FILETIME*) override {
    return E_NOTIMPL;
  }
  // The storage test expects S_OK from Save with this storage, so a Save that passed on the result
  // of SetClass would fail there.
  HRESULT STDMETHODCALLTYPE SetClass(REFCLSID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetStateBits(DWORD, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
};

// A property notify sink that counts its calls.
class NotifySink final : public Counted<IPropertyNotifySink> {
 public:
  int nChanged = 0;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return Answer(riid, {&IID_IPropertyNotifySink}, ppv);
  }
  HRESULT STDMETHODCALLTYPE OnChanged(DISPID) override {
    ++nChanged;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnRequestEdit(DISPID) override { return S_OK; }
};

// A view sink that counts its calls.
class ViewSink final : public Counted<IAdviseSinkEx> {
 public:
  // IAdviseSinkEx derives from IAdviseSink, so one pointer serves both ids. That lets the quick
  // activation test compare the sink it gets back by address.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return Answer(riid, {&IID_IAdviseSink, &IID_IAdviseSinkEx}, ppv);
  }
  void STDMETHODCALLTYPE OnDataChange(FORMATETC*, STGMEDIUM*) override {}
  void STDMETHODCALLTYPE OnViewChange(DWORD, LONG) override {}
  void STDMETHODCALLTYPE OnRename(IMoniker*) override {}
  void STDMETHODCALLTYPE OnSave() override {}
  void STDMETHODCALLTYPE OnClose() override {}
  void STDMETHODCALLTYPE OnViewStatusChange(DWORD) override {}
};

// A control from the module's class object, with nothing loaded, no site and no window.
ComPtr<IUnknown> NewControl() {
  // The class object comes straight from the module's entry point, so the control need not be
  // registered on the machine. The checks are EXPECT because ASSERT returns without a value and
  // does not compile in a function that returns one.
  ComPtr<IClassFactory> factory;
  EXPECT_EQ(S_OK, DllGetClassObject(CLSID_QAddBook, IID_IClassFactory,
                                    factory.ReleaseAndGetVoidAddress()));
  ComPtr<IUnknown> control;
  EXPECT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IUnknown,
                                          control.ReleaseAndGetVoidAddress()));
  return control;
}

// T and riid must name the same interface: the pointer travels as void**, so the compiler cannot
// catch a mismatch. The result owns a reference. Used as a temporary, as in
// Query<IOleObject>(...)->GetExtent(...), it holds that reference until the end of the full
// expression.
template <class T>
ComPtr<T> Query(IUnknown* object, REFIID riid) {
  ComPtr<T> p;
  EXPECT_EQ(S_OK, object->QueryInterface(riid, p.ReleaseAndGetVoidAddress()));
  return p;
}

// The interfaces a windowed control answers, in the order it looks them up.
const IID* const kOrder[] = {
    &IID_IQAddBook2,
    &IID_IQAddBook,
    &IID_IDispatch,
    &IID_IViewObjectEx,
    &IID_IViewObject2,
    &IID_IViewObject,
    &IID_IOleInPlaceObjectWindowless,
    &IID_IOleInPlaceObject,
    &IID_IOleWindow,
    &IID_IOleInPlaceActiveObject,
    &IID_IOleControl,
    &IID_IOleObject,
    &IID_IPersistStreamInit,
    &IID_IPersist,
    &IID_ISupportErrorInfo,
    &IID_IConnectionPointContainer,
    &IID_ISpecifyPropertyPages,
    &IID_IQuickActivate,
    &IID_IPersistStorage,
    &IID_IDataObject,
    &IID_IProvideClassInfo,
    &IID_IProvideClassInfo2,
    &IID_IPersistPropertyBag,
    &IID_IObjectSafety,
};

// Ids the control does not answer, among them the ones its callers and sinks answer.
const IID* const kUnanswered[] = {
    &IID_IClassFactory, &IID_IOleClientSite, &IID_IOleInPlaceSite, &IID_IPropertyBag,
    &IID_IPropertyNotifySink, &IID_IAdviseSink, &IID_IStream, &IID_IStorage,
    &IID_IConnectionPoint, &IID_ITypeInfo, &IID_IWebBrowser2, &DIID__IQAddBookEvents,
    &IID_NULL,
};

// The first half compares the class's own table with kOrder, entry by entry. The second half asks
// a live control, so a table entry that QueryInterface did not honour would show up as well. A new
// interface has to be added to kOrder at its place in the table.
TEST(StockInterfacesTest, QueryInterfaceAnswersInTheOrderOfAWindowedControl) {
  size_t count = 0;
  const IID* const* answered = QAddBook::AnsweredInterfaces(count);
  // The loop below indexes kOrder with the control's count, so a different count must end the test
  // here.
  ASSERT_EQ(sizeof kOrder / sizeof kOrder[0], count);
  for (size_t i = 0; i < count; ++i)
    EXPECT_EQ(FormatGuid(*kOrder[i]), FormatGuid(*answered[i])) << "entry " << i;

  ComPtr<IUnknown> control = NewControl();
  // COM identity: a query for IUnknown has to return the same address each time, whichever
  // interface it is asked through.
  ComPtr<IUnknown> identity = Query<IUnknown>(control.Get(), IID_IUnknown);
  EXPECT_EQ(control.Get(), identity.Get());
  for (const IID* iid : kOrder) {
    // Raw pointers, because two references to the same interface are held at once and compared.
    // Both are released by hand at the end of the round.
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(S_OK, control->QueryInterface(*iid, &first)) << FormatGuid(*iid);
    ASSERT_EQ(S_OK, control->QueryInterface(*iid, &second));
    EXPECT_EQ(first, second) << FormatGuid(*iid);
    // The cast from void* holds because every COM interface begins with the IUnknown methods.
    IUnknown* p = static_cast<IUnknown*>(first);
    // Every answered pointer gives back the one identity, and answers its own id again.
    EXPECT_EQ(identity.Get(), Query<IUnknown>(p, IID_IUnknown).Get()) << FormatGuid(*iid);
    EXPECT_EQ(first, Query<IUnknown>(p, *iid).Get()) << FormatGuid(*iid);
    p->Release();
    static_cast<IUnknown*>(second)->Release();
  }
  for (const IID* iid : kUnanswered) {
    // The pointer starts as non-null junk, so the null check proves that the refusing
    // QueryInterface cleared it.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, control->QueryInterface(*iid, &p)) << FormatGuid(*iid);
    EXPECT_EQ(nullptr, p);
  }
}

TEST(StockInterfacesTest, EveryAnsweredInterfaceIsSafeForUntrustedCallersAndData) {
  ComPtr<IUnknown> control = NewControl();
  ComPtr<IObjectSafety> safety = Query<IObjectSafety>(control.Get(), IID_IObjectSafety);
  std::vector<const IID*> ids(std::begin(kOrder), std::end(kOrder));
  // kOrder leaves out IUnknown, which QueryInterface answers as well, so it is added here to be
  // held to the same rule.
  ids.push_back(&IID_IUnknown);
  for (const IID* iid : ids) {
    DWORD supported = 0, enabled = 99;
    EXPECT_EQ(S_OK, safety->GetInterfaceSafetyOptions(*iid, &supported, &enabled))
        << FormatGuid(*iid);
    // Both bits are expected together, 1 for the caller and 2 for the data, so supported must be
    // exactly 3.
    EXPECT_EQ(INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA, supported)
        << FormatGuid(*iid);
    EXPECT_EQ(S_OK, safety->SetInterfaceSafetyOptions(*iid, INTERFACESAFE_FOR_UNTRUSTED_DATA,
                                                      INTERFACESAFE_FOR_UNTRUSTED_DATA))
        << FormatGuid(*iid);
  }
  for (const IID* iid : kUnanswered) {
    // Both start at 99, so a supported value of 0 shows that the failing call wrote it.
    DWORD supported = 99, enabled = 99;
    EXPECT_EQ(E_NOINTERFACE, safety->GetInterfaceSafetyOptions(*iid, &supported, &enabled))
        << FormatGuid(*iid);
    EXPECT_EQ(0u, supported);
  }
}

// Follows one control through Create, Activate, deactivation and CloseWindow. The three interfaces
// with a GetWindow must agree with each other and with the control before and after activation.
TEST(StockInterfacesTest, TheWindowIsTheControlsFromActivationToClose) {
  HostedPage page;
  page.Create();
  ComPtr<IOleInPlaceObject> inPlace =
      Query<IOleInPlaceObject>(page.book.Get(), IID_IOleInPlaceObject);
  ComPtr<IOleInPlaceActiveObject> active =
      Query<IOleInPlaceActiveObject>(page.book.Get(), IID_IOleInPlaceActiveObject);
  ComPtr<IOleWindow> window = Query<IOleWindow>(page.book.Get(), IID_IOleWindow);
  // Both in-place interfaces derive from IOleWindow, so all three pointers can go through the same
  // loop.
  IOleWindow* const views[] = {inPlace.Get(), active.Get(), window.Get()};

  HWND hwnd = reinterpret_cast<HWND>(1);
  for (IOleWindow* view : views) {
    EXPECT_EQ(E_FAIL, view->GetWindow(&hwnd));
    EXPECT_EQ(nullptr, hwnd);
    EXPECT_EQ(E_POINTER, view->GetWindow(nullptr));
  }

  page.Activate();
  ASSERT_NE(nullptr, page.control->GetWindow());
  for (IOleWindow* view : views) {
    EXPECT_EQ(S_OK, view->GetWindow(&hwnd));
    EXPECT_EQ(page.control->GetWindow(), hwnd);
  }
  // Deactivation and new positions leave the window and what runs in it.
  const RECT rect = {0, 0, 10, 10};
  EXPECT_EQ(S_OK, inPlace->SetObjectRects(&rect, &rect));
  EXPECT_EQ(S_OK, inPlace->UIDeactivate());
  // In-place deactivation must not destroy the window: the handle fetched before it is still
  // valid, and GetWindow goes on returning it.
  EXPECT_EQ(S_OK, inPlace->InPlaceDeactivate());
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_EQ(S_OK, window->GetWindow(&hwnd));
  EXPECT_EQ(page.control->GetWindow(), hwnd);

  page.CloseWindow();
  // The old handle has to be tested before the next GetWindow, which overwrites hwnd with null.
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(E_FAIL, window->GetWindow(&hwnd));
  EXPECT_EQ(nullptr, hwnd);
}

SIZEL ExtentOf(IUnknown* control) {
  // Starts at -1, so a GetExtent that fails or writes nothing cannot pass for a real size in the
  // caller's comparison.
  SIZEL size = {-1, -1};
  EXPECT_EQ(S_OK, Query<IOleObject>(control, IID_IOleObject)->GetExtent(DVASPECT_CONTENT, &size));
  return size;
}

// Returns void so that ASSERT_EQ may be used. A failure leaves only this helper, and the calling
// test runs on.
void SetExtentOf(IUnknown* control, LONG cx, LONG cy) {
  SIZEL size = {cx, cy};
  ASSERT_EQ(S_OK, Query<IOleObject>(control, IID_IOleObject)->SetExtent(DVASPECT_CONTENT, &size));
}

TEST(StockInterfacesTest, TheExtentIsKeptByEveryInterfaceThatNamesIt) {
  ComPtr<IUnknown> control = NewControl();
  ComPtr<IOleObject> ole = Query<IOleObject>(control.Get(), IID_IOleObject);
  ComPtr<IViewObject2> view = Query<IViewObject2>(control.Get(), IID_IViewObject2);
  ComPtr<IQuickActivate> quick = Query<IQuickActivate>(control.Get(), IID_IQuickActivate);
  // Two inches square until the container says otherwise.
  EXPECT_EQ(5080, ExtentOf(control.Get()).cx);
  // Extents are in hundredths of a millimetre: 2 inches are 50.8 mm, hence 5080.
  EXPECT_EQ(5080, ExtentOf(control.Get()).cy);

  SIZEL size = {1234, 567};
  EXPECT_EQ(S_OK, ole->SetExtent(DVASPECT_CONTENT, &size));
  SIZEL got = {};
  // The size was set through IOleObject and is read through IViewObject2, which shows that both
  // work on one stored extent. The quick activation interface then joins in both directions.
  EXPECT_EQ(S_OK, view->GetExtent(DVASPECT_CONTENT, -1, nullptr, &got));
  EXPECT_EQ(1234, got.cx);
  EXPECT_EQ(567, got.cy);
  size = {40, 50};
  EXPECT_EQ(S_OK, quick->SetContentExtent(&size));
  // Cleared so that the 1234 and 567 of the earlier read cannot be mistaken for a new answer.
  got = {};
  EXPECT_EQ(S_OK, quick->GetContentExtent(&got));
  EXPECT_EQ(40, got.cx);
  EXPECT_EQ(50, ExtentOf(control.Get()).cy);
  // Only the content aspect has an extent.
  EXPECT_NE(S_OK, ole->SetExtent(4, &size));
  EXPECT_NE(S_OK, ole->GetExtent(4, &got));
  EXPECT_EQ(E_POINTER, ole->GetExtent(DVASPECT_CONTENT, nullptr));
  EXPECT_EQ(E_POINTER, quick->SetContentExtent(nullptr));
}

TEST(StockInterfacesTest, TheStreamFormIsWidthThenHeightFourBytesLittleEndian) {
  ComPtr<IUnknown> control = NewControl();
  ComPtr<IPersistStreamInit> persist =
      Query<IPersistStreamInit>(control.Get(), IID_IPersistStreamInit);
  CLSID clsid = GUID_NULL;
  EXPECT_EQ(S_OK, persist->GetClassID(&clsid));
  EXPECT_EQ(CLSID_QAddBook, clsid);
  EXPECT_EQ(S_OK, persist->InitNew());
  ULARGE_INTEGER size = {};
  EXPECT_EQ(S_OK, persist->GetSizeMax(&size));
  // Two values of four bytes each, the width and the height.
  EXPECT_EQ(8u, size.QuadPart);

  EXPECT_EQ(S_FALSE, persist->IsDirty());
  // All eight bytes differ, so swapped bytes or a swapped width and height would show in the saved
  // stream.
  SetExtentOf(control.Get(), 0x01020304, 0x0A0B0C0D);
  EXPECT_EQ(S_OK, persist->IsDirty());
  ComPtr<MemoryStream> stream = MakeComObject<MemoryStream>();
  ASSERT_EQ(S_OK, persist->Save(stream.Get(), FALSE));
  EXPECT_EQ(std::vector<BYTE>({4, 3, 2, 1, 0x0D, 0x0C, 0x0B, 0x0A}), stream->bytes);
  // Saving with FALSE writes the bytes but must leave the dirty flag set; only the save with TRUE
  // below clears it.
  EXPECT_EQ(S_OK, persist->IsDirty());
  // Rewound so that the second save overwrites the first. Otherwise it would append, and the
  // stream would grow to 16 bytes.
  stream->position = 0;
  ASSERT_EQ(S_OK, persist->Save(stream.Get(), TRUE));
  EXPECT_EQ(S_FALSE, persist->IsDirty());

  // A second control reads what the first wrote.
  ComPtr<IUnknown> other = NewControl();
  // The save left the position at 8, the end of the data, so without this the second control would
  // find nothing to read.
  stream->position = 0;
  ASSERT_EQ(S_OK, Query<IPersistStreamInit>(other.Get(), IID_IPersistStreamInit)
                      ->Load(stream.Get()));
  EXPECT_EQ(0x01020304, ExtentOf(other.Get()).cx);
  EXPECT_EQ(0x0A0B0C0D, ExtentOf(other.Get()).cy);

  // A short stream is refused and leaves the extent; a failing write is reported.
  ComPtr<MemoryStream> shortStream = MakeComObject<MemoryStream>();
  // Seven bytes hold a complete width of 1 and a height that is one byte short. The old width must
  // survive, so Load may not store the width before the height has been read too.
  shortStream->bytes = {1, 0, 0, 0, 2, 0, 0};
  EXPECT_TRUE(FAILED(persist->Load(shortStream.Get())));
  EXPECT_EQ(0x01020304, ExtentOf(control.Get()).cx);
  ComPtr<MemoryStream> full = MakeComObject<MemoryStream>();
  // A limit of 4 makes Save fail whether it writes all 8 bytes at once or each value separately,
  // so the test does not depend on how the writes are split.
  full->writeLimit = 4;
  EXPECT_EQ(STG_E_CANTSAVE, persist->Save(full.Get(), TRUE));
  EXPECT_EQ(E_POINTER, persist->Load(nullptr));
  EXPECT_EQ(E_POINTER, persist->Save(nullptr, TRUE));
}

TEST(StockInterfacesTest, TheStorageHoldsTheStreamFormInContents) {
  ComPtr<IUnknown> control = NewControl();
  ComPtr<IPersistStorage> persist = Query<IPersistStorage>(control.Get(), IID_IPersistStorage);
  ComPtr<MemoryStorage> storage = MakeComObject<MemoryStorage>();
  EXPECT_EQ(S_OK, persist->InitNew(storage.Get()));
  SetExtentOf(control.Get(), 300, 200);
  EXPECT_EQ(S_OK, persist->IsDirty());
  ASSERT_EQ(S_OK, persist->Save(storage.Get(), TRUE));
  // The dirty flag is looked at only after SaveCompleted, so this test does not settle which of
  // the two calls clears it.
  EXPECT_EQ(S_OK, persist->SaveCompleted(nullptr));
  EXPECT_EQ(S_FALSE, persist->IsDirty());
  // Has to be an ASSERT: for a missing name, operator[] on the next line would insert a null
  // stream and then dereference it.
  ASSERT_EQ(1u, storage->streams.count(u"Contents"));
  // 300 is 0x012C, so its low byte 0x2C comes first and then 1; 200 fits in one byte. These are
  // the same eight bytes that the stream interface would write.
  EXPECT_EQ(std::vector<BYTE>({0x2C, 1, 0, 0, 200, 0, 0, 0}), storage->streams[u"Contents"]->bytes);

  ComPtr<IUnknown> other = NewControl();
  ComPtr<IPersistStorage> otherPersist = Query<IPersistStorage>(other.Get(), IID_IPersistStorage);
  ASSERT_EQ(S_OK, otherPersist->Load(storage.Get()));
  EXPECT_EQ(300, ExtentOf(other.Get()).cx);
  EXPECT_EQ(200, ExtentOf(other.Get()).cy);
  EXPECT_EQ(S_OK, otherPersist->HandsOffStorage());
  // A storage without the stream gives the storage's error.
  ComPtr<MemoryStorage> empty = MakeComObject<MemoryStorage>();
  EXPECT_TRUE(FAILED(otherPersist->Load(empty.Get())));
  // The extent from the earlier successful load is still there, so a failed Load changes nothing.
  EXPECT_EQ(300, ExtentOf(other.Get()).cx);
}

TEST(StockInterfacesTest, ThePropertyBagGetsTheExtentAsUnsignedEntries) {
  ComPtr<IUnknown> control = NewControl();
  SetExtentOf(control.Get(), 2540, 1270);
  ComPtr<IPersistPropertyBag> persist =
      Query<IPersistPropertyBag>(control.Get(), IID_IPersistPropertyBag);
  ComPtr<PropertyBag> bag = MakeComObject<PropertyBag>();
  ASSERT_EQ(S_OK, persist->Save(bag.Get(), TRUE, TRUE));
  // Exactly two entries: any further property that Save wrote would fail here, even though the
  // loop below checks only the two names.
  EXPECT_EQ(2u, bag->Count());
  const struct {
    const OLECHAR* name;
    ULONG value;
  } expected[] = {{u"_cx", 2540}, {u"_cy", 1270}};
  for (const auto& e : expected) {
    VARIANT v;
    VariantInit(&v);
    // For a property bag's Read, the type set in the variant beforehand is the type the caller
    // asks for. A VT_UI4 owns no memory, so the variant needs no VariantClear.
    v.vt = VT_UI4;
    ASSERT_EQ(S_OK, bag->Read(e.name, &v, nullptr));
    EXPECT_EQ(VT_UI4, v.vt);
    EXPECT_EQ(e.value, v.ulVal);
  }
  // SetExtentOf made the control dirty, and the save to the bag with its clear flag set must reset
  // the same flag that the stream interface reports.
  EXPECT_EQ(S_FALSE, Query<IPersistStreamInit>(control.Get(), IID_IPersistStreamInit)->IsDirty());
  EXPECT_EQ(E_POINTER, persist->Save(nullptr, TRUE, TRUE));
}

// A single QuickActivate call replaces separate calls for the site, the view sink and two
// connection points. The test then checks each of these through its ordinary interface, and
// finally undoes them one by one.
TEST(StockInterfacesTest, QuickActivationConnectsTheSinksAndHandsBackTheStatus) {
  ComPtr<IUnknown> control = NewControl();
  ComPtr<IQuickActivate> quick = Query<IQuickActivate>(control.Get(), IID_IQuickActivate);
  ComPtr<PageSite> site = MakeComObject<PageSite>(kApprovedPage);
  ComPtr<NotifySink> notify = MakeComObject<NotifySink>();
  ComPtr<ViewSink> view = MakeComObject<ViewSink>();
  // Declared before the sink, because the sink's callback keeps a reference to this vector and
  // writes to it with each event.
  std::vector<std::string> fired;
  ComPtr<EventSink> events = MakeComObject<EventSink>(
      [&fired](DISPID, const std::string& name, const DISPPARAMS&) { fired.push_back(name); });

  QACONTAINER container = {};
  // QuickActivate reads cbSize in both structures to decide whether they are large enough, so both
  // must be set before the call.
  container.cbSize = sizeof container;
  container.pClientSite = site.Get();
  container.pAdviseSink = view.Get();
  container.pPropertyNotifySink = notify.Get();
  container.pUnkEventSink = static_cast<IDispatch*>(events.Get());
  QACONTROL answer = {};
  answer.cbSize = sizeof answer;
  answer.dwEventCookie = 77;
  ASSERT_EQ(S_OK, quick->QuickActivate(&container, &answer));
  EXPECT_EQ(sizeof answer, answer.cbSize);
  EXPECT_EQ(131473u, answer.dwMiscStatus);
  EXPECT_EQ(0u, answer.dwViewStatus);
  EXPECT_EQ(0u, answer.dwPointerActivationPolicy);
  EXPECT_NE(0u, answer.dwEventCookie);
  EXPECT_NE(0u, answer.dwPropNotifyCookie);

  // The site is the control's, the view's sink is kept, and the events reach the sink.
  ComPtr<IOleClientSite> got;
  EXPECT_EQ(S_OK, Query<IOleObject>(control.Get(), IID_IOleObject)->GetClientSite(&got));
  EXPECT_EQ(static_cast<IOleClientSite*>(site.Get()), got.Get());
  ComPtr<IAdviseSink> gotView;
  DWORD aspects = 0;
  EXPECT_EQ(S_OK, Query<IViewObject>(control.Get(), IID_IViewObject)
                      ->GetAdvise(&aspects, nullptr, &gotView));
  EXPECT_EQ(DVASPECT_CONTENT, aspects);
  EXPECT_EQ(static_cast<IAdviseSink*>(view.Get()), gotView.Get());
  // The raw pointer holds no reference once the temporary is gone; control keeps the object alive
  // for the rest of the test. The downcast is possible because the control runs in this process
  // and QAddBook implements IQAddBook itself.
  QAddBook* book = static_cast<QAddBook*>(Query<IQAddBook>(control.Get(), IID_IQAddBook).Get());
  book->Fire_OnSlowStart();
  EXPECT_EQ(std::vector<std::string>({"OnSlowStart"}), fired);

  // Each cookie names its connection at its point.
  ComPtr<IConnectionPointContainer> points =
      Query<IConnectionPointContainer>(control.Get(), IID_IConnectionPointContainer);
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(S_OK, points->FindConnectionPoint(IID_IPropertyNotifySink, &point));
  // Unadvise succeeds only for a cookie that this point handed out, so S_OK proves that
  // QuickActivate made a real connection here.
  EXPECT_EQ(S_OK, point->Unadvise(answer.dwPropNotifyCookie));
  ASSERT_EQ(S_OK, points->FindConnectionPoint(DIID__IQAddBookEvents, &point));
  EXPECT_EQ(S_OK, point->Unadvise(answer.dwEventCookie));
  book->Fire_OnSlowStart();
  // Still 1: the second event no longer reached the sink after its Unadvise.
  EXPECT_EQ(1u, fired.size());
  // The site and the view sink have no cookies, so they are detached by setting null in their
  // place.
  EXPECT_EQ(S_OK, Query<IOleObject>(control.Get(), IID_IOleObject)->SetClientSite(nullptr));
  EXPECT_EQ(S_OK, Query<IViewObject>(control.Get(), IID_IViewObject)->SetAdvise(0, 0, nullptr));
}

TEST(StockInterfacesTest, QuickActivationRefusesStructuresTooSmall) {
  ComPtr<IUnknown> control = NewControl();
  ComPtr<IQuickActivate> quick = Query<IQuickActivate>(control.Get(), IID_IQuickActivate);
  QACONTAINER container = {};
  QACONTROL answer = {};
  // The container may stop just before dwAmbientFlags, which still covers the site and all the
  // sinks. Stopping before pUnkEventSink cuts off the last sink and is refused. The control's
  // structure gets no such allowance: 4 bytes less than its full size is already too small.
  const struct {
    ULONG cbContainer;
    ULONG cbControl;
    HRESULT hr;
  } cases[] = {
      {sizeof container, sizeof answer, S_OK},
      {static_cast<ULONG>(offsetof(QACONTAINER, dwAmbientFlags)), sizeof answer, S_OK},
      {static_cast<ULONG>(offsetof(QACONTAINER, pUnkEventSink)), sizeof answer, E_INVALIDARG},
      {sizeof container, sizeof answer - 4, E_INVALIDARG},
      {0, 0, E_INVALIDARG},
  };
  for (const auto& c : cases) {
    // Both sizes are set anew in each round, since the same two structures are reused. The
    // container's pointers stay null throughout, so the S_OK cases also show that the site and the
    // sinks are optional.
    container.cbSize = c.cbContainer;
    answer.cbSize = c.cbControl;
    EXPECT_EQ(c.hr, quick->QuickActivate(&container, &answer))
        << c.cbContainer << " " << c.cbControl;
  }
  EXPECT_EQ(E_POINTER, quick->QuickActivate(nullptr, &answer));
  EXPECT_EQ(E_POINTER, quick->QuickActivate(&container, nullptr));
}

TEST(StockInterfacesTest, TheOtherStockAnswersOfAControlThatPaintsNothing) {
  ComPtr<IUnknown> control = NewControl();
  ComPtr<IViewObjectEx> view = Query<IViewObjectEx>(control.Get(), IID_IViewObjectEx);
  const RECT bounds = {0, 0, 100, 50};
  // Succeeds even without a device context, because there is nothing to paint.
  EXPECT_EQ(S_OK, view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, nullptr, &bounds,
                             nullptr, nullptr, 0));
  DWORD status = 99;
  EXPECT_EQ(S_OK, view->GetViewStatus(&status));
  EXPECT_EQ(0u, status);
  DWORD hit = 99;
  EXPECT_EQ(S_OK, view->QueryHitPoint(DVASPECT_CONTENT, &bounds, POINT{10, 10}, 0, &hit));
  EXPECT_EQ(HITRESULT_HIT, hit);
  // The right edge does not belong to the rectangle: with bounds from 0 to 100, x = 99 would be
  // the last column inside and 100 is outside.
  EXPECT_EQ(S_OK, view->QueryHitPoint(DVASPECT_CONTENT, &bounds, POINT{100, 10}, 0, &hit));
  EXPECT_EQ(HITRESULT_OUTSIDE, hit);
  // The first rectangle shares only the area from (90, 40) to (100, 50) with the bounds, and a
  // partial overlap is enough for a hit. The second begins at x = 100, where the bounds end, so
  // the two touch but share no area.
  const RECT inside = {90, 40, 120, 60}, outside = {100, 0, 120, 50};
  EXPECT_EQ(S_OK, view->QueryHitRect(DVASPECT_CONTENT, &bounds, &inside, 0, &hit));
  EXPECT_EQ(HITRESULT_HIT, hit);
  EXPECT_EQ(S_OK, view->QueryHitRect(DVASPECT_CONTENT, &bounds, &outside, 0, &hit));
  EXPECT_EQ(HITRESULT_OUTSIDE, hit);

  ComPtr<IOleInPlaceObjectWindowless> windowless =
      Query<IOleInPlaceObjectWindowless>(control.Get(), IID_IOleInPlaceObjectWindowless);
  LRESULT result = 99;
  // S_FALSE means that the message was not handled, and the result is still set to 0 in place of
  // the 99.
  EXPECT_EQ(S_FALSE, windowless->OnWindowMessage(WM_TIMER, 0, 0, &result));
  EXPECT_EQ(0, result);
  ComPtr<IOleInPlaceActiveObject> active =
      Query<IOleInPlaceActiveObject>(control.Get(), IID_IOleInPlaceActiveObject);
  MSG msg;
  EXPECT_EQ(S_FALSE, active->TranslateAccelerator(&msg));
  EXPECT_EQ(S_OK, active->OnFrameWindowActivate(TRUE));
  EXPECT_EQ(S_OK, active->OnDocWindowActivate(TRUE));
  EXPECT_EQ(S_OK, active->EnableModeless(TRUE));

  ComPtr<IOleControl> ctl = Query<IOleControl>(control.Get(), IID_IOleControl);
  CONTROLINFO info = {};
  EXPECT_EQ(E_NOTIMPL, ctl->GetControlInfo(&info));
  EXPECT_EQ(E_NOTIMPL, ctl->OnMnemonic(&msg));
  EXPECT_EQ(S_OK, ctl->OnAmbientPropertyChange(DISPID_UNKNOWN));
  EXPECT_EQ(S_OK, ctl->FreezeEvents(TRUE));
  EXPECT_EQ(S_OK, ctl->FreezeEvents(FALSE));

  // The junk count and pointer show that GetPages writes both fields. No pages is a success with
  // an empty list, so the caller has no array to free.
  CAUUID pages = {7, reinterpret_cast<GUID*>(1)};
  EXPECT_EQ(S_OK, Query<ISpecifyPropertyPages>(control.Get(), IID_ISpecifyPropertyPages)
                      ->GetPages(&pages));
  EXPECT_EQ(0u, pages.cElems);
  EXPECT_EQ(nullptr, pages.pElems);

  ComPtr<IDataObject> data = Query<IDataObject>(control.Get(), IID_IDataObject);
  // Null arguments are enough here, since the answer is E_NOTIMPL whatever is asked for.
  EXPECT_EQ(E_NOTIMPL, data->GetData(nullptr, nullptr));
  EXPECT_EQ(E_NOTIMPL, data->QueryGetData(nullptr));
  DWORD connection = 99;
  // The refusal must also zero the cookie, so that a caller that ignores the result does not keep
  // a made-up connection number.
  EXPECT_EQ(OLE_E_ADVISENOTSUPPORTED, data->DAdvise(nullptr, 0, nullptr, &connection));
  EXPECT_EQ(0u, connection);
  EXPECT_EQ(OLE_E_ADVISENOTSUPPORTED, data->DUnadvise(1));
}

}  // namespace
}  // namespace qab
