// The hosted page of the control's tests, the scripted HTTP client, and the test program's main,
// which points the process's store and diagnostic output at a folder of its own before anything
// can make them.
#include "HostedPage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "addressbook/QAddressBook.h"
#include "cache/CachePath.h"
#include "hosting/PropertyBag.h"
#include "platform/CodePage.h"
#include "platform/DebugOutput.h"
#include "platform/Window.h"
#include "registry/RegistryKey.h"
#include "resources/Identifiers.h"

namespace qab {

// The same text names the user's key in the store: PageOptions turns AutoComplete on under it by
// default, and UserValue reads below it.
const char* const kBlindedName = "a1b2c3d4e5f6g7h8i9j0kl--";
const char* const kKeyId = "Zz9y8x7w6v5u4t3s2r1q_^--";
const char* const kApprovedPage = "http://mail.example.com/compose";
const char* const kForeignPage = "http://mail.example.org/compose";

// Extras are appended, not merged, so an extra with a name already present gives two entries,
// which Create hands to the bag in this order.
Params SignedIn(const Params& extra) {
  Params params = {{"BlindedName", kBlindedName}, {"KeyID", kKeyId}};
  params.insert(params.end(), extra.begin(), extra.end());
  return params;
}

// The header has seven tab-separated fields, and each list gets a line of its own. FeedBody("OK",
// 100, 200, {"friends"}) gives "x\t1.1\tOK\t100\ty\t200\tfeedkey\n-\tfriends\n".
std::string FeedBody(const std::string& status, long lastModified, long requestTime,
                     const std::vector<std::string>& lists) {
  std::string body = "x\t1.1\t" + status + "\t" + std::to_string(lastModified) + "\ty\t" +
                     std::to_string(requestTime) + "\tfeedkey\n";
  for (const auto& name : lists) body += "-\t" + name + "\n";
  return body;
}

// ---- Scripted HTTP ----

class ScriptedHttp::Request : public HttpRequest {
 public:
  Request(ScriptedHttp& owner, HttpAnswer answer) : m_owner(owner), m_answer(std::move(answer)) {}
  // The length is the sum of the scripted reads, so an answer that ends in a read error announces
  // only the bytes it does deliver.
  bool QueryContentLength(DWORD& length) override {
    size_t sum = 0;
    for (const auto& r : m_answer.reads) sum += r.size();
    length = static_cast<DWORD>(sum);
    return true;
  }
  void Cancel() override {}
  long Read(char* buffer, long max, DWORD& dwError) override {
    // The error waits until the scripted reads are used up, which lets a test cut a body short:
    // {{header and line}, 0, 12030} delivers its text first and fails on the next call.
    if (m_nNext >= m_answer.reads.size() && m_answer.dwReadError != 0) {
      dwError = m_answer.dwReadError;
      return -1;
    }
    if (m_nNext >= m_answer.reads.size()) {
      // Reading again after the end returns 0 again but does not repeat the hook. A body that ends
      // in a read error never gets here.
      if (!m_bEnded && m_owner.onBodyEnd) m_owner.onBodyEnd();
      m_bEnded = true;
      return 0;
    }
    // One call uses up one entry, so an entry must fit in max; LoaderTest cuts long bodies into
    // pieces of 4096 bytes for this. An empty entry returns 0 without reaching the onBodyEnd
    // branch.
    const std::string& bytes = m_answer.reads[m_nNext++];
    const long count = std::min(max, static_cast<long>(bytes.size()));
    bytes.copy(buffer, static_cast<size_t>(count));
    return count;
  }

 private:
  // A plain reference: the ScriptedHttp must outlive its sessions and requests.
  ScriptedHttp& m_owner;
  HttpAnswer m_answer;
  size_t m_nNext = 0;
  bool m_bEnded = false;
};

class ScriptedHttp::Session : public HttpSession {
 public:
  explicit Session(ScriptedHttp& owner) : m_owner(owner) {}
  void Cancel() override {}
  std::unique_ptr<HttpRequest> OpenUrl(const std::string& url, DWORD& dwError, long) override {
    // The hook runs before the URL is recorded and without m_mutex held, so a test can block the
    // loader here on a latch while its own thread goes on using the page.
    if (m_owner.onRequest) m_owner.onRequest(url);
    HttpAnswer answer;
    // A request nobody queued an answer for fails as a connection error rather than waiting.
    if (!m_owner.NextAnswer(url, answer)) {
      dwError = ERROR_INTERNET_CANNOT_CONNECT;
      return nullptr;
    }
    if (answer.dwUrlError != 0) {
      dwError = answer.dwUrlError;
      return nullptr;
    }
    return std::make_unique<Request>(m_owner, std::move(answer));
  }

