// qaddbook demo: the whole system at work. Starts the bundled service on a free loopback port
// with a sample address book, registers the control in a settings store of the demo's own, hosts
// it on an approved compose page signed in by the service's session cookie, and opens a To field
// in the terminal (or answers lines when standard input is not a terminal).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "addressbook/FeedText.h"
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
// the same across runs and a second run opens the cache.
bool ReadOrMakeSecret(const std::string& path, std::string& secret, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (in && std::getline(in, secret) && !secret.empty()) return true;
  std::string bytes;
  if (!RandomBytes(SERVICE_SECRET_BYTES, bytes)) {
    error = "no random bytes for the service's secret";
    return false;
  }
  secret = HexText(bytes);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ::write(fd, secret.data(), secret.size()) != static_cast<ssize_t>(secret.size())) {
    if (fd >= 0) ::close(fd);
    error = path + ": cannot be written";
    return false;
  }
  ::close(fd);
  return true;
}

std::string VariantText(const VARIANT& v) {
  return v.vt == VT_BSTR && v.bstrVal != nullptr ? BstrToUtf8(v.bstrVal) : std::string();
}

// The demo's To field over the hosted control.
class ControlDemoPage : public DemoPage {
 public:
  explicit ControlDemoPage(PageHost& page) : m_page(page) {
    m_page.onEvent = [this](DISPID, const std::string& name, const DISPPARAMS& params) {
      std::string text;
      double value = 0;
      if (params.cArgs > 0 && params.rgvarg[0].vt == VT_BSTR) text = VariantText(params.rgvarg[0]);
      if (params.cArgs > 0 && params.rgvarg[0].vt == VT_R8) value = params.rgvarg[0].dblVal;
      if (name == "OnAddressBookCacheReady") m_state = DemoLoad::kReady;
      if (name == "OnAddressBookRequestFailed" || name == "OnAddressBookCacheError")
        m_state = DemoLoad::kFailed;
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
  std::string Flags(const std::string& list) override {
    std::string text;
    CallText("GetInAddressBookFlags", list, text);
    return text;
  }
  std::string Processed(const std::string& list) override {
    std::string text;
    CallText("PreprocessEmailList", list, text);
    return text;
  }
  void Reload() override {
    VARIANT arg, result;
    VariantInit(&arg);
    arg.vt = VT_I4;
    arg.lVal = 1;
    m_state = DemoLoad::kLoading;
    CallByName(m_page.Dispatch(), "ReloadCache", false, {arg}, &result);
    VariantClear(&result);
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
  }

 private:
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
  DemoLoad m_state = DemoLoad::kLoading;
};

}  // namespace

int RunDemoCommand(int argc, char** argv) {
  std::string bookPath = SampleBookPath();
  bool bFresh = false, bOneEmail = false, bBrowser = false;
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
  std::string error;
  if (!ReadOrMakeSecret(state + "/secret", serviceOptions.strSecret, error)) return Fail(error);
  std::unique_ptr<DebugOutput> serviceLog = NewDebugOutput(state + "/service.log");
  serviceOptions.pLog = serviceLog.get();
  if (bBrowser) return RunDemoBrowser(serviceOptions, state, kDemoUser);
  FeedService service(serviceOptions);
  // The book first, so that what fails later is the service's listening socket.
  if (!service.LoadBooks(error)) return Fail(error);
  if (!service.Start(error)) return Fail("the service cannot start on loopback: " + error);
  // The control's fixed hosts reach the service through the proxy setting.
  std::string proxy;
  if (!RouteHttpThroughService(service, state + "/cookies.txt", kDemoUser, proxy, error)) {
    return Fail(error);
  }

  const HRESULT hrRegister = DllRegisterServer();
  if (FAILED(hrRegister)) return Fail("the control cannot be registered");

  PageHostOptions page;
  page.strUrl = kPageUrl;
  page.params = {{"BlindedName", BlindName("demo user")},
                 {"KeyID", BlindName("demo key")},
                 {"OneEmailPerContact", bOneEmail ? "yes" : "no"}};
  PageHost host;
  ControlDemoPage demo(host);
  if (!host.Open(page, error)) return Fail(error);
  if (FAILED(host.LoadResult())) return Fail("the page's parameters were refused");

  const bool bTerminal = ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
  const int result = bTerminal ? RunDemoScreen(demo) : RunDemoLines(demo, stdin, stdout);
  // The service goes first: it ends a feed answer that --slow still holds back, so that closing
  // the page, which waits for the running load, does not wait out the delay.
  service.Stop();
  host.Close();
  return result;
}

}  // namespace qab
