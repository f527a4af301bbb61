// The keystroke the user feels: from a key pressed in the compose page's To field to the suggestion
// list painted, through qaddbook.js, the bridge and the control, on the 100,000-contact book of the
// benchmarks (SyntheticFeed.h) in headless Chromium. The page is served as the browser tests serve
// it: qaddbook serve with the book, the bridge (qaddbook host --listen) hosting the control,
// chromedriver driving Chromium. The page measures each keystroke itself: performance.now() at the
// key event, and again in the next animation frame after the list shows that prefix. Frames are
// not held to the display's rate (the wait for a display refresh is not the system's time), and
// while it runs the cores are kept from their deeper sleep states where the system allows it
// (a latency request of 0 to /dev/cpu_dma_latency, as latency benchmarks do): on a virtual
// machine an idle core takes milliseconds to wake, which is the machine's time, not the system's.
// It says whether they were.
// 24 typed names of 5 keys each, one key at a time, in the page's ranked list (its default) and in
// its plain prefix list; prints the median and the 95th percentile of each, and where the time
// goes.
// Goal: the 95th percentile within one frame (16 ms), the median within 4 ms. Skipped (exit 2)
// when chromium or chromedriver is not installed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Child.h"
#include "SyntheticFeed.h"
#include "WebDriver.h"

namespace {

using nlohmann::json;
using qab::testing::Child;
using qab::testing::FreePort;
using qab::testing::PortOfLine;
using qab::testing::WebDriver;

const char* const kChromium = "/usr/bin/chromium";
const char* const kDriver = "/usr/bin/chromedriver";
constexpr int kNames = 24;
constexpr int kKeysPerName = 5;
constexpr double kGoalP95Ms = 16;
constexpr double kGoalMedianMs = 4;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Everything of one run: its folder, the service, the bridge, the driver and the browser.
struct Run {
  std::string strFolder;
  Child serve, bridge, driver;
  int nServePort = 0;
  std::unique_ptr<WebDriver> browser;
  std::string strCookieName, strCookieValue;

  ~Run() {
    browser.reset();
    std::error_code ec;
    if (!strFolder.empty()) std::filesystem::remove_all(strFolder, ec);
  }
  std::string File(const std::string& name) const { return strFolder + "/" + name; }

  bool Start(std::string& error) {
    char pattern[] = "/tmp/qaddbook-browser-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      error = "no temporary folder";
      return false;
    }
    strFolder = pattern;
    mkdir(File("registry").c_str(), 0700);
    mkdir(File("data").c_str(), 0700);
    {
      std::ofstream out(File("book.feed"), std::ios::binary);
      out << qab::bench::Feed();
      if (!out) {
        error = "the book file cannot be written";
        return false;
      }
    }
    const int bridgePort = FreePort();
    const std::string bridgeUrl = "http://127.0.0.1:" + std::to_string(bridgePort);
    std::string line;
    if (!serve.Start({QADDBOOK_BINARY, "serve", "--listen", "127.0.0.1:0", "--cookie-file",
                      "demo=" + File("cookies"), "--book", "demo=" + File("book.feed"), "--bridge",
                      bridgeUrl},
                     {}, File("serve.log")) ||
        !serve.ReadLine(line, 120000) || (nServePort = PortOfLine(line)) == 0) {
      error = "the service did not start: " + line + ReadText(File("serve.log"));
      return false;
    }
    const std::string proxy = "http://127.0.0.1:" + std::to_string(nServePort);
    if (!bridge.Start({QADDBOOK_BINARY, "host", "--listen", "127.0.0.1:" + std::to_string(bridgePort),
                       "--cookies", File("cookies")},
                      {{"http_proxy", proxy}, {"HTTP_PROXY", proxy}, {"no_proxy", ""},
                       {"NO_PROXY", ""}, {"QADDBOOK_REGISTRY", File("registry")},
                       {"XDG_DATA_HOME", File("data")},
                       {"QADDBOOK_DEBUG_OUTPUT", File("debug.log")}},
                      File("bridge.log")) ||
        !bridge.ReadLine(line) || PortOfLine(line) != bridgePort) {
      error = "the bridge did not start: " + line + ReadText(File("bridge.log"));
      return false;
    }
    std::istringstream cookies(ReadText(File("cookies")));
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
    if (strCookieValue.empty()) {
      error = "no session cookie";
      return false;
    }
    const int driverPort = FreePort();
    if (!driver.Start({kDriver, "--port=" + std::to_string(driverPort)}, {}, File("driver.log")) ||
        !driver.ReadLine(line)) {
      error = "chromedriver did not start";
      return false;
    }
    browser = std::make_unique<WebDriver>(driverPort);
    // The driver says it started before it answers: ask until it does (at most 10 s).
    bool bReady = false;
    for (int tries = 0; tries < 200 && !(bReady = browser->IsReady()); ++tries) usleep(50000);
    if (!bReady) {
      error = "chromedriver does not answer";
      return false;
    }
    std::vector<std::string> args = {"--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--disable-dev-shm-usage",
                                     // Frames as soon as there is something to paint.
                                     "--disable-frame-rate-limit",
                                     "--disable-gpu-vsync",
                                     "--window-size=1000,760",
                                     "--user-data-dir=" + File("profile"),
                                     "--proxy-server=" + proxy};
    if (geteuid() == 0) args.push_back("--no-sandbox");
    return browser->NewSession(kChromium, args, error);
  }