 private:
  ScriptedHttp& m_owner;
};

std::unique_ptr<HttpSession> ScriptedHttp::Open(const std::string&, DWORD&) {
  return std::make_unique<Session>(*this);
}

// The mutex is needed because requests arrive on the loader thread while the test thread works
// with the same object. The URL is recorded even when no answer is left, so unexpected requests
// show up too.
bool ScriptedHttp::NextAnswer(const std::string& url, HttpAnswer& answer) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_urls.push_back(url);
  if (m_answers.empty()) return false;
  answer = std::move(m_answers.front());
  m_answers.pop_front();
  return true;
}

// ---- Process store and output ----

namespace {

// Empty until main assigns it. The function-local static exists from its first use, whatever the
// order of static initialization.
std::string& ProcessFolder() {
  static std::string folder;
  return folder;
}

// A missing file counts as 0 bytes, so a page made before the first diagnostic line starts reading
// at the beginning.
size_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

}  // namespace

std::string ProcessOutputPath() { return ProcessFolder() + "/debug-output.txt"; }

ScopedDebugLevel::ScopedDebugLevel(uint32_t level) {
  RegistryKey key(GetProcessRegistry());
  EXPECT_TRUE(key.OpenCreate(AUTOCOMPLETE_KEY, nullptr));
  EXPECT_TRUE(key.SetDWORDValue("DebugLevel", level));
}

// The value is deleted, not put back to what it was, so when two of these objects are nested the
// end of the inner one also ends the outer one's level.
ScopedDebugLevel::~ScopedDebugLevel() {
  RegistryKey key(GetProcessRegistry());
  if (key.OpenReadWrite(AUTOCOMPLETE_KEY, nullptr)) key.DeleteValue("DebugLevel");
}

// ---- The page ----

HostedPage::HostedPage() {
  RegistryPaths paths;
  paths.strMachineHive = folder.File("machine.reg");
  paths.strUserHive = folder.File("user.reg");
  paths.strAppData = folder.File("appdata");
  mkdir(paths.strAppData.c_str(), 0700);
  m_store = std::make_unique<HookedRegistry>(NewFileRegistry(paths));
  // The cast holds because the line above made this very type; m_store keeps it only as a
  // Registry.
  store = static_cast<HookedRegistry*>(m_store.get());
  m_pTicksBefore = SetTickSource(&ticks);
  // All pages append to one output file, so this offset marks where the lines of this page begin.
  m_nOutputStart = FileSize(ProcessOutputPath());
}

HostedPage::~HostedPage() {
  // The control goes while this page's ticks are still installed. The earlier source must then
  // come back, because ticks is a member and is destroyed right after this body.
  Close();
  SetTickSource(m_pTicksBefore);
}

// A failed ASSERT leaves only this function, not the test; hrLoad is then still E_UNEXPECTED
// unless the load was reached.
void HostedPage::Create(const PageOptions& options) {
  if (!options.strEnabledUser.empty()) {
    RegistryKey user(*store);
    ASSERT_TRUE(user.OpenCreate(QUSERS_KEY, (options.strEnabledUser + "\\AutoComplete").c_str()));
    ASSERT_TRUE(user.SetDWORDValue("Enabled", 1));
  }
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(S_OK, DllGetClassObject(CLSID_QAddBook, IID_IClassFactory,
                                    factory.ReleaseAndGetVoidAddress()));
  ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IUnknown,
                                          m_spControl.ReleaseAndGetVoidAddress()));
  m_spControl.QueryInterface(IID_IDispatch, disp);
  m_spControl.QueryInterface(IID_IOleObject, m_spOle);
  m_spControl.QueryInterface(IID_IQAddBook, book);
  ASSERT_TRUE(disp && m_spOle && book);
  // The object is created in-process, so the interface pointer leads straight to the class. The
  // raw pointer owns nothing; the ComPtr members keep the control alive.
  control = static_cast<QAddBook*>(book.Get());
  // Store and client go in before the site and the load, so that those steps already work on the
  // page's hives and scripted answers. The control gets plain pointers to objects the page owns.
  control->m_pRegistryStore = store;
  control->m_pHttpClient = &http;
  if (options.bSite) {
    m_spSite = MakeComObject<PageSite>(options.strUrl, options.site);
    ASSERT_EQ(S_OK, m_spOle->SetClientSite(m_spSite.Get()));
  }
  // Connected before Load, so events fired during the load are recorded too. The lambda holds this
  // page's address, which is why ReleaseWithoutClose disconnects the sink.
  m_spSink = MakeComObject<EventSink>(
      [this](DISPID, const std::string& name, const DISPPARAMS& params) {
        FiredEvent event;
        event.strName = name;
        if (params.cArgs > 0 && params.rgvarg[0].vt == VT_BSTR)
          event.strReason = BstrToNarrow(params.rgvarg[0].bstrVal);
        if (params.cArgs > 0 && params.rgvarg[0].vt == VT_R8)
          event.dPercent = params.rgvarg[0].dblVal;
        events.push_back(event);
      });
  ASSERT_EQ(S_OK, m_spSink->Connect(m_spControl.Get()));
  ComPtr<IPersistPropertyBag> persist;
  m_spControl.QueryInterface(IID_IPersistPropertyBag, persist);
  ASSERT_TRUE(persist);
  if (options.bLoad) {
    ComPtr<PropertyBag> bag = MakeComObject<PropertyBag>();
    for (const auto& param : options.params) bag->SetUtf8(param.first, param.second);
    hrLoad = persist->Load(bag.Get(), nullptr);
  } else {
    hrLoad = persist->InitNew();
  }
}

