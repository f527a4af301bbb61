// qaddbook demo: the whole system at work. Starts the bundled service on a free loopback port
// with a sample address book, registers the control in a settings store of the demo's own, hosts
// it on an approved compose page signed in by the service's session cookie, and opens a To field
// in the terminal (or answers lines when standard input is not a terminal).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "addressbook/FeedText.h"
#include "addressbook/QAddressBook.h"
#include "demo/DemoPage.h"
#include "demo/DemoScreen.h"
#include "demo/DemoStatus.h"
#include "host/Commands.h"
#include "host/DemoBrowser.h"
#include "hosting/PageHost.h"
#include "install/Registration.h"
#include "platform/DebugOutput.h"
#include "platform/Window.h"
#include "registry/EngineSettings.h"
#include "service/FeedService.h"
#include "service/ServiceRoute.h"
#include "service/ServiceSecrets.h"

namespace qab {
namespace {

// The longest delay --slow takes: ten minutes.
const long kMaxSlowMs = 600000;
const char* const kDemoUser = "demo";
const char* const kPageUrl = "http://mail.example.com/compose";

// Every failure before the To field opens is one line on stderr and exit code 2.
int Fail(const std::string& text) {
  std::fprintf(stderr, "qaddbook demo: %s\n", PrintableText(text).c_str());
  return 2;
}

int Usage(const std::string& problem) { return UsageError("demo", PrintableText(problem)); }

std::string StateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/qaddbook/demo";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : ".") + "/.local/state/qaddbook/demo";
}

// The service's secret, made once and kept, so that the feed key (the cache's pass phrase) stays
// the same across runs and a second run opens the cache. Demos that start together agree on one:
// each writes its candidate to a file of its own and links it into place, and whoever finds the
// name taken reads the winner's.
bool ReadOrMakeSecret(const std::string& path, std::string& secret, std::string& error) {
  const auto read = [&] {
    std::ifstream in(path, std::ios::binary);
    return in && std::getline(in, secret) && !secret.empty();
  };
  if (read()) return true;
  std::string bytes;
  if (!RandomBytes(SERVICE_SECRET_BYTES, bytes)) {
    error = "no random bytes for the service's secret";
    return false;
  }
  const std::string candidate = HexText(bytes);
  const std::string own = path + "." + std::to_string(::getpid());
  const int fd = ::open(own.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const bool bWritten =
      fd >= 0 &&
      ::write(fd, candidate.data(), candidate.size()) == static_cast<ssize_t>(candidate.size()) &&
      ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  // An empty or broken secret left by an earlier run is replaced; a good one is never.
  if (bWritten && ::link(own.c_str(), path.c_str()) != 0 && errno == EEXIST && !read()) {
    ::rename(own.c_str(), path.c_str());
  }
  ::unlink(own.c_str());
  if (read()) return true;
  error = path + ": cannot be written";
  return false;
}

// The files of one run in the state folder, named by its process id: the cookie file with the
// session of this run's service (every run starts a service of its own, so a shared file would
// sign the other runs out) and the browser's profile. They go when the run ends; those of runs
// that ended without cleaning up (killed) go when the next run starts.
class RunFiles {
 public:
  explicit RunFiles(const std::string& state) : m_strState(state) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(state, ec)) {
      const pid_t pid = RunOf(entry.path().filename().string());
      if (pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH) {
        std::error_code ignored;
        std::filesystem::remove_all(entry.path(), ignored);
      }
    }
  }
  ~RunFiles() {
    std::error_code ec;
    std::filesystem::remove(CookieFile(), ec);
    std::filesystem::remove_all(BrowserProfile(), ec);
  }
  RunFiles(const RunFiles&) = delete;
  RunFiles& operator=(const RunFiles&) = delete;

  std::string CookieFile() const { return Named("cookies", ".txt"); }
  std::string BrowserProfile() const { return Named("browser-profile", ""); }

 private:
  std::string Named(const char* stem, const char* extension) const {
    return m_strState + "/" + stem + "." + std::to_string(::getpid()) + extension;
  }
  // The process id in "cookies.PID.txt" or "browser-profile.PID"; 0 for any other name.
  static pid_t RunOf(const std::string& name) {
    static const struct {
      const char* stem;
      const char* extension;
    } kForms[] = {{"cookies.", ".txt"}, {"browser-profile.", ""}};
    for (const auto& form : kForms) {
      const std::string stem = form.stem, extension = form.extension;
      if (name.size() <= stem.size() + extension.size() || name.rfind(stem, 0) != 0 ||
          name.compare(name.size() - extension.size(), extension.size(), extension) != 0) {
        continue;
      }
      const std::string digits =
          name.substr(stem.size(), name.size() - stem.size() - extension.size());
      if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
      }
      return static_cast<pid_t>(std::stol(digits));
    }
    return 0;
  }

  std::string m_strState;
};