  // The compose page, signed in, consent given, the address book ready.
  bool OpenCompose(std::string& error) {
    const std::string url = "http://mail.example.com/compose";
    browser->Navigate(url);
    browser->AddCookie({{"name", strCookieName}, {"value", strCookieValue}, {"path", "/"},
                        {"domain", ".example.com"}});
    browser->Navigate(url);
    for (int tries = 0; tries < 20; ++tries) {
      const json state = browser->WaitFor(
          "document.body.dataset.addressBook === 'ready' ? 'ready' :"
          " (!document.getElementById('consent').hidden ? 'consent' : null)");
      if (state == "ready") return true;
      if (state == "consent") browser->Click(browser->Find("#consent-yes"));
    }
    error = "the address book did not become ready: " + ReadText(File("bridge.log"));
    return false;
  }
};

// Names typed into the To field: words of the book's syllables, first letter capital, as the
// contacts' names are made.
std::vector<std::string> TypedNames() {
  std::mt19937 rng(24);
  std::vector<std::string> names;
  while (names.size() < kNames) {
    std::string w = qab::bench::Word(rng) + qab::bench::Word(rng);
    if (w.size() < kKeysPerName) continue;
    w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
    names.push_back(w.substr(0, kKeysPerName));
  }
  return names;
}

// The page's own measure: the key event's time, and the next animation frame's after the list
// shows the field's text. Beside it, where the time went: the calls the page made in between,
// their count and time on the wire (messages on the page's socket, timed from its send to the
// answer's arrival; requests by resource timing), and the page's own time before the first and
// after the last.
const char* const kInstrument = R"(
  const input = document.getElementById('to');
  const list = document.getElementById('to-list');
  performance.setResourceTimingBufferSize(100000);
  performance.clearResourceTimings();
  window.__qabKeys = [];
  window.__qabSocketCalls = [];
  if (window.__qabInstrumented) return true;  // a second mode: the same listeners count on
  window.__qabInstrumented = true;
  const send = WebSocket.prototype.send;
  const watched = new WeakSet();
  WebSocket.prototype.send = function (data) {
    if (!watched.has(this)) {
      watched.add(this);
      // The answer's arrival is the event's own time: the page's handler runs before this one.
      this.addEventListener('message', (e) => {
        const call = window.__qabSocketCalls.find((c) => c.answered === null);
        if (call) call.answered = e.timeStamp;
      });
    }
    window.__qabSocketCalls.push({sent: performance.now(), answered: null});
    return send.call(this, data);
  };
  let pressed = null, typed = null, seen = 0;
  input.addEventListener('keydown', () => {
    pressed = performance.now();
    typed = null;
    seen = performance.getEntriesByType('resource').length;
  }, true);
  input.addEventListener('input', () => {
    if (pressed !== null && typed === null) typed = performance.now();
  }, true);
  new MutationObserver(() => {
    if (pressed === null || list.dataset.prefix !== input.value) return;
    const start = pressed, from = seen, input_ = typed === null ? pressed : typed;
    const shown = performance.now();
    pressed = null;
    requestAnimationFrame(() => {
      const end = performance.now();
      const asked = performance.getEntriesByType('resource').slice(from)
                        .map((e) => ({sent: e.startTime, answered: e.responseEnd}))
                        .concat(window.__qabSocketCalls)
                        .filter((c) => c.sent >= start && c.answered !== null &&
                                       c.answered <= end);
      let wire = 0;
      for (const c of asked) wire += c.answered - c.sent;
      const first = asked.length ? Math.min(...asked.map((c) => c.sent)) : end;
      const last = asked.length ? Math.max(...asked.map((c) => c.answered)) : start;
      window.__qabKeys.push({total: end - start, requests: asked.length, wire: wire,
                             before: first - start, after: end - last,
                             toInput: input_ - start, toShown: Math.max(0, shown - last),
                             toFrame: end - shown});
    });
  }).observe(list, {attributes: true, childList: true, subtree: true});
  return true;
)";

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t i = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(i, values.size() - 1)];
}

