// The end-to-end fixture: the real `qaddbook serve` and `qaddbook host` executables as child
// processes, run as a user would, over a temporary settings store, AppData folder and diagnostic
// output file. The service is reached through http_proxy on a port it picked itself.
//
// With QADDBOOK_E2E_WINDOWS naming the Windows build's folder the pages are that build's instead:
// `wine qaddbook-host.exe` in the Wine prefix of WINEPREFIX, where qaddbook.dll is registered
// (cmake/WineE2e.cmake does that once before the run). The store is then the prefix's registry
// (`wine reg`), registration and removal are `wine regsvr32`, the cache folder is the Wine user's
// AppData, and Wine's WinINet finds the service through http_proxy; the service stays the Linux
// `qaddbook serve`. Each test starts from a prefix without the per-user keys, the machine key
// and the cache folder, so the tests of one run go one at a time.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "host/ChildProcess.h"
#include "fakes/TempFolder.h"
#include "host/RunCommand.h"
#include "service/HttpProbe.h"

namespace qab {
namespace testing {

using Json = nlohmann::json;

// The user the service knows, and the blinded name and key id a signed-in page names.
constexpr const char* kServiceUser = "demo";
constexpr const char* kBlindedName = "ABCDEFGHIJKLMNOPQRSTUV--";
constexpr const char* kKeyId = "ABCDEFGHIJKLMNOPQRSTUW--";
constexpr const char* kComposeUrl = "http://mail.example.com/compose";

// A small vCard book: three contacts, one list, a name outside ASCII.
constexpr const char* kBookVcf =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nN:Lee;Ann;;;\r\nEMAIL:ann.lee@example.org\r\n"
    "END:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Zo\xC3\xAB Brandt\r\nN:Brandt;Zo\xC3\xAB;;;\r\n"
    "EMAIL:zoe@example.net\r\nCATEGORIES:Team\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bob Stone\r\nN:Stone;Bob;;;\r\nEMAIL:bob@example.com\r\n"
    "CATEGORIES:Team\r\nEND:VCARD\r\n";

// The Windows build's folder when the pages run under Wine; "" for the Linux backend.
inline const std::string& WindowsBuild() {
  static const std::string folder = [] {
    const char* value = std::getenv("QADDBOOK_E2E_WINDOWS");
    return std::string(value != nullptr ? value : "");
  }();
  return folder;
}
inline bool E2eOnWindows() { return !WindowsBuild().empty(); }

// The Wine prefix of the Windows backend: WINEPREFIX, else the build's wineprefix-e2e.
inline std::string WinePrefix() {
  const char* value = std::getenv("WINEPREFIX");
  return value != nullptr && *value ? value : WindowsBuild() + "/wineprefix-e2e";
}

// Where the registered copy of qaddbook.dll lives in the prefix, as Windows names it.
constexpr const char* kWineDllPath = "C:\\qaddbook\\qaddbook.dll";
constexpr const char* kClassKey =
    "HKCR\\CLSID\\{5D3A8E21-7C4B-4E90-B1F6-2A9C0D7E4B13}\\InprocServer32";

// A path of this machine as a Windows program under Wine names it (drive Z: is the root).
inline std::string WinePath(const std::string& path) {
  std::string windows = "Z:" + path;
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return windows;
}

// Runs `wine args...` in the prefix, without Wine's diagnostics.
inline CommandResult RunWine(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"wine"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv, "", {{"WINEPREFIX", WinePrefix()}, {"WINEDEBUG", "-all"}});
}

// The Wine user's AppData folder as a path of this machine, from the prefix's Shell Folders key
// ("C:\users\<user>\AppData\Roaming" lies in <prefix>/drive_c); "" when it cannot be read.
inline const std::string& WineAppData() {
  static const std::string folder = []() -> std::string {
    const CommandResult result =
        RunWine({"reg", "query", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
                                 "Shell Folders",
                 "/v", "AppData"});
    const size_t at = result.out.find("C:\\");
    if (result.exitCode != 0 || at == std::string::npos) return "";
    std::string path =
        result.out.substr(at + 3, result.out.find_first_of("\r\n", at) - at - 3);
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    return WinePrefix() + "/drive_c/" + path;
  }();
  return folder;
}

// Under Wine one session of the prefix (its server and the system processes it runs: the
// start-up's services and the desktop process that the first program with windows starts) lives
// through the whole run. A system process that a test's child started would inherit that child's
// output pipes and hold them (and the test's wait for them) as long as the session lives; and
// each new session runs the prefix's start-up again, which also carries out delete-at-restart
// requests. So before the first test a `wine cmd` reading a pipe of this process joins the session
// and keeps it (and its desktop) open until the pipe closes with the test program; `wine
// wineboot` waits until the session has started, and one run of the page host without input
// makes sure the desktop process is there. All three have their output on /dev/null.
class WineServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!E2eOnWindows()) return;
    const std::string prefix = "WINEPREFIX='" + WinePrefix() + "' WINEDEBUG=-all ";
    const std::string quiet = " </dev/null >/dev/null 2>&1";
    // Closed on exec, so that no child of a test holds the session open.
    m_keeper = popen((prefix + "wine cmd >/dev/null 2>&1").c_str(), "we");
    EXPECT_NE(nullptr, m_keeper) << "wine cmd did not start";
    for (const std::string& command :
         {prefix + "wine wineboot" + quiet,
          prefix + "wine '" + WindowsBuild() + "/qaddbook-host.exe' --url http://example.com/" +
              quiet}) {
      EXPECT_EQ(0, std::system(command.c_str())) << command;
    }
  }

 private:
  FILE* m_keeper = nullptr;  // never closed: the exit of the test program closes it
};
inline const bool kWineServerEnvironment =
    (::testing::AddGlobalTestEnvironment(new WineServerEnvironment), true);

