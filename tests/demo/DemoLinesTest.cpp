// The demo's line mode against a fake page: it waits for the address book, then answers each
// input line with the suggestions for its last item, the flags and the processed list.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "demo/FakeDemoPage.h"
#include "demo/DemoScreen.h"

namespace qab {
namespace {

// A temporary file as a FILE*, closed at the end.
class MemoryFile {
 public:
  // The stream opens for update, so one object serves as the input with content already in it or
  // as an empty output.
  explicit MemoryFile(const std::string& content = "") : m_file(std::tmpfile()) {
    std::fwrite(content.data(), 1, content.size(), m_file);
    // Going back to the start makes the content readable, since C requires a repositioning between
    // a write and a read on the same stream.
    std::rewind(m_file);
  }
  ~MemoryFile() { std::fclose(m_file); }
  FILE* get() const { return m_file; }
  // Reads from the start whatever the current position, so it returns everything written so far.
  std::string Text() const {
    std::fflush(m_file);
    std::rewind(m_file);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0) text.append(buffer, n);
    return text;
  }

 private:
  FILE* m_file;
};

struct LinesResult {
  int exitCode;
  std::string out, err;
};

// Answers and messages go to separate files so that a test can compare each exactly. The texts are
// copied into the result before the files close.
LinesResult RunLines(FakeDemoPage& page, const std::string& input, long loadWaitMs = 120000) {
  MemoryFile in(input), out, err;
  DemoOptions options;
  options.err = err.get();
  options.loadWaitMs = loadWaitMs;
  const int exitCode = RunDemoLines(page, in.get(), out.get(), options);
  return {exitCode, out.Text(), err.Text()};
}

TEST(DemoLinesTest, AnswersEachLineAfterTheAddressBookIsReady) {
  FakeDemoPage page;
  page.entries = DemoFakeEntries();
  // The state starts as kLoading and each Pump fires one event, so only the fourth makes it
  // kReady.
  page.events = DemoFakeLoadEvents();
  const LinesResult r = RunLines(page,
                                 "jo\n"
                                 "john smith <john@example.com>,   ma\r\n"
                                 "\n"
                                 "Mark <mark@example.com>, nobody@example.com, \n"
                                 "J\xC3\xB6");  // the last line has no line end
  EXPECT_EQ(0, r.exitCode);
  EXPECT_EQ("", r.err);
  // The CR is dropped with the line end, or "ma" would match nothing. In the fourth line the
  // trailing comma leaves a third, empty item: it gets a flag, giving 1,0,0, but no place in the
  // processed list.
  EXPECT_EQ(
      "Joan Doe <joan@example.org>\n"
      "John Smith <john@example.com>\n"
      "flags: 0\n"
      "processed: jo\n"
      "Mark <mark@example.com>\n"
      "Mary Major <mary@example.net>\n"
      "flags: 1,0\n"
      "processed: john@example.com,ma\n"
      "flags:\n"
      "processed:\n"
      "flags: 1,0,0\n"
      "processed: mark@example.com,nobody@example.com\n"
      "J\xC3\xB6rg \xC3\x96lmann <jorg@example.de>\n"
      "flags: 0\n"
      "processed: J\xC3\xB6\n",
      r.out);
  // The fake sets this on a question in any state but kReady and never clears it, so one early
  // question is enough to fail.
  EXPECT_FALSE(page.askedBeforeReady);
  // The prefix is the last item without its leading blanks; an empty last item asks nothing.
  EXPECT_EQ((std::vector<std::string>{"jo", "ma", "J\xC3\xB6"}), page.prefixes);
}

TEST(DemoLinesTest, AFailedLoadIsReportedAndTheLinesStillAnswered) {
  static const char* const kFailures[] = {"OnAddressBookRequestFailed", "OnAddressBookCacheError"};
  for (const char* failure : kFailures) {
    FakeDemoPage page;
    page.entries = DemoFakeEntries();
    // The first event leaves the state at kLoading; the second makes it kFailed and carries an
    // escape sequence in its text.
    page.events = {{"OnAutoCompleteControlReady", "", 0}, {failure, "HTTP 500\x1b[2J", 0}};
    const LinesResult r = RunLines(page, "a@x\n");
    EXPECT_EQ(1, r.exitCode) << failure;
    EXPECT_NE(std::string::npos, r.err.find("HTTP 500?[2J")) << r.err;  // no escape reaches stderr
    // No entry begins with "a@x", so there are no suggestion lines.
    EXPECT_EQ("flags: 0\nprocessed: a@x\n", r.out) << failure;
  }
}

TEST(DemoLinesTest, ALoadThatDoesNotEndInTimeIsReported) {
  FakeDemoPage page;  // no events: the load never ends
  const LinesResult r = RunLines(page, "", 0);
  EXPECT_EQ(1, r.exitCode);
  EXPECT_NE(std::string::npos, r.err.find("did not load in time")) << r.err;
  EXPECT_EQ("", r.out);
}

TEST(DemoLinesTest, AnAddressBookReadyBeforeTheStartIsNotWaitedFor) {
  FakeDemoPage page;
  page.entries = DemoFakeEntries();
  // With no events queued, readiness can only be seen from the state.
  page.state = DemoLoad::kReady;  // its events were fired before the line mode began
  const LinesResult r = RunLines(page, "mar\n");
  EXPECT_EQ(0, r.exitCode);
  EXPECT_EQ("Mark <mark@example.com>\nMary Major <mary@example.net>\nflags: 0\nprocessed: mar\n",
            r.out);
}

TEST(DemoLinesTest, ControlCharactersOfAnswersArePrintedAsQuestionMarks) {
  FakeDemoPage page;
  page.entries = {"evil\x1b]0;title\x07 <e@x>"};
  page.state = DemoLoad::kReady;
  const LinesResult r = RunLines(page, "ev\n");
  EXPECT_EQ("evil?]0;title? <e@x>\nflags: 0\nprocessed: ev\n", r.out);
}

TEST(DemoLinesTest, ARefusedListSaysWhy) {
  FakeDemoPage page;
  page.entries = DemoFakeEntries();
  page.state = DemoLoad::kReady;
  // The first list has 16 bytes and is refused; "mark" has 4 and passes, which also shows that a
  // refusal does not carry over to the next line.
  page.refuseOver = 8;
  const LinesResult r = RunLines(page, "mark@example.com\nmark\n");
  EXPECT_EQ(
      "flags: none: the list is longer than the fake takes\n"
      "processed: none: the list is longer than the fake takes\n"
      "Mark <mark@example.com>\n"
      "flags: 0\n"
      "processed: mark\n",
      r.out);
}

TEST(DemoLinesTest, TheEventHandlerIsPutBack) {
  FakeDemoPage page;
  int calls = 0;
  page.onEvent = [&](const std::string&, const std::string&, double) { ++calls; };
  page.events = DemoFakeLoadEvents();
  RunLines(page, "");
  page.events = {{"OnSlowStart", "", 0}};
  page.Pump();
  // The four load events must not reach this handler, and the one pumped afterwards must: 5 would
  // mean they did, 0 that it was not restored.
  EXPECT_EQ(1, calls);
}

}  // namespace
}  // namespace qab
