// ns per Match of the three extractor patterns on typical feed fields, for this engine and, in the
// same run, PCRE2 with and without JIT and std::regex on the same patterns. Prints this engine's
// time as a multiple of PCRE2-JIT's at the end.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <benchmark/benchmark.h>
#include <pcre2.h>

#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "text/Regexp.h"

namespace {

// ours goes to qab::Regexp, perl to both PCRE2 and std::regex. name is the first part of the
// benchmark names.
struct Pattern {
  const char* name;
  const char* ours;
  // The same pattern where a backslash inside brackets must be escaped to be a member.
  const char* perl;
};

// Only token differs between the two spellings. PCRE2 reads \@ inside brackets as a plain @, so
// with a single backslash the backslash itself would drop out of the excluded characters and the
// engines would not be matching the same thing.
const Pattern kPatterns[] = {
    {"email", "([a-zA-Z0-9_.-]+@)(([a-zA-Z0-9-]+\\.)+)([a-zA-Z0-9]+)",
     "([a-zA-Z0-9_.-]+@)(([a-zA-Z0-9-]+\\.)+)([a-zA-Z0-9]+)"},
    {"token", "[^<> ,'\"\\@:;]+", "[^<> ,'\"\\\\@:;]+"},
    {"displayname", "[^<>,\"]+", "[^<>,\"]+"},
};

struct Field {
  const char* name;
  std::string text;
};

// Returns a reference to one list that lives until the program ends. main hands the addresses of
// its elements to the benchmarks, which run later, so a list returned by value would leave them
// dangling.
const std::vector<Field>& Fields() {
  // The long text holds no @, so the email pattern is timed there on a search that finds nothing.
  static const std::vector<Field> fields = {
      {"bare", "john.smith@example.com"},
      {"display", "\"Smith, John\" <john.smith@mail.example.com>"},
      {"long",
       "Met at the spring conference in Lisbon; prefers phone calls after six, ask about "
       "the third quarter budget review and the office move to the north building. "
       "Assistant: Maria Ortiz, extension 4471, desk by the window on floor 3."},
  };
  return fields;
}

// Compiles the pattern before the loop, as the other two engines do, so only matching is timed.
void Ours(benchmark::State& state, const Pattern* pattern, const Field* field) {
  qab::Regexp re(pattern->ours);
  if (!re.IsCompiled()) {
    state.SkipWithError("pattern does not compile");
    return;
  }
  const char* text = field->text.c_str();
  for (auto _ : state) {
    bool bMatched = re.Match(text);
    benchmark::DoNotOptimize(bMatched);
  }
}

void Pcre2(benchmark::State& state, const Pattern* pattern, const Field* field, bool bJit) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern->perl),
                                   PCRE2_ZERO_TERMINATED, 0, &error, &offset, nullptr);
  if (code == nullptr) {
    state.SkipWithError("PCRE2 compile failed");
    return;
  }
  // Without JIT support the benchmark is skipped instead of falling back to the interpreter, whose
  // time would otherwise stand under the name pcre2-jit and spoil the ratio. The compiled code has
  // to be freed by hand on this way out too.
  if (bJit && pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) != 0) {
    pcre2_code_free(code);
    state.SkipWithError("PCRE2 JIT unavailable");
    return;
  }
  // Sized from the pattern to hold all its groups, and made once so that its allocation is not
  // timed.
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(field->text.c_str());
  const PCRE2_SIZE length = field->text.size();
  // PCRE2_NO_JIT keeps the second variant on the interpreter.
  const uint32_t options = bJit ? 0 : PCRE2_NO_JIT;
  for (auto _ : state) {
    int rc = pcre2_match(code, subject, length, 0, options, data, nullptr);
    benchmark::DoNotOptimize(rc);
  }
  pcre2_match_data_free(data);
  pcre2_code_free(code);
}

