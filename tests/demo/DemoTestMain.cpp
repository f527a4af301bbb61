// The main of the demo's test program. With --run-screen it runs the demo screen on the fake page
// instead, for the terminal test to drive: --raise-on-reload N makes Ctrl-R raise signal N,
// --throw-on-reload makes Ctrl-R throw, --people N adds N entries, --refuse-over N refuses lists
// longer than N bytes.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "demo/DemoScreen.h"
#include "demo/FakeDemoPage.h"

namespace qab {
namespace {

int RunFakeScreen(int argc, char** argv) {
  FakeDemoPage page;
  page.entries = DemoFakeEntries();
  page.events = DemoFakeLoadEvents();
  page.responseTime = 120;
  page.responseType = "OK";
  page.lastModified = 1087214400;
  page.requestTime = 1087214460;
  for (int k = 0; k < argc; ++k) {
    if (std::strcmp(argv[k], "--raise-on-reload") == 0 && k + 1 < argc) {
      const int signal = std::atoi(argv[++k]);
      page.onReload = [signal] { std::raise(signal); };
    } else if (std::strcmp(argv[k], "--people") == 0 && k + 1 < argc) {
      // N more entries "Person 001 <p001@example.com>" and on, after the usual ones.
      const int n = std::atoi(argv[++k]);
      for (int i = 1; i <= n; ++i) {
        char entry[64];
        std::snprintf(entry, sizeof entry, "Person %03d <p%03d@example.com>", i, i);
        page.entries.push_back(entry);
      }
    } else if (std::strcmp(argv[k], "--refuse-over") == 0 && k + 1 < argc) {
      page.refuseOver = static_cast<size_t>(std::atol(argv[++k]));
    } else if (std::strcmp(argv[k], "--throw-on-reload") == 0) {
      page.onReload = [] { throw std::runtime_error("the page went away"); };
    }
  }
  return RunDemoScreen(page);
}

}  // namespace
}  // namespace qab

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--run-screen") == 0) {
    return qab::RunFakeScreen(argc - 2, argv + 2);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
