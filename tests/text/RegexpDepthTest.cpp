// Subjects of the longest typed recipient list (32768 bytes) made to drive the matcher as deep as
// it goes, run on a thread with a small stack: the depth of a match must not grow the call stack.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>

#include "addressbook/QAddressBook.h"
#include "text/Regexp.h"
#include "text/RegexpProgram.h"

namespace qab {
namespace {

constexpr size_t kLongestList = 32768;

// Runs work on a thread whose whole stack is 128 KB.
void OnSmallStack(const std::function<void()>& work) {
  pthread_attr_t attr;
  ASSERT_EQ(0, pthread_attr_init(&attr));
  ASSERT_EQ(0, pthread_attr_setstacksize(&attr, 128 * 1024));
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(0, pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work)));
  ASSERT_EQ(0, pthread_join(thread, nullptr));
  pthread_attr_destroy(&attr);
}

std::string Repeat(const std::string& piece, size_t length) {
  std::string text;
  while (text.size() + piece.size() <= length) text += piece;
  return text;
}

TEST(RegexpDepthTest, EmailPatternOnLongDottedSubjects) {
  const std::string labels = "a@" + Repeat("a.", kLongestList - 2);  // 16383 labels
  ASSERT_EQ(kLongestList, labels.size());
  const std::string noAt = Repeat("a.", kLongestList);
  const std::string atTheEnd = Repeat("a.", kLongestList - 2) + "a@";
  std::string found, none, late;
  OnSmallStack([&] {
    QAddressBook book;
    found = book.ExtractEmailAddress(labels);
    none = book.ExtractEmailAddress(noAt);
    late = book.ExtractEmailAddress(atTheEnd);
  });
  EXPECT_EQ(labels.substr(0, labels.size() - 1), found);  // all but the final dot
  EXPECT_EQ("", none);
  EXPECT_EQ("", late);
}

TEST(RegexpDepthTest, RunAgainstARepeatedGroup) {
  const std::string run(kLongestList, 'a');
  static const char* const kPatterns[] = {"(a)+", "((a))+b?", "(a|b)*", "(a|b)+$", "(.)+"};
  for (const char* pattern : kPatterns) {
    bool bMatched = false;
    int32_t start = -2, length = -2, last = -2;
    OnSmallStack([&] {
      Regexp re(pattern);
      bMatched = re.Match(run.c_str());
      start = re.GroupStart(0);
      length = re.GroupLength(0);
      last = re.GroupStart(1);
    });
    ASSERT_TRUE(bMatched) << pattern;
    EXPECT_EQ(0, start) << pattern;
    EXPECT_EQ(static_cast<int32_t>(kLongestList), length) << pattern;
    EXPECT_EQ(static_cast<int32_t>(kLongestList) - 1, last) << pattern;  // the last repetition
  }
}

TEST(RegexpDepthTest, RepeatedGroupThatMustBackOffTheWholeRun) {
  // Every repetition is undone before the final literal can match.
  const std::string run = std::string(kLongestList - 1, 'a') + "b";
  bool bMatched = false;
  int32_t length = -2;
  OnSmallStack([&] {
    Regexp re("(a)*ab");
    bMatched = re.Match(run.c_str());
    length = re.GroupLength(0);
  });
  ASSERT_TRUE(bMatched);
  EXPECT_EQ(static_cast<int32_t>(kLongestList), length);
}

// Far beyond any list, the bound on the backtracking state ends the search with no match.
TEST(RegexpDepthTest, BoundStopsTheSearchCleanly) {
  const std::string run(REGEXP_MAX_CHOICES + 10, 'a');
  bool bMatched = true, bLimit = false;
  int32_t start = -2;
  OnSmallStack([&] {
    Regexp re("(a)+");
    bMatched = re.Match(run.c_str());
    bLimit = re.LimitReached();
    start = re.GroupStart(0);
  });
  EXPECT_FALSE(bMatched);
  EXPECT_TRUE(bLimit);
  EXPECT_EQ(-1, start);

  // The same object matches normally afterwards.
  Regexp re("(a)+");
  EXPECT_FALSE(re.Match(run.c_str()));
  EXPECT_TRUE(re.Match("xaa"));
  EXPECT_FALSE(re.LimitReached());
  EXPECT_EQ(1, re.GroupStart(0));
}

TEST(RegexpDepthTest, SimpleRunsHaveNoBound) {
  // A counted run holds one choice point whatever its length.
  const std::string run(4 * REGEXP_MAX_CHOICES, 'x');
  QAddressBook book;
  EXPECT_EQ(run, book.ExtractNameToken(run));
  EXPECT_EQ(run, book.ExtractDisplayName(run));
}

}  // namespace
}  // namespace qab
