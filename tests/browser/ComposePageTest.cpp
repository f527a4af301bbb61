// The compose page in headless Chromium, driven through chromedriver: the service serves the
// page, the bridge (host --listen) hosts its control, and the browser reaches the example hosts
// through the service as its proxy. Skipped when chromium or chromedriver is not installed
// (scripts/test.sh installs both from scripts/packages-browser.txt).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "Child.h"
#include "WebDriver.h"
#include "bridge/BridgeProbe.h"
#include "fakes/TempFolder.h"

namespace qab {
namespace {

using nlohmann::json;
using testing::Child;
using testing::FreePort;
using testing::PortOfLine;
using testing::WebDriver;

// Both paths are tested with access(X_OK) before use; when either is not executable the tests are
// skipped, not failed.
const char* const kChromium = "/usr/bin/chromium";
const char* const kDriver = "/usr/bin/chromedriver";
const char* const kApprovedHost = "mail.example.com";
const char* const kOtherHost = "mail.example.net";  // not approved
// HostSession::Suggestions stops at this count too, so it must equal the page's own limit;
// otherwise the two lists would differ for a prefix with more matches.
const size_t kShown = 8;                           // suggestions the page shows at most

// A JSON string is also a valid JavaScript string literal, so text with quotes or backslashes can
// be put into a script without ending the literal early.
std::string Quoted(const std::string& text) { return json(text).dump(); }

// The service with the sample book, and the bridge beside it with a settings store of its own.
struct Stack {
  // Members are destroyed in reverse order: the bridge stops first, then the service, and the
  // folder with their logs, cookies and settings goes last, when neither process uses it any more.
  TempFolder folder;
  Child serve, bridge;
  int nServePort = 0, nBridgePort = 0;
  std::string strCookieName, strCookieValue;