// Holds the cores out of their deeper sleep states while it lives, where the system allows it.
class WakeCores {
 public:
  WakeCores() {
    m_fd = open("/dev/cpu_dma_latency", O_WRONLY | O_CLOEXEC);
    const int32_t microseconds = 0;
    if (m_fd >= 0 && write(m_fd, &microseconds, sizeof microseconds) != sizeof microseconds) {
      close(m_fd);
      m_fd = -1;
    }
  }
  ~WakeCores() {
    if (m_fd >= 0) close(m_fd);  // the request ends with the descriptor
  }
  bool Held() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

Run* g_run = nullptr;

// One list mode's outcome: the median and 95th percentile, and the medians of the parts of a
// keystroke: calls to the bridge, their time on the wire, the page's time before the first call
// and after the last answer.
struct Outcome {
  const char* mode;
  size_t keys = 0;
  double median = -1, p95 = -1;
  double requests = 0, wire = 0, before = 0, after = 0, toInput = 0, toShown = 0, toFrame = 0;
};
Outcome g_outcomes[] = {{"ranked"}, {"prefix"}};

void BM_KeyToListPainted(benchmark::State& state, Outcome* outcome) {
  WebDriver& browser = *g_run->browser;
  const bool bPrefixOnly = std::string(outcome->mode) == "prefix";
  browser.Execute(std::string("const b = document.getElementById('prefix-only');"
                              " if (b.checked !== ") +
                  (bPrefixOnly ? "true" : "false") + ") b.click();");
  if (browser.Execute("return document.body.dataset.listMode;") != outcome->mode) {
    state.SkipWithError("the page's list mode cannot be set");
    return;
  }
  std::vector<double> ms;
  for (auto _ : state) {
    ms.clear();
    if (browser.Execute(kInstrument) != true) {
      state.SkipWithError("the page could not be instrumented");
      return;
    }
    const std::string input = browser.Find("#to");
    size_t expected = 0;
    for (const std::string& name : TypedNames()) {
      browser.Clear(input);
      browser.WaitFor("document.getElementById('to-list').dataset.prefix === '' || "
                      "document.getElementById('to').value === ''");
      for (char key : name) {
        browser.Type(input, std::string(1, key));
        ++expected;
        const json n =
            browser.WaitFor("window.__qabKeys.length >= " + std::to_string(expected) +
                            " ? window.__qabKeys.length : null");
        if (!n.is_number()) {
          state.SkipWithError("a keystroke's list never showed its prefix");
          return;
        }
      }
    }
    const json values = browser.Execute("return window.__qabKeys;");
    std::vector<double> requests, wire, before, after, toInput, toShown, toFrame;
    for (const json& v : values) {
      ms.push_back(v["total"].get<double>());
      requests.push_back(v["requests"].get<double>());
      wire.push_back(v["wire"].get<double>());
      before.push_back(v["before"].get<double>());
      after.push_back(v["after"].get<double>());
      toInput.push_back(v["toInput"].get<double>());
      toShown.push_back(v["toShown"].get<double>());
      toFrame.push_back(v["toFrame"].get<double>());
    }
    outcome->requests = Percentile(requests, 0.5);
    outcome->wire = Percentile(wire, 0.5);
    outcome->before = Percentile(before, 0.5);
    outcome->after = Percentile(after, 0.5);
    outcome->toInput = Percentile(toInput, 0.5);
    outcome->toShown = Percentile(toShown, 0.5);
    outcome->toFrame = Percentile(toFrame, 0.5);
    state.SetIterationTime(1e-3 * std::max(1.0, std::accumulate(ms.begin(), ms.end(), 0.0)));
  }
  outcome->keys = ms.size();
  outcome->median = Percentile(ms, 0.5);
  outcome->p95 = Percentile(ms, 0.95);
  state.counters["keys"] = static_cast<double>(outcome->keys);
  state.counters["median_ms"] = outcome->median;
  state.counters["p95_ms"] = outcome->p95;
  const bool bMet = outcome->p95 <= kGoalP95Ms && outcome->median <= kGoalMedianMs;
  state.counters["goal_met"] = bMet ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (access(kChromium, X_OK) != 0 || access(kDriver, X_OK) != 0) {
    std::fprintf(stderr, "chromium and chromedriver are not installed: skipped\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  const WakeCores awake;
  Run run;
  std::string error;
  if (!run.Start(error) || !run.OpenCompose(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  g_run = &run;
  for (Outcome& outcome : g_outcomes) {
    benchmark::RegisterBenchmark(
        ("BrowserKeystroke/key_to_list_painted/" + std::string(outcome.mode)).c_str(),
        BM_KeyToListPainted, &outcome)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  g_run = nullptr;
  std::printf("\ncores kept from deep sleep while measuring: %s\n",
              awake.Held() ? "yes" : "no (/dev/cpu_dma_latency cannot be written)");
  for (const Outcome& o : g_outcomes) {
    if (o.keys == 0) continue;
    const bool bP95 = o.p95 <= kGoalP95Ms, bMedian = o.median <= kGoalMedianMs;
    std::printf("%s list: key to list painted over %zu keystrokes: median %.2f ms (goal <= %.0f"
                " ms: %s), 95th percentile %.2f ms (goal <= %.0f ms: %s): %s\n",
                o.mode, o.keys, o.median, kGoalMedianMs, bMedian ? "met" : "NOT met", o.p95,
                kGoalP95Ms, bP95 ? "met" : "NOT met", bP95 && bMedian ? "goal met" : "goal NOT met");
    std::printf("  where a keystroke's time goes (medians): %.0f calls to the bridge taking"
                " %.2f ms in all, the page %.2f ms before the first and %.2f ms after the last\n"
                "  of which: key event to the field's input event %.2f ms (the browser's own key"
                " handling, and the call that leaves before the field changes), answer to list"
                " updated %.2f ms, list updated to the next frame %.2f ms\n",
                o.requests, o.wire, o.before, o.after, o.toInput, o.toShown, o.toFrame);
  }
  benchmark::Shutdown();
  return 0;
}
