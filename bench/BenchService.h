// The bundled feed service for the benchmarks, in the process on a free loopback port, serving the
// synthetic feed of 100,000 contacts (SyntheticFeed.h) as the book of one user. Everything lives
// in a temporary folder of the run: the book file, the cookie file, the settings store
// (QADDBOOK_REGISTRY), the AppData folder (XDG_DATA_HOME, so the cache files land there) and the
// diagnostic and service logs. The control's fixed feed host reaches the service through
// http_proxy; the session cookie travels through the process's HTTP settings.
//
// Call BenchService() before anything uses the settings store: it sets the environment first.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "SyntheticFeed.h"
#include "platform/DebugOutput.h"
#include "platform/Http.h"
#include "service/FeedService.h"
#include "service/ServiceRoute.h"

namespace qab {
namespace bench {

// The user whose book the service holds, and the feed URL the control composes for the default
// host (BuildFeedUrl), without the freshness parameters the loader appends.
inline constexpr const char* kBenchUser = "bench";
inline constexpr const char* kFeedUrl =
    "http://address.example.com/qab2/us?v=XM&f=AC&tags=none&ver=1.1";

class BenchServiceHolder {
 public:
  BenchServiceHolder() {
    char pattern[] = "/tmp/qaddbook-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      Fail("no temporary folder");
      return;
    }
    m_strFolder = pattern;
    std::error_code ec;
    std::filesystem::create_directories(m_strFolder + "/registry", ec);
    std::filesystem::create_directories(m_strFolder + "/appdata", ec);
    if (ec) {
      Fail("the temporary folder cannot be filled");
      return;
    }
    ::setenv("QADDBOOK_REGISTRY", (m_strFolder + "/registry").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (m_strFolder + "/appdata").c_str(), 1);
    ::setenv("QADDBOOK_DEBUG_OUTPUT", (m_strFolder + "/debug.log").c_str(), 1);

    const std::string book = m_strFolder + "/book.feed";
    {
      std::ofstream out(book, std::ios::binary);
      out << Feed();
      if (!out) {
        Fail("the book file cannot be written");
        return;
      }
    }
    m_pLog = NewDebugOutput(m_strFolder + "/service.log");
    FeedServiceOptions options;
    options.books.emplace_back(kBenchUser, book);
    options.pLog = m_pLog.get();
    m_pService = std::make_unique<FeedService>(options);
    std::string error;
    if (!m_pService->Start(error)) {
      Fail("the service does not start: " + error);
      return;
    }
    std::string proxy;
    if (!RouteHttpThroughService(*m_pService, m_strFolder + "/cookies.txt", kBenchUser, proxy,
                                 error)) {
      Fail(error);
      return;
    }
    m_bReady = true;
  }

  ~BenchServiceHolder() {
    if (m_pService) m_pService->Stop();
    m_pService.reset();
    if (!m_strFolder.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(m_strFolder, ec);
    }
  }

  bool Ready() const { return m_bReady; }
  const std::string& Error() const { return m_strError; }
  const std::string& Folder() const { return m_strFolder; }

 private:
  void Fail(const std::string& text) {
    m_strError = text;
    std::fprintf(stderr, "bench service: %s\n", text.c_str());
  }

  std::string m_strFolder;
  std::string m_strError;
  std::unique_ptr<DebugOutput> m_pLog;
  std::unique_ptr<FeedService> m_pService;
  bool m_bReady = false;
};

// The one service of the run, started on first use and stopped at the end of the process.
inline BenchServiceHolder& BenchService() {
  static BenchServiceHolder holder;
  return holder;
}

// A book's entries freed outside the timed part: swapped into a book that goes at once.
inline void DropEntries(QAddressBook& book) {
  QAddressBook gone;
  std::swap(gone.m_listEntries, book.m_listEntries);
}

}  // namespace bench
}  // namespace qab
