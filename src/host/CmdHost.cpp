// qaddbook host: plays the browser for one page. Script calls arrive on standard input as JSON
// lines and run on the page's thread in order; answers and events leave on standard output.
// With --listen it is the bridge instead: the same channel for web pages over loopback HTTP.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <string>
#include <thread>

#include "bridge/Bridge.h"
#include "host/Commands.h"
#include "hosting/PageHost.h"
#include "hosting/ScriptProtocol.h"
#include "platform/Http.h"
#include "platform/Window.h"

namespace qab {
namespace {

constexpr UINT WM_HOST_LINE = WM_USER + 1;  // lParam: a std::string* the handler takes over
constexpr UINT WM_HOST_END = WM_USER + 2;   // the end of standard input

const char* const kUsage =
    "usage: qaddbook host --url URL [--param NAME=VALUE]... [--cookies FILE] "
    "[--user-agent UA] [--no-site] [--no-load]\n"
    "       qaddbook host --listen [ADDR:]PORT [--cookies FILE] [--user-agent UA]\n"
    "                     [--page-idle-ms MS] [--max-pages N] [--max-pages-per-origin N]\n";

// A whole number from min to max, nothing else.
bool ParseCount(const std::string& text, long min, long max, long& value) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != text.npos) {
    return false;
  }
  value = std::atol(text.c_str());
  return value >= min && value <= max;
}

// "PORT" (on 127.0.0.1), "ADDR:PORT" or "[ADDR]:PORT". The bridge listens on loopback unless an
// address is given.
bool ParseListen(const std::string& text, std::string& address, int& port) {
  const size_t colon = text.rfind(':');
  address = "127.0.0.1";
  std::string digits = text;
  if (colon != std::string::npos) {
    address = text.substr(0, colon);
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
      address = address.substr(1, address.size() - 2);
    }
    if (address.empty()) return false;
    digits = text.substr(colon + 1);
  }
  long value = 0;
  if (!ParseCount(digits, 0, 65535, value)) return false;
  port = static_cast<int>(value);
  return true;
}

// The bridge until SIGINT or SIGTERM (exit 0); 1 when it cannot listen.
int RunBridge(const BridgeOptions& options) {
  // The server's threads inherit this mask, so the two stop signals reach only sigwait below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  Bridge bridge(options);
  std::string error;
  if (!bridge.Start(error)) {
    std::fprintf(stderr, "qaddbook host: %s\n", error.c_str());
    return 1;
  }
  std::printf("listening on %s\n", bridge.Url().substr(7).c_str());
  std::fflush(stdout);
  int received = 0;
  while (sigwait(&stopSignals, &received) != 0) {
  }
  bridge.Stop();
  return 0;
}

void WriteLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The host's own window on the page's thread. Lines are queued when they arrive and run only
// from the loop, one after the other, so that answers keep their order also when a line arrives
// while the control waits (dispatching the thread's messages) inside an earlier one.
class HostWindow : public WindowHandler {
 public:
  explicit HostWindow(PageHost& page) : m_page(page) {}

  LRESULT OnMessage(HWND, UINT message, WPARAM, LPARAM lParam) override {
    if (message == WM_HOST_LINE) {
      std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(lParam));
      m_lines.push_back(std::move(*line));
    } else if (message == WM_HOST_END) {
      m_bEnd = true;
    }
    return 0;
  }

  // Runs the queued lines unless one is running already. True once input has ended and every
  // line has run.
  bool RunQueued() {
    if (m_bRunning) return false;
    m_bRunning = true;
    while (!m_lines.empty()) {
      std::string line = std::move(m_lines.front());
      m_lines.pop_front();
      RunLine(line);
    }
    m_bRunning = false;
    return m_bEnd;
  }

 private:
  void RunLine(const std::string& line) {
    ScriptRequest request;
    std::string errorLine;
    if (!ParseRequestLine(line, request, errorLine)) {
      WriteLine(errorLine);
      return;
    }
    if (request.kind == ScriptRequest::kHost) {
      if (request.strName == "destroy") {
        m_page.DestroyWindow();
        WriteLine("{\"id\":" + request.strIdJson + ",\"hr\":\"0x00000000\",\"value\":null}");
      } else {
        WriteLine(FormatErrorLine(request.strIdJson, "unknown host command"));
      }
      return;
    }
    WriteLine(ExecuteRequest(m_page.Dispatch(), request));
  }

  PageHost& m_page;
  std::deque<std::string> m_lines;
  bool m_bEnd = false;
  bool m_bRunning = false;
};

}  // namespace

