/*
 * Tests how events travel from a connection point to its sinks. A container owns the point, sinks
 * connect with Advise and get a cookie, and FireEvent calls them through IDispatch::Invoke. The
 * sinks of a test write into one shared log, which shows who was called and in what order. All
 * these objects live on the stack and only count their references, so tests can compare the counts
 * directly. Sinks are declared after the container and are destroyed before it, so a test that
 * connects them ends by disconnecting all.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/ConnectionPoint.h"
#include "resources/Identifiers.h"

namespace qab {
namespace {

// A container with one event point, as a control holds it.
class Container final : public IConnectionPointContainer {
 public:
  Container() : m_point(this, DIID__IQAddBookEvents) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IConnectionPointContainer) {
      *ppv = static_cast<IConnectionPointContainer*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_lRefs; }
  // Only counts: the object is a local of the test and must not delete itself.
  ULONG STDMETHODCALLTYPE Release() override { return --m_lRefs; }
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override {
    // This array ends with the call while the enumerator lives on, so the enumerator has to keep
    // its own copy.
    IConnectionPoint* points[] = {&m_point};
    return CreateConnectionPointEnumerator(points, 1, ppEnum);
  }
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override {
    if (riid != m_point.Iid()) return CONNECT_E_NOCONNECTION;
    *ppCP = &m_point;
    // The caller's reference to the point shows up in the container's count, so holding the point
    // keeps its owner alive.
    m_point.AddRef();
    return S_OK;
  }
  ULONG m_lRefs = 1;
  ConnectionPoint m_point;
};

// A sink that records its calls in a shared log and may run an action during a call.
class Sink final : public IDispatch {
 public:
  // With bAnswersEventIid false the sink admits only to IDispatch, like a script host that does
  // not know the event interface.
  Sink(std::string name, std::vector<std::string>* log, bool bAnswersEventIid = true)
      : m_name(std::move(name)), m_pLog(log), m_bAnswersEventIid(bAnswersEventIid) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch ||
        (m_bAnswersEventIid && riid == DIID__IQAddBookEvents)) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_lRefs; }
  ULONG STDMETHODCALLTYPE Release() override { return --m_lRefs; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  // Checks the fixed form of an event call: a plain method call with no place for a result, an
  // exception or an argument index. The log entry is the sink's name and the event id, plus the
  // text if there is a single string argument.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* p,
                                   VARIANT* result, EXCEPINFO* ei, UINT* argErr) override {
    std::string entry = m_name + ":" + std::to_string(id);
    EXPECT_EQ(IID_NULL, riid);
    EXPECT_EQ(LOCALE_USER_DEFAULT, lcid);
    EXPECT_EQ(DISPATCH_METHOD, flags);
    EXPECT_EQ(nullptr, result);
    EXPECT_EQ(nullptr, ei);
    EXPECT_EQ(nullptr, argErr);
    if (p->cArgs == 1 && p->rgvarg[0].vt == VT_BSTR) {
      entry += ":" + BstrToNarrow(p->rgvarg[0].bstrVal);
      // A sink may change its copy; the next sink gets the text unchanged.
      if (p->rgvarg[0].bstrVal && SysStringLen(p->rgvarg[0].bstrVal) > 0)
        p->rgvarg[0].bstrVal[0] = u'#';
    }
    m_pLog->push_back(entry);
    // Runs after the entry is logged, so the log keeps the order of the calls even if the action
    // changes the connections.
    if (m_onCall) m_onCall();
    return E_FAIL;  // ignored by the firing
  }
  std::string m_name;
  std::vector<std::string>* m_pLog;
  bool m_bAnswersEventIid;
  ULONG m_lRefs = 1;
  std::function<void()> m_onCall;
};

TEST(ConnectionPointTest, SinksAreCalledInConnectionOrderWithIncreasingCookies) {
  Container c;
  std::vector<std::string> log;
  Sink a("a", &log), b("b", &log, false), d("d", &log);
  DWORD ca = 0, cb = 0, cd = 0;
  ASSERT_EQ(S_OK, c.m_point.Advise(&a, &ca));
  ASSERT_EQ(S_OK, c.m_point.Advise(&b, &cb));  // through IDispatch
  ASSERT_EQ(S_OK, c.m_point.Advise(&d, &cd));
  EXPECT_EQ(1u, ca);
  EXPECT_EQ(2u, cb);
  EXPECT_EQ(3u, cd);
  // One reference is the sink's own and one belongs to the connection.
  EXPECT_EQ(2u, a.m_lRefs);  // the point holds one reference

  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BSTR;
  arg.bstrVal = NarrowToBstr("timeout");
  // Returns the number of sinks called. Their E_FAIL neither lowers the count nor stops the round.
  EXPECT_EQ(3u, FireEvent(c.m_point, 3, &arg, 1));
  EXPECT_EQ((std::vector<std::string>{"a:3:timeout", "b:3:timeout", "d:3:timeout"}), log);
  EXPECT_EQ("timeout", BstrToNarrow(arg.bstrVal));  // the caller's argument is its own
  VariantClear(&arg);

  ASSERT_EQ(S_OK, c.m_point.Unadvise(cb));
  // A cookie is good for one Unadvise. 0 is refused too, as cookies start at 1.
  EXPECT_EQ(CONNECT_E_NOCONNECTION, c.m_point.Unadvise(cb));
  EXPECT_EQ(CONNECT_E_NOCONNECTION, c.m_point.Unadvise(0));
  DWORD ce = 0;
  ASSERT_EQ(S_OK, c.m_point.Advise(&b, &ce));
  EXPECT_EQ(4u, ce);  // cookies are not reused
  log.clear();
  FireEvent(c.m_point, 5, nullptr, 0);
  // The reconnected sink goes to the end: its old place between the other two is not kept.
  EXPECT_EQ((std::vector<std::string>{"a:5", "d:5", "b:5"}), log);

  c.m_point.UnadviseAll();
  EXPECT_EQ(1u, a.m_lRefs);
  EXPECT_EQ(1u, b.m_lRefs);
}

TEST(ConnectionPointTest, AdviseRefusesWhatIsNoSink) {
  Container c;
  // A non-zero start shows that the refused call sets the cookie to 0.
  DWORD cookie = 7;
  EXPECT_EQ(E_POINTER, c.m_point.Advise(nullptr, &cookie));
  EXPECT_EQ(0u, cookie);
  // A point for an interface sink does not fall back to IDispatch.
  ConnectionPoint notify(&c, IID_IPropertyNotifySink, ConnectionPoint::kInterfaceSinks);
  std::vector<std::string> log;
  Sink s("s", &log);
  // The sink answers IDispatch, which would be enough for an event point. This kind of point calls
  // the interface itself, so the sink must really have it.
  EXPECT_EQ(CONNECT_E_CANNOTCONNECT, notify.Advise(&s, &cookie));
  // The refused sink is left without an extra reference.
  EXPECT_EQ(1u, s.m_lRefs);
}

TEST(ConnectionPointTest, SinkUnadvisingDuringFiringIsSafeAndLaterOnesAreSkipped) {
  Container c;
  std::vector<std::string> log;
  Sink a("a", &log), b("b", &log), late("late", &log);
  DWORD ca = 0, cb = 0, cl = 0;
  c.m_point.Advise(&a, &ca);
  c.m_point.Advise(&b, &cb);
  // a takes itself and b off, and connects another sink, while it is being called.
  a.m_onCall = [&] {
    EXPECT_EQ(S_OK, c.m_point.Unadvise(ca));
    EXPECT_EQ(S_OK, c.m_point.Unadvise(cb));
    c.m_point.Advise(&late, &cl);
    // Unadvise has already dropped the connection's reference. The second one is held by the
    // firing, so that a sink cannot vanish inside its own call.
    EXPECT_GE(a.m_lRefs, 2u);  // still held for the time of its call
  };
  // Only the first sink counts: the second was disconnected before its turn, and the new one was
  // connected after the round had begun.
  EXPECT_EQ(1u, FireEvent(c.m_point, 1, nullptr, 0));
  EXPECT_EQ((std::vector<std::string>{"a:1"}), log);
  EXPECT_EQ(1u, a.m_lRefs);
  EXPECT_EQ(1u, b.m_lRefs);
  log.clear();
  FireEvent(c.m_point, 2, nullptr, 0);
  // The new sink takes part from the next event on.
  EXPECT_EQ((std::vector<std::string>{"late:2"}), log);
  c.m_point.UnadviseAll();
}

TEST(ConnectionPointTest, ReferencesGoToTheContainerAndEnumerationsAreSnapshots) {
  Container c;
  ComPtr<IConnectionPoint> cp;
  ASSERT_EQ(S_OK, c.FindConnectionPoint(DIID__IQAddBookEvents, &cp));
  EXPECT_EQ(2u, c.m_lRefs);
  IID iid = GUID_NULL;
  cp->GetConnectionInterface(&iid);
  EXPECT_EQ(DIID__IQAddBookEvents, iid);
  ComPtr<IConnectionPointContainer> back;
  ASSERT_EQ(S_OK, cp->GetConnectionPointContainer(&back));
  EXPECT_EQ(static_cast<IConnectionPointContainer*>(&c), back.Get());

  std::vector<std::string> log;
  Sink a("a", &log), b("b", &log);
  DWORD ca, cb;
  cp->Advise(&a, &ca);
  cp->Advise(&b, &cb);
  ComPtr<IEnumConnections> e;
  ASSERT_EQ(S_OK, cp->EnumConnections(&e));
  // Disconnected after the enumerator was made, yet still listed below, because the enumerator
  // works on the list as it was then.
  cp->Unadvise(ca);
  CONNECTDATA cd[3];
  ULONG fetched = 0;
  // Three entries are asked for and two exist, so S_FALSE comes with two filled entries and not
  // with a failure.
  EXPECT_EQ(S_FALSE, e->Next(3, cd, &fetched));
  ASSERT_EQ(2u, fetched);
  EXPECT_EQ(ca, cd[0].dwCookie);
  EXPECT_EQ(cb, cd[1].dwCookie);
  // Each entry carries a reference that passes to the caller.
  for (ULONG i = 0; i < fetched; ++i) cd[i].pUnk->Release();
  e.Reset();
  // The connection, the fetched entry and the enumerator have all let go by now, which leaves the
  // sink's own reference.
  EXPECT_EQ(1u, a.m_lRefs);

  ComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(S_OK, c.EnumConnectionPoints(&points));
  IConnectionPoint* p = nullptr;
  // The count may be null because only one item is asked for.
  ASSERT_EQ(S_OK, points->Next(1, &p, nullptr));
  EXPECT_EQ(cp.Get(), p);
  p->Release();
  EXPECT_EQ(S_FALSE, points->Next(1, &p, nullptr));
  // All three pointers hold the container directly or through its point, so they must be reset
  // before its count can be back at 1.
  points.Reset();
  cp.Reset();
  back.Reset();
  EXPECT_EQ(1u, c.m_lRefs);
  c.m_point.UnadviseAll();
}

}  // namespace
}  // namespace qab
