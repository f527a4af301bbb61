// The feed parser on a synthetic feed of 100,000 contacts (about 12 MB: names, nicknames, one to
// three addresses, some lists), handed over in 4096-byte pieces as a download does; then the sort
// and duplicate removal that follow a full load. Reports the time of each step, the bytes parsed
// per second and the process's peak resident memory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "SyntheticFeed.h"
#include "addressbook/QAddressBook.h"

namespace {

using qab::QAddressBook;

using qab::bench::Feed;
using qab::bench::ParseInPieces;

// VmHWM of /proc/self/status, in kB; 0 when it cannot be read.
double PeakResidentKb() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  double kb = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) {
      kb = std::strtod(line + 6, nullptr);
      break;
    }
  }
  std::fclose(f);
  return kb;
}

void BM_ParseFeed(benchmark::State& state) {
  const std::string& feed = Feed();
  uint32_t entries = 0;
  for (auto _ : state) {
    QAddressBook book;
    ParseInPieces(book, feed);
    entries = book.GetEntryCount();
    state.PauseTiming();  // the book's destruction is not part of the parse
    {
      QAddressBook gone;
      std::swap(gone.m_listEntries, book.m_listEntries);
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(feed.size()));
  state.counters["feed_MB"] = static_cast<double>(feed.size()) / 1e6;
  state.counters["entries"] = entries;
  state.counters["peak_rss_MB"] = PeakResidentKb() / 1024;
}
BENCHMARK(BM_ParseFeed)->Unit(benchmark::kMillisecond);

void BM_SortAndRemoveDuplicates(benchmark::State& state) {
  const std::string& feed = Feed();
  uint32_t before = 0, after = 0;
  for (auto _ : state) {
    state.PauseTiming();
    QAddressBook book;
    ParseInPieces(book, feed);
    before = book.GetEntryCount();
    state.ResumeTiming();
    book.SortEntries();
    book.RemoveDuplicateEntries();
    after = book.GetEntryCount();
    state.PauseTiming();
    {
      QAddressBook gone;
      std::swap(gone.m_listEntries, book.m_listEntries);
    }
    state.ResumeTiming();
  }
  state.counters["entries_in"] = before;
  state.counters["entries_out"] = after;
  state.counters["peak_rss_MB"] = PeakResidentKb() / 1024;
}
BENCHMARK(BM_SortAndRemoveDuplicates)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
