// Whole loads of a 100,000-contact address book through the control, from the bundled service
// over loopback, beside the sum of their parts measured alone in the same run.
//
// - "OK" (a forced reload: request without freshness, parse, sort, de-duplicate, seal, write the
//   cache, list look-up table) beside Download + RemoveDuplicateEntries + WriteToCache +
//   PrepareNameTokenIndex, ReadUseStore and PrepareRankedSearch.
// - "NO-CHANGE" (check the cache header, request with the cached stamps, open the cache, parse,
//   sort, list look-up table) beside ReadCacheHeader + Download of the NO-CHANGE answer +
//   ReadFromCache + PrepareNameTokenIndex, ReadUseStore and PrepareRankedSearch.
//
// A whole load is timed from ReloadCache (which posts WM_GETQABLIST) through OnGetQabList, the
// loader thread and its reaping to the OnAddressBookCacheReady event. The window's 200 ms poll is
// left out: the bench waits on the loader thread's end and then hands the window one poll tick at
// once, so what is measured is the load, its thread start and its event, not the poll period.
// The parts run on an address book of their own with the control's user settings, on the same
// cache file. Goals: each load adds at most 10 % to its parts; a NO-CHANGE load within 150 ms.
// Times are wall times; the counters and the summary give the medians.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchPage.h"
#include "BenchService.h"
#include "Medians.h"
#include "addressbook/NameTokenIndex.h"
#include "addressbook/RankedSearch.h"
#include "addressbook/QAddressBook.h"
#include "cache/CacheFile.h"

namespace {

using qab::QAddressBook;
using namespace qab::bench;

constexpr double kGoalPct = 10;
constexpr double kNoChangeGoalMs = 150;
constexpr int kIterations = 10;

BenchPage* g_page = nullptr;
std::unique_ptr<QAddressBook> g_parts;  // the parts' address book
qab::EntryList g_downloaded;            // the sorted entries of the parts' last OK download

QAddressBook& ControlBook() { return *g_page->Control().m_pAddressBook; }

// ---- The parts of an OK load ----

// The parts' book after an OK download, for a part that runs without the download part before it:
// downloads once, untimed. False when the download fails.
bool EnsureDownloaded() {
  if (!g_downloaded.empty()) return true;
  g_parts->ClearEntries();
  std::string text;
  if (!g_parts->Download(qab::DOWNLOAD_FEED, g_page->Control().m_strFeedURL, text) ||
      g_parts->m_strResponseType != "OK")
    return false;
  g_downloaded = g_parts->m_listEntries;
  return true;
}

void BM_OkDownload(benchmark::State& state) {
  std::vector<double> times;
  for (auto _ : state) {
    g_parts->ClearEntries();
    std::string text;
    const auto start = BenchClock::now();
    const bool ok = g_parts->Download(qab::DOWNLOAD_FEED, g_page->Control().m_strFeedURL, text);
    const double ms = Milliseconds(start, BenchClock::now());
    state.SetIterationTime(ms / 1000);
    times.push_back(ms);
    if (!ok || g_parts->m_strResponseType != "OK") {
      state.SkipWithError(("download failed: " + g_parts->m_strResponseType).c_str());
      return;
    }
  }
  g_downloaded = g_parts->m_listEntries;
  Record(state, "ok.download", times);
  state.counters["entries"] = g_parts->GetEntryCount();
}

void BM_OkRemoveDuplicates(benchmark::State& state) {
  if (!EnsureDownloaded()) {
    state.SkipWithError("download failed");
    return;
  }
  std::vector<double> times;
  for (auto _ : state) {
    g_parts->m_listEntries = g_downloaded;
    const auto start = BenchClock::now();
    g_parts->RemoveDuplicateEntries();
    const double ms = Milliseconds(start, BenchClock::now());
    state.SetIterationTime(ms / 1000);
    times.push_back(ms);
  }
  Record(state, "ok.dedupe", times);
  state.counters["entries"] = g_parts->GetEntryCount();
}

// The list operations' name-token table that the loader builds for the loaded entries, timed
// on the parts' entries as they stand (made anew each time).
void RecordLookupTable(benchmark::State& state, const char* name) {
  std::vector<double> times;
  for (int i = 0; i < 5; ++i) {
    g_parts->m_pNameTokenIndex.reset();
    g_parts->m_pRankedSearch.reset();
    const auto start = BenchClock::now();
    g_parts->PrepareNameTokenIndex();
    g_parts->ReadUseStore();
    g_parts->PrepareRankedSearch();
    times.push_back(Milliseconds(start, BenchClock::now()));
  }
  Record(state, name, times);
}

void BM_OkWriteCache(benchmark::State& state) {
  // The de-duplicated entries of an OK download; an empty list would delete the cache instead.
  if (g_parts->GetEntryCount() == 0 || !g_parts->m_listEntries.IsSorted()) {
    if (!EnsureDownloaded()) {
      state.SkipWithError("download failed");
      return;
    }
    g_parts->m_listEntries = g_downloaded;
    g_parts->RemoveDuplicateEntries();
  }
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = BenchClock::now();
    const bool ok = g_parts->WriteToCache(qab::CACHE_FORMAT_VERSION);
    const double ms = Milliseconds(start, BenchClock::now());
    state.SetIterationTime(ms / 1000);
    times.push_back(ms);
    if (!ok) {
      state.SkipWithError(("cache write failed: " + g_parts->m_strResponseType).c_str());
      return;
    }
  }
  Record(state, "ok.write", times);
  RecordLookupTable(state, "ok.index");
}

