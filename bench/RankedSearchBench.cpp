// The ranked search on an address book of 10^6 entries with 10,000 used recipients, beside the
// prefix search (GetFirstSuggestion and GetNextSuggestion) in the same run:
// - the first 10 ranked suggestions (Suggest) against the first ten of the prefix search
//   (FindFirstSuggestion and nine FindNextSuggestion) for the same queries, medians over 1- to
//   3-letter and two-word queries; goal: within 5 times;
// - building the ranked search (use store read included) against the NO-CHANGE load it follows
//   (the cache file read and opened, the list look-up table); goal: at most 20 % more;
// - the search's heap bytes per indexed (recipient, word) pair; goal: at most 16.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Medians.h"
#include "addressbook/QAddressBook.h"
#include "addressbook/RankedSearch.h"
#include "cache/CacheFile.h"
#include "platform/CodePage.h"

namespace {

using qab::QAddressBook;
using namespace qab::bench;

// Get adds entries until the book counts 1,140,000, 14 % above this, to leave room for the repeats
// that RemoveDuplicateEntries takes out.
constexpr size_t kEntries = 1000000;
constexpr size_t kUsed = 10000;
constexpr double kQueryGoal = 5;
constexpr double kBuildGoalPct = 20;
constexpr double kBytesGoal = 16;
// A fixed moment in seconds. Get dates the noted mails back from it, so those dates do not depend
// on the clock of the machine.
constexpr int64_t kNow = 1800000000;

const char* const kSyllables[] = {"an", "be", "jo", "ka", "li", "ma", "ne", "or", "pa",
                                  "ri", "sa", "te", "vi", "wu", "el", "is", "mo", "ch"};

// Joins one to three syllables, so a word has 2 to 6 letters and is never empty, which Cap relies
// on when it writes w[0]. The 18 must stay the number of kSyllables.
std::string Word(std::mt19937& rng) {
  std::string w;
  for (int n = 1 + rng() % 3; n > 0; --n) w += kSyllables[rng() % 18];
  return w;
}

std::string Cap(std::string w) {
  w[0] = static_cast<char>(qab::AnsiToUpper(static_cast<unsigned char>(w[0])));
  return w;
}

// The data shared by all four benchmarks and main. ok tells whether the cache file was written;
// BM_NoChangeRead needs that file, the searches do not.
struct Fixture {
  std::string folder;
  std::string cachePath;
  QAddressBook book;
  std::vector<std::string> queries;   // 1- to 3-letter starts and two-word queries
  std::vector<std::string> prefixes;  // the same queries as the prefix search takes them
  size_t entryBytes = 0;
  bool ok = false;
};

// Builds the fixture on the first call and returns the same one afterwards, a non-empty folder
// being the sign that it is built. Each benchmark calls it before its timing loop, so the long
// set-up stays out of the measured times.
Fixture& Get() {
  static Fixture f;
  if (!f.folder.empty()) return f;
  char pattern[] = "/tmp/qab-rankbench-XXXXXX";
  f.folder = mkdtemp(pattern) ? pattern : "";
  f.cachePath = f.folder + "/bench.qac";
  std::mt19937 rng(42);
  std::vector<std::string> names;
  // Enough contacts for kEntries distinct entries (a few repeat).
  while (f.book.GetEntryCount() < kEntries * 114 / 100) {
    const std::string first = Cap(Word(rng)), last = Cap(Word(rng));
    const std::string address =
        Word(rng) + "." + Word(rng) + std::to_string(rng() % 100) + "@" + Word(rng) + ".example";
    // Each round adds the address bare and with a name, plus a nickname in one round of 4 and a
    // list in one of 20: about 2.3 entries, so some 496,000 rounds fill the book.
    f.book.AddEntry(address);
    f.book.AddEntry(first + " " + last + " <" + address + ">");
    // Only names that went into the book are kept, so the queries cut from them below have
    // something to find.
    names.push_back(first + " " + last);
    if (rng() % 4 == 0) f.book.AddEntry(Cap(Word(rng)) + " (nickname)");
    if (rng() % 20 == 0) f.book.AddEntry(Word(rng) + " (list)");
  }
  f.book.SortEntries();
  f.book.RemoveDuplicateEntries();
  // The cache body is sealed with this key, so BM_NoChangeRead must set the same one on its own
  // book to open the file.
  f.book.m_strFeedKey = "bench";
  std::string e;
  for (bool more = f.book.GetFirstEntry(e); more; more = f.book.GetNextEntry(e)) {
    f.entryBytes += e.size();
  }
  f.ok = qab::WriteToCacheFile(f.book, f.cachePath, qab::CACHE_FORMAT_VERSION);
  // 10,000 used recipients, sent to over a year.
  f.book.PrepareRankedSearch();
  std::vector<std::string> sent;
  for (size_t i = 0; i < kUsed; ++i) {
    // Picks may repeat, so the number of different recipients can be somewhat below kUsed.
    size_t pick = rng() % f.book.GetEntryCount();
    sent.emplace_back(f.book.m_listEntries.View(pick));
  }
  // 200 calls of 50 recipients each. The recipients of one call share one date, from 0 to
  // 31,535,999 seconds before kNow.
  for (size_t i = 0; i < sent.size(); i += 50) {
    std::string list;
    for (size_t k = i; k < i + 50 && k < sent.size(); ++k) list += sent[k] + ",";
    f.book.NoteSent(list, kNow - static_cast<int64_t>(rng() % (365 * 24 * 3600)));
  }
  // 400 queries, 100 of each kind, with the kind given by i % 4. From "Anbe Joka" the four kinds
  // would be "a", "an", "jok" and "an jo". A last name of two letters gives a two-letter query in
  // case 2.
  for (int i = 0; i < 400; ++i) {
    const std::string& name = names[rng() % names.size()];
    const size_t space = name.find(' ');
    std::string q;
    switch (i % 4) {
      case 0: q = name.substr(0, 1); break;
      case 1: q = name.substr(0, 2); break;
      case 2: q = name.substr(space + 1, 3); break;  // a last name's start
      default: q = name.substr(0, 2) + " " + name.substr(space + 1, 2); break;
    }
    for (char& c : q) c = static_cast<char>(qab::AnsiToLower(static_cast<unsigned char>(c)));
    f.queries.push_back(q);
  }
  return f;
}

// In the order of the switch in Get, because the benchmarks file the time of query i under
// kKinds[i % 4]. The texts are also part of the keys in Medians, which main puts together again.
const char* const kKinds[] = {"1 letter", "2 letters", "3 letters of a last name", "two words"};

// Times each query by itself: 5 iterations of 400 queries give 2,000 times, 500 for each kind. out
// is declared outside the loop, so its set-up is not timed with each query.
void BM_Ranked(benchmark::State& state) {
  Fixture& f = Get();
  std::vector<double> times, byKind[4];
  std::vector<std::string> out;
  for (auto _ : state) {
    for (size_t i = 0; i < f.queries.size(); ++i) {
      const auto start = BenchClock::now();
      f.book.Suggest(f.queries[i], 10, out);
      const double ms = Milliseconds(start, BenchClock::now());
      times.push_back(ms);
      byKind[i % 4].push_back(ms);
      benchmark::DoNotOptimize(out.size());
    }
  }
  Record(state, "ranked.first10", times);
  // Written straight to Medians, since Record would overwrite the counter median_ms with the
  // median of a single kind.
  for (int k = 0; k < 4; ++k) Medians()[std::string("ranked.") + kKinds[k]] = MedianOf(byKind[k]);
}

void BM_Prefix(benchmark::State& state) {
  Fixture& f = Get();
  std::vector<double> times, byKind[4];
  std::string out;
  for (auto _ : state) {
    for (size_t q = 0; q < f.queries.size(); ++q) {
      const auto start = BenchClock::now();
      int found = f.book.FindFirstSuggestion(f.queries[q], out);
      // One first and nine next calls make ten. The loop does not stop at a miss, so a query with
      // fewer than ten matches still pays for all ten calls.
      for (int i = 0; i < 9; ++i) found += f.book.FindNextSuggestion(f.queries[q], out);
      const double ms = Milliseconds(start, BenchClock::now());
      times.push_back(ms);
      byKind[q % 4].push_back(ms);
      benchmark::DoNotOptimize(found);
    }
  }
  Record(state, "prefix.first10", times);
  for (int k = 0; k < 4; ++k) Medians()[std::string("prefix.") + kKinds[k]] = MedianOf(byKind[k]);
}

void BM_NoChangeRead(benchmark::State& state) {
  Fixture& f = Get();
  if (!f.ok) {
    state.SkipWithError("cache write failed");
    return;
  }
  std::vector<double> times;
  for (auto _ : state) {
    // A new book for each iteration, so every load starts from nothing. Making and destroying it
    // falls outside the clock readings.
    QAddressBook book;
    book.m_strFeedKey = "bench";
    const auto start = BenchClock::now();
    const bool ok = qab::ReadFromCacheFile(book, f.cachePath);
    // Inside the timed span, because the load that the build is compared with includes this table.
    book.PrepareNameTokenIndex();
    times.push_back(Milliseconds(start, BenchClock::now()));
    if (!ok) state.SkipWithError("cache read failed");
  }
  Record(state, "nochange.load", times);
}

void BM_Build(benchmark::State& state) {
  Fixture& f = Get();
  std::vector<double> times;
  for (auto _ : state) {
    // Dropped before the clock starts, so that PrepareRankedSearch has to build anew and freeing
    // the old search is not counted.
    f.book.m_pRankedSearch.reset();
    const auto start = BenchClock::now();
    f.book.PrepareRankedSearch();
    times.push_back(Milliseconds(start, BenchClock::now()));
  }
  Record(state, "ranked.build", times);
  // The search built by the last iteration stays in the shared book, and main reads its heap bytes
  // again for the summary.
  const qab::RankedSearch& search = *f.book.m_pRankedSearch;
  state.counters["recipients"] = static_cast<double>(search.RecipientCount());
  state.counters["indexed_words"] = static_cast<double>(search.IndexedWordCount());
  state.counters["bytes_per_word"] =
      static_cast<double>(search.HeapBytes()) / static_cast<double>(search.IndexedWordCount());
}

}  // namespace

