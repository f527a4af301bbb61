// The status texts of the demo screen: events, the progress bar and the feed's stamps.
#include "demo/DemoStatus.h"

#include <gtest/gtest.h>

namespace qab {
namespace {

// An empty text drops the colon too, so a failed request without a reason reads just "request
// failed". A name with no wording of its own falls back to the name and its text, so an unexpected
// event still shows up.
TEST(DemoStatusTest, EachEventHasItsText) {
  static const struct {
    const char* name;
    const char* text;
    // Only the slow start rows show it, as a percentage on a bar of 20 cells: 42.5 fills 8 of
    // them, since 8.5 is cut to 8, and prints 42%.
    double value;
    const char* status;
  } kCases[] = {
      {"OnAddressBookCacheReady", "", 0, "address book ready"},
      {"OnAutoCompleteControlReady", "", 0, "control ready, waiting for the address book"},
      {"OnAddressBookRequestFailed", "HTTP 500", 0, "request failed: HTTP 500"},
      {"OnAddressBookRequestFailed", "", 0, "request failed"},
      {"OnAddressBookCacheError", "WriteFile() failed.", 0, "cache error: WriteFile() failed."},
      {"OnSlowStart", "", 0, "slow start: loading [                    ] 0%"},
      {"OnSlowStartProgress", "", 42.5, "slow start: loading [########            ] 42%"},
      {"OnSomethingElse", "x", 0, "OnSomethingElse: x"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.status, EventStatus(c.name, c.text, c.value)) << c.name;
  }
}

// Cells and number are both cut, not rounded: 74.9 percent of 4 cells is 2.996, so two are filled.
// A width of 0 keeps the brackets and the number.
TEST(DemoStatusTest, ProgressBarFillsItsShareAndClampsOutsideValues) {
  static const struct {
    double percent;
    int width;
    const char* bar;
  } kCases[] = {
      {0, 4, "[    ] 0%"},
      {50, 4, "[##  ] 50%"},
      {74.9, 4, "[##  ] 74%"},   // rounded down
      {100, 4, "[####] 100%"},
      {150, 4, "[####] 100%"},
      {-3, 4, "[    ] 0%"},
      {50, 0, "[] 50%"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.bar, ProgressBar(c.percent, c.width)) << c.percent;
  }
}

// Stamps are seconds since 1970; the expected texts hold in whatever time zone the test runs.
TEST(DemoStatusTest, StampsAreUtcDatesAndZeroIsUnknown) {
  EXPECT_EQ("-", FormatStamp(0));
  EXPECT_EQ("1970-01-01 00:00:01", FormatStamp(1));
  EXPECT_EQ("2004-06-14 12:00:00", FormatStamp(1087214400));
}

TEST(DemoStatusTest, InfoLineShowsWhatIsKnownOfTheLastRequest) {
  static const struct {
    const char* type;
    // A time of -1 is unknown and leaves out the milliseconds, while 0 is a real answer time. The
    // two stamps share a type, so the first two rows set only one each to catch a swap.
    long time, lastModified, requestTime;
    const char* line;
  } kCases[] = {
      {"OK", 120, 1, 0, "response: OK in 120 ms  modified: 1970-01-01 00:00:01  requested: -"},
      {"NO-CHANGE", 0, 0, 1, "response: NO-CHANGE in 0 ms  modified: -  requested: 1970-01-01 00:00:01"},
      {"", 120, 0, 0, "response: 120 ms  modified: -  requested: -"},
      {"HTTP 403", -1, 0, 0, "response: HTTP 403  modified: -  requested: -"},
      {"", -1, 0, 0, "response: -  modified: -  requested: -"},
      {"bad\x1b[2J", -1, 0, 0, "response: bad?[2J  modified: -  requested: -"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.line, InfoLine(c.type, c.time, c.lastModified, c.requestTime)) << c.type;
  }
}

// Each control byte becomes one question mark and the rest of an escape sequence stays as plain
// text. Bytes from 0x80 up must pass, or names in UTF-8 would break.
TEST(DemoStatusTest, ControlCharactersArePrintedAsQuestionMarks) {
  EXPECT_EQ("a?[2Jb?c?", PrintableText("a\x1b[2Jb\nc\x7f"));
  EXPECT_EQ("J\xC3\xB6rg", PrintableText("J\xC3\xB6rg"));  // UTF-8 passes
}

}  // namespace
}  // namespace qab
