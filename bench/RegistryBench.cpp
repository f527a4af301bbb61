// The settings store on real files: a DWORD read (what every flag rule does several times), a
// committed change, and the hive text parser, for hives of growing size.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/Registry.h"
#include "platform/posix/RegistryHive.h"
#include "registry/RegistryKey.h"

namespace {

// A store in a fresh temporary folder whose machine hive holds `keys` keys of four values each.
struct BenchStore {
  // With keys = 10 the hive gets 40 string values of 30 characters, then the one key and DWORD
  // that the read benchmark asks for.
  explicit BenchStore(int keys) {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/qaddbook-bench-XXXXXX";
    folder = mkdtemp(pattern);
    store = qab::NewFileRegistry({folder + "/machine.reg", folder + "/user.reg", "/data"});
    qab::Hive hive;
    hive.root.strName = "HKEY_LOCAL_MACHINE";
    qab::HiveKey& software = hive.root.AddSubkey("SOFTWARE");
    for (int k = 0; k < keys; ++k) {
      qab::HiveKey& key = software.AddSubkey("Key" + std::to_string(k));
      for (int v = 0; v < 4; ++v)
        key.SetValue("Value" + std::to_string(v), qab::REG_SZ, std::string(30, 'x'));
    }
    qab::HiveKey& own = software.AddSubkey("Orvane").AddSubkey("AutoComplete");
    // The length is given because the data contains zero bytes; without it the string would end
    // after the first byte.
    own.SetValue("DebugLevel", qab::REG_DWORD, std::string("\1\0\0\0", 4));
    text = qab::FormatHiveText(hive);
    FILE* file = fopen((folder + "/machine.reg").c_str(), "w");
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
  }
  ~BenchStore() {
    // Passing ec makes a failed removal report there instead of throwing, as an exception leaving
    // a destructor would end the program.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  std::string folder;
  std::string text;
  std::unique_ptr<qab::Registry> store;
};

// The argument is the number of filler keys. Building the store and opening the key happen before
// the loop, so neither is timed.
void BM_QueryDWORDValue(benchmark::State& state) {
  BenchStore bench(static_cast<int>(state.range(0)));
  qab::RegistryKey key(*bench.store);
  key.Open(qab::AUTOCOMPLETE_KEY, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(key.QueryDWORDValue("DebugLevel", 0));
  state.counters["hive_bytes"] = static_cast<double>(bench.text.size());
}
BENCHMARK(BM_QueryDWORDValue)->Arg(10)->Arg(100)->Arg(1000);

void BM_SetDWORDValue(benchmark::State& state) {
  BenchStore bench(static_cast<int>(state.range(0)));
  qab::RegistryKey key(*bench.store);
  key.OpenCreate(qab::AUTOCOMPLETE_KEY, nullptr);
  uint32_t n = 0;
  // The counter gives each write a value different from the one before, so no iteration stores
  // what is already there.
  for (auto _ : state) key.SetDWORDValue("ABFirstRun", n++);
}
BENCHMARK(BM_SetDWORDValue)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_ParseHiveText(benchmark::State& state) {
  BenchStore bench(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // A fresh hive for each pass keeps results from piling up; its construction and destruction
    // are part of the measured time.
    qab::Hive hive;
    std::string error;
    benchmark::DoNotOptimize(qab::ParseHiveText(bench.text, "HKEY_LOCAL_MACHINE", hive, error));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bench.text.size()));
}
BENCHMARK(BM_ParseHiveText)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
