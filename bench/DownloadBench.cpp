// The download of a feed of 100,000 contacts (about 11 MB) over loopback, parsed while it arrives
// and sorted at the end, beside the parse and sort alone on the same text (handed to the parser in
// 4096-byte pieces). Goal: the download adds at most 10 % to the parse.
//
// The feed is the bundled service's answer to the control's request, fetched from it once at the
// start. The goal's download takes the control's own path (QAddressBook::Download, the process's
// HTTP client, http_proxy, TCP over loopback) from a server in a child process that sends those
// bytes as they stand (FixedAnswerServer): the time is the client's side (the connection, the
// request, the transfer and the parse), not the service's building of its answer. For the reader,
// not part of the goal: the transfer alone from that server (nothing parsed), and the same
// download from the bundled service, which builds its answer anew for each request. Each download
// follows a parse alone, and the download's median is set beside the median of those, so that
// both are taken under the same load. Times are wall times; the counters and the summary give the
// medians.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchService.h"
#include "Medians.h"
#include "SyntheticFeed.h"
#include "addressbook/QAddressBook.h"
#include "platform/Http.h"

namespace {

using qab::QAddressBook;
using namespace qab::bench;

constexpr double kGoalPct = 10;
const std::string kUrl = std::string(kFeedUrl) + "&t=0";

std::string g_served;  // the service's answer to kUrl
uint32_t g_entries = 0;
std::string g_fixedUrl;  // the FixedAnswerServer that sends g_served

// One parse and sort of the served feed in ms; its entry count in entries.
double TimeParseAlone(uint32_t& entries) {
  QAddressBook book;
  const auto start = BenchClock::now();
  ParseInPieces(book, g_served);
  book.SortEntries();
  const double ms = Milliseconds(start, BenchClock::now());
  entries = book.GetEntryCount();
  DropEntries(book);
  return ms;
}

void BM_ParseAlone(benchmark::State& state) {
  std::vector<double> times;
  uint32_t entries = 0;
  for (auto _ : state) {
    const double ms = TimeParseAlone(entries);
    state.SetIterationTime(ms / 1000);
    times.push_back(ms);
  }
  Record(state, "parse", times);
  state.counters["entries"] = entries;
  state.counters["feed_MB"] = static_cast<double>(g_served.size()) / 1e6;
  g_entries = entries;
}

// Downloads and parses kUrl from the server that proxyUrl names; the median under name. Each
// download follows a parse alone, whose median goes under name + "_parse" and is the one the
// download is compared with: both are then taken under the same load of a shared machine. bGoal:
// the comparison is the goal's.
void DownloadAndParse(benchmark::State& state, const std::string& proxyUrl,
                      const std::string& name, bool bGoal) {
  RouteHttpThrough(proxyUrl);
  std::vector<double> times;
  std::vector<double> parseTimes;
  uint32_t entries = 0;
  for (auto _ : state) {
    state.PauseTiming();
    uint32_t parsed = 0;
    parseTimes.push_back(TimeParseAlone(parsed));
    state.ResumeTiming();
    QAddressBook book;
    std::string text;
    const auto start = BenchClock::now();
    const bool ok = book.Download(qab::DOWNLOAD_FEED, kUrl, text);
    const double ms = Milliseconds(start, BenchClock::now());
    state.SetIterationTime(ms / 1000);
    times.push_back(ms);
    if (!ok || book.m_strResponseType != "OK") {
      state.SkipWithError(("download failed: " + book.m_strResponseType).c_str());
      return;
    }
    entries = book.GetEntryCount();
    DropEntries(book);
  }
  if (g_entries != 0 && entries != g_entries) state.SkipWithError("entry counts differ");
  const double whole = Record(state, name, times);
  const double parse = MedianOf(parseTimes);
  Medians()[name + "_parse"] = parse;
  state.counters["entries"] = entries;
  if (bGoal) {
    CompareWithParts(state, whole, parse, kGoalPct);
    return;
  }
  const double overhead = parse > 0 ? (whole / parse - 1) * 100 : 0;
  state.counters["parts_ms"] = parse;
  state.counters["overhead_pct"] = overhead;
  char label[96];
  std::snprintf(label, sizeof label, "adds %.1f%% to the parse (not part of the goal)", overhead);
  state.SetLabel(label);
}

void BM_DownloadAndParse(benchmark::State& state) {
  DownloadAndParse(state, g_fixedUrl, "download", true);
}

// For the reader: the same download from the bundled service, whose answer is built for each
// request (the feed's lines and its header line joined and copied into the HTTP server's answer)
// before its head goes out. Not part of the goal.
void BM_DownloadFromTheService(benchmark::State& state) {
  DownloadAndParse(state, BenchService().ProxyUrl(), "service", false);
}

// The whole body of url through the process's HTTP client, in reads of 4096 bytes as the
// download makes them; false when it does not arrive whole.
bool FetchWhole(const std::string& url, std::string& body) {
  qab::HttpClient& client = qab::GetProcessHttpClient();
  std::string agent;
  qab::DWORD error = 0;
  if (!client.ObtainUserAgentString(agent)) return false;
  std::unique_ptr<qab::HttpSession> session = client.Open(agent, error);
  if (!session) return false;
  std::unique_ptr<qab::HttpRequest> request = session->OpenUrl(url, error);
  if (!request) return false;
  char buffer[4096];
  for (;;) {
    const long n = request->Read(buffer, sizeof buffer, error);
    if (n < 0) return false;
    if (n == 0) return true;
    body.append(buffer, static_cast<size_t>(n));
  }
}

// For the reader: the transfer alone from the goal's server, the body appended whole to one text
// in the download's reads, nothing parsed. Not part of the goal.
void BM_TransferAlone(benchmark::State& state) {
  RouteHttpThrough(g_fixedUrl);
  std::vector<double> times;
  for (auto _ : state) {
    std::string text;
    text.reserve(g_served.size());
    const auto start = BenchClock::now();
    const bool ok = FetchWhole(kUrl, text);
    const double ms = Milliseconds(start, BenchClock::now());
    state.SetIterationTime(ms / 1000);
    times.push_back(ms);
    if (!ok || text.size() != g_served.size()) {
      state.SkipWithError("transfer failed");
      return;
    }
  }
  Record(state, "transfer", times);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!BenchService().Ready()) return 2;
  if (!FetchWhole(kUrl, g_served) || g_served.find("\t1.1\tOK\t") == std::string::npos) {
    std::fprintf(stderr, "the service's answer is not a feed: [%.200s]\n", g_served.c_str());
    return 2;
  }
  FixedAnswerServer server(g_served, "text/plain; charset=windows-1252");
  if (!server.Ready()) {
    std::fprintf(stderr, "the fixed-answer server does not start\n");
    return 2;
  }
  g_fixedUrl = server.Url();
  benchmark::RegisterBenchmark("Download/parse_alone", BM_ParseAlone)
      ->Iterations(15)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Download/download_and_parse", BM_DownloadAndParse)
      ->Iterations(15)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Download/transfer_alone", BM_TransferAlone)
      ->Iterations(15)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Download/download_from_the_service", BM_DownloadFromTheService)
      ->Iterations(15)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  const double parse = MedianFor("download_parse"), download = MedianFor("download");
  if (parse > 0 && download > 0) {
    std::printf(
        "\nmedian ms, each download after a parse alone: parse alone %.1f, download and parse "
        "%.1f: the download adds %.1f%% (goal <= %.0f%%: %s)\n",
        parse, download, (download / parse - 1) * 100, kGoalPct,
        download <= parse * (1 + kGoalPct / 100) ? "met" : "NOT met");
  }
  const double serviceParse = MedianFor("service_parse"), service = MedianFor("service");
  if (serviceParse > 0 && service > 0) {
    std::printf(
        "the same from the bundled service, which builds its answer for each request: parse "
        "alone %.1f, download and parse %.1f, %.1f%% more (not part of the goal)\n",
        serviceParse, service, (service / serviceParse - 1) * 100);
  }
  benchmark::Shutdown();
  return 0;
}
