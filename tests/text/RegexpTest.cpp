#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "text/Regexp.h"
#include "text/RegexpProgram.h"

namespace qab {
namespace {

struct MatchCase {
  const char* pattern;
  const char* text;
  int start;  // -1: no match
  int length;
};

void ExpectMatches(const MatchCase* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const MatchCase& c = cases[i];
    Regexp re(c.pattern);
    ASSERT_TRUE(re.IsCompiled()) << c.pattern << ": " << re.GetErrorText();
    bool bMatched = re.Match(c.text);
    if (c.start < 0) {
      EXPECT_FALSE(bMatched) << c.pattern << " on \"" << c.text << "\"";
      continue;
    }
    ASSERT_TRUE(bMatched) << c.pattern << " on \"" << c.text << "\"";
    EXPECT_EQ(c.start, re.GroupStart(0)) << c.pattern << " on \"" << c.text << "\"";
    EXPECT_EQ(c.length, re.GroupLength(0)) << c.pattern << " on \"" << c.text << "\"";
    EXPECT_EQ(0, re.GetErrorCode()) << c.pattern;
  }
}

TEST(RegexpTest, LeftmostGreedyMatches) {
  static const MatchCase kCases[] = {
      {"abc", "xxabcabc", 2, 3},
      {"a|ab", "xab", 1, 1},   // first alternative wins, not the longest
      {"a*", "baa", 0, 0},     // leftmost: empty match at 0
      {"a|b|c", "cba", 0, 1},  // every alternative at a position before moving on
      {"x?", "abc", 0, 0},     // empty match at the start of a text without x
      {"x?", "", 0, 0},
      {"", "abc", 0, 0},
      {"ab*", "xabbbc", 1, 4},  // the star takes only the b
      {"ab*", "xac", 1, 1},
      {"abc+", "abcabcc", 0, 3},  // the plus repeats only the c
      {"abc+", "ababcc", 2, 4},
      {"abc+", "abab", -1, 0},
      {"(abc)+", "abcabcab", 0, 6},
      {"(ab|a)c", "abc", 0, 3},
      {"(a|ab)c", "abc", 0, 3},  // backs off into the second alternative
      {"a.c", "abcaxc", 0, 3},
      {"a.c", "ac", -1, 0},
      {"a.*c", "abcbc", 0, 5},  // greedy
      {"a.*c", "abcbd", 0, 3},  // backs off
      {"a[bc]+d", "xabcbcd", 1, 6},
      {"a+a", "aaaa", 0, 4},
      {"a*ab", "aaab", 0, 4},
      {"(a*b)*c", "abbc", 0, 4},
      {"a?b", "b", 0, 1},
      {"a?ab", "ab", 0, 2},
      {"^abc", "abcabc", 0, 3},
      {"^abc", "xabc", -1, 0},
      {"abc$", "abcabc", 3, 3},
      {"a^b", "a^b", -1, 0},  // "^" is the start of the subject anywhere
      {"a$b", "ab", -1, 0},
      {"$", "abc", 3, 0},  // the terminating NUL is a start position
      {"^$", "", 0, 0},
      {"^$", "a", -1, 0},
      {"a\\.b", "axb a.b", 4, 3},  // escaped characters join the literal
      {"a\\*", "aa*", 1, 2},
      {"\\(x\\)", "(x)", 0, 3},
      {"a\\\\b", "a\\b", 0, 3},
      {"ab\nc", "ab\nc", 0, 4},  // a line feed splits the literal, not the match
      {"(((a)))", "a", 0, 1},
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)", "abcdefghi", 0, 9},
  };
  ExpectMatches(kCases, sizeof kCases / sizeof kCases[0]);
}

TEST(RegexpTest, WordBoundaries) {
  static const MatchCase kCases[] = {
      {"\\<b", "ab b", 3, 1},                              // not in the middle of a word
      {"\\<a", "a", 0, 1},                                 // at the start of the subject
      {"\\<a", "_a", -1, 0},                               // "_" is a word character
      {"\\<9", "x 9", 2, 1},        {"\\<", "  ", -1, 0},  // needs a word character at the position
      {"b\\>", "abc ab", 5, 1},                            // at the end of the text
      {"b\\> ", "ab c", 1, 2},                             // at a space
      {"b\\>,", "ab,", 1, 2},                              // at punctuation
      {" \\>", "a  b", 1, 1},                              // right after another space
      {"\\>", "abc", 3, 0},         {"\\>", " abc", 0, 0},  // only the current character counts
      {"\\<ab\\>", "xab ab", 4, 2}, {"\\<a?b", "cb b", 3, 1},
  };
  ExpectMatches(kCases, sizeof kCases / sizeof kCases[0]);
}