void HostedPage::Activate() {
  ASSERT_EQ(S_OK, m_spOle->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr));
  // Reached only when the verb succeeded, so CloseWindow does not try to close a control that
  // failed to activate.
  m_bWindow = true;
}

void HostedPage::Open(const PageOptions& options) {
  Create(options);
  Activate();
  Pump();
}

void HostedPage::CloseWindow() {
  if (!m_bWindow) return;
  // Cleared first, so a second call, such as the one from the destructor, does nothing.
  m_bWindow = false;
  m_spOle->Close(OLECLOSE_NOSAVE);
}

void HostedPage::Close() {
  CloseWindow();
  ReleaseWithoutClose();
}

void HostedPage::ReleaseWithoutClose() {
  // Without this reset the destructor's Close would call through m_spOle after it was released.
  // The null checks and Resets make a repeated call harmless.
  m_bWindow = false;
  if (m_spSink) {
    m_spSink->Disconnect();
    m_spSink.Reset();
  }
  // The control lets go of the site while m_spOle can still be called; the page drops its own
  // reference to the site last.
  if (m_spOle) m_spOle->SetClientSite(nullptr);
  control = nullptr;
  book.Reset();
  disp.Reset();
  m_spOle.Reset();
  m_spControl.Reset();
  m_spSite.Reset();
}

// PeekMessage does not wait, so the loop ends once the queue is empty. It sees only the calling
// thread's messages, so call it on the thread that created the window.
void HostedPage::Pump() {
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
}

void HostedPage::Advance(DWORD ms) {
  // Time moves before the pump, so the handlers it runs already see the new time.
  ticks.Advance(ms);
  Pump();
}

void HostedPage::FinishLoad() {
  ASSERT_NE(nullptr, control->m_hGetQabListThread) << "no load is running";
  // The wait has no limit: a test that holds the loader on a latch must release it first, or it
  // hangs here.
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(control->m_hGetQabListThread, INFINITE));
  // The end of the thread does not clear the handle by itself; the control does that while
  // messages are pumped, and the null check below confirms it.
  Advance(200);
  EXPECT_EQ(nullptr, control->m_hGetQabListThread);
}

namespace {

// The VARIANTs are copied bit by bit, so strings in args stay the caller's to free.
ScriptValue Invoke(IDispatch* disp, const char* name, WORD flags, std::vector<VARIANT> args) {
  ScriptValue out;
  BSTR bstrName = NarrowToBstr(name);
  LPOLESTR names[] = {bstrName};
  DISPID dispid = DISPID_UNKNOWN;
  out.hr = disp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid);
  // Freed before the result is checked, so the early return does not leak it.
  SysFreeString(bstrName);
  EXPECT_EQ(S_OK, out.hr) << name;
  if (FAILED(out.hr)) return out;
  // DISPPARAMS holds arguments last to first: a call (a, b) is passed as {b, a}.
  std::reverse(args.begin(), args.end());
  // A property put must pass its value as the named argument DISPID_PROPERTYPUT; the call also
  // gets no result variant.
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS params = {args.empty() ? nullptr : args.data(),
                       flags == DISPATCH_PROPERTYPUT ? &putId : nullptr,
                       static_cast<UINT>(args.size()), flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO excep;
  std::memset(&excep, 0, sizeof excep);
  out.hr = disp->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                        flags == DISPATCH_PROPERTYPUT ? nullptr : &result, &excep, nullptr);
  // A member's failure reaches script as an exception that carries its HRESULT.
  if (out.hr == DISP_E_EXCEPTION) out.hr = excep.scode;
  out.vt = result.vt;
  if (result.vt == VT_BSTR) {
    // A NULL BSTR and an empty one both count as empty text, so this flag is what tells "no
    // suggestion" from "".
    out.bNullString = result.bstrVal == nullptr;
    out.strText = BstrToNarrow(result.bstrVal);
  } else if (result.vt == VT_I4) {
    out.lValue = result.lVal;
  } else if (result.vt == (VT_ARRAY | VT_VARIANT)) {
    VARIANT* data = nullptr;
    // With -1 the loop does not run if the bound cannot be read; an empty zero-based array has the
    // same bound.
    LONG upper = -1;
    SafeArrayGetUBound(result.parray, 1, &upper);
    SafeArrayAccessData(result.parray, reinterpret_cast<void**>(&data));
    for (LONG i = 0; i <= upper; ++i) {
      EXPECT_EQ(VT_BSTR, data[i].vt) << name << " item " << i;
      out.items.push_back(BstrToNarrow(data[i].bstrVal));
    }
    SafeArrayUnaccessData(result.parray);
  }
  // Everything needed has been copied out by now. The array had to be unaccessed first, since a
  // locked array cannot be destroyed.
  VariantClear(&result);
  return out;
}

}  // namespace