// ---- The parts of a NO-CHANGE load ----

std::string g_noChangeUrl;  // the feed URL with the cached stamps, made once

void BM_NoChangeHeader(benchmark::State& state) {
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = BenchClock::now();
    const bool ok = g_parts->ReadCacheHeader(qab::CACHE_FORMAT_VERSION);
    const double ms = Milliseconds(start, BenchClock::now());
    state.SetIterationTime(ms / 1000);
    times.push_back(ms);
    if (!ok) {
      state.SkipWithError("no usable cache header");
      return;
    }
  }
  Record(state, "nochange.header", times);
}

// The feed URL with the cached stamps, as the loader appends them after a usable header.
bool MakeNoChangeUrl() {
  if (!g_parts->ReadCacheHeader(qab::CACHE_FORMAT_VERSION)) return false;
  const long lastModified = g_parts->m_lFeedLastModified;
  g_noChangeUrl =
      g_page->Control().m_strFeedURL + "&t=" + std::to_string(lastModified < 0 ? 0 : lastModified);
  if (g_parts->m_lFeedRequestTime > 0)
    g_noChangeUrl += "&rt=" + std::to_string(g_parts->m_lFeedRequestTime);
  return true;
}

void BM_NoChangeDownload(benchmark::State& state) {
  if (g_noChangeUrl.empty() && !MakeNoChangeUrl()) {
    state.SkipWithError("no usable cache header");
    return;
  }
  std::vector<double> times;
  for (auto _ : state) {
    DropEntries(*g_parts);
    std::string text;
    const auto start = BenchClock::now();
    const bool ok = g_parts->Download(qab::DOWNLOAD_FEED, g_noChangeUrl, text);
    const double ms = Milliseconds(start, BenchClock::now());
    state.SetIterationTime(ms / 1000);
    times.push_back(ms);
    if (!ok || g_parts->m_strResponseType != "NO-CHANGE") {
      state.SkipWithError(("not a NO-CHANGE answer: " + g_parts->m_strResponseType).c_str());
      return;
    }
  }
  Record(state, "nochange.download", times);
}

