// The texts of the demo's status lines: what each event of the control says, the slow-start
// progress bar, and the response time with the feed's stamps. Used by the demo screen.
#pragma once

#include <string>

namespace qab {

// The status text for an event of the control (name, reason text, percentage as DemoPage hands
// them over): "address book ready", "request failed: <reason>",
// "slow start: loading [####      ] 40%", ...
// An unknown event shows its name (and its text, if any).
std::string EventStatus(const std::string& name, const std::string& text, double value);

// "[", width cells of which percent/100 are "#" and the rest blanks, "] " and the percentage
// rounded down ("[##  ] 50%"). Percentages below 0 count as 0, above 100 as 100.
std::string ProgressBar(double percent, int width);

// A feed stamp (seconds since 1970) as "YYYY-MM-DD HH:MM:SS" in UTC; "-" for 0, the value the
// control answers while the address book is not ready.
std::string FormatStamp(long stamp);

// "response: OK in 120 ms  modified: <stamp>  requested: <stamp>": the status text of the last
// feed request (the service's status word, such as "OK" or "NO-CHANGE", or the request's failure
// text) and its response time. Either part is left out when unknown (empty text, negative time),
// "-" stands for both; control characters of the text become "?".
std::string InfoLine(const std::string& responseType, long responseTime, long lastModified,
                     long requestTime);

// text with every control character (bytes below 0x20 and 0x7F) replaced by "?", so that outside
// texts cannot move the cursor or send commands to the terminal.
std::string PrintableText(const std::string& text);

}  // namespace qab