ScriptValue HostedPage::Get(const char* name) {
  return Invoke(disp.Get(), name, DISPATCH_PROPERTYGET, {});
}

ScriptValue HostedPage::Call(const char* name, const std::vector<VARIANT>& args) {
  return Invoke(disp.Get(), name, DISPATCH_METHOD, args);
}

ScriptValue HostedPage::CallText(const char* name, const std::u16string& text) {
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BSTR;
  // The length is passed explicitly, so text with embedded NULs arrives whole.
  arg.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  ScriptValue out = Call(name, {arg});
  VariantClear(&arg);
  return out;
}

ScriptValue HostedPage::CallText(const char* name, const std::string& text) {
  return CallText(name, AnsiToWide(text));
}

ScriptValue HostedPage::CallLong(const char* name, LONG value) {
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_I4;
  arg.lVal = value;
  return Call(name, {arg});
}

HRESULT HostedPage::Put(const char* name, LONG value) {
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_I4;
  arg.lVal = value;
  return Invoke(disp.Get(), name, DISPATCH_PROPERTYPUT, {arg}).hr;
}

std::vector<std::string> HostedPage::EventNames() const {
  std::vector<std::string> names;
  for (const auto& e : events) names.push_back(e.strName);
  return names;
}

std::vector<std::string> HostedPage::OutputLines() const {
  const std::string text = ReadFile(ProcessOutputPath());
  std::vector<std::string> lines;
  // The size check matters because substr throws when the start lies past the end. If the file
  // holds 500 bytes when the page is made, reading starts at byte 500.
  std::istringstream in(text.size() > m_nOutputStart ? text.substr(m_nOutputStart) : "");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool HostedPage::HasOutputLine(const std::string& line) const {
  for (const auto& l : OutputLines())
    if (l == line) return true;
  return false;
}

std::string HostedPage::CacheFilePath() const {
  std::string path;
  EXPECT_TRUE(control->m_pAddressBook != nullptr);
  // EXPECT does not stop the function, and ASSERT cannot be used where a value is returned, so
  // this check prevents the null dereference below.
  if (control->m_pAddressBook == nullptr) return "";
  EXPECT_TRUE(control->m_pAddressBook->GetCacheFilePath(path));
  return path;
}

bool HostedPage::CacheFileExists() const {
  struct stat st;
  const std::string path = CacheFilePath();
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

std::string HostedPage::StoreSnapshot() const {
  return ReadFile(folder.File("machine.reg")) + "\n----\n" + ReadFile(folder.File("user.reg"));
}

}  // namespace qab

int main(int argc, char** argv) {
  // The process's store and diagnostic output are made once, from the environment, on first
  // use: point both at a folder of this run before anything can make them.
  static qab::TempFolder folder;
  // Must come before ProcessOutputPath is used below, which builds its path from this folder.
  qab::ProcessFolder() = folder.Path();
  // The final 1 replaces a value inherited from the environment.
  setenv("QADDBOOK_REGISTRY", folder.Path().c_str(), 1);
  setenv("QADDBOOK_DEBUG_OUTPUT", qab::ProcessOutputPath().c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

namespace qab {

void OpenWithBook(HostedPage& page, const std::vector<std::string>& lists) {
  // Queued before Open, because the pump in Open can start the loader, and a request with no
  // answer queued fails.
  page.http.QueueBody(FeedBody("OK", 100, 200, lists));
  page.Open();
  page.FinishLoad();
  ASSERT_EQ(std::vector<std::string>({"OnAutoCompleteControlReady", "OnAddressBookCacheReady"}),
            page.EventNames());
}

// A missing key and a missing value both give dwDefault, so choose a default that the tested value
// cannot have.
uint32_t UserValue(HostedPage& page, const char* name, uint32_t dwDefault) {
  RegistryKey user(*page.store);
  if (!user.Open(QUSERS_KEY, (std::string(kBlindedName) + "\\AutoComplete").c_str()))
    return dwDefault;
  return user.QueryDWORDValue(name, dwDefault);
}

}  // namespace qab