TEST(RegexpTest, BracketRules) {
  static const MatchCase kCases[] = {
      {"[^<>,\"]+", "<John>", 1, 4},  // from the first character after "<"
      {"[]a]+", "x]a]", 1, 3},        // "]" first is a member
      {"[^]a]+", "]a]bc]", 3, 2},
      {"[-a]+", "x-a-", 1, 3},  // "-" first is a member
      {"[^-a]+", "-ab-", 2, 1},
      {"[a-]+", "xa-a", 1, 3},  // "-" last is a member
      {"[a-c]+", "xabcd", 1, 3},
      {"[a-a]", "a", 0, 1},
      {"[a-cx-z]+", "dbyd", 1, 2},
      {"[\\n]+", "a\\nb", 1, 2},             // the backslash is an ordinary member
      {"[^<> ,'\"\\@:;]+", "ab\\cd", 0, 2},  // so a backslash ends a run
      {"[^a]", "a", -1, 0},                  // a set that excludes never takes the end
      {"[.]", "ab.", 2, 1},
      {"[$^]+", "x^$", 1, 2},
      {"[ab]*c", "abac", 0, 4},
      {"a[^b]*b", "acccb", 0, 5},
  };
  ExpectMatches(kCases, sizeof kCases / sizeof kCases[0]);
}

TEST(RegexpTest, HighBytesAreOrdinaryCharacters) {
  static const MatchCase kCases[] = {
      {"\x91+", "a\x91\x91", 1, 2},
      {"[\x80-\xff]+", "ab\xe9\xa0z", 2, 2},
      {"[^\x91]+", "\x91\x61", 1, 1},
      {".", "\xff", 0, 1},
  };
  ExpectMatches(kCases, sizeof kCases / sizeof kCases[0]);
}

TEST(RegexpTest, GroupsReportTheirLastRepetition) {
  static const struct {
    const char* pattern;
    const char* text;
    int group;
    int start, length;
  } kCases[] = {
      {"(a|b)+", "xabba", 1, 4, 1},
      {"(ab)*c", "ababc", 1, 2, 2},
      {"((a)|b)+", "ab", 2, 0, 1},  // group 2 last took part in the first repetition
      {"((a)|b)+", "ab", 1, 1, 1},
      {"(a*)b", "aab", 1, 0, 2},
      {"x(a*)b", "xb", 1, 1, 0},
      {"(a)|(b)", "b", 2, 0, 1},
      {"(a)|(b)", "b", 1, -1, -1},  // took no part
      {"([a-z]+)@([a-z]+)", "me@host", 2, 3, 4},
      {"(a+)+b", "aaab", 1, 0, 3},
      {"(a|ab)(c|bcd)", "abcd", 2, 1, 3},
  };
  for (const auto& c : kCases) {
    Regexp re(c.pattern);
    ASSERT_TRUE(re.IsCompiled()) << c.pattern;
    ASSERT_TRUE(re.Match(c.text)) << c.pattern << " on " << c.text;
    EXPECT_EQ(c.start, re.GroupStart(c.group)) << c.pattern << " on " << c.text;
    EXPECT_EQ(c.length, re.GroupLength(c.group)) << c.pattern << " on " << c.text;
  }
}

TEST(RegexpTest, GroupIndexOutsideTheTable) {
  Regexp re("(a)");
  ASSERT_TRUE(re.Match("a"));
  EXPECT_EQ(-1, re.GroupStart(10));
  EXPECT_EQ(-1, re.GroupLength(-1));
  EXPECT_EQ(-1, re.GroupStart(2));
}

TEST(RegexpTest, EachMatchReplacesTheGroupsOfThePrevious) {
  Regexp re("(b)");
  ASSERT_TRUE(re.Match("ab"));
  EXPECT_EQ(1, re.GroupStart(1));
  EXPECT_FALSE(re.Match("xyz"));
  EXPECT_EQ(-1, re.GroupStart(0));
  ASSERT_TRUE(re.Match("b"));
  EXPECT_EQ(0, re.GroupStart(1));
}