// Wine's WinINet names the default port in the request line it sends to a proxy
// ("http://host:80/path"); the log lines are compared in the form without it.
inline std::string WithoutDefaultPort(std::string line) {
  const size_t host = line.find("http://");
  if (host == std::string::npos) return line;
  const size_t slash = line.find('/', host + 7);
  if (slash != std::string::npos && slash >= host + 10 && line.compare(slash - 3, 3, ":80") == 0) {
    line.erase(slash - 3, 3);
  }
  return line;
}

// A loopback port that nothing listens on: the system picks a free one, which is given up again.
inline int UnusedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// `qaddbook serve` as a child: listens on a port of the system's choice, read from its first
// line; one log line per request on its stderr; stopped with SIGTERM to its process id.
class ServiceProcess {
 public:
  // False when it did not start or did not report its port.
  bool Start(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {QADDBOOK_BINARY, "serve", "--listen", "127.0.0.1:0"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!m_child.Start(argv)) return false;
    const long at = m_child.WaitForLine(ChildProcess::kOut, [](const std::string& line) {
      return line.rfind("listening on 127.0.0.1:", 0) == 0;
    });
    if (at < 0) return false;
    const std::string& line = m_child.Lines(ChildProcess::kOut)[static_cast<size_t>(at)];
    m_nPort = std::atoi(line.c_str() + line.rfind(':') + 1);
    return m_nPort > 0;
  }
  int Port() const { return m_nPort; }

  // The log lines of the requests made so far, once there are at least expected of them. A line
  // is written just after its answer went out, so a client may be done before its line is: a
  // request of the test's own is sent last and its line awaited (which shows that no line is
  // missing when none is expected), and then the count. The test's own lines are left out.
  std::vector<std::string> LogSoFar(size_t expected) {
    const std::string marker = "/end-of-log-" + std::to_string(++m_nMarkers);
    Get(m_nPort, marker);
    m_child.WaitForLine(ChildProcess::kErr, [&](const std::string& line) {
      return line.find(" " + marker + " ") != std::string::npos;
    });
    std::vector<std::string> lines;
    for (;;) {
      lines.clear();
      for (const auto& line : m_child.Lines(ChildProcess::kErr)) {
        if (line.find(" /end-of-log-") == std::string::npos) {
          lines.push_back(WithoutDefaultPort(line));
        }
      }
      if (lines.size() >= expected) return lines;
      const size_t all = m_child.Lines(ChildProcess::kErr).size();
      if (!m_child.WaitForLines(ChildProcess::kErr, all + 1)) return lines;
    }
  }

  // SIGTERM; the exit status.
  int Stop() {
    m_child.Signal(SIGTERM);
    return m_child.WaitForExit();
  }

 private:
  ChildProcess m_child;
  int m_nPort = 0;
  int m_nMarkers = 0;
};