  // Each program needs something from the other: the service takes the bridge's URL on its command
  // line, so that port is picked first, while the bridge needs the service's port as its proxy, so
  // it starts second, once the service has printed that port.
  bool Start(int delayMs, std::string& error) {
    mkdir(folder.File("registry").c_str(), 0700);
    mkdir(folder.File("data").c_str(), 0700);
    nBridgePort = FreePort();
    const std::string bridgeUrl = "http://127.0.0.1:" + std::to_string(nBridgePort);
    std::string line;
    // Port 0 lets the service choose its own port, which is read back from its first line. The
    // conditions run left to right, so the line is parsed only after the program started and a
    // line arrived. On failure the message carries that line and the standard error log.
    if (!serve.Start({QADDBOOK_BINARY, "serve", "--listen", "127.0.0.1:0", "--cookie-file",
                      "demo=" + folder.File("cookies"), "--book",
                      std::string("demo=") + QADDBOOK_SOURCE_DIR + "/samples/book.vcf",
                      "--bridge", bridgeUrl, "--delay", std::to_string(delayMs)},
                     {}, folder.File("serve.log")) ||
        !serve.ReadLine(line) || (nServePort = PortOfLine(line)) == 0) {
      error = "the service did not start: " + line + ReadFile(folder.File("serve.log"));
      return false;
    }
    const std::string proxy = "http://127.0.0.1:" + std::to_string(nServePort);
    // The proxy is given in both spellings, and the no-proxy lists are emptied so that values
    // inherited from the test's own environment cannot send requests past the service. The port
    // the bridge reports must be the one already given to the service.
    if (!bridge.Start({QADDBOOK_BINARY, "host", "--listen", "127.0.0.1:" + std::to_string(nBridgePort),
                       "--cookies", folder.File("cookies")},
                      {{"http_proxy", proxy}, {"HTTP_PROXY", proxy}, {"no_proxy", ""},
                       {"NO_PROXY", ""}, {"QADDBOOK_REGISTRY", folder.File("registry")},
                       {"XDG_DATA_HOME", folder.File("data")},
                       {"QADDBOOK_DEBUG_OUTPUT", folder.File("debug.log")}},
                      folder.File("bridge.log")) ||
        !bridge.ReadLine(line) || PortOfLine(line) != nBridgePort) {
      error = "the bridge did not start: " + line + ReadFile(folder.File("bridge.log"));
      return false;
    }
    // The session cookie the service wrote, for the browser.
    std::istringstream cookies(ReadFile(folder.File("cookies")));
    // The file is in the tab-separated cookie format of seven fields, with the name at index 5 and
    // the value at index 6. A cookie with an empty value splits into six fields, because getline
    // gives no field after a trailing tab, and is passed over. If several lines qualify, the last
    // one wins.
    while (std::getline(cookies, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::vector<std::string> fields;
      std::istringstream split(line);
      for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
      if (fields.size() == 7) {
        strCookieName = fields[5];
        strCookieValue = fields[6];
      }
    }
    // Without the cookie the browser could not be signed in, so this ends the start here with a
    // clear message and not later as a wait that runs out in a test.
    if (strCookieValue.empty()) {
      error = "no session cookie";
      return false;
    }
    return true;
  }
  std::string ProxyArg() const {
    return "--proxy-server=http://127.0.0.1:" + std::to_string(nServePort);
  }
  // Feed requests the service has answered so far.
  size_t FeedRequests() const {
    // The service's standard error file is read from its beginning on each call, so the count is a
    // running total: take it before and after an action and compare. A line counts once, however
    // often it holds the path.
    std::istringstream log(ReadFile(folder.File("serve.log")));
    size_t n = 0;
    for (std::string line; std::getline(log, line);) {
      n += line.find("/qab2/us") != std::string::npos ? 1 : 0;
    }
    return n;
  }
};

// qaddbook host on the same service and book, with a settings store of its own, signed in as
// the page is: what the page shows must be what the host answers.
class HostSession {
 public:
  // Returns true only after the host has announced that its address book is loaded, so Suggestions
  // and Call may be used straight afterwards. The stack must already be running, since its port
  // and cookie file go into the command line.
  bool Start(const Stack& stack, const json& params, std::string& error) {
    mkdir(m_folder.File("registry").c_str(), 0700);
    const std::string proxy = "http://127.0.0.1:" + std::to_string(stack.nServePort);
    std::vector<std::string> args = {QADDBOOK_BINARY, "host", "--url",
                                     "http://mail.example.com/compose", "--cookies",
                                     stack.folder.File("cookies")};
    // The page's parameters are passed on as key=value pairs. Their values must be JSON strings;
    // get<std::string>() throws for a number or an object.
    for (const auto& p : params.items()) {
      args.push_back("--param");
      args.push_back(p.key() + "=" + p.value().get<std::string>());
    }
    if (!m_host.Start(args,
                      {{"http_proxy", proxy}, {"HTTP_PROXY", proxy}, {"no_proxy", ""},
                       {"NO_PROXY", ""}, {"QADDBOOK_REGISTRY", m_folder.File("registry")},
                       {"XDG_DATA_HOME", m_folder.Path()},
                       {"QADDBOOK_DEBUG_OUTPUT", m_folder.File("debug.log")}},
                      m_folder.File("host.log"))) {
      error = "the host did not start";
      return false;
    }
    // These requests use ids 1 and 2, below the range Call uses, so an answer to them that is read
    // late is not taken for the answer to a later call.
    m_host.WriteLine(R"({"id":1,"put":"UseAutoComplete","value":1})");
    m_host.WriteLine(R"({"id":2,"call":"ReloadCache","args":[0]})");
    std::string line;
    // Other lines, such as the answers to the two requests, are read and dropped. The time limit
    // of ReadLine holds for each line, not for the whole load; the loop ends in failure when a
    // line is too long in coming or the output ends.
    while (m_host.ReadLine(line)) {
      if (line.find("\"OnAddressBookCacheReady\"") != std::string::npos) return true;
    }
    error = "the host's address book did not load: " + ReadFile(m_folder.File("host.log"));
    return false;
  }
  std::vector<std::string> Suggestions(const std::string& prefix) {
    std::vector<std::string> out;
    // The first call starts the enumeration and the later ones continue it, with the same prefix
    // each time. An empty string or a failed call (null) ends the list early, so a prefix with two
    // matches takes three calls.
    for (size_t i = 0; i < kShown; ++i) {
      const json value = Call(i == 0 ? "GetFirstSuggestion" : "GetNextSuggestion", prefix);
      if (!value.is_string() || value.get<std::string>().empty()) break;
      out.push_back(value.get<std::string>());
    }
    return out;
  }
  // The member's answer ("value"), null on failure.
  json Call(const std::string& member, const std::string& text) {
    // Requests and answers are matched by id. Lines that are not JSON objects, or carry another
    // id, are dropped while waiting; a line without an id counts as 0, which no call uses because
    // the first id here is 101.
    const int id = ++m_nId;
    m_host.WriteLine(json{{"id", id}, {"call", member}, {"args", {text}}}.dump());
    std::string line;
    while (m_host.ReadLine(line)) {
      const json answer = json::parse(line, nullptr, false);
      if (answer.is_object() && answer.value("id", 0) == id) return answer.value("value", json());
    }
    return json();
  }

