// Sealing and opening a 10 MB cache body, beside OpenSSL's own speed for the same cipher measured
// in the same run ("openssl speed -evp des-ede3-cfb", one core). Opening runs on 1, 2 and 4
// threads and on the default count (as many as the process has processors to run on, at most 8).
// Speeds are in MB/s (10^6 bytes).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "cache/Sealing.h"

namespace {

constexpr int32_t kBodyLength = 10 * 1000 * 1000;
const unsigned char kPass[] = "bench pass phrase";
// Leaves out the terminating zero: the array has 18 bytes, the pass phrase 17.
constexpr int32_t kPassLength = sizeof(kPass) - 1;

// Stays 0 when a filter leaves the sealing benchmark out, and main then prints no row for it.
double g_sealMBps = 0;
// Opening speed by thread count.
std::map<int, double> g_openMBps;

std::vector<unsigned char> MakeBody() {
  std::vector<unsigned char> body(kBodyLength);
  // The index runs from 0 to 5 over the six characters, so the literal's terminating zero is never
  // used.
  for (int32_t i = 0; i < kBodyLength; ++i) body[i] = static_cast<unsigned char>("ab\t@.x"[i % 6]);
  return body;
}

void BM_Seal10MB(benchmark::State& state) {
  std::vector<unsigned char> body = MakeBody();
  std::vector<unsigned char> sealed(kBodyLength + qab::SEAL_OVERHEAD);
  double seconds = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    // Set again for each pass because the call gets its address: it goes in as the room in the
    // buffer and comes back as the sealed length, which BM_Open10MB relies on.
    int32_t n = static_cast<int32_t>(sealed.size());
    auto start = std::chrono::steady_clock::now();
    int rc =
        qab::SealWithPassPhrase(body.data(), kBodyLength, sealed.data(), &n, kPass, kPassLength);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (rc != 0) state.SkipWithError("sealing failed");
    benchmark::DoNotOptimize(sealed.data());
    bytes += kBodyLength;
  }
  // For example, 10 passes in 0.5 s are 100,000,000 bytes, so 200 MB/s. The library may call this
  // function several times while it looks for an iteration count; the last call's speed is the one
  // kept.
  g_sealMBps = bytes / seconds / 1e6;
  state.SetBytesProcessed(bytes);
  state.counters["MB/s"] = g_sealMBps;
}
BENCHMARK(BM_Seal10MB)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Argument: the thread count; 0 for the default.
void BM_Open10MB(benchmark::State& state) {
  qab::OpenOptions options = qab::DefaultOpenOptions();
  if (state.range(0) > 0) options.nThreads = static_cast<int>(state.range(0));
  std::vector<unsigned char> body = MakeBody();
  std::vector<unsigned char> sealed(kBodyLength + qab::SEAL_OVERHEAD);
  int32_t n = static_cast<int32_t>(sealed.size());
  // Sealed once, outside the loop; n then holds the length that each opening pass reads.
  if (qab::SealWithPassPhrase(body.data(), kBodyLength, sealed.data(), &n, kPass, kPassLength) !=
      0) {
    state.SkipWithError("sealing failed");
    return;
  }
  std::vector<unsigned char> opened(kBodyLength);
  double seconds = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    int32_t m = kBodyLength;
    auto start = std::chrono::steady_clock::now();
    int rc =
        qab::OpenWithPassPhrase(sealed.data(), n, opened.data(), &m, kPass, kPassLength, options);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (rc != 0) state.SkipWithError("opening failed");
    benchmark::DoNotOptimize(opened.data());
    bytes += kBodyLength;
  }
  const double mbps = bytes / seconds / 1e6;
  // Keyed by the count in use, not by the argument. If the default is 4, the run with argument 0,
  // coming last, replaces the entry of the run with 4 and one row is printed.
  g_openMBps[options.nThreads] = mbps;
  state.SetBytesProcessed(bytes);
  state.counters["MB/s"] = mbps;
  state.counters["threads"] = options.nThreads;
}
// Real time matters here: CPU time is by default that of the main thread and would miss work done
// on other threads.
BENCHMARK(BM_Open10MB)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

// OpenSSL's own speed for the cipher, in MB/s, from its machine-readable output; 0 when the tool
// cannot be run.
double OpenSslSpeed(bool decrypt) {
  std::string command = "openssl speed -evp des-ede3-cfb -bytes 16384 -seconds 3 -elapsed -mr";
  if (decrypt) command += " -decrypt";
  command += " 2>/dev/null";
  // popen starts a shell, so a missing tool still gives a valid pipe; it just delivers no result
  // line and the speed stays 0.
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return 0;
  double bytesPerSecond = 0;
  char line[512];
  while (std::fgets(line, sizeof(line), p) != nullptr) {
    std::string text(line);
    // Only a line that begins with +F: carries the result. The speed follows its last colon, in
    // bytes per second, so an ending of :25000000.00 gives 25 MB/s.
    if (text.rfind("+F:", 0) != 0) continue;
    size_t colon = text.rfind(':');
    bytesPerSecond = std::strtod(text.c_str() + colon + 1, nullptr);
  }
  pclose(p);
  return bytesPerSecond / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // Run after the benchmarks and one after the other, so that the measurements do not compete for
  // the processor.
  double encrypt = OpenSslSpeed(false);
  double decrypt = OpenSslSpeed(true);
  std::printf("\n%-10s %12s %18s %10s\n", "", "ours MB/s", "openssl speed MB/s", "ratio");
  if (g_sealMBps > 0) {
    std::printf("%-10s %12.1f %18.1f %9.2fx\n", "seal", g_sealMBps, encrypt,
                encrypt > 0 ? encrypt / g_sealMBps : 0.0);
  }
  // The map is ordered, so rows go up by thread count. Each is set against the same single-core
  // figure, so several threads can bring the ratio below 1: 30 MB/s for OpenSSL against 60 here
  // prints 0.50x.
  for (const auto& [threads, mbps] : g_openMBps) {
    const std::string name = "open x" + std::to_string(threads);
    std::printf("%-10s %12.1f %18.1f %9.2fx\n", name.c_str(), mbps, decrypt,
                decrypt > 0 ? decrypt / mbps : 0.0);
  }
  std::printf("(ratio: OpenSSL's speed over ours; 1.00x means as fast as OpenSSL)\n");
  return 0;
}
