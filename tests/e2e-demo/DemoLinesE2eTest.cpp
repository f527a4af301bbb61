// `qaddbook demo` with piped input, the whole system at work: the bundled service serves the
// test's own book, the hosted control loads it, and every input line is answered with the
// suggestions for its last item, the flags and the processed list. Bad arguments and books that
// cannot be served end the demo before anything runs, with one line on stderr.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e-demo/DemoHarness.h"
#include "fakes/TempFolder.h"
#include "host/RunCommand.h"

namespace qab {
namespace {

using testing::CommandResult;
using testing::RunQaddbook;

// Three contacts: Ann with a nickname and two addresses (the second one preferred), in the list
// Family; Bob with a nickname, in Family and Chess; Zoë with one address and a name outside ASCII.
const char* const kVCardBook =
    "BEGIN:VCARD\r\n"
    "VERSION:3.0\r\n"
    "FN:Ann Lee\r\n"
    "N:Lee;Ann;;;\r\n"
    "NICKNAME:annie\r\n"
    "EMAIL;TYPE=INTERNET:ann.lee@work.example.com\r\n"
    "EMAIL;TYPE=INTERNET,pref:ann@example.org\r\n"
    "CATEGORIES:Family\r\n"
    "END:VCARD\r\n"
    "BEGIN:VCARD\r\n"
    "VERSION:4.0\r\n"
    "FN:Bob Brown\r\n"
    "N:Brown;Bob;;;\r\n"
    "NICKNAME:bb\r\n"
    "EMAIL:bob@example.net\r\n"
    "CATEGORIES:Family,Chess\r\n"
    "END:VCARD\r\n"
    "BEGIN:VCARD\r\n"
    "VERSION:3.0\r\n"
    "FN:Zo\xC3\xAB Zimmer\r\n"
    "N:Zimmer;Zo\xC3\xAB;;;\r\n"
    "EMAIL:zoe@example.de\r\n"
    "END:VCARD\r\n";

// The same contacts as a desktop mail client exports them.
const char* const kClientCsvBook =
    "First Name,Middle Name,Last Name,Nickname,E-mail Address,E-mail 2 Address,Categories\r\n"
    "Ann,,Lee,annie,ann@example.org,ann.lee@work.example.com,Family\r\n"
    "Bob,,Brown,bb,bob@example.net,,Family;Chess\r\n"
    "Zo\xC3\xAB,,Zimmer,,zoe@example.de,,\r\n";

// The same contacts as a contact service exports them: several addresses in one field, the
// service's own groups beside the user's.
const char* const kServiceCsvBook =
    "Name,Given Name,Additional Name,Family Name,Nickname,Group Membership,"
    "E-mail 1 - Type,E-mail 1 - Value,E-mail 2 - Type,E-mail 2 - Value\n"
    "Ann Lee,Ann,,Lee,annie,* myContacts ::: Family,* Home,"
    "ann@example.org ::: ann.lee@work.example.com,,\n"
    "Bob Brown,Bob,,Brown,bb,* myContacts ::: Family ::: Chess,,bob@example.net,,\n"
    "\"Zimmer, Zo\xC3\xAB\",Zo\xC3\xAB,,Zimmer,,* myContacts,Home,zoe@example.de,,\n";

const char* const kInput =
    "ann\n"
    "b\n"
    "c\n"
    "ZO\xC3\x8B\n"  // the code page's case mapping: Ë finds ë
    "\"Ann Lee\" <ann@example.org>; bb , family,annie, zo, nobody@example.com,\n";

// Every contact's address, nickname and name with its address; further addresses with "(2)" and
// "-2" unless one address per contact is asked for; lists with " (list)".
const char* const kAllAddressesAnswer =
    "Ann Lee <ann@example.org>\n"
    "Ann Lee-2 <ann.lee@work.example.com>\n"
    "Annie (nickname)\n"
    "ann.lee@work.example.com(2)\n"
    "ann@example.org\n"
    "flags: 1\n"
    "processed: ann@example.org\n"
    "Bb (nickname)\n"
    "Bob Brown <bob@example.net>\n"
    "bob@example.net\n"
    "flags: 0\n"
    "processed: b\n"
    "Chess (list)\n"
    "flags: 0\n"
    "processed: c\n"
    "Zo\xC3\xAB Zimmer <zoe@example.de>\n"
    "flags: 1\n"
    "processed: zoe@example.de\n"
    // The display name's address; a nickname and a list name pass through; a name token that is
    // not a whole first word and an unknown address are not in the book; the empty last item.
    "flags: 1,1,1,1,0,0,0\n"
    "processed: ann@example.org,bb,family,annie,zo,nobody@example.com\n";

const char* const kOneAddressAnswer =
    "Ann Lee <ann@example.org>\n"
    "Annie (nickname)\n"
    "ann@example.org\n"
    "flags: 1\n"
    "processed: ann@example.org\n"
    "Bb (nickname)\n"
    "Bob Brown <bob@example.net>\n"
    "bob@example.net\n"
    "flags: 0\n"
    "processed: b\n"
    "Chess (list)\n"
    "flags: 0\n"
    "processed: c\n"
    "Zo\xC3\xAB Zimmer <zoe@example.de>\n"
    "flags: 1\n"
    "processed: zoe@example.de\n"
    "flags: 1,1,1,1,0,0,0\n"
    "processed: ann@example.org,bb,family,annie,zo,nobody@example.com\n";

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

testing::Environment StateHome(const TempFolder& folder) {
  return {{"XDG_STATE_HOME", folder.Path()}};
}

TEST(DemoLinesE2eTest, EachBookFormAnswersTheTypedLines) {
  static const struct {
    const char* file;
    const char* book;
    const char* option;
    const char* answer;
  } kCases[] = {
      {"book.vcf", kVCardBook, nullptr, kAllAddressesAnswer},
      {"client.csv", kClientCsvBook, nullptr, kAllAddressesAnswer},
      {"service.csv", kServiceCsvBook, nullptr, kAllAddressesAnswer},
      {"book.vcf", kVCardBook, "--one-email-per-contact", kOneAddressAnswer},
      {"service.csv", kServiceCsvBook, "--one-email-per-contact", kOneAddressAnswer},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.file) + " " + (c.option ? c.option : ""));
    TempFolder folder;
    const std::string book = folder.File(c.file);
    WriteFile(book, c.book);
    std::vector<std::string> args = {"demo", "--prefix-only", "--book", book};
    if (c.option != nullptr) args.push_back(c.option);
    const CommandResult r = RunQaddbook(args, kInput, StateHome(folder));
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(c.answer, r.out);
  }
}