 private:
  // Declared before the host so that it is destroyed after it: the process has ended by the time
  // its settings and log folder goes.
  TempFolder m_folder;
  Child m_host;
  int m_nId = 100;
};

class ComposePageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Writing to a child that has already exited would otherwise kill the whole test program; with
    // the signal ignored, write fails and WriteLine returns false.
    signal(SIGPIPE, SIG_IGN);
    // Nothing is created in this case, and SetUp makes the same check to mark each test as
    // skipped.
    if (access(kChromium, X_OK) != 0 || access(kDriver, X_OK) != 0) return;
    s_pDriverFolder = new TempFolder();
    s_pDriver = new Child();
    const int port = FreePort();
    std::string line;
    // The driver says on its first line that it listens.
    if (!s_pDriver->Start({kDriver, "--port=" + std::to_string(port)}, {},
                          s_pDriverFolder->File("driver.log")) ||
        !s_pDriver->ReadLine(line)) {
      return;
    }
    // Set only once the driver has printed its first line, so a port of 0 means to SetUp that the
    // driver did not start.
    s_nDriverPort = port;
    s_pStack = new Stack();
    std::string error;
    // A failure is kept as text and not asserted here. s_pBrowser then stays null, and SetUp fails
    // each test with that text.
    if (!s_pStack->Start(0, error)) {
      s_strSetUpError = error;
      return;
    }
    s_pBrowser = NewBrowser(*s_pStack, error);
    if (s_pBrowser == nullptr) s_strSetUpError = error;
  }
  static void TearDownTestSuite() {
    // The order matters: the browser's destructor ends its session through the driver, so it goes
    // while the driver still runs, and before the stack, whose folder holds its profile. The host
    // also goes before the stack that serves it. Pointers never set are null, for which delete
    // does nothing.
    delete s_pHost;
    delete s_pBrowser;
    delete s_pStack;
    delete s_pDriver;
    delete s_pDriverFolder;
    s_pHost = nullptr;
    s_pBrowser = nullptr;
    s_pStack = nullptr;
    s_pDriver = nullptr;
    s_pDriverFolder = nullptr;
  }
  void SetUp() override {
    if (access(kChromium, X_OK) != 0 || access(kDriver, X_OK) != 0) {
      GTEST_SKIP() << "chromium and chromium-driver are not installed";
    }
    // The port is checked before the browser, so that a driver that did not start is named as the
    // cause and not reported as a missing browser with an empty message.
    ASSERT_NE(0, s_nDriverPort) << "chromedriver did not start";
    ASSERT_NE(nullptr, s_pBrowser) << s_strSetUpError;
  }

  // A browser session of its own: new empty profile, the service as its proxy for the example
  // hosts (loopback, where the bridge is, is reached directly).
  static WebDriver* NewBrowser(const Stack& stack, std::string& error) {
    // Held by unique_ptr so that a session that fails to start is freed on return; on success the
    // caller owns the pointer. The profile path lies in the stack's folder, so a second browser at
    // the same time needs a second stack.
    auto browser = std::make_unique<WebDriver>(s_nDriverPort);
    std::vector<std::string> args = {"--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     // A small /dev/shm (containers) must not crash the tabs.
                                     "--disable-dev-shm-usage",
                                     "--window-size=1000,760",
                                     "--user-data-dir=" + stack.folder.File("profile"),
                                     stack.ProxyArg()};
    // Chromium refuses to run as root with its sandbox on, and containers often run tests as root.
    if (geteuid() == 0) args.push_back("--no-sandbox");
    if (!browser->NewSession(kChromium, args, error)) return nullptr;
    return browser.release();
  }