TEST(RegexpTest, CompileErrors) {
  static const struct {
    const char* pattern;
    int code;
    const char* message;
  } kCases[] = {
      {"(a*)*", 16, "*+ operand could be empty"},
      {"(a*)+", 16, "*+ operand could be empty"},
      {"(a|)*", 16, "*+ operand could be empty"},
      {"()+", 16, "*+ operand could be empty"},
      {"^*", 16, "*+ operand could be empty"},
      {"\\<+", 16, "*+ operand could be empty"},
      {"a**", 17, "nested *?+"},
      {"a*?", 17, "nested *?+"},
      {"(ab)+?", 17, "nested *?+"},
      {"*a", 21, "?+* follows nothing"},
      {"a|+", 21, "?+* follows nothing"},
      {"(?)", 21, "?+* follows nothing"},
      {"[z-a]", 18, "invalid [] range"},
      {"[abc", 19, "unmatched []"},
      {"[]", 19, "unmatched []"},
      {"[^", 19, "unmatched []"},
      {"(ab", 13, "unterminated ()"},
      {"((a)", 13, "unterminated ()"},
      {"ab)", 14, "unmatched ()"},
      {")", 14, "unmatched ()"},
      {"\\", 22, "trailing \\"},
      {"ab\\", 22, "trailing \\"},
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", 12, "too many ()"},
      {"((((((((((a))))))))))", 12, "too many ()"},
  };
  for (const auto& c : kCases) {
    Regexp re(c.pattern);
    EXPECT_FALSE(re.IsCompiled()) << c.pattern;
    EXPECT_EQ(c.code, re.GetErrorCode()) << c.pattern;
    EXPECT_EQ(c.message, re.GetErrorText()) << c.pattern;
    EXPECT_FALSE(re.Match("a")) << c.pattern;  // not searched; the compile error stays
    EXPECT_EQ(c.code, re.GetErrorCode()) << c.pattern;
  }
}

TEST(RegexpTest, QuestionMarkOnAnEmptyAtomIsAccepted) {
  for (const char* pattern : {"(a*)?", "^?b", "\\<?a", "(a)*", "(a|b)*"}) {
    Regexp re(pattern);
    EXPECT_TRUE(re.IsCompiled()) << pattern << ": " << re.GetErrorText();
  }
}

TEST(RegexpTest, NullPatternAndNullText) {
  Regexp none(nullptr);
  EXPECT_FALSE(none.IsCompiled());
  EXPECT_EQ(10, none.GetErrorCode());
  EXPECT_EQ("NULL argument to regcomp", none.GetErrorText());

  Regexp re("a");
  ASSERT_TRUE(re.IsCompiled());
  EXPECT_FALSE(re.Match(nullptr));
  EXPECT_EQ(1, re.GetErrorCode());
  EXPECT_EQ("NULL argument to regexec", re.GetErrorText());
  EXPECT_TRUE(re.Match("a"));
  EXPECT_EQ("", re.GetErrorText());  // a successful call clears the error
}

TEST(RegexpTest, SizeLimit) {
  // Magic byte, a branch, a literal node with its NUL and the end: 1 + 3 + (3 + n + 1) + 3 bytes.
  const size_t fits = REGEXP_MAX_SIZE - 1 - 1 - 3 - 3 - 3 - 1;
  Regexp largest(std::string(fits, 'a').c_str());
  EXPECT_TRUE(largest.IsCompiled()) << largest.GetErrorText();
  Regexp tooBig(std::string(fits + 1, 'a').c_str());
  EXPECT_FALSE(tooBig.IsCompiled());
  EXPECT_EQ(11, tooBig.GetErrorCode());
  EXPECT_EQ("regexp too big", tooBig.GetErrorText());
}

TEST(RegexpTest, ErrorMessagesOutsideTheTable) {
  EXPECT_STREQ("Unknown error", Regexp::ErrorMessage(0));
  EXPECT_STREQ("Unknown error", Regexp::ErrorMessage(25));
  EXPECT_STREQ("Unknown error", Regexp::ErrorMessage(-3));
  EXPECT_STREQ("internal error: \\0|) unexpected", Regexp::ErrorMessage(20));
}

// The node program the compiler writes, byte by byte.
std::string Program(const char* pattern) {
  RegexpProgram program;
  EXPECT_TRUE(program.Compile(pattern)) << pattern;
  return std::string(program.nodes.begin(), program.nodes.end());
}

std::string Node(uint8_t op, int next) {
  std::string node(1, static_cast<char>(op));
  node += static_cast<char>((next >> 8) & 0xFF);
  node += static_cast<char>(next & 0xFF);
  return node;
}

