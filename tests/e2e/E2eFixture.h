// The end-to-end fixture: the real `qaddbook serve` and `qaddbook host` executables as child
// processes, run as a user would, over a temporary settings store, AppData folder and diagnostic
// output file. The service is reached through http_proxy on a port it picked itself.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
        if (line.find(" /end-of-log-") == std::string::npos) lines.push_back(line);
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

// `qaddbook host` as a child: one page; requests go in as JSON lines, answers and events come out.
class HostPage {
 public:
  bool Open(const std::vector<std::string>& args, const Environment& env) {
    std::vector<std::string> argv = {QADDBOOK_BINARY, "host"};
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
  // and proxy.
  Environment Env() const {
    return {{"QADDBOOK_REGISTRY", m_folder.File("reg")},
            {"XDG_DATA_HOME", m_folder.File("data")},
            {"QADDBOOK_DEBUG_OUTPUT", DebugFile()},
            {"http_proxy", "http://127.0.0.1:" + std::to_string(m_nProxyPort)},
            {"no_proxy", ""},
            {"NO_PROXY", ""}};
  }

  // Opens a page at url with the service's cookies and params ("NAME=VALUE").
  std::unique_ptr<HostPage> OpenPage(const std::vector<std::string>& params,
                                     const std::string& url = kComposeUrl,
                                     bool bCookies = true) {
    std::vector<std::string> args = {"--url", url};
    if (bCookies) {
      args.push_back("--cookies");
      args.push_back(Cookies());
    }
    for (const auto& param : params) {
      args.push_back("--param");
      args.push_back(param);
    }
    auto page = std::make_unique<HostPage>();
    EXPECT_TRUE(page->Open(args, Env())) << "qaddbook host did not start";
    return page;
  }
  // The signed-in page's PARAMs, with more after them.
  static std::vector<std::string> SignedIn(const std::vector<std::string>& more = {}) {
    std::vector<std::string> params = {std::string("BlindedName=") + kBlindedName,
                                       std::string("KeyID=") + kKeyId};
    params.insert(params.end(), more.begin(), more.end());
    return params;
  }

  // Runs a one-shot qaddbook command in the test's environment.
  CommandResult Qaddbook(const std::vector<std::string>& args) const {
    return RunQaddbook(args, "", Env());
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

  std::string CacheFolder() const { return m_folder.File("data") + "/Orvane/Mail/abcache"; }
  std::string CacheFile(const std::string& user) const {
    return CacheFolder() + "/" + user + ".qac";
  }
  std::string BookFile() const { return m_folder.File("book.vcf"); }
  std::string Cookies() const { return m_folder.File("cookies.txt"); }
  std::string DebugFile() const { return m_folder.File("debug.txt"); }
  std::string StoreFile(const char* name) const { return m_folder.File("reg") + "/" + name; }

  TempFolder m_folder;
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
