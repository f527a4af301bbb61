/*
 * Checks the sink that receives a control's events over a COM connection point. EventSource plays
 * the control: Connect finds its point, FireEvent on that point reaches the sink, and the sink
 * calls the test's callback with the event's name and arguments. The callback turns them into JSON
 * lines, which the test compares after the events. The second test calls the sink directly to see
 * what it refuses.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/IQAddBook.h"
#include "hosting/EventSink.h"
#include "hosting/ScriptProtocol.h"
#include "platform/ConnectionPoint.h"

namespace qab {
namespace {

// A control's event side: a container with the _IQAddBookEvents point.
class EventSource final : public IConnectionPointContainer {
 public:
  EventSource() : m_point(this, DIID__IQAddBookEvents) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IConnectionPointContainer) {
      *ppv = static_cast<IConnectionPointContainer*>(this);
      // By COM's rules a pointer handed out carries a reference, which the caller has to release.
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_lRefs; }
  // Reaching zero deletes nothing, because the source lives on the test's stack; the count is
  // there to be checked.
  ULONG STDMETHODCALLTYPE Release() override { return --m_lRefs; }
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override {
    *ppCP = nullptr;
    if (riid != DIID__IQAddBookEvents) return CONNECT_E_NOCONNECTION;
    *ppCP = &m_point;
    // The point is a member, but the caller still gets a counted reference to it.
    m_point.AddRef();
    return S_OK;
  }
  // Starts at 1 for the test itself, so 1 after Disconnect means that no reference was left
  // behind.
  ULONG m_lRefs = 1;
  ConnectionPoint m_point;
};

TEST(EventSinkTest, EventsReachTheCallbackWithTheirNamesAsLines) {
  EventSource source;
  std::vector<std::string> lines;
  ComPtr<EventSink> sink =
      MakeComObject<EventSink>([&](DISPID, const std::string& name, const DISPPARAMS& p) {
        // The line is built during the call, as the arguments belong to the sender and may be
        // freed once the event returns.
        lines.push_back(FormatEventLine(name, p.rgvarg, p.cArgs));
      });
  ASSERT_EQ(S_OK, sink->Connect(&source));
  EXPECT_TRUE(sink->IsConnected());
  // A second Connect is refused while the first still holds.
  EXPECT_EQ(E_UNEXPECTED, sink->Connect(&source));

  VARIANT progress;
  VariantInit(&progress);
  progress.vt = VT_R8;
  // 2.5 is exact in binary, so its text has no rounding digits.
  progress.dblVal = 2.5;
  FireEvent(source.m_point, DISPID_OnSlowStartProgress, &progress, 1);
  FireEvent(source.m_point, DISPID_OnSlowStart, nullptr, 0);
  VARIANT reason;
  VariantInit(&reason);
  reason.vt = VT_BSTR;
  // The single byte \xE9 becomes one UTF-16 unit here and the two bytes \xC3\xA9 in the UTF-8
  // line.
  reason.bstrVal = NarrowToBstr("Caf\xE9 closed");
  FireEvent(source.m_point, DISPID_OnAddressBookRequestFailed, &reason, 1);
  // Frees the string; the collected line has its own copy of the text.
  VariantClear(&reason);
  EXPECT_EQ((std::vector<std::string>{
                "{\"event\":\"OnSlowStartProgress\",\"args\":[2.5]}",
                "{\"event\":\"OnSlowStart\",\"args\":[]}",
                "{\"event\":\"OnAddressBookRequestFailed\",\"args\":[\"Caf\xC3\xA9 closed\"]}"}),
            lines);

  ASSERT_EQ(S_OK, sink->Disconnect());
  EXPECT_EQ(S_FALSE, sink->Disconnect());
  EXPECT_EQ(1u, source.m_lRefs);  // the sink let go of the point, and so of the source
  // Emptied first, so that any event still delivered after Disconnect would show.
  lines.clear();
  FireEvent(source.m_point, DISPID_OnSlowStart, nullptr, 0);
  EXPECT_TRUE(lines.empty());
}

TEST(EventSinkTest, UnknownEventsAndInterfacesAreRefused) {
  int calls = 0;
  ComPtr<EventSink> sink =
      MakeComObject<EventSink>([&](DISPID, const std::string&, const DISPPARAMS&) { ++calls; });
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  // The three refusals differ in one thing each: an id without an event, an interface id other
  // than IID_NULL, and a property read in place of a method call.
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, sink->Invoke(7, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                                &none, nullptr, nullptr, nullptr));
  EXPECT_EQ(DISP_E_UNKNOWNINTERFACE,
            sink->Invoke(1, IID_IDispatch, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr,
                         nullptr, nullptr));
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND,
            sink->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, nullptr,
                         nullptr, nullptr));
  EXPECT_EQ(0, calls);
  // Names are looked up without regard to case. The cast is needed because GetIDsOfNames takes
  // non-const strings.
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"onslowstart")};
  DISPID id = 0;
  EXPECT_EQ(S_OK, sink->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
  EXPECT_EQ(DISPID_OnSlowStart, id);

  // An object without connection points.
  EXPECT_EQ(E_NOINTERFACE, sink->Connect(static_cast<IUnknown*>(sink.Get())));
}

}  // namespace
}  // namespace qab