void BM_NoChangeReadCache(benchmark::State& state) {
  std::vector<double> times;
  for (auto _ : state) {
    DropEntries(*g_parts);
    const auto start = BenchClock::now();
    const bool ok = g_parts->ReadFromCache();
    const double ms = Milliseconds(start, BenchClock::now());
    state.SetIterationTime(ms / 1000);
    times.push_back(ms);
    if (!ok) {
      state.SkipWithError(("cache read failed: " + g_parts->m_strResponseType).c_str());
      return;
    }
  }
  Record(state, "nochange.read", times);
  RecordLookupTable(state, "nochange.index");
  state.counters["entries"] = g_parts->GetEntryCount();
  std::string path;
  std::error_code ec;
  if (g_parts->GetCacheFilePath(path)) {
    const auto bytes = std::filesystem::file_size(path, ec);
    if (!ec) state.counters["cache_MB"] = static_cast<double>(bytes) / 1e6;
  }
}

// ---- Whole loads through the control ----

void BM_WholeLoad(benchmark::State& state, qab::LONG force, std::string expected) {
  std::vector<double> times;
  for (auto _ : state) {
    double ms = 0;
    std::string error;
    if (!g_page->RunLoad(false, force, ms, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.SetIterationTime(ms / 1000);
    times.push_back(ms);
    if (g_page->Control().m_strResponseType != expected) {
      state.SkipWithError(("the service answered " + g_page->Control().m_strResponseType).c_str());
      return;
    }
  }
  state.counters["entries"] = ControlBook().GetEntryCount();
  if (force != 0) {
    const double whole = Record(state, "ok.whole", times);
    const double a = MedianFor("ok.download"), b = MedianFor("ok.dedupe"),
                 c = MedianFor("ok.write"), d = MedianFor("ok.index");
    CompareWithParts(state, whole, a > 0 && b > 0 && c > 0 && d > 0 ? a + b + c + d : 0,
                     kGoalPct);
  } else {
    const double whole = Record(state, "nochange.whole", times);
    const double a = MedianFor("nochange.header"), b = MedianFor("nochange.download"),
                 c = MedianFor("nochange.read"), d = MedianFor("nochange.index");
    CompareWithParts(state, whole, a > 0 && b > 0 && c > 0 && d > 0 ? a + b + c + d : 0,
                     kGoalPct);
    state.counters["goal_150ms_met"] = whole <= kNoChangeGoalMs ? 1 : 0;
  }
}

// For the reader: the loader procedure alone, called on this thread (no thread start, timers,
// poll tick or event). Not part of the goals.
void BM_LoaderOnThisThread(benchmark::State& state, qab::LONG force, std::string expected) {
  std::vector<double> times;
  qab::QAddBook& control = g_page->Control();
  for (auto _ : state) {
    control.m_bForceReload = force != 0 ? qab::TRUE : qab::FALSE;
    const auto start = BenchClock::now();
    const bool ok = control.GetQabList();
    const double ms = Milliseconds(start, BenchClock::now());
    state.SetIterationTime(ms / 1000);
    times.push_back(ms);
    if (!ok || control.m_strResponseType != expected) {
      state.SkipWithError(("the loader ended with " + control.m_strResponseType).c_str());
      return;
    }
  }
  state.counters["median_ms"] = MedianOf(times);
}

constexpr int kParts = 4;

void PrintSummary(const char* load, const char* whole, const char* const parts[kParts],
                  const char* const names[kParts]) {
  const double w = MedianFor(whole);
  double sum = 0;
  for (int i = 0; i < kParts; ++i) sum += MedianFor(parts[i]);
  if (w <= 0) return;
  std::printf("%-10s whole %7.1f ms", load, w);
  if (sum > 0) {
    std::printf("  parts %7.1f ms (", sum);
    for (int i = 0; i < kParts; ++i)
      std::printf("%s%s %.1f", i ? " + " : "", names[i], MedianFor(parts[i]));
    std::printf(")  adds %.1f%% (goal <= %.0f%%: %s)", (w / sum - 1) * 100, kGoalPct,
                w <= sum * (1 + kGoalPct / 100) ? "met" : "NOT met");
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!BenchService().Ready()) return 2;
  BenchPage page;
  std::string error;
  double firstMs = 0;
  // The load posted at start-up finds no cache ("t=0"), fetches the book and writes the cache.
  if (!page.Open(error) || !page.RunLoad(true, 0, firstMs, error)) {
    std::fprintf(stderr, "the control's first load failed: %s\n", error.c_str());
    return 2;
  }
  g_page = &page;
  g_parts = std::make_unique<QAddressBook>();
  const QAddressBook& control = ControlBook();
  g_parts->m_strUserName = control.m_strUserName;
  g_parts->m_strKeyID = control.m_strKeyID;
  g_parts->m_bAllEmailsPerContact = control.m_bAllEmailsPerContact;
  g_parts->m_strHostName = control.m_strHostName;
  // The feed's header as the first load left it (its key is the cache's pass phrase), so that
  // each part can also run alone.
  g_parts->m_strFeedKey = control.m_strFeedKey;
  g_parts->m_strFeedVersion = control.m_strFeedVersion;
  g_parts->m_lFeedLastModified = control.m_lFeedLastModified;
  g_parts->m_lFeedRequestTime = control.m_lFeedRequestTime;

  auto add = [](const char* name, auto fn, int iterations) {
    benchmark::RegisterBenchmark(name, fn)
        ->Iterations(iterations)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  };
  add("Load/OK/download_alone", BM_OkDownload, kIterations);
  add("Load/OK/remove_duplicates_alone", BM_OkRemoveDuplicates, kIterations);
  add("Load/OK/write_cache_alone", BM_OkWriteCache, kIterations);
  benchmark::RegisterBenchmark("Load/OK/whole", BM_WholeLoad, qab::LONG{1}, std::string("OK"))
      ->Iterations(kIterations)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Load/OK/loader_on_this_thread", BM_LoaderOnThisThread, qab::LONG{1},
                               std::string("OK"))
      ->Iterations(kIterations)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  add("Load/NO-CHANGE/read_header_alone", BM_NoChangeHeader, 50);
  add("Load/NO-CHANGE/download_alone", BM_NoChangeDownload, 50);
  add("Load/NO-CHANGE/read_cache_alone", BM_NoChangeReadCache, kIterations);
  benchmark::RegisterBenchmark("Load/NO-CHANGE/loader_on_this_thread", BM_LoaderOnThisThread,
                               qab::LONG{0}, std::string("NO-CHANGE"))
      ->Iterations(kIterations)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Load/NO-CHANGE/whole", BM_WholeLoad, qab::LONG{0},
                               std::string("NO-CHANGE"))
      ->Iterations(kIterations)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();

  std::printf("\nmedians, first load (no cache) %.1f ms:\n", firstMs);
  const char* const okParts[] = {"ok.download", "ok.dedupe", "ok.write", "ok.index"};
  const char* const okNames[] = {"download", "dedupe", "write", "lookup table"};
  PrintSummary("OK", "ok.whole", okParts, okNames);
  const char* const ncParts[] = {"nochange.header", "nochange.download", "nochange.read",
                                 "nochange.index"};
  const char* const ncNames[] = {"header", "download", "read", "lookup table"};
  PrintSummary("NO-CHANGE", "nochange.whole", ncParts, ncNames);
  const double nc = MedianFor("nochange.whole");
  if (nc > 0) {
    std::printf(
        "NO-CHANGE load, request to ready event: %.1f ms (goal <= %.0f ms on four cores: "
        "%s here)\n",
        nc, kNoChangeGoalMs, nc <= kNoChangeGoalMs ? "met" : "NOT met");
  }
  g_parts.reset();
  g_page = nullptr;
  page.Close();
  benchmark::Shutdown();
  return 0;
}