int RunHostCommand(int argc, char** argv) {
  PageHostOptions options;
  HttpSettings http = GetHttpSettings();
  bool bUrl = false;
  bool bListen = false;
  BridgeOptions bridge;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool bHasValue = i + 1 < argc;
    if (arg == "--url" && bHasValue) {
      options.strUrl = argv[++i];
      bUrl = true;
    } else if (arg == "--param" && bHasValue) {
      const std::string pair = argv[++i];
      const size_t eq = pair.find('=');
      if (eq == std::string::npos || eq == 0) {
        std::fputs(kUsage, stderr);
        return 2;
      }
      options.params.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    } else if (arg == "--cookies" && bHasValue) {
      http.strCookieFile = argv[++i];
    } else if (arg == "--user-agent" && bHasValue) {
      http.strUserAgent = argv[++i];
    } else if (arg == "--listen" && bHasValue) {
      if (!ParseListen(argv[++i], bridge.strListenAddress, bridge.nPort)) {
        std::fputs(kUsage, stderr);
        return 2;
      }
      bListen = true;
    } else if ((arg == "--page-idle-ms" || arg == "--max-pages" ||
                arg == "--max-pages-per-origin") && bHasValue) {
      long value = 0;
      if (!ParseCount(argv[++i], 1, arg == "--page-idle-ms" ? 86400000 : 1000, value)) {
        std::fputs(kUsage, stderr);
        return 2;
      }
      if (arg == "--page-idle-ms") bridge.idle = std::chrono::milliseconds(value);
      if (arg == "--max-pages") bridge.nMaxPages = static_cast<size_t>(value);
      if (arg == "--max-pages-per-origin") bridge.nMaxPagesPerOrigin = static_cast<size_t>(value);
    } else if (arg == "--no-site") {
      options.bSite = false;
    } else if (arg == "--no-load") {
      options.bLoad = false;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  // The bridge takes the pages' addresses from their requests, never from the command line.
  if (bUrl == bListen || (bListen && (!options.params.empty() || !options.bSite ||
                                      !options.bLoad))) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  SetHttpSettings(http);
  if (bListen) return RunBridge(bridge);

  PageHost page;
  page.onEvent = [](DISPID, const std::string& name, const DISPPARAMS& params) {
    WriteLine(FormatEventLine(name, params.rgvarg, params.cArgs));
  };
  HostWindow handler(page);
  HWND hostWindow = CreateWindow(&handler);
  std::string error;
  if (hostWindow == nullptr || !page.Open(options, error)) {
    std::fprintf(stderr, "qaddbook host: %s\n", error.empty() ? "no window" : error.c_str());
    return 1;
  }

  // Standard input is read on a thread of its own; each line is handed to the page's thread.
  std::thread reader([hostWindow] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      PostMessage(hostWindow, WM_HOST_LINE, 0,
                  reinterpret_cast<LPARAM>(new std::string(std::move(line))));
    }
    PostMessage(hostWindow, WM_HOST_END, 0, 0);
  });

  MSG msg;
  while (!handler.RunQueued() && GetMessage(&msg, nullptr, 0, 0)) DispatchMessage(&msg);
  reader.join();
  page.Close();
  DestroyWindow(hostWindow);
  // Lines posted after the window went are dropped with the window's messages.
  return 0;
}

}  // namespace qab
