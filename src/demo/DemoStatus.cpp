// The demo's status texts.
#include "demo/DemoStatus.h"

#include <cmath>
#include <ctime>

namespace qab {

namespace {

// Turns the control's events, load percentages and feed stamps into one-line texts, keeping no
// state between calls. EventStatus passes reason text through unchanged, so its callers replace
// control characters when they write it, while InfoLine does so itself through PrintableText.
const int kEventBarWidth = 20;

std::string WithReason(const char* what, const std::string& reason) {
  return reason.empty() ? std::string(what) : std::string(what) + ": " + reason;
}

}  // namespace

std::string EventStatus(const std::string& name, const std::string& text, double value) {
  if (name == "OnAutoCompleteControlReady") return "control ready, waiting for the address book";
  if (name == "OnAddressBookCacheReady") return "address book ready";
  if (name == "OnSlowStart") return "slow start: loading " + ProgressBar(0, kEventBarWidth);
  if (name == "OnSlowStartProgress") {
    return "slow start: loading " + ProgressBar(value, kEventBarWidth);
  }
  if (name == "OnAddressBookRequestFailed") return WithReason("request failed", text);
  if (name == "OnAddressBookCacheError") return WithReason("cache error", text);
  return text.empty() ? name : name + ": " + text;
}

std::string ProgressBar(double percent, int width) {
  // The negated test also catches NaN, which fails every comparison and must not reach the casts
  // to int below.
  if (!(percent >= 0)) percent = 0;  // also NaN
  if (percent > 100) percent = 100;
  if (width < 0) width = 0;
  // Rounding down keeps the bar short of full until 100: at width 20, 40 fills 8 cells and 99.9
  // fills 19. The clamps above keep filled within 0 to width, so the count of blanks cannot go
  // negative.
  const int filled = static_cast<int>(std::floor(percent * width / 100));
  std::string bar = "[";
  bar.append(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(width - filled), ' ');
  bar += "] ";
  bar += std::to_string(static_cast<int>(std::floor(percent)));
  bar += "%";
  return bar;
}

std::string FormatStamp(long stamp) {
  if (stamp == 0) return "-";
  const std::time_t t = static_cast<std::time_t>(stamp);
  std::tm parts;
  // Fails when the year does not fit in tm; the raw number is shown then.
  if (gmtime_r(&t, &parts) == nullptr) return std::to_string(stamp);
  char text[32];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) == 0) {
    return std::to_string(stamp);
  }
  return text;
}

std::string InfoLine(const std::string& responseType, long responseTime, long lastModified,
                     long requestTime) {
  std::string line = "response: ";
  // Zero counts as a known time and shows as "0 ms".
  const std::string time = responseTime < 0 ? "" : std::to_string(responseTime) + " ms";
  if (responseType.empty()) {
    line += time.empty() ? std::string("-") : time;
  } else {
    line += PrintableText(responseType);
    if (!time.empty()) line += " in " + time;
  }
  line += "  modified: " + FormatStamp(lastModified);
  line += "  requested: " + FormatStamp(requestTime);
  return line;
}

std::string PrintableText(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and would
    // become "?" too.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

}  // namespace qab
