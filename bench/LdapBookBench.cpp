// A full read of a 10,000-contact address book from an LDAP directory (OpenLDAP's slapd on
// loopback, loaded with slapadd, a size limit of 1000; the reader's paged search over plain LDAP)
// beside the same book read from a vCard file, in one run. Both books are checked to be the same
// before anything is timed. Goal: the LDAP read within 5x the file read (the directory's own work,
// the protocol and the round trips of its ten pages against a parse of text already on disk).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Medians.h"
#include "service/BookFile.h"
#include "service/LdapBookReader.h"
#include "service/SlapdServer.h"

namespace {

using namespace qab::bench;

constexpr int kContacts = 10000;
constexpr int kLists = 20;
constexpr double kGoalRatio = 5;
constexpr int kIterations = 20;

struct Fixture {
  std::string folder;
  std::string vcardPath;
  std::unique_ptr<qab::testing::SlapdServer> server;
  qab::LdapSourceOptions options;
};
Fixture* g_fixture = nullptr;

// The same people and lists as LDIF below ou=people and ou=groups, and as vCard cards.
void MakeBook(std::string& ldif, std::string& vcard) {
  ldif = qab::testing::SlapdBaseLdif();
  for (int i = 0; i < kContacts; ++i) {
    const std::string n = std::to_string(i);
    const std::string first = "Given" + n, last = "Family" + n, uid = "user" + n;
    const std::string mail1 = uid + "@example.com", mail2 = "g" + n + ".f@example.org";
    ldif += "dn: uid=" + uid +
            ",ou=people,dc=example,dc=com\nobjectClass: inetOrgPerson\nuid: " + uid +
            "\ngivenName: " + first + "\nsn: " + last + "\ncn: " + first + " " + last +
            "\nmail: " + mail1 + "\nmail: " + mail2 + "\n\n";
    vcard += "BEGIN:VCARD\r\nVERSION:3.0\r\nN:" + last + ";" + first + ";;;\r\nFN:" + first + " " +
             last + "\r\nNICKNAME:" + uid + "\r\nEMAIL;TYPE=pref:" + mail1 + "\r\nEMAIL:" + mail2 +
             "\r\nEND:VCARD\r\n";
  }
  for (int i = 0; i < kLists; ++i) {
    const std::string name = "Team " + std::to_string(i);
    ldif += "dn: cn=" + name +
            ",ou=groups,dc=example,dc=com\nobjectClass: groupOfNames\ncn: " + name +
            "\nmember: uid=user" + std::to_string(i) + ",ou=people,dc=example,dc=com\n\n";
    vcard += "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:" + name + "\r\nEND:VCARD\r\n";
  }
}

bool ReadFromFile(qab::BookData& book, std::string& error) {
  qab::BookFileStamp stamp;
  return qab::ReadBookFile(g_fixture->vcardPath, book, stamp, error);
}

void BM_File(benchmark::State& state) {
  std::vector<double> times;
  for (auto _ : state) {
    qab::BookData book;
    std::string error;
    const auto start = BenchClock::now();
    const bool ok = ReadFromFile(book, error);
    const double ms = Milliseconds(start, BenchClock::now());
    state.SetIterationTime(ms / 1000);
    times.push_back(ms);
    if (!ok) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  Record(state, "file", times);
}

void BM_Ldap(benchmark::State& state) {
  std::vector<double> times;
  for (auto _ : state) {
    qab::BookData book;
    std::string error;
    const auto start = BenchClock::now();
    const bool ok = qab::ReadLdapBook(g_fixture->options, book, error);
    const double ms = Milliseconds(start, BenchClock::now());
    state.SetIterationTime(ms / 1000);
    times.push_back(ms);
    if (!ok) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  const double median = Record(state, "ldap", times);
  const double file = MedianFor("file");
  if (file <= 0) {
    state.SetLabel("the file read was not measured in this run: widen the filter");
    return;
  }
  const double ratio = median / file;
  state.counters["x_file"] = ratio;
  state.counters["goal_met"] = ratio <= kGoalRatio ? 1 : 0;
  char label[128];
  std::snprintf(label, sizeof label, "%.2fx the file (goal <= %.0fx): %s", ratio, kGoalRatio,
                ratio <= kGoalRatio ? "met" : "NOT met");
  state.SetLabel(label);
}

// Starts slapd with the book and writes the vCard file; false with a reason on stderr.
bool Prepare(Fixture& fixture) {
  char pattern[] = "/tmp/qaddbook-ldapbench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return false;
  fixture.folder = pattern;
  std::string ldif, vcard;
  MakeBook(ldif, vcard);
  fixture.vcardPath = fixture.folder + "/book.vcf";
  {
    std::ofstream out(fixture.vcardPath, std::ios::binary);
    out << vcard;
    if (!out) return false;
  }
  // A server size limit below the book, as directories have them: the pages carry it.
  qab::testing::SlapdServer::Config config;
  config.globals = "sizelimit size.soft=1000 size.hard=1000 size.prtotal=unlimited\n";
  fixture.server = std::make_unique<qab::testing::SlapdServer>(fixture.folder, config);
  if (!fixture.server->BulkLoad(ldif) || !fixture.server->Start()) {
    std::fprintf(stderr, "slapd does not start: %s\n", fixture.server->LastOutput().c_str());
    return false;
  }
  fixture.options.url = fixture.server->Url("dc=example,dc=com??sub");
  qab::BookData fromLdap, fromFile;
  std::string error;
  if (!qab::ReadLdapBook(fixture.options, fromLdap, error) || !ReadFromFile(fromFile, error)) {
    std::fprintf(stderr, "a read fails: %s\n", error.c_str());
    return false;
  }
  if (!(fromLdap == fromFile) || fromLdap.contacts.size() != static_cast<size_t>(kContacts)) {
    const std::string a = qab::FormatFeedLines(fromLdap), b = qab::FormatFeedLines(fromFile);
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    std::fprintf(stderr, "the two books differ at byte %zu: LDAP \"%s\", file \"%s\"\n", at,
                 a.substr(at, 60).c_str(), b.substr(at, 60).c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Fixture fixture;
  g_fixture = &fixture;
  int rc = 0;
  if (Prepare(fixture)) {
    benchmark::RegisterBenchmark("LdapBook/file_vCard_10000", BM_File)
        ->Iterations(kIterations)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("LdapBook/ldap_10000", BM_Ldap)
        ->Iterations(kIterations)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    const double file = MedianFor("file"), ldap = MedianFor("ldap");
    if (file > 0 && ldap > 0) {
      std::printf("\n10,000 contacts: file %.1f ms, LDAP %.1f ms: %.2fx (goal <= %.0fx: %s)\n",
                  file, ldap, ldap / file, kGoalRatio,
                  ldap <= file * kGoalRatio ? "met" : "NOT met");
    }
  } else {
    rc = 2;
  }
  fixture.server.reset();
  std::error_code ec;
  if (!fixture.folder.empty()) std::filesystem::remove_all(fixture.folder, ec);
  g_fixture = nullptr;
  benchmark::Shutdown();
  return rc;
}