// The bytes of a line of the service's log ("... status=200 bytes=N").
long LoggedBytes(const std::string& line) {
  const size_t at = line.find("bytes=");
  return at == std::string::npos ? -1 : std::atol(line.c_str() + at + 6);
}

TEST(DemoLinesE2eTest, SecondRunAnswersFromTheCacheAndFreshStartsOver) {
  TempFolder folder;
  const std::string book = folder.File("book.vcf");
  WriteFile(book, kVCardBook);
  const std::string log = folder.File("qaddbook/demo/service.log");
  static const struct {
    const char* option;
    size_t logLines;
  } kRuns[] = {{"", 1}, {"", 2}, {"--fresh", 1}};
  for (const auto& run : kRuns) {
    SCOPED_TRACE(run.logLines);
    std::vector<std::string> args = {"demo", "--prefix-only", "--book", book};
    if (*run.option != '\0') args.push_back(run.option);
    const CommandResult r = RunQaddbook(args, kInput, StateHome(folder));
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(kAllAddressesAnswer, r.out);
    // One feed request per run into the state folder's log; --fresh starts a new folder.
    const std::vector<std::string> lines = e2e::Lines(ReadFile(log));
    ASSERT_EQ(run.logLines, lines.size()) << ReadFile(log);
    for (const std::string& line : lines) EXPECT_NE(std::string::npos, line.find("status=200"));
    // The second run's answer is the header line alone ("nothing changed"): its suggestions
    // came from the cache of the first.
    if (lines.size() == 2) {
      EXPECT_LT(LoggedBytes(lines[1]), 200) << lines[1];
      EXPECT_GT(LoggedBytes(lines[0]), LoggedBytes(lines[1])) << lines[0];
    }
  }
}

