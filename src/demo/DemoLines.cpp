// The demo's line mode: each line of the input is typed into the To field, and the answers of the
// page are written one per line, for piped input and scripts.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "demo/DemoPage.h"
#include "demo/DemoScreen.h"
#include "demo/DemoStatus.h"
#include "demo/EventHook.h"
#include "demo/ToField.h"

namespace qab {

namespace {

// At most this many suggestions are written for one line; a short prefix of a large address book
// would otherwise list all of it.
const size_t kLineSuggestionLimit = 1000;
// The most ranked suggestions the control hands out at once.
const size_t kLineRankedLimit = 100;

// How long the wait for the address book rests between two pumps.
const std::chrono::milliseconds kPumpPause(20);

// One line of in without its line end; false at the end of input.
bool ReadLine(FILE* in, std::string& line) {
  line.clear();
  int c;
  bool any = false;
  while ((c = std::fgetc(in)) != EOF) {
    any = true;
    if (c == '\n') break;
    line += static_cast<char>(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

void WriteLine(FILE* out, const std::string& label, const std::string& value) {
  std::string line = label;
  if (!value.empty()) line += " " + PrintableText(value);
  std::fprintf(out, "%s\n", line.c_str());
}

}  // namespace

int RunDemoLines(DemoPage& page, FILE* in, FILE* out, const DemoOptions& options) {
  // The result of the load arrives either as the page's state or as an event; whichever comes
  // first ends the wait, so a backend that knows only one of them is waited for all the same.
  bool ended = false, failed = false;
  std::string reason;
  EventHook hook(page, [&](const std::string& name, const std::string& text, double) {
    if (name == "OnAddressBookCacheReady") {
      ended = true;
      failed = false;
    } else if (name == "OnAddressBookRequestFailed" || name == "OnAddressBookCacheError") {
      ended = true;
      failed = true;
      reason = EventStatus(name, text, 0);
    }
  });

  const auto start = std::chrono::steady_clock::now();
  const auto limit = std::chrono::milliseconds(options.loadWaitMs);
  for (;;) {
    page.Pump();
    const DemoLoad state = page.LoadState();
    if (state == DemoLoad::kReady) {
      failed = false;
      break;
    }
    if (state == DemoLoad::kFailed) {
      failed = true;
      break;
    }
    if (ended) break;
    if (std::chrono::steady_clock::now() - start >= limit) {
      failed = true;
      reason = "the address book did not load in time";
      break;
    }
    std::this_thread::sleep_for(kPumpPause);
  }
  if (failed) {
    if (reason.empty()) reason = "the address book did not load";
    std::fprintf(options.err, "qaddbook demo: %s\n", PrintableText(reason).c_str());
  }

  std::string line;
  while (ReadLine(in, line)) {
    const std::string text = ValidUtf8(line);
    const std::string prefix = LastItem(text);
    if (!prefix.empty()) {
      const std::vector<std::string> found = page.IsRanked()
                                                 ? page.Ranked(prefix, kLineRankedLimit)
                                                 : page.Suggestions(prefix, kLineSuggestionLimit);
      for (const std::string& s : found) {
        std::fprintf(out, "%s\n", PrintableText(s).c_str());
      }
    }
    const std::string flags = page.Flags(text);
    const std::string flagsRefusal = page.Refusal();
    const std::string processed = page.Processed(text);
    const std::string processedRefusal = page.Refusal();
    WriteLine(out, "flags:", flagsRefusal.empty() ? flags : "none: " + flagsRefusal);
    WriteLine(out, "processed:", processedRefusal.empty() ? processed : "none: " + processedRefusal);
    // Each line is a sent list: its recipients count for the ranked suggestions.
    page.NoteSent(text);
    std::fflush(out);
    page.Pump();
  }
  return failed ? 1 : 0;
}

}  // namespace qab
