// The service's book sources side by side: a book of 10,000 contacts as a vCard file and as a
// CardDAV collection on Radicale (started on loopback in a temporary folder), each served by a
// FeedService of its own in this process. Measured: the "NO-CHANGE" answer (goal: from CardDAV
// within 2x that of the file, as the server is asked at most every few seconds), the same answer
// when the server is asked on every request (shown, no goal), and the full "OK" answer of a fresh
// service, which reads the whole source first.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Medians.h"
#include "platform/DebugOutput.h"
#include "service/CardDavBookSource.h"
#include "service/Netrc.h"
#include "service/FeedService.h"
#include "service/HttpProbe.h"
#include "service/RadicaleServer.h"
#include "service/ServiceSecrets.h"

namespace qab {
namespace bench {
namespace {

constexpr size_t kContacts = 10000;
constexpr int kNoChangeIterations = 200;
constexpr int kFullIterations = 3;
constexpr const char* kUser = "bench";
constexpr const char* kPassword = "bench password";
const std::string kTarget = "/qab2/us?v=XM&f=AC&tags=none&ver=1.1";

// Card i of the synthetic book: a name with a letter outside ASCII, one to three addresses, a
// nickname on every third card and a group on every tenth.
std::string CardOf(size_t i) {
  const std::string n = std::to_string(i);
  std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:c" + n + "\r\nN:M\xC3\xBCller" + n +
                     ";Zo\xC3\xAB;;;\r\nFN:Zo\xC3\xAB M\xC3\xBCller" + n + "\r\n";
  if (i % 3 == 0) card += "NICKNAME:zm" + n + "\r\n";
  for (size_t k = 0; k <= i % 3; ++k) {
    card += "EMAIL:zoe" + n + "." + std::to_string(k) + "@example.com\r\n";
  }
  if (i % 10 == 0) card += "CATEGORIES:Team " + std::to_string(i % 70) + "\r\n";
  return card + "END:VCARD\r\n";
}

// Request lines are dropped; the lines about a source (a failure to read it) go to stderr.
class NoLog : public DebugOutput {
 public:
  void Write(const std::string& line) override {
    if (line.compare(0, 8, "book of ") == 0) std::fprintf(stderr, "%s\n", line.c_str());
  }
};

// The temporary folder, the book file, Radicale with the same cards, and the credentials file.
class Setup {
 public:
  Setup() {
    char pattern[] = "/tmp/qaddbook-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    m_strFolder = pattern;
    std::filesystem::create_directories(m_strFolder + "/dav");
    m_pRadicale = std::make_unique<testing::RadicaleServer>(
        m_strFolder + "/dav", std::vector<std::pair<std::string, std::string>>{{kUser, kPassword}});
    std::ofstream book(BookFile(), std::ios::binary);
    for (size_t i = 0; i < kContacts; ++i) {
      const std::string card = CardOf(i);
      book << card;
      m_pRadicale->Seed(kUser, "c" + std::to_string(i) + ".vcf", card);
    }
    book.close();
    std::ofstream(Credentials()) << "machine 127.0.0.1 login " << kUser << " password \""
                                 << kPassword << "\"\n";
    std::string error;
    m_bReady = m_pRadicale->Start(error) && WarmUp(error);
    if (!m_bReady) std::fprintf(stderr, "BookSourceBench: %s\n", error.c_str());
  }
  // Radicale reads every card the first time it is asked, which takes longer than a request may;
  // one read without that limit before anything is measured.
  bool WarmUp(std::string& error) {
    Netrc credentials;
    if (!credentials.Load(Credentials(), error)) return false;
    RemoteSourceSettings settings;
    settings.pCredentials = &credentials;
    settings.nTimeoutSeconds = 3600;
    std::unique_ptr<BookSource> source;
    if (!NewCardDavBookSource(m_pRadicale->BookUrl(kUser), settings, source, error)) return false;
    BookData book;
    return source->Poll(book, error) == BookPoll::kChanged;
  }
  ~Setup() {
    m_pRadicale.reset();
    std::error_code ec;
    if (!m_strFolder.empty()) std::filesystem::remove_all(m_strFolder, ec);
  }
  bool Ready() const { return m_bReady; }
  std::string BookFile() const { return m_strFolder + "/book.vcf"; }
  std::string Credentials() const { return m_strFolder + "/netrc"; }
  std::string CardDavSource() const { return "carddav:" + m_pRadicale->BookUrl(kUser); }

  // A started service of the source; null when it does not start.
  std::unique_ptr<FeedService> Service(const std::string& source, int pollSeconds) {
    FeedServiceOptions options;
    options.books = {{kUser, source}};
    options.strCredentialsFile = Credentials();
    options.strSecret = "the benchmark's secret of 16 bytes";
    options.pLog = &m_log;
    options.nPollSeconds = pollSeconds;
    auto service = std::make_unique<FeedService>(options);
    std::string error;
    if (!service->Start(error)) {
      std::fprintf(stderr, "BookSourceBench: %s\n", error.c_str());
      return nullptr;
    }
    return service;
  }

