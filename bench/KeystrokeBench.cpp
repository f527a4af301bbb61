// One keystroke as the page makes it: GetFirstSuggestion through the control's IDispatch (the
// member's DISPID looked up by name with GetIDsOfNames, then Invoke with the prefix as the script
// engine holds it, a BSTR; the control's conversions both ways, the answer's BSTR freed), beside
// the bare QAddressBook::FindFirstSuggestion on the same address book: the 100,000-contact book the
// control loaded from the bundled service. Both walk the same 600 prefixes of 1 to 6 bytes taken
// from the entries and typed in mixed case; a batch is all 600, and the time per query is the
// median batch time over 600. Goal: the call through IDispatch within 1.6x of the bare search. The
// goal's bare batches are taken in turn with the batches through IDispatch (each pair in
// alternating order), so that both see the same load of a shared machine; the bare search on its
// own and Invoke alone, with the DISPID looked up once, are shown too.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "BenchPage.h"
#include "BenchService.h"
#include "Medians.h"
#include "addressbook/QAddressBook.h"
#include "platform/CodePage.h"

namespace {

using qab::BSTR;
using qab::FAILED;
using qab::HRESULT;
using qab::IDispatch;
using qab::QAddressBook;
using qab::SUCCEEDED;
using namespace qab::bench;

constexpr double kGoalRatio = 1.6;
constexpr size_t kPrefixes = 600;

BenchPage* g_page = nullptr;
std::vector<std::string> g_prefixes;
// The same prefixes as the page's script engine holds them.
std::vector<BSTR> g_prefixBstrs;

QAddressBook& Book() { return *g_page->Control().m_pAddressBook; }

std::vector<std::string> MakePrefixes(QAddressBook& book) {
  std::vector<std::string> entries;
  std::string e;
  for (bool more = book.GetFirstEntry(e); more; more = book.GetNextEntry(e)) entries.push_back(e);
  std::mt19937 rng(7);
  std::vector<std::string> prefixes;
  while (prefixes.size() < kPrefixes && !entries.empty()) {
    std::string p = entries[rng() % entries.size()].substr(0, 1 + rng() % 6);
    for (char& c : p) {
      if (rng() % 2) c = static_cast<char>(qab::AnsiToUpper(static_cast<unsigned char>(c)));
    }
    prefixes.push_back(p);
  }
  return prefixes;
}

// The DISPID of GetFirstSuggestion, looked up by name as a script engine does (the name as the
// engine holds it, in the script's own letter case: a wide string, not a BSTR); DISPID_UNKNOWN
// when the name is not found.
qab::DISPID LookUpFirstSuggestion(IDispatch* disp) {
  static char16_t name[] = u"getFirstSuggestion";
  qab::LPOLESTR names[] = {name};
  qab::DISPID dispid = qab::DISPID_UNKNOWN;
  HRESULT hr = disp->GetIDsOfNames(qab::IID_NULL, names, 1, qab::LOCALE_USER_DEFAULT, &dispid);
  return FAILED(hr) ? qab::DISPID_UNKNOWN : dispid;
}

// Invokes dispid with the prefix (a BSTR, as a script engine holds its strings) and frees the
// answer; true when it answered a suggestion.
bool InvokeWithPrefix(IDispatch* disp, qab::DISPID dispid, BSTR prefix) {
  qab::VARIANT arg, result;
  qab::VariantInit(&arg);
  qab::VariantInit(&result);
  arg.vt = qab::VT_BSTR;
  arg.bstrVal = prefix;
  qab::DISPPARAMS params = {&arg, nullptr, 1, 0};
  const HRESULT hr = disp->Invoke(dispid, qab::IID_NULL, qab::LOCALE_USER_DEFAULT,
                                  qab::DISPATCH_METHOD, &params, &result, nullptr, nullptr);
  const bool found = SUCCEEDED(hr) && result.vt == qab::VT_BSTR && result.bstrVal != nullptr;
  qab::VariantClear(&result);
  return found;
}

// GetFirstSuggestion(prefix) by name through IDispatch: the look-up, then the call.
bool DispatchFirstSuggestion(IDispatch* disp, BSTR prefix) {
  const qab::DISPID dispid = LookUpFirstSuggestion(disp);
  return dispid != qab::DISPID_UNKNOWN && InvokeWithPrefix(disp, dispid, prefix);
}

// One batch of the bare search: its time in ms; found counts the suggestions.
double BareBatch(QAddressBook& book, int& found) {
  std::string out;
  const auto start = BenchClock::now();
  for (const std::string& p : g_prefixes) found += book.FindFirstSuggestion(p, out);
  return Milliseconds(start, BenchClock::now());
}

// One batch through IDispatch, as the page makes it: its time in ms.
double DispatchBatch(IDispatch* disp, int& found) {
  const auto start = BenchClock::now();
  for (BSTR p : g_prefixBstrs) found += DispatchFirstSuggestion(disp, p);
  return Milliseconds(start, BenchClock::now());
}

// For the reader: the bare search on its own.
void BM_Bare(benchmark::State& state) {
  QAddressBook& book = Book();
  std::vector<double> times;
  int found = 0;
  for (auto _ : state) {
    found = 0;
    const double ms = BareBatch(book, found);
    state.SetIterationTime(ms / 1000);
    times.push_back(ms);
  }
  const double ns = MedianOf(times) * 1e6 / g_prefixes.size();
  Medians()["bare"] = ns;
  state.counters["ns_per_query"] = ns;
  state.counters["found"] = found;
  state.counters["entries"] = book.GetEntryCount();
}

// The goal: batches through IDispatch, each beside a bare batch taken just before or just after
// it (in turn), set against the median of those bare batches. Each timed batch follows an untimed
// one of its own kind, so that it finds the caches and predictors as a run of its kind leaves
// them, as it would on its own.
void BM_Dispatch(benchmark::State& state) {
  IDispatch* disp = g_page->Dispatch();
  QAddressBook& book = Book();
  std::vector<double> times, bareTimes;
  int found = 0, bareFound = 0, unused = 0;
  bool bBareFirst = true;
  for (auto _ : state) {
    found = 0;
    bareFound = 0;
    double bareMs = 0;
    if (bBareFirst) {
      BareBatch(book, unused);
      bareMs = BareBatch(book, bareFound);
    }
    DispatchBatch(disp, unused);
    const double ms = DispatchBatch(disp, found);
    if (!bBareFirst) {
      BareBatch(book, unused);
      bareMs = BareBatch(book, bareFound);
    }
    bareTimes.push_back(bareMs);
    bBareFirst = !bBareFirst;
    state.SetIterationTime(ms / 1000);
    times.push_back(ms);
  }
  const double ns = MedianOf(times) * 1e6 / g_prefixes.size();
  const double bare = MedianOf(bareTimes) * 1e6 / g_prefixes.size();
  Medians()["dispatch"] = ns;
  Medians()["bare.beside"] = bare;
  state.counters["ns_per_query"] = ns;
  state.counters["bare_ns_per_query"] = bare;
  state.counters["found"] = found;
  if (found != bareFound) {
    state.SkipWithError("the call through IDispatch and the bare search found different counts");
    return;
  }
  const double ratio = ns / bare;
  state.counters["x_bare"] = ratio;
  state.counters["goal_met"] = ratio <= kGoalRatio ? 1 : 0;
  char label[96];
  std::snprintf(label, sizeof label, "%.2fx the bare search (goal <= %.1fx): %s", ratio, kGoalRatio,
                ratio <= kGoalRatio ? "met" : "NOT met");
  state.SetLabel(label);
}

// For the reader: Invoke alone with the DISPID looked up once before, as an engine that keeps
// DISPIDs calls it. Not part of the goal.
void BM_InvokeOnly(benchmark::State& state) {
  IDispatch* disp = g_page->Dispatch();
  const qab::DISPID dispid = LookUpFirstSuggestion(disp);
  std::vector<double> times;
  int found = 0;
  for (auto _ : state) {
    found = 0;
    const auto start = BenchClock::now();
    for (BSTR p : g_prefixBstrs) found += InvokeWithPrefix(disp, dispid, p);
    const double ms = Milliseconds(start, BenchClock::now());
    state.SetIterationTime(ms / 1000);
    times.push_back(ms);
  }
  const double ns = MedianOf(times) * 1e6 / g_prefixes.size();
  state.counters["ns_per_query"] = ns;
  state.counters["found"] = found;
  const double bare = MedianFor("bare");
  if (bare > 0) state.counters["x_bare"] = ns / bare;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!BenchService().Ready()) return 2;
  BenchPage page;
  std::string error;
  double ms = 0;
  if (!page.Open(error) || !page.RunLoad(true, 0, ms, error)) {
    std::fprintf(stderr, "the control's load failed: %s\n", error.c_str());
    return 2;
  }
  g_page = &page;
  g_prefixes = MakePrefixes(Book());
  for (const std::string& p : g_prefixes) g_prefixBstrs.push_back(qab::NarrowToBstr(p));

  benchmark::RegisterBenchmark("Keystroke/bare_FindFirstSuggestion", BM_Bare)
      ->Iterations(200)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Keystroke/GetFirstSuggestion_through_IDispatch", BM_Dispatch)
      ->Iterations(200)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Keystroke/Invoke_only_DISPID_known", BM_InvokeOnly)
      ->Iterations(200)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();
  const double bare = MedianFor("bare.beside"), dispatch = MedianFor("dispatch");
  if (bare > 0 && dispatch > 0) {
    std::printf(
        "\nper query, batches in turn: bare %.0f ns, through IDispatch %.0f ns: %.2fx (goal <= "
        "%.1fx: %s)\n",
        bare, dispatch, dispatch / bare, kGoalRatio,
        dispatch <= bare * kGoalRatio ? "met" : "NOT met");
  }
  for (BSTR p : g_prefixBstrs) qab::SysFreeString(p);
  g_page = nullptr;
  page.Close();
  benchmark::Shutdown();
  return 0;
}