// A list longer than the control takes (32768 bytes) is answered with the reason, not with empty
// answers; one just below the limit is answered.
TEST(DemoLinesE2eTest, AListOverTheControlsLimitSaysWhy) {
  TempFolder folder;
  const std::string book = folder.File("book.vcf");
  WriteFile(book, kVCardBook);
  std::string below;
  while (below.size() + 4 <= 32768) below += "bb, ";
  const std::string over = below + "annie, bb";
  const CommandResult r =
      RunQaddbook({"demo", "--book", book}, over + "\n" + below + "\n", StateHome(folder));
  EXPECT_EQ(0, r.exitCode) << r.err;
  const std::vector<std::string> lines = e2e::Lines(r.out);
  ASSERT_EQ(5u, lines.size()) << r.out.substr(0, 400);
  const std::string why = "none: the list is longer than the 32768 bytes the control takes";
  EXPECT_EQ("Bb (nickname)", lines[0]);
  EXPECT_EQ("flags: " + why, lines[1]);
  EXPECT_EQ("processed: " + why, lines[2]);
  EXPECT_EQ(0u, lines[3].find("flags: 1,1,")) << lines[3].substr(0, 80);
  EXPECT_EQ(0u, lines[4].find("processed: bb,bb,")) << lines[4].substr(0, 80);
}

// Two books of the same modification time, one after the other in the same state folder: the
// second run serves the second book, not the first one's cache.
TEST(DemoLinesE2eTest, AnotherBookOfTheSameTimeIsServedNotTheCache) {
  TempFolder folder;
  const std::string a = folder.File("a.vcf"), b = folder.File("b.vcf");
  WriteFile(a, kVCardBook);
  std::string other = kVCardBook;
  other.replace(other.find("zoe@example.de"), 14, "zoe@example.at");
  WriteFile(b, other);
  const timespec times[2] = {{1764583200, 0}, {1764583200, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, a.c_str(), times, 0));
  ASSERT_EQ(0, utimensat(AT_FDCWD, b.c_str(), times, 0));
  const CommandResult first = RunQaddbook({"demo", "--book", a}, "zo\n", StateHome(folder));
  EXPECT_EQ(0, first.exitCode) << first.err;
  EXPECT_NE(std::string::npos, first.out.find("zoe@example.de")) << first.out;
  const CommandResult second = RunQaddbook({"demo", "--book", b}, "zo\n", StateHome(folder));
  EXPECT_EQ(0, second.exitCode) << second.err;
  EXPECT_NE(std::string::npos, second.out.find("zoe@example.at")) << second.out;
  EXPECT_EQ(std::string::npos, second.out.find("zoe@example.de")) << second.out;
}

// Six demos started together in one new state folder, as a user opens several at once: each
// runs its own service with a session of its own, and all of them share the secret, the settings
// store and the cache, so every one of them loads and answers. What belongs to one run (its cookie
// file) is gone after it, also that of a run that was killed before.
TEST(DemoLinesE2eTest, RunsAtOnceAllLoadAndShareTheStateFolder) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    TempFolder folder;
    const std::string book = folder.File("book.vcf");
    WriteFile(book, kVCardBook);
    WriteFile(folder.File("input"), kInput);
    const std::string state = folder.File("qaddbook/demo");
    std::filesystem::create_directories(state);
    // A run that ended without cleaning up: its process is gone.
    const CommandResult ended = testing::RunCommand({"sh", "-c", "echo $$"});
    const std::string stale = state + "/cookies." + e2e::Lines(ended.out).at(0) + ".txt";
    WriteFile(stale, "# stale\n");
    const CommandResult r = testing::RunCommand(
        {"sh", "-c",
         "for i in 1 2 3 4 5 6; do (\"$0\" demo --prefix-only --book \"$1\" < \"$2/input\" > \"$2/out.$i\" "
         "2> \"$2/err.$i\"; echo $? > \"$2/rc.$i\") & done; wait",
         QADDBOOK_BINARY, book, folder.Path()},
        "", StateHome(folder));
    ASSERT_EQ(0, r.exitCode) << r.err;
    for (int i = 1; i <= 6; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ("0\n", ReadFile(folder.File("rc." + std::to_string(i))));
      EXPECT_EQ("", ReadFile(folder.File("err." + std::to_string(i))));
      EXPECT_EQ(kAllAddressesAnswer, ReadFile(folder.File("out." + std::to_string(i))));
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(state)) {
      left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ((std::vector<std::string>{"appdata", "debug.log", "registry", "secret",
                                        "service.log"}),
              left);
  }
}