// `qaddbook host` (or `wine qaddbook-host.exe`) as a child: one page; requests go in as JSON lines,
// answers and events come out.
class HostPage {
 public:
  bool Open(const std::vector<std::string>& args, const Environment& env, bool bWindows = false) {
    std::vector<std::string> argv = {QADDBOOK_BINARY, "host"};
    if (bWindows) argv = {"wine", WindowsBuild() + "/qaddbook-host.exe"};
    argv.insert(argv.end(), args.begin(), args.end());
    return m_child.Start(argv, env);
  }

  // Sends request with an id of its own and waits for the answer with that id. null when none
  // came.
  Json Request(Json request) {
    const int id = ++m_nLastId;
    request["id"] = id;
    if (!m_child.WriteLine(request.dump())) return Json();
    m_nAnswerLine = WaitForJson([id](const Json& line) {
      return line.is_object() && line.contains("id") && line["id"] == id;
    });
    return m_nAnswerLine < 0 ? Json() : Parsed(static_cast<size_t>(m_nAnswerLine));
  }
  // The output line index of the last request's answer; -1 when none came.
  long AnswerLine() const { return m_nAnswerLine; }
  Json Get(const std::string& name) { return Request({{"get", name}}); }
  Json Call(const std::string& name, const Json& args = Json::array()) {
    return Request({{"call", name}, {"args", args}});
  }
  Json Put(const std::string& name, const Json& value) {
    return Request({{"put", name}, {"value", value}});
  }
  // The value of a get that succeeded; null after a failure (which the test then reports).
  Json Value(const std::string& name) {
    const Json answer = Get(name);
    EXPECT_EQ("0x00000000", answer.value("hr", "")) << name << ": " << answer.dump();
    return answer.is_object() && answer.contains("value") ? answer["value"] : Json();
  }
  // Every suggestion for prefix: GetFirstSuggestion, then GetNextSuggestion until null.
  std::vector<std::string> Suggestions(const std::string& prefix) {
    std::vector<std::string> found;
    Json answer = Call("GetFirstSuggestion", {prefix});
    while (answer.is_object() && answer["value"].is_string() && found.size() < 100) {
      found.push_back(answer["value"]);
      answer = Call("GetNextSuggestion", {prefix});
    }
    return found;
  }

  // Waits for the event named name at output line from or later; its line index, -1 when none
  // came.
  long WaitForEvent(const std::string& name, size_t from = 0) {
    return WaitForJson(
        [&name](const Json& line) { return line.is_object() && line.value("event", "") == name; },
        from);
  }
  // Waits for the first of the events named in names; its line index, -1 when none came.
  long WaitForAnyEvent(const std::vector<std::string>& names, size_t from = 0) {
    return WaitForJson(
        [&names](const Json& line) {
          if (!line.is_object() || !line.contains("event")) return false;
          for (const auto& name : names) {
            if (line["event"] == name) return true;
          }
          return false;
        },
        from);
  }
  // Output line i as JSON (null for a line that is none).
  Json Parsed(size_t i) const {
    return Json::parse(m_child.Lines(ChildProcess::kOut)[i], nullptr, false);
  }
  const std::vector<std::string>& Lines() const { return m_child.Lines(ChildProcess::kOut); }
  // The event lines, in order, with their line index.
  std::vector<std::pair<size_t, Json>> Events() const {
    std::vector<std::pair<size_t, Json>> events;
    for (size_t i = 0; i < Lines().size(); ++i) {
      Json line = Parsed(i);
      if (line.is_object() && line.contains("event")) events.emplace_back(i, std::move(line));
    }
    return events;
  }

  bool WriteLine(const std::string& line) { return m_child.WriteLine(line); }
  pid_t Pid() const { return m_child.Pid(); }
  // Ends the input and waits for the exit: the exit status.
  int Close() { return m_child.WaitForExit(); }
  const std::vector<std::string>& Err() const { return m_child.Lines(ChildProcess::kErr); }

 private:
  long WaitForJson(const std::function<bool(const Json&)>& match, size_t from = 0) {
    return m_child.WaitForLine(
        ChildProcess::kOut,
        [&match](const std::string& line) { return match(Json::parse(line, nullptr, false)); },
        from);
  }

  ChildProcess m_child;
  int m_nLastId = 0;
  long m_nAnswerLine = -1;
};

class E2eTest : public ::testing::Test {
 protected:
  E2eTest() {
    std::filesystem::create_directories(m_folder.File("reg"));
    std::filesystem::create_directories(m_folder.File("data"));
    std::ofstream(m_folder.File("book.vcf"), std::ios::binary) << kBookVcf;
    if (m_bWindows) ResetWinePrefix();
  }