// Benchmarks run in the order they are registered, so BM_Build comes last and the query times are
// taken on the search that Get set up, before it is replaced. Three iterations give a true middle
// value: MedianOf takes index 3 / 2 = 1.
int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("Ranked/prefix_search_first10", BM_Prefix)->Iterations(5);
  benchmark::RegisterBenchmark("Ranked/suggest_first10", BM_Ranked)->Iterations(5);
  benchmark::RegisterBenchmark("Ranked/nochange_load", BM_NoChangeRead)->Iterations(3);
  benchmark::RegisterBenchmark("Ranked/build", BM_Build)->Iterations(3);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // When the filter let no benchmark run, the fixture is built here, as the summary needs its
  // entry count.
  Fixture& f = Get();
  // MedianFor gives 0 for what was not measured, and each line below is left out when one of its
  // two values is 0.
  const double prefix = MedianFor("prefix.first10"), ranked = MedianFor("ranked.first10");
  const double load = MedianFor("nochange.load"), build = MedianFor("ranked.build");
  const qab::RankedSearch* search = f.book.m_pRankedSearch.get();
  const double bytes = search ? static_cast<double>(search->HeapBytes()) /
                                    static_cast<double>(search->IndexedWordCount())
                              : 0;
  std::printf("\n%zu entries, %zu used recipients, medians:\n",
              static_cast<size_t>(f.book.GetEntryCount()), kUsed);
  // The medians are in ms, hence the factor 1000 for us. With ranked 0.05 and prefix 0.02 this
  // prints 50.00 us, 20.00 us and 2.5x, and the goal is met because 0.05 <= 0.02 * 5.
  if (prefix > 0 && ranked > 0) {
    std::printf("first 10: ranked %.2f us, prefix search %.2f us: %.1fx (goal <= %.0fx: %s)\n",
                ranked * 1000, prefix * 1000, ranked / prefix, kQueryGoal,
                ranked <= prefix * kQueryGoal ? "met" : "NOT met");
  }
  for (const char* kind : kKinds) {
    const double r = MedianFor(std::string("ranked.") + kind);
    const double p = MedianFor(std::string("prefix.") + kind);
    if (r > 0 && p > 0) {
      std::printf("  %-26s ranked %.2f us, prefix search %.2f us: %.1fx\n", kind, r * 1000,
                  p * 1000, r / p);
    }
  }
  // The build is an addition to the load, not a rival of it: 150 ms after a load of 1000 ms adds
  // 15.0 %, within the 200 ms that the goal allows.
  if (load > 0 && build > 0) {
    std::printf("build %.1f ms after a NO-CHANGE load of %.1f ms: adds %.1f%% (goal <= %.0f%%: %s)\n",
                build, load, build / load * 100, kBuildGoalPct,
                build <= load * kBuildGoalPct / 100 ? "met" : "NOT met");
  }
  if (bytes > 0) {
    std::printf("%.1f bytes per indexed word beyond the entries (goal <= %.0f: %s)\n", bytes,
                kBytesGoal, bytes <= kBytesGoal ? "met" : "NOT met");
  }
  std::error_code ec;
  // The overload with an error code does not report a failed removal by an exception, so the
  // program still ends normally.
  if (!f.folder.empty()) std::filesystem::remove_all(f.folder, ec);
  benchmark::Shutdown();
  return 0;
}
