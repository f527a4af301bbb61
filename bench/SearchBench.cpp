// Suggestion search on address books of 10^4, 10^5 and 10^6 entries: the median time of the
// first suggestion and of the first plus ten more, for prefixes of 1 to 6 bytes typed in mixed
// case and for prefixes that match nothing, beside the entry-by-entry walk and a plain
// case-blind scan of every entry. Also the heap bytes per entry beyond the entries' own bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "addressbook/LiteralSearch.h"
#include "addressbook/QAddressBook.h"
#include "platform/CodePage.h"

namespace {

using qab::QAddressBook;

const char* const kSyllables[] = {"an", "be", "jo", "ka", "li", "ma", "ne", "or", "pa",
                                  "ri", "sa", "te", "vi", "wu", "el", "is", "mo", "ch"};

std::string Word(std::mt19937& rng) {
  std::string w;
  for (int n = 1 + rng() % 3; n > 0; --n) w += kSyllables[rng() % 18];
  return w;
}

std::string Cap(std::string w) {
  if (!w.empty()) w[0] = static_cast<char>(qab::AnsiToUpper(static_cast<unsigned char>(w[0])));
  return w;
}

// Entries of the kinds a feed makes: addresses, nicknames, named addresses, lists.
std::vector<std::string> MakeEntries(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> entries;
  entries.reserve(count);
  while (entries.size() < count) {
    std::string first = Cap(Word(rng)), last = Cap(Word(rng));
    std::string address =
        Word(rng) + "." + Word(rng) + std::to_string(rng() % 100) + "@" + Word(rng) + ".example";
    entries.push_back(address);
    entries.push_back(first + " " + last + " <" + address + ">");
    if (rng() % 4 == 0) entries.push_back(Cap(Word(rng)) + " (nickname)");
    if (rng() % 20 == 0) entries.push_back(Word(rng) + " (list)");
  }
  entries.resize(count);
  return entries;
}

struct Book {
  QAddressBook book;
  std::vector<std::string> matching;  // prefixes of entries, 1 to 6 bytes, in mixed case
  std::vector<std::string> missing;   // prefixes that match nothing
  size_t entryBytes = 0;
};

Book& GetBook(size_t count) {
  static std::map<size_t, Book> books;
  auto it = books.find(count);
  if (it != books.end()) return it->second;
  Book& b = books[count];
  std::vector<std::string> entries = MakeEntries(count, 42);
  for (const auto& e : entries) b.book.AddEntry(e);
  b.book.SortEntries();
  b.book.RemoveDuplicateEntries();
  std::string e;
  for (bool more = b.book.GetFirstEntry(e); more; more = b.book.GetNextEntry(e)) {
    b.entryBytes += e.size();
  }
  std::mt19937 rng(7);
  std::string out;
  while (b.matching.size() < 600) {
    std::string p = entries[rng() % entries.size()].substr(0, 1 + rng() % 6);
    for (char& c : p) {
      if (rng() % 2) c = static_cast<char>(qab::AnsiToUpper(static_cast<unsigned char>(c)));
    }
    b.matching.push_back(p);
  }
  while (b.missing.size() < 600) {
    std::string p = entries[rng() % entries.size()].substr(0, rng() % 5);
    p += static_cast<char>("qxyzQXYZ"[rng() % 8]);
    if (!b.book.FindFirstSuggestion(p, out)) b.missing.push_back(p);
  }
  return b;
}

enum class Engine { kSearch, kLiteral, kLinear };

// A case-blind comparison of every entry's first bytes with the prefix, in list order.
int LinearScan(QAddressBook& book, const std::string& prefix, int wanted) {
  int found = 0;
  const qab::EntryList& list = book.m_listEntries;
  for (size_t i = 0; i < list.size() && found < wanted; ++i) {
    std::string_view e = list.View(i);
    if (e.size() >= prefix.size() &&
        qab::AnsiEqualNoCase(std::string(e.substr(0, prefix.size())), prefix)) {
      ++found;
    }
  }
  return found;
}

int RunQuery(Engine engine, QAddressBook& book, const std::string& prefix, int next) {
  std::string out;
  int found = 0;
  if (engine == Engine::kLinear) return LinearScan(book, prefix, next + 1);
  if (engine == Engine::kSearch) {
    if (book.FindFirstSuggestion(prefix, out)) ++found;
    for (int i = 0; i < next; ++i) found += book.FindNextSuggestion(prefix, out);
    return found;
  }
  qab::literal::State s(book);
  if (qab::literal::FindFirst(s, prefix, out)) ++found;
  for (int i = 0; i < next; ++i) found += qab::literal::FindNext(s, prefix, out);
  return found;
}

std::map<std::string, double> g_medians;

// Times every query of the set on its own, one after the other as a typing user would send them
// (so the caches hold what the previous query left), and reports the median over all of them,
// the clock's own cost included.
void BM_Query(benchmark::State& state, std::string engineName, Engine engine, bool missing,
              int next) {
  const size_t count = static_cast<size_t>(state.range(0));
  Book& b = GetBook(count);
  const std::vector<std::string>& prefixes = missing ? b.missing : b.matching;
  const size_t queries =
      engine == Engine::kSearch ? prefixes.size() : std::min<size_t>(prefixes.size(), 60);
  std::vector<double> times;
  for (auto _ : state) {
    for (size_t q = 0; q < queries; ++q) {
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(RunQuery(engine, b.book, prefixes[q], next));
      const auto stop = std::chrono::steady_clock::now();
      times.push_back(std::chrono::duration<double, std::nano>(stop - start).count());
    }
  }
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  const double median = times[times.size() / 2];
  state.counters["median_ns"] = median;
  g_medians[std::string(missing ? "nomatch" : "mixedcase") + (next ? " first+10" : " first") +
            " n=" + std::to_string(count) + "|" + engineName] = median;
  if (engine == Engine::kSearch) {
    state.counters["heap_bytes_per_entry"] =
        double(b.book.m_listEntries.HeapBytes() - b.entryBytes) / b.book.GetEntryCount();
  }
}

void Register() {
  static const struct {
    const char* name;
    Engine engine;
  } kEngines[] = {
      {"search", Engine::kSearch}, {"literal", Engine::kLiteral}, {"linear", Engine::kLinear}};
  for (const auto& e : kEngines) {
    for (bool missing : {false, true}) {
      for (int next : {0, 10}) {
        std::string name = std::string(e.name) + (missing ? "/nomatch" : "/mixedcase") +
                           (next ? "/first+10" : "/first");
        benchmark::RegisterBenchmark(name.c_str(), BM_Query, std::string(e.name), e.engine, missing,
                                     next)
            ->Arg(10000)
            ->Arg(100000)
            ->Arg(1000000)
            ->Iterations(e.engine == Engine::kSearch ? 20 : 1)
            ->Unit(benchmark::kMicrosecond);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\nmedian per query (ns) and how many times slower the others are:\n");
  std::printf("%-34s %10s %10s %10s\n", "case", "search", "literal/x", "linear/x");
  for (const auto& [key, median] : g_medians) {
    const std::string rest = key.substr(0, key.find('|'));
    if (key.substr(key.find('|') + 1) != "search") continue;
    auto ratio = [&](const char* engine) {
      auto it = g_medians.find(rest + "|" + engine);
      return it == g_medians.end() ? 0.0 : it->second / median;
    };
    std::printf("%-34s %10.1f %10.1f %10.1f\n", rest.c_str(), median, ratio("literal"),
                ratio("linear"));
  }
  benchmark::Shutdown();
  return 0;
}
