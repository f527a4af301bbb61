// `qaddbook host --listen` as a user runs it, for the tests that attack the real process: started
// on a free port with folders of its own, asked with exactly the headers given, stopped by its
// process id.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "BridgeProbe.h"
#include "browser/Child.h"
#include "fakes/TempFolder.h"

namespace qab {
namespace testing {

// A running `qaddbook host --listen 0` with its own settings and data folders.
class BridgeProcess {
 public:
  bool Start(std::vector<std::string> extraArgs = {}, const std::string& listen = "0",
             Environment extraEnvironment = {}) {
    std::vector<std::string> args = {QADDBOOK_BINARY, "host", "--listen", listen};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    Environment environment = {{"QADDBOOK_REGISTRY", m_folder.Path()},
                               {"XDG_DATA_HOME", m_folder.Path()},
                               {"QADDBOOK_DEBUG_OUTPUT", m_folder.File("debug.log")}};
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    if (!m_child.Start(args, environment, m_folder.File("err"))) {
      return false;
    }
    std::string line;
    if (!m_child.ReadLine(line) || line.find("listening on ") != 0) return false;
    m_nPort = std::atoi(line.c_str() + line.rfind(':') + 1);
    return m_nPort > 0;
  }
  int Port() const { return m_nPort; }
  std::string Host() const { return "127.0.0.1:" + std::to_string(m_nPort); }
  BridgeReply Send(const std::string& method, const std::string& path, const std::string& origin,
                   const std::string& body = "") {
    Headers headers = {{"Host", Host()}};
    if (!origin.empty()) headers.emplace_back("Origin", origin);
    return SendBridgeRequest(m_nPort, method, path, headers, body);
  }
  bool Running() {
    int status = 0;
    return waitpid(m_child.Pid(), &status, WNOHANG) == 0;
  }
  int Stop() { return m_child.Stop(); }
  pid_t Pid() const { return m_child.Pid(); }
  // What the process wrote to standard error so far.
  std::string Errors() const {
    std::ifstream in(m_folder.File("err"));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The resident memory of the process in KiB, from /proc; 0 when it cannot be read.
  long ResidentKib() const {
    std::ifstream in("/proc/" + std::to_string(m_child.Pid()) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
  }

 private:
  TempFolder m_folder;
  Child m_child;
  int m_nPort = 0;
};

}  // namespace testing
}  // namespace qab