  // Under Wine: the prefix as a fresh store holds it, with the class registered but nothing of
  // the control's own (no per-user keys, no first-run state, no caches).
  void ResetWinePrefix() {
    EnsureWineDll();
    RunWine({"reg", "delete", "HKCU\\SOFTWARE\\Orvane", "/f"});
    RunWine({"reg", "delete", "HKLM\\SOFTWARE\\Orvane", "/f"});
    if (WineAppData().empty()) {
      ADD_FAILURE() << "the Wine prefix " << WinePrefix() << " names no AppData folder";
      return;
    }
    std::error_code ec;
    std::filesystem::remove_all(WineAppData() + "/Orvane", ec);
    EXPECT_FALSE(ec) << ec.message();
  }

  // Starts the service with the test's book for kServiceUser and a cookie file of its session.
  void StartService(const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"--book", std::string(kServiceUser) + "=" + BookFile(),
                                     "--cookie-file", std::string(kServiceUser) + "=" + Cookies()};
    args.insert(args.end(), more.begin(), more.end());
    m_service = std::make_unique<ServiceProcess>();
    ASSERT_TRUE(m_service->Start(args)) << "qaddbook serve did not start";
    m_nProxyPort = m_service->Port();
  }
  void TearDown() override {
    if (m_service) {
      EXPECT_EQ(0, m_service->Stop());
    }
  }

  // The environment of every command of a test: its own store, AppData, diagnostic output file
  // and proxy (under Wine the prefix's store and AppData).
  Environment Env() const {
    if (m_bWindows) {
      return {{"WINEPREFIX", WinePrefix()},
              {"WINEDEBUG", "-all"},
              {"QADDBOOK_DEBUG_OUTPUT", WinePath(DebugFile())},
              {"http_proxy", "http://127.0.0.1:" + std::to_string(m_nProxyPort)},
              {"no_proxy", ""},
              {"NO_PROXY", ""}};
    }
    return {{"QADDBOOK_REGISTRY", m_folder.File("reg")},
            {"XDG_DATA_HOME", m_folder.File("data")},
            {"QADDBOOK_DEBUG_OUTPUT", DebugFile()},
            {"http_proxy", "http://127.0.0.1:" + std::to_string(m_nProxyPort)},
            {"no_proxy", ""},
            {"NO_PROXY", ""}};
  }

  // Opens a page at url with the service's cookies and params ("NAME=VALUE"); more are further
  // arguments of the host.
  std::unique_ptr<HostPage> OpenPage(const std::vector<std::string>& params,
                                     const std::string& url = kComposeUrl,
                                     bool bCookies = true,
                                     const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"--url", url};
    args.insert(args.end(), more.begin(), more.end());
    if (bCookies) {
      args.push_back("--cookies");
      args.push_back(m_bWindows ? WinePath(Cookies()) : Cookies());
    }
    for (const auto& param : params) {
      args.push_back("--param");
      args.push_back(param);
    }
    auto page = std::make_unique<HostPage>();
    EXPECT_TRUE(page->Open(args, Env(), m_bWindows)) << "qaddbook host did not start";
    return page;
  }
  // The signed-in page's PARAMs, with more after them.
  static std::vector<std::string> SignedIn(const std::vector<std::string>& more = {}) {
    std::vector<std::string> params = {std::string("BlindedName=") + kBlindedName,
                                       std::string("KeyID=") + kKeyId};
    params.insert(params.end(), more.begin(), more.end());
    return params;
  }

  // The prefix's copy of qaddbook.dll, made again from the build's when a delete-at-restart
  // request of an earlier removal took it.
  static void EnsureWineDll() {
    const std::string copy = WinePrefix() + "/drive_c/qaddbook/qaddbook.dll";
    std::error_code ec;
    if (std::filesystem::exists(copy, ec)) return;
    std::filesystem::create_directories(WinePrefix() + "/drive_c/qaddbook", ec);
    std::filesystem::copy_file(WindowsBuild() + "/qaddbook.dll", copy, ec);
    EXPECT_FALSE(ec) << copy << ": " << ec.message();
  }

  // Runs a one-shot qaddbook command in the test's environment. Under Wine "reg" is `wine reg`
  // (adding and deleting without asking), "register" and "unregister" are `wine regsvr32` on the
  // prefix's copy of qaddbook.dll. After a removal the class's InprocServer32 key is put back (as
  // another registered copy of the module would keep it), so that pages can still create the
  // control, and the copy's delete-at-restart request is dropped; the first-run state and
  // everything else removal takes stays gone.
  CommandResult Qaddbook(const std::vector<std::string>& args) const {
    if (!m_bWindows) return RunQaddbook(args, "", Env());
    if (!args.empty() && args[0] == "reg") {
      std::vector<std::string> reg = args;
      if (reg.size() > 1 && (reg[1] == "add" || reg[1] == "delete")) reg.push_back("/f");
      return RunWine(reg);
    }
    if (args.size() == 1 && args[0] == "register") {
      EnsureWineDll();
      return RunWine({"regsvr32", "/s", kWineDllPath});
    }
    if (args.size() == 1 && args[0] == "unregister") {
      const CommandResult result = RunWine({"regsvr32", "/s", "/u", kWineDllPath});
      RunWine({"reg", "add", kClassKey, "/ve", "/d", kWineDllPath, "/f"});
      RunWine({"reg", "add", kClassKey, "/v", "ThreadingModel", "/d", "Apartment", "/f"});
      RunWine({"reg", "delete",
               "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager", "/v",
               "PendingFileRenameOperations", "/f"});
      return result;
    }
    ADD_FAILURE() << "no Windows form of qaddbook " << args.at(0);
    return CommandResult();
  }
  // The control's part of the store as text, to compare before and after: the hive files, or
  // under Wine the listings of the machine and per-user keys.
  std::string StoreSnapshot() const {
    std::string snapshot;
    if (m_bWindows) {
      for (const char* key : {"HKLM\\SOFTWARE\\Orvane", "HKCU\\SOFTWARE\\Orvane"}) {
        const CommandResult result = RunWine({"reg", "query", key, "/s"});
        snapshot += std::to_string(result.exitCode) + "\n" + result.out;
      }
      return snapshot;
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder.File("reg"), ec)) {
      snapshot += entry.path().filename().string() + "\n" + ReadFile(entry.path().string());
    }
    return snapshot;
  }
  // A DWORD value of the store as `qaddbook reg query` shows it ("0x1"); "" when it is absent.
  std::string QueryDword(const std::string& key, const std::string& name) const {
    const CommandResult result = Qaddbook({"reg", "query", key, "/v", name});
    if (result.exitCode != 0) return "";
    const size_t at = result.out.find("REG_DWORD");
    if (at == std::string::npos) return "";
    const size_t start = result.out.find_first_not_of(' ', at + 9);
    return result.out.substr(start, result.out.find_first_of("\r\n", start) - start);
  }
  // The per-user key of user in the store.
  static std::string UserKey(const std::string& user) {
    return "HKCU\\SOFTWARE\\Orvane\\Profiles\\" + user + "\\AutoComplete";
  }
  static constexpr const char* kMachineKey = "HKLM\\SOFTWARE\\Orvane\\AutoComplete";

  // The AppData folder the pages use.
  std::string AppDataFolder() const { return m_bWindows ? WineAppData() : m_folder.File("data"); }
  std::string CacheFolder() const { return AppDataFolder() + "/Orvane/Mail/abcache"; }
  std::string CacheFile(const std::string& user) const {
    return CacheFolder() + "/" + user + ".qac";
  }
  std::string BookFile() const { return m_folder.File("book.vcf"); }
  std::string Cookies() const { return m_folder.File("cookies.txt"); }
  std::string DebugFile() const { return m_folder.File("debug.txt"); }
  std::string StoreFile(const char* name) const { return m_folder.File("reg") + "/" + name; }

  TempFolder m_folder;
  // The pages, store and AppData are the Windows build's under Wine; a test may switch for a
  // while.
  bool m_bWindows = E2eOnWindows();
  std::unique_ptr<ServiceProcess> m_service;
  int m_nProxyPort = 0;  // where http_proxy points
};

// The log lines of feed requests.
inline std::vector<std::string> FeedLines(const std::vector<std::string>& log) {
  std::vector<std::string> lines;
  for (const auto& line : log) {
    if (line.find("/qab2/us ") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// The value of " NAME=" in a log line; "" when the line has none.
inline std::string LogField(const std::string& line, const std::string& name) {
  const size_t at = line.find(" " + name + "=");
  if (at == std::string::npos) return "";
  const size_t start = at + name.size() + 2;
  return line.substr(start, line.find(' ', start) - start);
}

}  // namespace testing
}  // namespace qab