// Uses regex_search, not regex_match, because a match anywhere in the text counts, as with
// pcre2_match.
void StdRegex(benchmark::State& state, const Pattern* pattern, const Field* field) {
  const std::regex re(pattern->perl);
  std::cmatch match;
  const char* text = field->text.c_str();
  for (auto _ : state) {
    bool bMatched = std::regex_search(text, match, re);
    benchmark::DoNotOptimize(bMatched);
  }
}

// Keeps every run's time per iteration, so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // With repetitions, the median stands for the benchmark.
      if (run.error_occurred) continue;
      // Single runs pass as well, and a later value replaces an earlier one under the same name.
      // With repetitions the aggregates are reported after the runs, so the median is what stays:
      // runs of 100, 130 and 110 ns end as 110. Mean and deviation are left out.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      m_ns[run.run_name.str()] = run.GetAdjustedRealTime();
    }
    // The base class still prints the usual table.
    ConsoleReporter::ReportRuns(runs);
  }

  // Call it after the benchmarks have run, since ReportRuns fills m_ns. It looks results up by the
  // names that main registers, so both must build them the same way.
  void PrintRatios() const {
    std::printf(
        "\nthis engine vs PCRE2-JIT (goal: at most 1.5x for the e-mail extractor on a bare "
        "address and a display name with an address, 3.0x for the rest)\n");
    bool bAllMet = true;
    for (const Pattern& pattern : kPatterns) {
      for (const Field& field : Fields()) {
        std::string base = std::string(pattern.name) + "/" + field.name + "/";
        auto ours = m_ns.find(base + "qab");
        auto jit = m_ns.find(base + "pcre2-jit");
        auto interp = m_ns.find(base + "pcre2-interp");
        // This variable does not get in the way of std::printf below: a name before :: is looked
        // up among namespaces and types only.
        auto std = m_ns.find(base + "std-regex");
        // A pair that was filtered out or skipped has no ratio, so the closing line on all goals
        // speaks only for the pairs compared.
        if (ours == m_ns.end() || jit == m_ns.end()) continue;
        const bool bExtractorGoal = std::string(pattern.name) == "email" &&
                                    (std::string(field.name) == "bare" ||
                                     std::string(field.name) == "display");
        // With 120 ns against 60 ns the ratio is 2.00: not met for email/bare, met for email/long
        // or token/bare.
        const double goal = bExtractorGoal ? 1.5 : 3.0;
        const double ratio = ours->second / jit->second;
        const bool bMet = ratio <= goal;
        bAllMet = bAllMet && bMet;
        std::printf("  %-20s qab %8.1f ns  pcre2-jit %8.1f ns  ratio %5.2fx (goal %.1fx: %s)",
                    base.c_str(), ours->second, jit->second, ratio, goal, bMet ? "met" : "NOT met");
        if (interp != m_ns.end()) std::printf("  pcre2-interp %8.1f ns", interp->second);
        if (std != m_ns.end()) std::printf("  std::regex %8.1f ns", std->second);
        std::printf("\n");
      }
    }
    std::printf("all goals %s\n", bAllMet ? "met" : "NOT met");
  }

 private:
  std::map<std::string, double> m_ns;
};

}  // namespace

// Registers 3 patterns x 3 fields x 4 engines = 36 benchmarks, named like email/bare/qab. The flag
// after &field in the two Pcre2 lines is bJit.
int main(int argc, char** argv) {
  for (const Pattern& pattern : kPatterns) {
    for (const Field& field : Fields()) {
      std::string base = std::string(pattern.name) + "/" + field.name + "/";
      benchmark::RegisterBenchmark((base + "qab").c_str(), Ours, &pattern, &field);
      benchmark::RegisterBenchmark((base + "pcre2-jit").c_str(), Pcre2, &pattern, &field, true);
      benchmark::RegisterBenchmark((base + "pcre2-interp").c_str(), Pcre2, &pattern, &field, false);
      benchmark::RegisterBenchmark((base + "std-regex").c_str(), StdRegex, &pattern, &field);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
