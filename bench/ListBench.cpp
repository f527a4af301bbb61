// The e-mail list processing on the page thread, over the address book of the synthetic feed
// (100,000 contacts, about 500,000 entries after sorting and duplicate removal): typed lists of
// up to 32 KB that used to walk every suggestion of every item. Each list runs through
// GetInAddressBookFlags and PreprocessEmailList. The name-token table is made by the first call
// after a load; BM_FirstCallAfterLoad shows that cost, the others run with the table made.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "SyntheticFeed.h"
#include "addressbook/NameTokenIndex.h"
#include "addressbook/QAddressBook.h"

namespace {

using qab::QAddressBook;

QAddressBook& Book() {
  static QAddressBook* book = [] {
    auto* b = new QAddressBook;
    qab::bench::ParseInPieces(*b, qab::bench::Feed());
    b->SortEntries();
    b->RemoveDuplicateEntries();
    return b;
  }();
  return *book;
}

std::string Repeat(const std::string& item, size_t count, const char* separator = ",") {
  std::string list;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) list += separator;
    list += item;
  }
  return list;
}

std::string SameLetter() { return Repeat("a", 16384); }

// 16,383 items of one space after a name, ended by a comma so that trimming keeps them (32,768
// bytes). The last look-up is a blank one, whose walk covers every entry: the call leaves the
// search where that walk ends.
std::string BlankItems() { return "a," + Repeat(" ", 16383) + ","; }

std::string OneAndTwoLetters() {
  std::string letters;
  for (char c = 'a'; c <= 'z'; ++c) letters += c;
  for (char c = 'A'; c <= 'Z'; ++c) letters += c;
  std::string list;
  for (char a : letters) list += std::string(list.empty() ? "" : ",") + a;
  for (char a : letters) {
    for (char b : letters) list += std::string(",") + a + b;
  }
  return list;
}

// Names that no entry has, 32 KB of them.
std::string UnknownNames() {
  std::mt19937 rng(7);
  std::string list;
  while (list.size() < 32700) {
    list += (list.empty() ? "" : ",") + std::string("zq") + std::to_string(rng() % 1000000) + "x";
  }
  return list;
}

// 32 KB of addresses: those of the book's first entries that hold one, and as many that it lacks.
std::string Addresses() {
  QAddressBook& book = Book();
  std::string list, entry;
  bool known = true;
  for (bool more = book.GetFirstEntry(entry); more && list.size() < 32700;
       more = book.GetNextEntry(entry)) {
    const std::string address = book.ExtractEmailAddress(entry);
    if (address.empty()) continue;
    list += (list.empty() ? "" : ", ") + (known ? address : "no" + address);
    known = !known;
  }
  return list;
}

void RunList(benchmark::State& state, const std::string& list, bool bFlags) {
  QAddressBook& book = Book();
  std::string out;
  book.GetInAddressBookFlags("a", out);  // the first call after the load makes the table
  for (auto _ : state) {
    if (bFlags) {
      book.GetInAddressBookFlags(list, out);
    } else {
      book.PreprocessEmailList(list, out);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["list_bytes"] = static_cast<double>(list.size());
  state.counters["entries"] = book.GetEntryCount();
}

void BM_Flags_SameLetter(benchmark::State& s) { RunList(s, SameLetter(), true); }
void BM_Preprocess_SameLetter(benchmark::State& s) { RunList(s, SameLetter(), false); }
void BM_Flags_BlankItems(benchmark::State& s) { RunList(s, BlankItems(), true); }
void BM_Preprocess_BlankItems(benchmark::State& s) { RunList(s, BlankItems(), false); }
void BM_Flags_OneAndTwoLetters(benchmark::State& s) { RunList(s, OneAndTwoLetters(), true); }
void BM_Preprocess_OneAndTwoLetters(benchmark::State& s) { RunList(s, OneAndTwoLetters(), false); }
void BM_Flags_UnknownNames(benchmark::State& s) { RunList(s, UnknownNames(), true); }
void BM_Preprocess_UnknownNames(benchmark::State& s) { RunList(s, UnknownNames(), false); }
void BM_Flags_Addresses(benchmark::State& s) { RunList(s, Addresses(), true); }
void BM_Preprocess_Addresses(benchmark::State& s) { RunList(s, Addresses(), false); }

// The first list call after a load: the name-token table is made for the new entries.
void BM_FirstCallAfterLoad(benchmark::State& state) {
  QAddressBook& book = Book();
  std::string out;
  for (auto _ : state) {
    state.PauseTiming();
    book.m_pNameTokenIndex.reset();
    state.ResumeTiming();
    book.GetInAddressBookFlags("a", out);
  }
  state.counters["entries"] = book.GetEntryCount();
}

BENCHMARK(BM_Flags_SameLetter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Preprocess_SameLetter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flags_BlankItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Preprocess_BlankItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flags_OneAndTwoLetters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Preprocess_OneAndTwoLetters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flags_UnknownNames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Preprocess_UnknownNames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flags_Addresses)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Preprocess_Addresses)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstCallAfterLoad)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