TEST(RegexpTest, NodeProgramLayout) {
  // "ab*": branch, literal "a", star of literal "b", end.
  std::string abStar = "\x9C" + Node(OP_BRANCH, 3 + 3 + 2 + 3 + 3 + 2) + Node(OP_LITERAL, 5) +
                       std::string("a\0", 2) + Node(OP_STAR, 8) + Node(OP_LITERAL, 0) +
                       std::string("b\0", 2) + Node(OP_END, 0);
  EXPECT_EQ(abStar, Program("ab*"));

  // "abc+": only the c is repeated.
  std::string abcPlus = "\x9C" + Node(OP_BRANCH, 3 + 6 + 3 + 5) + Node(OP_LITERAL, 6) +
                        std::string("ab\0", 3) + Node(OP_PLUS, 8) + Node(OP_LITERAL, 0) +
                        std::string("c\0", 2) + Node(OP_END, 0);
  EXPECT_EQ(abcPlus, Program("abc+"));

  // "(a)+": the group, then a branch back to it or on to the empty string.
  RegexpProgram loop;
  ASSERT_TRUE(loop.Compile("(a)+"));
  EXPECT_EQ(loop.lSize, static_cast<int32_t>(loop.nodes.size()));
  EXPECT_EQ(REGEXP_MAGIC, loop.nodes[0]);
  int32_t open = RegexpProgram::Operand(1);
  EXPECT_EQ(OP_OPEN + 1, loop.Op(open));
  int32_t close = loop.Next(loop.Next(open));
  EXPECT_EQ(OP_CLOSE + 1, loop.Op(close));
  int32_t again = loop.Next(close);
  ASSERT_EQ(OP_BRANCH, loop.Op(again));
  int32_t back = RegexpProgram::Operand(again);
  ASSERT_EQ(OP_BACK, loop.Op(back));
  EXPECT_EQ(open, loop.Next(back));
  int32_t orEmpty = loop.Next(again);
  ASSERT_EQ(OP_BRANCH, loop.Op(orEmpty));
  EXPECT_EQ(OP_EMPTY, loop.Op(RegexpProgram::Operand(orEmpty)));
}

// A program damaged after compiling: the matcher refuses it with an error instead of running
// off the program.
TEST(RegexpTest, DamagedProgramsFailCleanly) {
  {
    RegexpProgram program;
    ASSERT_TRUE(program.Compile("abc"));
    program.nodes[0] = 0;
    program.Prepare();
    EXPECT_FALSE(program.Search("abc"));
    EXPECT_EQ(2, program.nErrorCode);
    EXPECT_EQ("corrupted regexp", program.strError);
  }
  {
    RegexpProgram program;
    ASSERT_TRUE(program.Compile("ab"));
    program.nodes[RegexpProgram::Operand(1)] = 50;  // the literal's opcode
    program.Prepare();
    EXPECT_FALSE(program.Search("ab"));
    EXPECT_EQ(3, program.nErrorCode);
    EXPECT_EQ("regexp corruption", program.strError);
  }
  {
    RegexpProgram program;
    ASSERT_TRUE(program.Compile("a"));
    int32_t literal = RegexpProgram::Operand(1);
    program.nodes[static_cast<size_t>(literal) + 1] = 0;  // the literal leads nowhere
    program.nodes[static_cast<size_t>(literal) + 2] = 0;
    program.Prepare();
    EXPECT_FALSE(program.Search("a"));
    EXPECT_EQ(4, program.nErrorCode);
    EXPECT_EQ("corrupted pointers", program.strError);
  }
  {
    RegexpProgram program;
    ASSERT_TRUE(program.Compile("a*b"));
    int32_t star = RegexpProgram::Operand(1);
    program.nodes[static_cast<size_t>(RegexpProgram::Operand(star))] = OP_EMPTY;
    program.Prepare();
    EXPECT_FALSE(program.Search("aab"));
    EXPECT_EQ(5, program.nErrorCode);
    EXPECT_EQ("internal error: bad call of regrepeat", program.strError);
  }
}

// Patterns of random syntax characters either compile or fail with an error the pattern can
// cause; compiled ones search random subjects without running off the program or the text.
// Error 11 needs a far longer pattern than these, and 15 ("junk on end") and 20 ("\0|)
// unexpected") come only from a fault of the parser itself, so none of them may appear.
TEST(RegexpTest, RandomSyntaxCompilesOrFailsCleanly) {
  static const char kAlphabet[] = "ab.^$[]-()|*+?\\<>\n\xA0";
  static const std::set<int> kCompileErrors = {12, 13, 14, 16, 17, 18, 19, 21, 22};
  std::mt19937 rng(5);
  for (int round = 0; round < 20000; ++round) {
    std::string pattern;
    for (int n = static_cast<int>(rng() % 12); n > 0; --n) {
      pattern += kAlphabet[rng() % (sizeof kAlphabet - 1)];
    }
    Regexp re(pattern.c_str());
    if (!re.IsCompiled()) {
      EXPECT_EQ(1u, kCompileErrors.count(re.GetErrorCode())) << pattern;
      continue;
    }
    for (int i = 0; i < 4; ++i) {
      std::string subject;
      for (int n = static_cast<int>(rng() % 10); n > 0; --n) subject += "ab-<> \xA0"[rng() % 7];
      if (re.Match(subject.c_str())) {
        EXPECT_LE(re.GroupStart(0) + re.GroupLength(0), static_cast<int32_t>(subject.size()))
            << pattern;
      } else {
        EXPECT_EQ(0, re.GetErrorCode()) << pattern;
      }
    }
  }
}

}  // namespace
}  // namespace qab
