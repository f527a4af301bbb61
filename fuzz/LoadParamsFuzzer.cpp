// Fuzz target of the control's IPersistPropertyBag::Load. Input: one byte of flags (bit 0: the
// page is approved, bit 1: the control has a client site, bit 2: its site has a browser), then
// the sign-in check's answer up to the first line feed, then one PARAM per line: a first byte
// below 0x80 picks a name of the real set (its low bits) and the rest of the line is the value;
// otherwise the line is name=value. The control's store is a pair of hive files in a temporary
// folder, fresh for each input; downloads go to a fake client that answers the sign-in check.
// Checks: Load returns S_OK or E_FAIL and sets m_bLoaded exactly on S_OK; a page that is not
// approved writes no hive file and makes no request.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "FuzzInput.h"
#include "control/QAddBook.h"
#include "hosting/PageSite.h"
#include "hosting/PropertyBag.h"
#include "platform/Http.h"
#include "platform/Registry.h"
#include "resources/Identifiers.h"

namespace qab {
namespace {

const char* const kNames[] = {
    "SharedDataURL",      "SharedDataURLUserID",      "SharedDataURLVersion", "BlindedName",
    "KeyID",              "DemoModeEnabled",          "OneEmailPerContact",   "LoadAddressBookOnStartup",
    "SlowStartThreshold", "ABHostName",
};

// Answers every request with one body; counts the requests.
class AnswerHttp : public HttpClient {
 public:
  std::string strBody;
  int nRequests = 0;

  bool ObtainUserAgentString(std::string& agent) override {
    agent = "LoadParamsFuzzer/1.0";
    return true;
  }
  std::unique_ptr<HttpSession> Open(const std::string&, DWORD&) override {
    return std::make_unique<Session>(*this);
  }

 private:
  class Request : public HttpRequest {
   public:
    explicit Request(const std::string& body) : m_body(body) {}
    bool QueryContentLength(DWORD& length) override {
      length = static_cast<DWORD>(m_body.size());
      return true;
    }
    void Cancel() override {}
    long Read(char* buffer, long max, DWORD&) override {
      const long n = std::min(max, static_cast<long>(m_body.size() - m_nAt));
      m_body.copy(buffer, static_cast<size_t>(n), m_nAt);
      m_nAt += static_cast<size_t>(n);
      return n;
    }

   private:
    std::string m_body;
    size_t m_nAt = 0;
  };
  class Session : public HttpSession {
   public:
    explicit Session(AnswerHttp& owner) : m_owner(owner) {}
    void Cancel() override {}
    std::unique_ptr<HttpRequest> OpenUrl(const std::string&, DWORD&, long) override {
      ++m_owner.nRequests;
      return std::make_unique<Request>(m_owner.strBody);
    }

   private:
    AnswerHttp& m_owner;
  };
};

// The folder of the run: the process's own store and output are pointed away from the machine's
// before the first control is made.
const std::string& RunFolder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/qab-loadparams-XXXXXX";
    const char* made = mkdtemp(pattern);
    FUZZ_CHECK(made != nullptr);
    const std::string path = made;
    const std::string process = path + "/process";
    mkdir(process.c_str(), 0700);
    setenv("QADDBOOK_REGISTRY", process.c_str(), 1);
    setenv("QADDBOOK_DEBUG_OUTPUT", "/dev/null", 1);
    // Kept apart from this static, which is destroyed before the exit handler runs.
    static const std::string* const pRemove = new std::string(path);
    std::atexit([] { std::filesystem::remove_all(*pRemove); });
    return path;
  }();
  return folder;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace
}  // namespace qab

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qab;
  fuzz::FuzzInput input(data, size);
  const uint8_t flags = input.TakeByte();
  const bool bApproved = (flags & 1) != 0, bSite = (flags & 2) != 0, bBrowser = (flags & 4) != 0;
  AnswerHttp http;
  http.strBody = input.TakeUntil('\n');

  ComPtr<PropertyBag> bag = MakeComObject<PropertyBag>();
  for (const std::string& line : fuzz::SplitLines(input.Rest())) {
    if (line.empty()) continue;
    const unsigned char first = static_cast<unsigned char>(line[0]);
    if (first < 0x80) {
      bag->SetUtf8(kNames[first % std::size(kNames)], line.substr(1));
    } else {
      const size_t eq = line.find('=');
      bag->SetUtf8(line.substr(1, eq == std::string::npos ? std::string::npos : eq - 1),
                   eq == std::string::npos ? "" : line.substr(eq + 1));
    }
  }

  const std::string& folder = RunFolder();
  RegistryPaths paths;
  paths.strMachineHive = folder + "/machine.reg";
  paths.strUserHive = folder + "/user.reg";
  paths.strAppData = folder + "/appdata";
  unlink(paths.strMachineHive.c_str());
  unlink(paths.strUserHive.c_str());
  std::unique_ptr<Registry> store = NewFileRegistry(paths);

  ComPtr<IUnknown> unknown;
  FUZZ_CHECK(SUCCEEDED(QAddBook::CreateInstance(nullptr, IID_IUnknown,
                                                unknown.ReleaseAndGetVoidAddress())));
  ComPtr<IQAddBook> book;
  unknown.QueryInterface(IID_IQAddBook, book);
  FUZZ_CHECK(book);
  QAddBook* control = static_cast<QAddBook*>(book.Get());
  control->m_pRegistryStore = store.get();
  control->m_pHttpClient = &http;
  ComPtr<IOleObject> ole;
  unknown.QueryInterface(IID_IOleObject, ole);
  ComPtr<PageSite> site;
  if (bSite) {
    PageSiteOptions options;
    options.bBrowser = bBrowser;
    site = MakeComObject<PageSite>(bApproved ? "https://mail.example.com/compose"
                                             : "https://mail.example.net/compose",
                                   options);
    ole->SetClientSite(site.Get());
  }
  ComPtr<IPersistPropertyBag> persist;
  unknown.QueryInterface(IID_IPersistPropertyBag, persist);
  FUZZ_CHECK(persist);

  const HRESULT hr = persist->Load(bag.Get(), nullptr);
  FUZZ_CHECK(hr == S_OK || hr == E_FAIL);
  FUZZ_CHECK((control->m_bLoaded != FALSE) == (hr == S_OK));
  if (!(bApproved && bSite && bBrowser)) {
    FUZZ_CHECK(http.nRequests == 0);
    FUZZ_CHECK(!Exists(paths.strMachineHive) && !Exists(paths.strUserHive));
  }
  ole->SetClientSite(nullptr);
  return 0;
}