TEST(DemoLinesE2eTest, WhatCannotRunIsOneLineOnStderrAndExitTwo) {
  TempFolder folder;
  WriteFile(folder.File("noheader.csv"), "ann@example.org,Ann\n");
  WriteFile(folder.File("broken.vcf"), "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\n");
  WriteFile(folder.File("plainfile"), "");
  static const struct {
    std::vector<std::string> args;
    const char* stateHome;  // below the folder; "" for the folder itself
    const char* message;    // the start of the line after "qaddbook demo: "
  } kCases[] = {
      {{"--bogus"}, "", "unknown option --bogus"},
      {{"--slow"}, "", "--slow needs a value (MS)"},
      {{"--slow", "soon"}, "", "--slow takes milliseconds from 0 to 600000, not \"soon\""},
      {{"--slow", "-1"}, "", "--slow takes milliseconds"},
      {{"--slow", "600001"}, "", "--slow takes milliseconds"},
      {{"--slow", "99999999999999999999"}, "", "--slow takes milliseconds"},
      {{"--book"}, "", "--book needs a value (FILE)"},
      {{"--book", ""}, "", "--book needs a file"},
      {{"--book", "@missing.vcf"}, "", "@missing.vcf: cannot open"},
      {{"--book", "@"}, "", "@: "},  // a folder
      {{"--book", "@noheader.csv"}, "", "@noheader.csv:1: "},
      {{"--book", "@broken.vcf"}, "", "@broken.vcf:"},
      {{}, "plainfile", "@plainfile/qaddbook/demo/registry: cannot be created"},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> args = {"demo"};
    for (const std::string& a : c.args) {
      args.push_back(a.rfind('@', 0) == 0 ? folder.File(a.substr(1)) : a);
    }
    std::string message = c.message;
    if (message.rfind('@', 0) == 0) message = folder.File(message.substr(1));
    SCOPED_TRACE(args.size() > 1 ? args[1] : c.stateHome);
    const std::string stateHome = *c.stateHome ? folder.File(c.stateHome) : folder.Path();
    const CommandResult r = RunQaddbook(args, "jo\n", {{"XDG_STATE_HOME", stateHome}});
    EXPECT_EQ(2, r.exitCode);
    EXPECT_EQ("", r.out);
    const std::vector<std::string> lines = e2e::Lines(r.err);
    ASSERT_LE(1u, lines.size()) << r.err;
    EXPECT_EQ(0u, lines[0].find("qaddbook demo: " + message)) << lines[0];
    // A usage error adds the usage; every other failure is that one line.
    const bool bUsageError = message.find("--") == 0 || message.find("unknown") == 0;
    if (!bUsageError) {
      EXPECT_EQ(1u, lines.size()) << r.err;
    } else {
      ASSERT_LE(2u, lines.size()) << r.err;
      EXPECT_EQ(0u, lines[1].find("usage: qaddbook demo ")) << lines[1];
      // The usage goes on over indented lines.
      for (size_t i = 2; i < lines.size(); ++i) EXPECT_EQ(0u, lines[i].find("    ")) << lines[i];
    }
  }
}