std::string VariantText(const VARIANT& v) {
  return v.vt == VT_BSTR && v.bstrVal != nullptr ? BstrToUtf8(v.bstrVal) : std::string();
}

// How often a load that ended in a cache error is started again before the error is shown, and
// the longest pause before each new start.
const int kCacheRetries = 4;
const int kCacheRetryPauseMs = 300;
// The longest list, in bytes of the code page, that the control's list queries take.
const size_t kListLimitBytes = 32768;

// The demo's To field over the hosted control.
//
// Pages of one user share the cache file, which its writer and reader open without sharing: of
// two demos that load at the same moment one may get a cache error although nothing is wrong. The
// control has then deleted the file, so the page loads again (the whole feed) after a short pause
// of its own choosing, a few times, before it reports the error.
class ControlDemoPage : public DemoPage {
 public:
  ControlDemoPage(PageHost& page, bool bRanked)
      : m_page(page), m_bRanked(bRanked), m_random(static_cast<unsigned>(::getpid()) ^
                               static_cast<unsigned>(std::chrono::steady_clock::now()
                                                         .time_since_epoch()
                                                         .count())) {
    m_page.onEvent = [this](DISPID, const std::string& name, const DISPPARAMS& params) {
      std::string text;
      double value = 0;
      if (params.cArgs > 0 && params.rgvarg[0].vt == VT_BSTR) text = VariantText(params.rgvarg[0]);
      if (params.cArgs > 0 && params.rgvarg[0].vt == VT_R8) value = params.rgvarg[0].dblVal;
      if (name == "OnAddressBookCacheError" && m_nRetries < kCacheRetries) {
        ++m_nRetries;
        std::uniform_int_distribution<int> pause(kCacheRetryPauseMs / 6, kCacheRetryPauseMs);
        m_retryAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(pause(m_random));
        m_bRetry = true;
        return;
      }
      if (name == "OnAddressBookCacheReady") m_state = DemoLoad::kReady;
      if (name == "OnAddressBookRequestFailed" || name == "OnAddressBookCacheError")
        m_state = DemoLoad::kFailed;
      if (name != "OnSlowStart" && name != "OnSlowStartProgress" &&
          name != "OnAutoCompleteControlReady") {
        m_nRetries = 0;
      }
      if (onEvent) onEvent(name, text, value);
    };
  }

  std::vector<std::string> Suggestions(const std::string& prefix, size_t max) override {
    std::vector<std::string> out;
    const char* member = "GetFirstSuggestion";
    while (out.size() < max) {
      std::string text;
      if (!CallText(member, prefix, text)) break;
      out.push_back(text);
      member = "GetNextSuggestion";
    }
    return out;
  }
  bool IsRanked() const override { return m_bRanked; }
  std::vector<std::string> Ranked(const std::string& query, size_t max) override {
    VARIANT args[2], result;
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    args[0].vt = VT_BSTR;
    args[0].bstrVal = Utf8ToBstr(query);
    args[1].vt = VT_I4;
    args[1].lVal = static_cast<LONG>(max);
    const HRESULT hr = CallByName(m_page.Dispatch(), "Suggest", false, {args[0], args[1]}, &result);
    VariantClear(&args[0]);
    std::vector<std::string> out;
    if (SUCCEEDED(hr) && result.vt == (VT_ARRAY | VT_VARIANT) && result.parray != nullptr) {
      LONG upper = -1;
      VARIANT* data = nullptr;
      if (SUCCEEDED(SafeArrayGetUBound(result.parray, 1, &upper)) &&
          SUCCEEDED(SafeArrayAccessData(result.parray, reinterpret_cast<void**>(&data)))) {
        for (LONG i = 0; i <= upper; ++i) {
          if (data[i].vt == VT_BSTR && data[i].bstrVal != nullptr)
            out.push_back(BstrToUtf8(data[i].bstrVal));
        }
        SafeArrayUnaccessData(result.parray);
      }
    }
    VariantClear(&result);
    return out;
  }
  std::string Recipient(const std::string& entry) override {
    std::string text;
    return CallText("RecipientOf", entry, text) ? text : std::string();
  }
  void NoteSent(const std::string& list) override { CallMember("NoteSent", list); }
  void Forget(const std::string& entry) override { CallMember("Forget", entry); }
  std::string Flags(const std::string& list) override { return ListAnswer("GetInAddressBookFlags", list); }
  std::string Processed(const std::string& list) override {
    return ListAnswer("PreprocessEmailList", list);
  }
  std::string Refusal() override { return m_strRefusal; }
  void Reload() override {
    m_nRetries = 0;
    m_bRetry = false;
    ReloadCache(1);
  }
  long ResponseTime() override { return GetLong("ResponseTime"); }
  std::string ResponseType() override {
    VARIANT result;
    const HRESULT hr = CallByName(m_page.Dispatch(), "ResponseType", true, {}, &result);
    std::string text = SUCCEEDED(hr) ? VariantText(result) : std::string();
    VariantClear(&result);
    return text;
  }
  long FeedLastModified() override { return GetLong("FeedLastModified"); }
  long FeedRequestTime() override { return GetLong("FeedRequestTime"); }
  DemoLoad LoadState() override { return m_state; }
  void Pump() override {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    if (m_bRetry && std::chrono::steady_clock::now() >= m_retryAt) {
      m_bRetry = false;
      ReloadCache(0);
    }
  }

