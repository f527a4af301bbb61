// Faults the fuzz target of the engine found, one test each, named after the fault.
#include <gtest/gtest.h>

#include <string>

#include "addressbook/QAddressBook.h"
#include "text/Regexp.h"
#include "text/Validators.h"

namespace qab {
namespace {

// "(x|x)+" doubles the ways to split a run with every byte: a subject that finally fails used to
// keep the matcher busy for ever. The work bound ends the search with no match instead.
TEST(RegexpFuzzFindingsTest, OverlappingAlternativesDoNotRunAway) {
  static const struct {
    const char* pattern;
    std::string subject;
    const char* matching;
  } kCases[] = {
      {"^([a-zA-Z0-9% ]|\\%)+$", "j" + std::string(80, '%') + "o-\x91x y", "j%%o"},  // as found
      {"(a|a)+b", std::string(100, 'a') + "cb", "aab"},
      {"((a|aa)+)+c", std::string(60, 'a') + "bc", "aac"},
  };
  for (const auto& c : kCases) {
    Regexp re(c.pattern);
    ASSERT_TRUE(re.IsCompiled()) << c.pattern;
    EXPECT_FALSE(re.Match(c.subject.c_str())) << c.pattern;
    EXPECT_TRUE(re.LimitReached()) << c.pattern;
    // The object stays usable.
    EXPECT_TRUE(re.Match(c.matching)) << c.pattern;
    EXPECT_FALSE(re.LimitReached()) << c.pattern;
  }
}

// Without a leading run to skip by, every start position rescans the runs after it: time that grows
// with the square of the subject, here about 10^11 byte steps. The run's bytes count as work, so
// the bound ends the search instead.
TEST(RegexpFuzzFindingsTest, RunsRescannedFromEveryStartDoNotRunAway) {
  const std::string run(200000, 'a');
  Regexp re("[^x]+y|[^x]+z");
  ASSERT_TRUE(re.IsCompiled());
  EXPECT_FALSE(re.Match(run.c_str()));
  EXPECT_TRUE(re.LimitReached());
  EXPECT_TRUE(re.Match("aaz"));
  EXPECT_EQ(3, re.GroupLength(0));
}

// The work bound grows with the subject, so subjects of the longest typed list (32768 bytes) that
// take a few steps per byte still match.
TEST(RegexpFuzzFindingsTest, WorkBoundLeavesLongSubjectsAlone) {
  constexpr size_t kLongestList = 32768;
  std::string labels = "x@";
  while (labels.size() + 5 < kLongestList) labels += "ab-c.";
  labels += "d";
  QAddressBook book;
  EXPECT_TRUE(labels == book.ExtractEmailAddress(labels));

  std::string run;
  while (run.size() + 2 < kLongestList) run += "ab";
  Regexp re("(a|b)*c");
  EXPECT_TRUE(re.Match((run + "c").c_str()));
  EXPECT_EQ(static_cast<int32_t>(run.size() + 1), re.GroupLength(0));
  EXPECT_FALSE(re.LimitReached());

  EXPECT_TRUE(IsValidUserId(std::string(255, '%')));
}

}  // namespace
}  // namespace qab