 private:
  std::string m_strFolder;
  std::unique_ptr<testing::RadicaleServer> m_pRadicale;
  NoLog m_log;
  bool m_bReady = false;
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

std::string Cookie(FeedService& service) {
  std::string token;
  service.NewSession(kUser, token);
  return std::string(SESSION_COOKIE_NAME) + "=" + token;
}

// The last-modified stamp of the service's whole answer.
std::string StampOf(const std::string& body) {
  size_t at = 0;
  for (int i = 0; i < 3 && at != std::string::npos; ++i) at = body.find('\t', at + 1);
  if (at == std::string::npos) return "0";
  return body.substr(at + 1, body.find('\t', at + 1) - at - 1);
}

void NoChange(benchmark::State& state, bool bCardDav, int pollSeconds, const char* name) {
  Setup& setup = TheSetup();
  if (!setup.Ready()) {
    state.SkipWithError("radicale did not start");
    return;
  }
  auto service = setup.Service(bCardDav ? setup.CardDavSource() : setup.BookFile(), pollSeconds);
  if (service == nullptr) {
    state.SkipWithError("the service did not start");
    return;
  }
  const std::string cookie = Cookie(*service);
  const std::string query = kTarget + "&t=" +
                            StampOf(testing::Get(service->Port(), kTarget, cookie).strBody);
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = BenchClock::now();
    const testing::HttpReply reply = testing::Get(service->Port(), query, cookie);
    const double ms = Milliseconds(start, BenchClock::now());
    if (reply.strBody.find("\tNO-CHANGE\t") == std::string::npos) {
      std::fprintf(stderr, "BookSourceBench: %.200s\n", reply.strBody.c_str());
      state.SkipWithError("the answer is not NO-CHANGE");
      return;
    }
    times.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
  Record(state, name, times);
}

void BM_NoChange_File(benchmark::State& state) { NoChange(state, false, 5, "file"); }
BENCHMARK(BM_NoChange_File)->UseManualTime()->Iterations(kNoChangeIterations)
    ->Unit(benchmark::kMillisecond);

void BM_NoChange_CardDav(benchmark::State& state) {
  NoChange(state, true, 5, "carddav");
  const double file = MedianFor("file"), dav = MedianFor("carddav");
  if (file <= 0 || dav <= 0) return;
  const double ratio = dav / file;
  state.counters["ratio_to_file"] = ratio;
  state.counters["goal_met"] = ratio <= 2 ? 1 : 0;
  char label[128];
  std::snprintf(label, sizeof label, "%.2fx the file's NO-CHANGE (goal <= 2x): %s", ratio,
                ratio <= 2 ? "met" : "NOT met");
  state.SetLabel(label);
}
BENCHMARK(BM_NoChange_CardDav)->UseManualTime()->Iterations(kNoChangeIterations)
    ->Unit(benchmark::kMillisecond);

// The server asked on every request (--poll 0): one sync-collection REPORT each. Shown, no goal.
void BM_NoChange_CardDavAskedEveryTime(benchmark::State& state) {
  NoChange(state, true, 0, "carddav-asked");
  const double file = MedianFor("file"), dav = MedianFor("carddav-asked");
  if (file > 0 && dav > 0) state.counters["ratio_to_file"] = dav / file;
}
BENCHMARK(BM_NoChange_CardDavAskedEveryTime)->UseManualTime()->Iterations(50)
    ->Unit(benchmark::kMillisecond);

// A fresh service: the whole source read, then the whole "OK" answer of 10,000 contacts.
void FullAnswer(benchmark::State& state, bool bCardDav, const char* name) {
  Setup& setup = TheSetup();
  if (!setup.Ready()) {
    state.SkipWithError("radicale did not start");
    return;
  }
  std::vector<double> times;
  size_t bytes = 0;
  for (auto _ : state) {
    const auto start = BenchClock::now();
    auto service = setup.Service(bCardDav ? setup.CardDavSource() : setup.BookFile(), 5);
    if (service == nullptr) {
      state.SkipWithError("the service did not start");
      return;
    }
    const testing::HttpReply reply = testing::Get(service->Port(), kTarget, Cookie(*service));
    const double ms = Milliseconds(start, BenchClock::now());
    if (reply.strBody.find("\tOK\t") == std::string::npos) {
      state.SkipWithError("the answer is not OK");
      return;
    }
    bytes = reply.strBody.size();
    times.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  Record(state, name, times);
}

void BM_FullAnswer_File(benchmark::State& state) { FullAnswer(state, false, "full-file"); }
BENCHMARK(BM_FullAnswer_File)->UseManualTime()->Iterations(kFullIterations)
    ->Unit(benchmark::kMillisecond);

void BM_FullAnswer_CardDav(benchmark::State& state) {
  FullAnswer(state, true, "full-carddav");
  const double file = MedianFor("full-file"), dav = MedianFor("full-carddav");
  if (file <= 0 || dav <= 0) return;
  state.counters["ratio_to_file"] = dav / file;
  char label[128];
  std::snprintf(label, sizeof label, "%.1fx the same book read from a file", dav / file);
  state.SetLabel(label);
}
BENCHMARK(BM_FullAnswer_CardDav)->UseManualTime()->Iterations(kFullIterations)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench
}  // namespace qab

int main(int argc, char** argv) {
  using qab::bench::MedianFor;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  const double file = MedianFor("file"), dav = MedianFor("carddav");
  if (file > 0 && dav > 0) {
    std::printf("\nNO-CHANGE: file %.3f ms, CardDAV %.3f ms (asked every time %.1f ms): %.2fx "
                "(goal <= 2x: %s)\n",
                file, dav, MedianFor("carddav-asked"), dav / file, dav <= 2 * file ? "met" : "NOT met");
  }
  const double fullFile = MedianFor("full-file"), fullDav = MedianFor("full-carddav");
  if (fullFile > 0 && fullDav > 0) {
    std::printf("full answer of %zu contacts: file %.1f ms, CardDAV %.1f ms (%.1fx)\n",
                qab::bench::kContacts, fullFile, fullDav, fullDav / fullFile);
  }
  benchmark::Shutdown();
  return 0;
}