 private:
  void ReloadCache(long force) {
    VARIANT arg, result;
    VariantInit(&arg);
    arg.vt = VT_I4;
    arg.lVal = force;
    m_state = DemoLoad::kLoading;
    CallByName(m_page.Dispatch(), "ReloadCache", false, {arg}, &result);
    VariantClear(&result);
  }

  // The answer of a list query; a refusal of the list (E_INVALIDARG: longer than the control
  // takes) is kept with its reason for Refusal().
  // The member's failure comes back inside the dispatch exception.
  std::string ListAnswer(const char* member, const std::string& list) {
    m_strRefusal.clear();
    IDispatch* disp = m_page.Dispatch();
    BSTR name = NarrowToBstr(member);
    LPOLESTR names[] = {name};
    DISPID dispid = DISPID_UNKNOWN;
    HRESULT hr = disp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid);
    SysFreeString(name);
    if (FAILED(hr)) return std::string();
    VARIANT arg, result;
    VariantInit(&arg);
    VariantInit(&result);
    arg.vt = VT_BSTR;
    arg.bstrVal = Utf8ToBstr(list);
    DISPPARAMS params = {&arg, nullptr, 1, 0};
    EXCEPINFO exception = {};
    hr = disp->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result,
                      &exception, nullptr);
    VariantClear(&arg);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    if (hr == DISP_E_EXCEPTION) hr = exception.scode;
    if (hr == E_INVALIDARG) {
      m_strRefusal = "the list is longer than the " + std::to_string(kListLimitBytes) +
                     " bytes the control takes";
    }
    std::string text;
    if (SUCCEEDED(hr) && result.vt == VT_BSTR && result.bstrVal != nullptr) {
      text = BstrToUtf8(result.bstrVal);
    }
    VariantClear(&result);
    return text;
  }

  // A member that takes one text and answers nothing.
  void CallMember(const char* member, const std::string& input) {
    VARIANT arg, result;
    VariantInit(&arg);
    arg.vt = VT_BSTR;
    arg.bstrVal = Utf8ToBstr(input);
    CallByName(m_page.Dispatch(), member, false, {arg}, &result);
    VariantClear(&arg);
    VariantClear(&result);
  }

  // True with the member's text when it answered a string (a NULL answer is no suggestion).
  bool CallText(const char* member, const std::string& input, std::string& text) {
    VARIANT arg, result;
    VariantInit(&arg);
    arg.vt = VT_BSTR;
    arg.bstrVal = Utf8ToBstr(input);
    const HRESULT hr = CallByName(m_page.Dispatch(), member, false, {arg}, &result);
    VariantClear(&arg);
    const bool bText = SUCCEEDED(hr) && result.vt == VT_BSTR && result.bstrVal != nullptr;
    if (bText) text = BstrToUtf8(result.bstrVal);
    VariantClear(&result);
    return bText;
  }
  long GetLong(const char* property) {
    VARIANT result;
    const HRESULT hr = CallByName(m_page.Dispatch(), property, true, {}, &result);
    long value = SUCCEEDED(hr) && result.vt == VT_I4 ? result.lVal : 0;
    VariantClear(&result);
    return value;
  }

  PageHost& m_page;
  bool m_bRanked;  // the ranked list, not the prefix list
  DemoLoad m_state = DemoLoad::kLoading;
  std::string m_strRefusal;
  std::minstd_rand m_random;
  int m_nRetries = 0;  // new starts since the last load that ended otherwise
  bool m_bRetry = false;
  std::chrono::steady_clock::time_point m_retryAt;
};

}  // namespace

