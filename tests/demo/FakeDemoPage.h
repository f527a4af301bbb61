// A page for the demo's tests: an address book of plain entries, events fired one per pump, and a
// record of what the screen or the line mode asked.
#pragma once

#include <cctype>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "demo/DemoPage.h"

namespace qab {

class FakeDemoPage : public DemoPage {
 public:
  struct Event {
    std::string name, text;
    double value;
  };

  // Entries in list order; a suggestion is an entry that begins with the prefix, ignoring ASCII case.
  std::vector<std::string> entries;
  // Fired one per Pump, in order; OnAddressBookCacheReady makes the state kReady, the two failure
  // events kFailed.
  std::deque<Event> events;
  DemoLoad state = DemoLoad::kLoading;
  long responseTime = -1, lastModified = 0, requestTime = 0;
  std::string responseType;
  // Called by Reload, after counting it.
  std::function<void()> onReload;

  int reloads = 0, pumps = 0;
  std::vector<std::string> prefixes;
  // Whether a question was asked while the state was not kReady.
  bool askedBeforeReady = false;

  std::vector<std::string> Suggestions(const std::string& prefix, size_t max) override {
    Asked();
    prefixes.push_back(prefix);
    std::vector<std::string> found;
    for (const std::string& e : entries) {
      if (found.size() >= max) break;
      if (Lower(e.substr(0, prefix.size())) == Lower(prefix)) found.push_back(e);
    }
    return found;
  }

  // A list longer than this is refused (Flags and Processed answer "" and Refusal says why).
  size_t refuseOver = static_cast<size_t>(-1);
  std::string refusal;

  // "1" for an item that equals an entry (ignoring ASCII case), else "0"; "" for a blank list.
  std::string Flags(const std::string& list) override {
    Asked();
    if (Refused(list)) return "";
    std::string flags;
    for (const std::string& item : Items(list)) {
      bool found = false;
      for (const std::string& e : entries) found = found || (!item.empty() && Lower(e) == Lower(item));
      flags += flags.empty() ? "" : ",";
      flags += found ? "1" : "0";
    }
    return flags;
  }

  // The address in angle brackets of each item, or the item; empty items are left out.
  std::string Processed(const std::string& list) override {
    Asked();
    if (Refused(list)) return "";
    std::string out;
    for (const std::string& item : Items(list)) {
      if (item.empty()) continue;
      const size_t open = item.find('<'), close = item.rfind('>');
      const std::string result = open != std::string::npos && close != std::string::npos && open < close
                                     ? item.substr(open + 1, close - open - 1)
                                     : item;
      out += out.empty() ? "" : ",";
      out += result;
    }
    return out;
  }

  void Reload() override {
    ++reloads;
    if (onReload) onReload();
  }
  long ResponseTime() override { return responseTime; }
  std::string ResponseType() override { return responseType; }
  long FeedLastModified() override { return lastModified; }
  long FeedRequestTime() override { return requestTime; }
  DemoLoad LoadState() override { return state; }

  void Pump() override {
    ++pumps;
    if (events.empty()) return;
    const Event e = events.front();
    events.pop_front();
    if (e.name == "OnAddressBookCacheReady") state = DemoLoad::kReady;
    if (e.name == "OnAddressBookRequestFailed" || e.name == "OnAddressBookCacheError") {
      state = DemoLoad::kFailed;
    }
    if (onEvent) onEvent(e.name, e.text, e.value);
  }

  std::string Refusal() override { return refusal; }

 private:
  bool Refused(const std::string& list) {
    refusal = list.size() > refuseOver ? "the list is longer than the fake takes" : "";
    return !refusal.empty();
  }
  void Asked() { askedBeforeReady = askedBeforeReady || state != DemoLoad::kReady; }

  static std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

  static std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
  }

  // The trimmed items of the trimmed list, split at commas and semicolons; none for a blank list.
  static std::vector<std::string> Items(const std::string& list) {
    std::vector<std::string> items;
    const std::string text = Trim(list);
    if (text.empty()) return items;
    size_t start = 0;
    for (;;) {
      const size_t end = text.find_first_of(",;", start);
      items.push_back(Trim(text.substr(start, end == std::string::npos ? end : end - start)));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return items;
  }
};

// The address book the demo's tests type against, in list order.
inline std::vector<std::string> DemoFakeEntries() {
  return {"Joan Doe <joan@example.org>", "John Smith <john@example.com>",
          "J\xC3\xB6rg \xC3\x96lmann <jorg@example.de>", "Mark <mark@example.com>",
          "Mary Major <mary@example.net>"};
}

// The events of a slow load that ends with the address book ready.
inline std::deque<FakeDemoPage::Event> DemoFakeLoadEvents() {
  return {{"OnAutoCompleteControlReady", "", 0},
          {"OnSlowStart", "", 0},
          {"OnSlowStartProgress", "", 50},
          {"OnAddressBookCacheReady", "", 0}};
}

}  // namespace qab
