// One hosted control for the benchmarks, set up as a browser hosts it on an approved compose page:
// created from the module's class object, given a client site with the page's address, loaded with
// the signed-in PARAMs, listened to, and activated so that its window exists. The control is
// registered first (DllRegisterServer), so that the first-run rule turns AutoComplete on for the
// page's user. Loads run to their end without the 200 ms poll: the thread's end is waited on, and
// then one poll tick is handed to the window at once (RunLoad). Call BenchService() before Open.
#pragma once

#include <functional>
#include <string>

#include "Medians.h"
#include "addressbook/FeedText.h"
#include "addressbook/QAddressBook.h"
#include "control/QAddBook.h"
#include "hosting/EventSink.h"
#include "hosting/PageSite.h"
#include "hosting/PropertyBag.h"
#include "install/Registration.h"
#include "platform/Com.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "resources/Identifiers.h"

namespace qab {
namespace bench {

inline constexpr const char* kPageUrl = "http://mail.example.com/compose";

class BenchPage {
 public:
  BenchPage() = default;
  ~BenchPage() { Close(); }
  BenchPage(const BenchPage&) = delete;
  BenchPage& operator=(const BenchPage&) = delete;

  // Registers the module and opens the page; the load the control posts at start-up is left in the
  // queue for the first RunLoad. False, with error, when any step fails.
  bool Open(std::string& error) {
    if (FAILED(DllRegisterServer())) return Fail(error, "the control cannot be registered");
    ComPtr<IClassFactory> factory;
    if (FAILED(DllGetClassObject(CLSID_QAddBook, IID_IClassFactory,
                                 factory.ReleaseAndGetVoidAddress())) ||
        !factory)
      return Fail(error, "no class object");
    if (FAILED(factory->CreateInstance(nullptr, IID_IUnknown,
                                       m_spControl.ReleaseAndGetVoidAddress())) ||
        !m_spControl)
      return Fail(error, "the control cannot be created");
    ComPtr<IQAddBook> scripting;
    m_spControl.QueryInterface(IID_IQAddBook, scripting);
    m_spControl.QueryInterface(IID_IDispatch, m_spDispatch);
    m_spControl.QueryInterface(IID_IOleObject, m_spOleObject);
    ComPtr<IPersistPropertyBag> persist;
    m_spControl.QueryInterface(IID_IPersistPropertyBag, persist);
    if (!scripting || !m_spDispatch || !m_spOleObject || !persist)
      return Fail(error, "the control does not answer its interfaces");
    m_pControl = static_cast<QAddBook*>(scripting.Get());

    m_spSite = MakeComObject<PageSite>(kPageUrl);
    m_spOleObject->SetClientSite(m_spSite.Get());
    ComPtr<PropertyBag> bag = MakeComObject<PropertyBag>();
    // Signed-in mode: a blinded user name and key id of 22 letters and "--" each.
    bag->SetUtf8("BlindedName", BlindName("bench user"));
    bag->SetUtf8("KeyID", BlindName("bench key"));
    if (FAILED(persist->Load(bag.Get(), nullptr))) return Fail(error, "the PARAMs were refused");

    m_spSink = MakeComObject<EventSink>([this](DISPID, const std::string& name, const DISPPARAMS&) {
      m_strLastEvent = name;
      m_lastEventTime = BenchClock::now();
    });
    if (FAILED(m_spSink->Connect(m_spControl.Get())))
      return Fail(error, "the events cannot be connected");
    if (FAILED(m_spOleObject->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr)))
      return Fail(error, "the control cannot be activated");
    m_bWindow = true;
    if (!m_pControl->m_bApprovedUrl || m_pControl->m_bUseAutoComplete == 0)
      return Fail(error, "the page is not approved or AutoComplete is off");
    return true;
  }

  QAddBook& Control() const { return *m_pControl; }
  IDispatch* Dispatch() const { return m_spDispatch.Get(); }
  HWND Window() const { return m_pControl->GetWindow(); }

  // One load, from the start message (a WM_GETQABLIST already queued, else ReloadCache(force)
  // posts one) to the event that ends it. The loader thread's end is waited on, and the poll tick
  // that reaps it is handed to the window at once, so the time is the load's and not the poll
  // period's. False, with error, when no load starts or it ends with another event than
  // OnAddressBookCacheReady; ms is the time from the start to the event.
  bool RunLoad(bool bPosted, LONG force, double& ms, std::string& error) {
    if (!bPosted) DrainQueue();
    m_strLastEvent.clear();
    const auto start = BenchClock::now();
    if (!bPosted) m_pControl->ReloadCache(force);
    MSG msg;
    if (!PeekMessage(&msg, Window(), WM_GETQABLIST, WM_GETQABLIST, PM_REMOVE))
      return Fail(error, "no WM_GETQABLIST in the queue");
    DispatchMessage(&msg);
    if (m_pControl->m_hGetQabListThread == nullptr) return Fail(error, "no loader thread started");
    WaitForSingleObject(m_pControl->m_hGetQabListThread, INFINITE);
    SendMessage(Window(), WM_TIMER, TIMERID_GETDOCUMENT, 0);
    if (m_strLastEvent != "OnAddressBookCacheReady")
      return Fail(error, "the load ended with " +
                             (m_strLastEvent.empty() ? std::string("no event") : m_strLastEvent) +
                             ": " + m_pControl->m_pAddressBook->m_strResponseType);
    ms = Milliseconds(start, m_lastEventTime);
    return true;
  }

  // Dispatches every message that waits (a slow-start timer left from a long load, say).
  void DrainQueue() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }

  void Close() {
    if (m_bWindow) {
      m_bWindow = false;
      m_spOleObject->Close(OLECLOSE_NOSAVE);
    }
    if (m_spSink) {
      m_spSink->Disconnect();
      m_spSink.Reset();
    }
    if (m_spOleObject) m_spOleObject->SetClientSite(nullptr);
    m_spOleObject.Reset();
    m_spDispatch.Reset();
    m_spControl.Reset();
    m_spSite.Reset();
    m_pControl = nullptr;
  }

 private:
  static bool Fail(std::string& error, const std::string& text) {
    error = text;
    return false;
  }

  ComPtr<IUnknown> m_spControl;
  ComPtr<IDispatch> m_spDispatch;
  ComPtr<IOleObject> m_spOleObject;
  ComPtr<EventSink> m_spSink;
  ComPtr<PageSite> m_spSite;
  QAddBook* m_pControl = nullptr;  // the object behind m_spControl
  bool m_bWindow = false;
  std::string m_strLastEvent;
  BenchClock::time_point m_lastEventTime;
};

}  // namespace bench
}  // namespace qab