int RunDemoCommand(int argc, char** argv) {
  std::string bookPath = SampleBookPath();
  bool bFresh = false, bOneEmail = false, bBrowser = false, bPrefixOnly = false;
  int nSlowMs = 0;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool bValue = i + 1 < argc;
    if (arg == "--book") {
      if (!bValue || argv[i + 1][0] == '\0') return Usage("--book needs a file");
      bookPath = argv[++i];
    } else if (arg == "--fresh") {
      bFresh = true;
    } else if (arg == "--slow") {
      if (!bValue) return Usage("--slow needs milliseconds");
      char* end = nullptr;
      errno = 0;
      const long ms = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || errno != 0 || ms < 0 || ms > kMaxSlowMs) {
        return Usage("--slow takes milliseconds from 0 to " + std::to_string(kMaxSlowMs) +
                     ", not \"" + PrintableText(argv[i]) + "\"");
      }
      nSlowMs = static_cast<int>(ms);
    } else if (arg == "--one-email-per-contact") {
      bOneEmail = true;
    } else if (arg == "--browser") {
      bBrowser = true;
    } else if (arg == "--prefix-only") {
      bPrefixOnly = true;
    } else {
      return Usage("unknown argument \"" + PrintableText(arg) + "\"");
    }
  }

  // A settings store and AppData folder of the demo's own, so that nothing of the user's changes
  // and a second run finds the first run's cache.
  const std::string state = StateFolder();
  std::error_code ec;
  if (bFresh && (std::filesystem::remove_all(state, ec), ec)) {
    return Fail(state + ": cannot be removed (" + ec.message() + ")");
  }
  for (const char* folder : {"/registry", "/appdata"}) {
    if (!std::filesystem::create_directories(state + folder, ec) && ec) {
      return Fail(state + folder + ": cannot be created (" + ec.message() + ")");
    }
  }
  ::setenv("QADDBOOK_REGISTRY", (state + "/registry").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (state + "/appdata").c_str(), 1);
  // Diagnostic lines would land on the screen; they go to a file of the demo's.
  ::setenv("QADDBOOK_DEBUG_OUTPUT", (state + "/debug.log").c_str(), 0);

  ApplyEngineSettings();

  FeedServiceOptions serviceOptions;
  serviceOptions.books.emplace_back(kDemoUser, bookPath);
  serviceOptions.nFeedDelayMs = nSlowMs;
  serviceOptions.bOneEmailPerContact = bOneEmail;
  std::string error;
  if (!ReadOrMakeSecret(state + "/secret", serviceOptions.strSecret, error)) return Fail(error);
  std::unique_ptr<DebugOutput> serviceLog = NewDebugOutput(state + "/service.log");
  serviceOptions.pLog = serviceLog.get();
  RunFiles run(state);
  if (bBrowser) {
    return RunDemoBrowser(serviceOptions, run.CookieFile(), run.BrowserProfile(), kDemoUser);
  }
  FeedService service(serviceOptions);
  // The book first, so that what fails later is the service's listening socket.
  if (!service.LoadBooks(error)) return Fail(error);
  if (!service.Start(error)) return Fail("the service cannot start on loopback: " + error);
  // The control's fixed hosts reach the service through the proxy setting.
  std::string proxy;
  if (!RouteHttpThroughService(service, run.CookieFile(), kDemoUser, proxy, error)) {
    return Fail(error);
  }

  const HRESULT hrRegister = DllRegisterServer();
  if (FAILED(hrRegister)) return Fail("the control cannot be registered");

  // The demo's user has AutoComplete on, as one who agreed to it on an earlier page. The grant
  // that registration leaves for the first control is one control's only, and demos started
  // together would race for it.
  const std::string blindedUser = BlindName("demo user");
  {
    QAddressBook user;
    if (user.SetBlindedName(blindedUser)) user.WriteAutoCompleteEnabledFlag(1);
  }

  PageHostOptions page;
  page.strUrl = kPageUrl;
  page.params = {{"BlindedName", blindedUser},
                 {"KeyID", BlindName("demo key")},
                 {"OneEmailPerContact", bOneEmail ? "yes" : "no"}};
  PageHost host;
  ControlDemoPage demo(host, !bPrefixOnly);
  if (!host.Open(page, error)) return Fail(error);
  if (FAILED(host.LoadResult())) return Fail("the page's parameters were refused");

  bool bTerminal = ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
  if (bTerminal && !TerminalCanDrawScreen()) {
    const char* term = std::getenv("TERM");
    std::fprintf(stderr,
                 "qaddbook demo: the terminal (TERM=%s) cannot move the cursor; each line typed "
                 "is answered instead\n",
                 PrintableText(term != nullptr ? term : "").c_str());
    bTerminal = false;
  }
  const int result = bTerminal ? RunDemoScreen(demo) : RunDemoLines(demo, stdin, stdout);
  // The service goes first: it ends a feed answer that --slow still holds back, so that closing
  // the page, which waits for the running load, does not wait out the delay.
  service.Stop();
  host.Close();
  return result;
}

}  // namespace qab