// The browser demo without a display says how to get one before it starts anything.
TEST(DemoLinesE2eTest, BrowserWithoutADisplaySaysHowToGetOne) {
  TempFolder folder;
  const CommandResult r = RunQaddbook(
      {"demo", "--browser"}, "",
      {{"XDG_STATE_HOME", folder.Path()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  EXPECT_EQ(2, r.exitCode);
  EXPECT_EQ("", r.out);
  EXPECT_EQ(0u, r.err.find("qaddbook demo: --browser needs a display")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("X or Wayland session")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("xvfb-run qaddbook demo --browser")) << r.err;
  EXPECT_EQ(std::string::npos, r.err.find("is there a display")) << r.err;
}

// Runs the demo in a network namespace of its own (as the superuser of a user namespace of its
// own) whose loopback device is up but holds no IPv4 address, so that the service finds no
// address to listen on. Skipped where the system allows no such namespace.
TEST(DemoLinesE2eTest, NoLoopbackAddressForTheServiceIsOneLineAndExitTwo) {
  const CommandResult probe =
      testing::RunCommand({"unshare", "-r", "-n", "ip", "link", "set", "lo", "up"});
  if (probe.exitCode != 0) GTEST_SKIP() << "no network namespace: " << probe.err;
  TempFolder folder;
  const CommandResult r = testing::RunCommand(
      {"unshare", "-r", "-n", "sh", "-c",
       "ip link set lo up && ip addr del 127.0.0.1/8 dev lo && exec \"$0\" demo", QADDBOOK_BINARY},
      "jo\n", StateHome(folder));
  EXPECT_EQ(2, r.exitCode);
  EXPECT_EQ("", r.out);
  const std::vector<std::string> lines = e2e::Lines(r.err);
  ASSERT_EQ(1u, lines.size()) << r.err;
  EXPECT_EQ(0u, lines[0].find("qaddbook demo: the service cannot start on loopback: ")) << r.err;
}

// The ranked list is the default: a last name and a name without its accent are found, and a
// recipient sent to twice comes first. Each line counts as a sent list.
TEST(DemoLinesE2eTest, RankedSuggestionsFindAnyWordAndPutSentRecipientsFirst) {
  TempFolder folder;
  // The suggestion lines of each answered line, up to its "flags:" line.
  auto blocks = [](const std::string& out) {
    std::vector<std::vector<std::string>> all(1);
    for (const std::string& line : e2e::Lines(out)) {
      if (line.rfind("flags:", 0) == 0) {
        all.emplace_back();
      } else if (line.rfind("processed:", 0) != 0) {
        all.back().push_back(line);
      }
    }
    all.pop_back();
    return all;
  };
  const CommandResult first = RunQaddbook({"demo"}, "nov\nzoe\nzo\n", StateHome(folder));
  ASSERT_EQ(0, first.exitCode) << first.err;
  const auto answered = blocks(first.out);
  ASSERT_EQ(3u, answered.size()) << first.out;
  ASSERT_FALSE(answered[0].empty()) << first.out;
  EXPECT_NE(std::string::npos, answered[0][0].find("Nov\xC3\xA1k")) << answered[0][0];
  ASSERT_FALSE(answered[1].empty()) << first.out;
  for (const std::string& s : answered[1]) EXPECT_NE(std::string::npos, s.find("Zo\xC3\xAB")) << s;
  ASSERT_GE(answered[2].size(), 2u) << first.out;
  const std::string last = answered[2].back();
  EXPECT_NE(last, answered[2][0]);
  // Sent twice (each line a sent list), then asked for again: it leads, also in the next run.
  const CommandResult second =
      RunQaddbook({"demo"}, last + "\n" + last + "\nzo\n", StateHome(folder));
  ASSERT_EQ(0, second.exitCode) << second.err;
  const auto again = blocks(second.out);
  ASSERT_EQ(3u, again.size()) << second.out;
  ASSERT_FALSE(again[2].empty()) << second.out;
  EXPECT_EQ(last, again[2][0]);
  const CommandResult third = RunQaddbook({"demo"}, "zo\n", StateHome(folder));
  ASSERT_FALSE(blocks(third.out).empty()) << third.out;
  EXPECT_EQ(last, blocks(third.out)[0].at(0));
  // The plain prefix list stays one option away.
  const CommandResult prefix = RunQaddbook({"demo", "--prefix-only"}, "nov\n", StateHome(folder));
  ASSERT_EQ(1u, blocks(prefix.out).size()) << prefix.out;
  EXPECT_TRUE(blocks(prefix.out)[0].empty()) << prefix.out;
}

}  // namespace
}  // namespace qab
