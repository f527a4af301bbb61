// The feed parser on a synthetic feed of 100,000 contacts (about 12 MB: names, nicknames, one to
// three addresses, some lists), handed over in 4096-byte pieces as a download does; then the sort
// and duplicate removal that follow a full load. Reports the time of each step, the bytes parsed
// per second and the process's peak resident memory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "addressbook/QAddressBook.h"

namespace {

using qab::QAddressBook;

constexpr int kContacts = 100000;
constexpr size_t kPieceSize = 4096;

const char* const kSyllables[] = {"an", "be", "jo", "ka", "li", "ma", "ne", "or", "pa",
                                  "ri", "sa", "te", "vi", "wu", "el", "is", "mo", "ch"};
const char* const kDomains[] = {"mail.example.com", "post.example.org", "work.example.net",
                                "home.example.co.uk"};

std::string Word(std::mt19937& rng, int maxSyllables = 3) {
  std::string w;
  for (int n = 1 + rng() % maxSyllables; n > 0; --n) w += kSyllables[rng() % 18];
  return w;
}

std::string Address(std::mt19937& rng, const std::string& first, const std::string& last) {
  return first + "." + last + std::to_string(rng() % 1000) + "@" + kDomains[rng() % 4];
}

const std::string& Feed() {
  static const std::string feed = [] {
    std::mt19937 rng(2024);
    std::string f = "qab\t1.1\tOK\t1700000000\t\t1700000100\tfeedkey0123456789\n";
    std::string previous;
    for (int i = 0; i < kContacts; ++i) {
      const std::string first = Word(rng), middle = rng() % 5 == 0 ? Word(rng, 1) : "",
                        last = Word(rng) + Word(rng);
      const std::string nick = rng() % 3 == 0 ? Word(rng) : "";
      // About one contact in twenty repeats the previous one's address, for duplicate removal.
      std::string e1 = rng() % 20 == 0 && !previous.empty() ? previous : Address(rng, first, last);
      const int count = 1 + rng() % 3;
      const std::string e2 = count >= 2 ? Address(rng, first, last) : "";
      const std::string e3 = count >= 3 ? Address(rng, last, first) : "";
      f += "c" + std::to_string(i) + "\t" + first + "\t" + middle + "\t" + last + "\t" + nick +
           "\t\"" + first + " " + last + "\" <" + e1 + ">\t" + e2 + "\t" + e3 + "\t" + "note " +
           Word(rng) + " " + Word(rng) + "\n";
      if (i % 40 == 0) f += "-" + std::to_string(i) + "\t" + Word(rng) + "\n";
      previous = e1;
    }
    return f;
  }();
  return feed;
}

void ParseInPieces(QAddressBook& book, const std::string& feed) {
  std::string text;
  for (size_t offset = 0; offset < feed.size(); offset += kPieceSize) {
    text.append(feed, offset, kPieceSize);
    book.ParseFeedText(text, offset == 0, book.m_lFeedLastModified, book.m_lFeedRequestTime,
                       book.m_strResponseType, book.m_strFeedVersion, book.m_strFeedKey);
  }
}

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