  // Opens the compose page of host signed in with the stack's session; when the page asks for
  // consent it is given, and the wait is for the address book to be ready.
  static void OpenCompose(WebDriver& browser, const Stack& stack, const std::string& host,
                          bool bApproved) {
    // The page is loaded twice because WebDriver accepts a cookie only for the domain of the page
    // now open: the first visit gets there, and the second sends the cookie.
    const std::string url = "http://" + host + "/compose";
    browser.Navigate(url);
    // From the first dot on, with the dot: "mail.example.com" gives ".example.com", so the cookie
    // holds for the whole example domain.
    const std::string domain = host.substr(host.find('.'));
    browser.AddCookie({{"name", stack.strCookieName}, {"value", stack.strCookieValue},
                       {"path", "/"}, {"domain", domain}});
    browser.Navigate(url);
    if (!bApproved) {
      // WaitFor returns the first value that is not empty, so this also checks that the page
      // reports no other state before "refused".
      ASSERT_EQ("refused", browser.WaitFor("document.body.dataset.addressBook"));
      return;
    }
    // Either outcome is accepted, as consent may remain from an earlier test in the same browser;
    // this keeps the tests independent of their order. While neither holds the expression is null
    // and the wait goes on.
    const json asked = browser.WaitFor(
        "document.body.dataset.addressBook === 'ready' ? 'ready' :"
        " (!document.getElementById('consent').hidden ? 'consent' : null)");
    if (asked == "consent") {
      browser.Click(browser.Find("#consent-yes"));
      ASSERT_EQ("ready", browser.WaitFor("document.body.dataset.addressBook"));
    } else {
      ASSERT_EQ("ready", asked);
    }
  }

  // The page's setting: the plain prefix list (the control's GetFirstSuggestion and
  // GetNextSuggestion) or the ranked one.
  static void SetPrefixOnly(WebDriver& browser, bool bPrefixOnly) {
    browser.Execute(std::string("const b = document.getElementById('prefix-only');"
                                " if (b.checked !== ") +
                    (bPrefixOnly ? "true" : "false") + ") b.click();");
    ASSERT_EQ(bPrefixOnly ? "prefix" : "ranked",
              browser.Execute("return document.body.dataset.listMode;"));
  }

  // Sends the message and gives the rows of the recipients' table.
  static json SendRows(WebDriver& browser) {
    browser.Execute("document.getElementById('sent').hidden = true;");
    browser.Click(browser.Find("#send"));
    return browser.WaitFor(
        "document.getElementById('sent').hidden ? null :"
        " [...document.querySelectorAll('#sent-rows tr')].map(tr => ({id: tr.id,"
        " typed: tr.querySelector('.typed').textContent,"
        " flags: tr.querySelector('.flags').textContent,"
        " processed: tr.querySelector('.processed').textContent}))");
  }

  // Types prefix into the field and gives what its list shows once it is for that prefix.
  static std::vector<std::string> Shown(WebDriver& browser, const std::string& field,
                                        const std::string& prefix) {
    const std::string input = browser.Find("#" + field);
    browser.Clear(input);
    // A list still showing the same prefix from before is not taken for the answer.
    browser.Execute("document.getElementById('" + field + "-list').dataset.prefix = '';");
    browser.Type(input, prefix);
    const json shown = browser.WaitFor(
        "(() => { const l = document.getElementById('" + field + "-list');"
        " if (l.dataset.prefix !== " + Quoted(prefix) + ") return null;"
        " return {items: l.hidden ? [] : [...l.children].map(li => li.textContent)}; })()");
    std::vector<std::string> out;
    if (shown.is_object()) {
      for (const json& item : shown["items"]) out.push_back(item.get<std::string>());
    }
    return out;
  }

  // Started on first use and then shared. It reads the parameters from the page open in
  // s_pBrowser, so OpenCompose must have run before the first call.
  HostSession& Host() {
    if (s_pHost == nullptr) {
      const json params = s_pBrowser->Execute(
          "return JSON.parse(document.getElementById('qab-config').textContent).params;");
      // The pointer is set before the start, so a failed start is reported once and not tried
      // again. EXPECT_TRUE is used because ASSERT_TRUE returns without a value, which a function
      // returning a reference cannot do.
      s_pHost = new HostSession();
      std::string error;
      EXPECT_TRUE(s_pHost->Start(*s_pStack, params, error)) << error;
    }
    return *s_pHost;
  }

