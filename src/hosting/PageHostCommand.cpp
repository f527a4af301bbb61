// The page host's run: the page's thread with its window, the reader of standard input, and the
// script channel between them.
#include "hosting/PageHostCommand.h"

#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <thread>

#include "hosting/ScriptProtocol.h"
#include "platform/ComCreate.h"
#include "platform/Window.h"

namespace qab {
namespace {

constexpr UINT WM_HOST_LINE = WM_USER + 1;  // lParam: a std::string* the handler takes over
constexpr UINT WM_HOST_END = WM_USER + 2;   // the end of standard input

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

PageHostArgument TakePageHostArgument(int argc, char** argv, int& i, PageHostCommandLine& line) {
  const std::string arg = argv[i];
  const bool bHasValue = i + 1 < argc;
  if (arg == "--url" && bHasValue) {
    line.page.strUrl = argv[++i];
    line.bUrl = true;
  } else if (arg == "--param" && bHasValue) {
    const std::string pair = argv[++i];
    const size_t eq = pair.find('=');
    if (eq == std::string::npos || eq == 0) return PageHostArgument::kBad;
    line.page.params.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
  } else if (arg == "--cookies" && bHasValue) {
    line.http.strCookieFile = argv[++i];
  } else if (arg == "--user-agent" && bHasValue) {
    line.http.strUserAgent = argv[++i];
  } else if (arg == "--no-site") {
    line.page.bSite = false;
  } else if (arg == "--no-load") {
    line.page.bLoad = false;
  } else {
    return PageHostArgument::kOther;
  }
  return PageHostArgument::kTaken;
}

int RunPageHost(PageHostOptions options, const std::string& program) {
  PageApartment apartment;
  if (FAILED(apartment.Result())) {
    std::fprintf(stderr, "%s: the page's thread has no apartment (%s)\n", program.c_str(),
                 FormatHresult(apartment.Result()).c_str());
    return 1;
  }
  // The page host: Close() runs before the window and the apartment go.
  PageHost page;
  page.onEvent = [](DISPID, const std::string& name, const DISPPARAMS& params) {
    WriteLine(FormatEventLine(name, params.rgvarg, params.cArgs));
  };
  HostWindow handler(page);
  HWND hostWindow = CreateWindow(&handler);
  options.hwndParent = hostWindow;
  std::string error;
  if (hostWindow == nullptr || !page.Open(options, error)) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), error.empty() ? "no window" : error.c_str());
    page.Close();
    if (hostWindow != nullptr) DestroyWindow(hostWindow);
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