  static TempFolder* s_pDriverFolder;
  static Child* s_pDriver;
  static int s_nDriverPort;
  static Stack* s_pStack;
  static WebDriver* s_pBrowser;
  static HostSession* s_pHost;
  static std::string s_strSetUpError;
};

TempFolder* ComposePageTest::s_pDriverFolder = nullptr;
Child* ComposePageTest::s_pDriver = nullptr;
int ComposePageTest::s_nDriverPort = 0;
Stack* ComposePageTest::s_pStack = nullptr;
WebDriver* ComposePageTest::s_pBrowser = nullptr;
HostSession* ComposePageTest::s_pHost = nullptr;
std::string ComposePageTest::s_strSetUpError;

TEST_F(ComposePageTest, TypedPrefixesShowTheHostsSuggestions) {
  OpenCompose(*s_pBrowser, *s_pStack, kApprovedHost, true);
  SetPrefixOnly(*s_pBrowser, true);
  // The calls made as requests; once the page's socket is open (long before its book is ready)
  // every call goes on it.
  const std::string requests =
      "return performance.getEntriesByType('resource')"
      ".filter((e) => e.name.endsWith('/calls')).length;";
  const json before = s_pBrowser->Execute(requests);
  static const char* const kPrefixes[] = {"j", "ma", "Dup", "fam", "zzz", "jack.garcia@"};
  for (const char* prefix : kPrefixes) {
    const std::vector<std::string> expected = Host().Suggestions(prefix);
    EXPECT_EQ(expected, Shown(*s_pBrowser, "to", prefix)) << prefix;
  }
  EXPECT_FALSE(Host().Suggestions("j").empty());
  EXPECT_EQ(before, s_pBrowser->Execute(requests));
  // The picture of the page for the README, with the list open.
  ASSERT_FALSE(Shown(*s_pBrowser, "to", "ja").empty());
  const std::string png = s_pBrowser->Screenshot();
  ASSERT_EQ(0u, png.compare(0, 8, "\x89PNG\r\n\x1a\n"));
  // Saved beside the test program; QADDBOOK_UPDATE_SCREENSHOT=1 replaces the README's picture.
  std::ofstream("compose.png", std::ios::binary) << png;
  const char* update = std::getenv("QADDBOOK_UPDATE_SCREENSHOT");
  if (update != nullptr && std::string(update) == "1") {
    mkdir(QADDBOOK_SOURCE_DIR "/docs", 0755);
    std::ofstream(QADDBOOK_SOURCE_DIR "/docs/compose.png", std::ios::binary) << png;
  }
}

TEST_F(ComposePageTest, KeysMoveTakeAndCloseTheList) {
  OpenCompose(*s_pBrowser, *s_pStack, kApprovedHost, true);
  SetPrefixOnly(*s_pBrowser, true);
  const std::vector<std::string> shown = Shown(*s_pBrowser, "to", "j");
  ASSERT_GE(shown.size(), 3u);
  const std::string to = s_pBrowser->Find("#to");
  // Down twice and up once is the second; Enter takes the recipient it names in place of the
  // typed item.
  s_pBrowser->Type(to, std::string(WebDriver::kArrowDown) + WebDriver::kArrowDown +
                           WebDriver::kArrowUp + WebDriver::kEnter);
  EXPECT_EQ(Host().Call("RecipientOf", shown[1]).get<std::string>() + ", ",
            s_pBrowser->WaitFor("(() => { const v = document.getElementById('to').value;"
                                " return v.endsWith(', ') ? v : null; })()"));
  EXPECT_EQ(true, s_pBrowser->Execute("return document.getElementById('to-list').hidden;"));
  // Escape closes a list without taking anything.
  ASSERT_FALSE(Shown(*s_pBrowser, "cc", "ma").empty());
  s_pBrowser->Type(s_pBrowser->Find("#cc"), WebDriver::kEscape);
  EXPECT_EQ(true, s_pBrowser->Execute("return document.getElementById('cc-list').hidden;"));
  EXPECT_EQ("ma", s_pBrowser->Execute("return document.getElementById('cc').value;"));
}

TEST_F(ComposePageTest, SendShowsFlagsAndProcessedLists) {
  OpenCompose(*s_pBrowser, *s_pStack, kApprovedHost, true);
  SetPrefixOnly(*s_pBrowser, true);
  const std::vector<std::string> shown = Shown(*s_pBrowser, "to", "ja");
  ASSERT_FALSE(shown.empty());
  s_pBrowser->Type(s_pBrowser->Find("#to"), WebDriver::kEnter);
  s_pBrowser->Type(s_pBrowser->Find("#to"), "nobody@nowhere.example.org; family");
  s_pBrowser->Type(s_pBrowser->Find("#bcc"), "jack, ,x@y.example");
  s_pBrowser->Click(s_pBrowser->Find("#send"));
  const json rows = s_pBrowser->WaitFor(
      "document.getElementById('sent').hidden ? null :"
      " [...document.querySelectorAll('#sent-rows tr')].map(tr => ({id: tr.id,"
      " typed: tr.querySelector('.typed').textContent,"
      " flags: tr.querySelector('.flags').textContent,"
      " processed: tr.querySelector('.processed').textContent}))");
  ASSERT_TRUE(rows.is_array()) << rows.dump();
  ASSERT_EQ(2u, rows.size()) << rows.dump();  // Cc is empty
  EXPECT_EQ("sent-to", rows[0]["id"]);
  EXPECT_EQ("sent-bcc", rows[1]["id"]);
  for (const json& row : rows) {
    const std::string typed = row["typed"];
    EXPECT_EQ(Host().Call("GetInAddressBookFlags", typed), row["flags"]) << typed;
    EXPECT_EQ(Host().Call("PreprocessEmailList", typed), row["processed"]) << typed;
  }
  EXPECT_EQ(Host().Call("RecipientOf", shown[0]).get<std::string>() +
                ", nobody@nowhere.example.org; family",
            rows[0]["typed"]);
  EXPECT_EQ("1,0,1", rows[0]["flags"]);
}

TEST_F(ComposePageTest, RankedListFindsAnyWordWithoutAccentsAndSentRecipientsFirst) {
  OpenCompose(*s_pBrowser, *s_pStack, kApprovedHost, true);
  SetPrefixOnly(*s_pBrowser, false);
  // A last name, and a name with its accent, found by the start of a word typed without one.
  const std::vector<std::string> nov = Shown(*s_pBrowser, "to", "nov");
  ASSERT_FALSE(nov.empty());
  EXPECT_NE(std::string::npos, nov[0].find("Nov\xC3\xA1k")) << nov[0];
  EXPECT_EQ("Nov", s_pBrowser->Execute(
                                 "return document.querySelector('#to-list li .match').textContent;"));
  const std::vector<std::string> zoe = Shown(*s_pBrowser, "to", "zoe");
  ASSERT_FALSE(zoe.empty());
  for (const std::string& item : zoe) EXPECT_NE(std::string::npos, item.find("Zo\xC3\xAB")) << item;

  // The last suggestion for "zo", sent to once, comes first; the one before it, sent to twice,
  // comes before that. A send right after a take has no empty last item.
  const std::vector<std::string> zo = Shown(*s_pBrowser, "to", "zo");
  ASSERT_GE(zo.size(), 3u);
  const std::string once = zo[zo.size() - 1], twice = zo[zo.size() - 2];
  const std::string to = s_pBrowser->Find("#to");
  auto sendItem = [&](const std::string& wanted) {
    const std::vector<std::string> now = Shown(*s_pBrowser, "to", "zo");
    const auto at = std::find(now.begin(), now.end(), wanted);
    ASSERT_NE(now.end(), at) << wanted;
    std::string keys;
    for (auto i = now.begin(); i != at; ++i) keys += WebDriver::kArrowDown;
    s_pBrowser->Type(to, keys + WebDriver::kEnter);
    const json rows = SendRows(*s_pBrowser);
    ASSERT_TRUE(rows.is_array() && rows.size() == 1) << rows.dump();
    EXPECT_EQ("1", rows[0]["flags"]) << rows.dump();
    EXPECT_EQ(Host().Call("RecipientOf", wanted), rows[0]["typed"]) << rows.dump();
  };
  sendItem(once);
  EXPECT_EQ(once, Shown(*s_pBrowser, "to", "zo").at(0));
  sendItem(twice);
  sendItem(twice);
  const std::vector<std::string> ranked = Shown(*s_pBrowser, "to", "zo");
  ASSERT_GE(ranked.size(), 2u);
  EXPECT_EQ(twice, ranked[0]);
  EXPECT_EQ(once, ranked[1]);
  // Shift+Delete forgets the first: the one sent once leads again.
  s_pBrowser->Type(to, std::string(WebDriver::kShift) + WebDriver::kDelete + WebDriver::kNull);
  EXPECT_EQ(once, s_pBrowser->WaitFor(
                      "(() => { const li = document.querySelector('#to-list li');"
                      " return li && li.textContent !== " + Quoted(twice) +
                      " ? li.textContent : null; })()"));
}

// The list's items are kept from one keystroke to the next: each shows its suggestion, with a
// forget button in the ranked list only, however the mode and the count change; a key typed in
// the middle of the field asks for the item up to the caret.
TEST_F(ComposePageTest, KeptItemsFollowEachKeystrokeTheModeAndTheCaret) {
  OpenCompose(*s_pBrowser, *s_pStack, kApprovedHost, true);
  const std::string kItems =
      "[...document.getElementById('to-list').children].map(li => ({text: li.textContent,"
      " forget: li.querySelectorAll('.forget').length, first: li.firstChild.className || ''}))";
  SetPrefixOnly(*s_pBrowser, false);
  ASSERT_FALSE(Shown(*s_pBrowser, "to", "ja").empty());
  for (const json& item : s_pBrowser->Execute("return " + kItems + ";")) {
    EXPECT_EQ(1, item["forget"]) << item;
    EXPECT_EQ("forget", item["first"]) << item;
  }
  SetPrefixOnly(*s_pBrowser, true);
  for (const char* prefix : {"j", "ja", "zzz", "ma"}) {
    EXPECT_EQ(Host().Suggestions(prefix), Shown(*s_pBrowser, "to", prefix)) << prefix;
    for (const json& item : s_pBrowser->Execute("return " + kItems + ";")) {
      EXPECT_EQ(0, item["forget"]) << prefix << " " << item;
    }
  }
  // "zz", the caret back to the start, "ja": the field holds "jazz" and the list is for "ja".
  const std::string to = s_pBrowser->Find("#to");
  s_pBrowser->Clear(to);
  s_pBrowser->Type(to, "zz\xee\x80\x91ja");  // U+E011: Home
  const json shown = s_pBrowser->WaitFor(
      "(() => { const l = document.getElementById('to-list');"
      " return l.dataset.prefix === 'ja' ? [...l.children].map(li => li.textContent) : null; })()");
  EXPECT_EQ("jazz", s_pBrowser->Execute("return document.getElementById('to').value;"));
  std::vector<std::string> items;
  if (shown.is_array()) {
    for (const json& item : shown) items.push_back(item.get<std::string>());
  }
  EXPECT_EQ(Host().Suggestions("ja"), items);
}

TEST_F(ComposePageTest, PageOfAHostThatIsNotApprovedGetsNothing) {
  // Taken before the page opens, so the comparison at the end covers loading, the refusal and the
  // typing. Tests that ran earlier have added to the total, hence a difference and not zero.
  const size_t before = s_pStack->FeedRequests();
  OpenCompose(*s_pBrowser, *s_pStack, kOtherHost, false);
  // Shown still waits until the list is marked with the prefix, so an empty result means the page
  // handled the typing and had nothing to show, not that it was read too soon.
  EXPECT_EQ(std::vector<std::string>(), Shown(*s_pBrowser, "to", "j"));
  const json status = s_pBrowser->Execute("return document.getElementById('status').textContent;");
  EXPECT_NE(std::string::npos, status.get<std::string>().find("0x80004005")) << status;
  // The refusing control asked the service for nothing.
  EXPECT_EQ(before, s_pStack->FeedRequests());
}

TEST_F(ComposePageTest, PageOfAnotherOriginCannotCallAnothersControl) {
  OpenCompose(*s_pBrowser, *s_pStack, kApprovedHost, true);
  // A control of the approved page, made as its script makes it (the browser names the origin).
  const std::string bridge = "http://127.0.0.1:" + std::to_string(s_pStack->nBridgePort);
  // Read while the approved page is still open, so that the control is made with the parameters
  // its own page uses.
  const json params = s_pBrowser->Execute(
      "return JSON.parse(document.getElementById('qab-config').textContent).params;");
  const testing::Headers headers = {{"Host", bridge.substr(7)},
                                    {"Origin", std::string("http://") + kApprovedHost}};
  const testing::BridgeReply made =
      testing::SendBridgeRequest(s_pStack->nBridgePort, "POST", "/pages", headers, params.dump());
  ASSERT_EQ(201, made.nStatus) << made.strBody;
  const std::string token = json::parse(made.strBody)["token"];
  const std::string get = R"({"id":1,"get":"UseAutoComplete"})";
  // Reads the setting as the approved origin does; -1 stands for an answer without a value, so it
  // cannot be mistaken for 0 or 1.
  auto useAutoComplete = [&] {
    const testing::BridgeReply reply = testing::SendBridgeRequest(
        s_pStack->nBridgePort, "POST", "/pages/" + token + "/calls", headers, get);
    return json::parse(reply.strBody, nullptr, false).value("value", -1);
  };
  // The starting value. The other page tries to put 0, so finding 1 again at the end shows that
  // the attempt changed nothing.
  ASSERT_EQ(1, useAutoComplete());

  OpenCompose(*s_pBrowser, *s_pStack, kOtherHost, false);
  // A simple request (no preflight), a JSON request (preflight) and an event stream, all with
  // the other page's token: none is let through, none may be read.
  const json tries = s_pBrowser->ExecuteAsync(
      "const [bridge, token, done] = arguments;"
      "const url = bridge + '/pages/' + token;"
      "const body = JSON.stringify({id: 1, put: 'UseAutoComplete', value: 0});"
      "const attempt = p => p.then(r => 'answered ' + r.status, () => 'blocked');"
      "Promise.all([attempt(fetch(url + '/calls', {method: 'POST', body})),"
      " attempt(fetch(url + '/calls', {method: 'POST', body,"
      "   headers: {'Content-Type': 'application/json'}})),"
      " attempt(fetch(url, {method: 'DELETE'})),"
      " new Promise(r => { const s = new EventSource(url + '/events');"
      "   s.onmessage = () => { s.close(); r('event'); };"
      "   s.onerror = () => { s.close(); r('blocked'); }; })]).then(done);",
      {bridge, token});
  EXPECT_EQ(json({"blocked", "blocked", "blocked", "blocked"}), tries);

  // The control is still there, unchanged, for its own origin.
  EXPECT_EQ(1, useAutoComplete());
}

TEST_F(ComposePageTest, SlowServiceShowsTheProgressRisingToTheEnd) {
  // A stack of its own, so the delay of 3000 ms slows no other test. It is declared before the
  // browser and so outlives it: the session ends while the service and the profile folder still
  // exist.
  Stack slow;
  std::string error;
  ASSERT_TRUE(slow.Start(3000, error)) << error;
  std::unique_ptr<WebDriver> browser(NewBrowser(slow, error));
  ASSERT_NE(nullptr, browser) << error;
  OpenCompose(*browser, slow, kApprovedHost, true);
  // The filter comes before Number because an empty history splits into one empty string, which
  // Number would turn into 0 and so into a false first step.
  const json history = browser->Execute(
      "return (document.getElementById('progress').dataset.history || '').split(',')"
      ".filter(v => v !== '').map(Number);");
  ASSERT_TRUE(history.is_array());
  // At least a start, a value between and an end, as in 0, 40, 100.
  ASSERT_GE(history.size(), 3u) << history.dump();
  EXPECT_EQ(0, history.front().get<double>());
  EXPECT_EQ(100, history.back().get<double>());
  bool bBetween = false;
  for (size_t i = 1; i < history.size(); ++i) {
    // Equal neighbours are allowed; only a fall is an error. At least one value strictly between 0
    // and 100 must occur, so a jump straight from 0 to 100 does not pass.
    EXPECT_GE(history[i].get<double>(), history[i - 1].get<double>()) << history.dump();
    bBetween = bBetween || (history[i].get<double>() > 0 && history[i].get<double>() < 100);
  }
  EXPECT_TRUE(bBetween) << history.dump();
  // The progress box is expected to be still visible after the address book is ready.
  EXPECT_EQ(false, browser->Execute("return document.getElementById('progress-box').hidden;"));
}

}  // namespace
}  // namespace qab
