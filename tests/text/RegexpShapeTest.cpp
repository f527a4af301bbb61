// The direct walk of the address shape against the backtracking walk of the same program: same
// result and same groups on random texts made of the characters the shape cares about.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "text/RegexpProgram.h"

namespace qab {
namespace {

const char* const kEmailPattern = "([a-zA-Z0-9_.-]+@)(([a-zA-Z0-9-]+\\.)+)([a-zA-Z0-9]+)";

struct ShapeCase {
  const char* pattern;
  const char* alphabet;  // the texts' characters
};

const ShapeCase kShapes[] = {
    {kEmailPattern, "aZ@.9_-< \""},
    {kEmailPattern, "a9.@-"},
    {kEmailPattern, "9a-.@"},
    // Other sets and ends, a tail set wider than the parts' and one disjoint from them, groups
    // nested differently.
    {"([^@ ]+@)(([a-c-]+\\.)+)([ab]+)", "abc-.@ x"},
    {"([ab]+:)(([bc]+;)+)([a-d]+)", "bcad:;e"},
    {"([a]+x)(([bc]+y)+)([c]+)", "bcaxy"},
};

void ExpectSameWalks(RegexpProgram& direct, RegexpProgram& walk, const std::string& text,
                     const char* pattern) {
  const bool bDirect = direct.Search(text.c_str());
  const bool bWalk = walk.Search(text.c_str());
  ASSERT_EQ(bWalk, bDirect) << pattern << " on \"" << text << "\"";
  for (int g = 0; g < REGEXP_GROUPS; ++g) {
    // Offsets, as the two programs searched the same text.
    auto offset = [&](const char* p) { return p == nullptr ? -1 : p - text.c_str(); };
    ASSERT_EQ(offset(walk.apGroupStart[g]), offset(direct.apGroupStart[g]))
        << "group " << g << " of " << pattern << " on \"" << text << "\"";
    ASSERT_EQ(offset(walk.apGroupEnd[g]), offset(direct.apGroupEnd[g]))
        << "group " << g << " of " << pattern << " on \"" << text << "\"";
  }
}

TEST(RegexpShapeTest, TheAddressPatternIsWalkedDirectly) {
  RegexpProgram program;
  ASSERT_TRUE(program.Compile(kEmailPattern));
  EXPECT_TRUE(program.HasDirectWalk());
  for (const char* other : {"[a-z]+@[a-z]+", "([a-z]+@)(([a-z]+\\.)*)([a-z]+)",
                            "([a-z]+@)(([a-z]+\\.)+)([a-z]+)x", "([a-z.]+@)(([a-z.]+\\.)+)([a-z]+)",
                            "(a+@)((a+\\.)+)(a+)"}) {
    RegexpProgram plain;
    ASSERT_TRUE(plain.Compile(other)) << other;
    EXPECT_FALSE(plain.HasDirectWalk()) << other;
  }
}

TEST(RegexpShapeTest, DirectWalkAgreesWithTheBacktrackingWalk) {
  std::mt19937 rng(20270103);
  for (const ShapeCase& shape : kShapes) {
    RegexpProgram direct;
    RegexpProgram walk;
    ASSERT_TRUE(direct.Compile(shape.pattern));
    ASSERT_TRUE(walk.Compile(shape.pattern));
    ASSERT_TRUE(direct.HasDirectWalk()) << shape.pattern;
    walk.bUseShapes = false;
    const std::string alphabet = shape.alphabet;
    int matches = 0;
    for (int round = 0; round < 50000; ++round) {
      std::string text;
      // Runs of the first two characters (letters of every set) between single characters.
      for (int n = static_cast<int>(rng() % 12); n > 0; --n) {
        if (rng() % 2 == 0) {
          text.append(1 + rng() % 3, alphabet[rng() % 2]);
        } else {
          text += alphabet[rng() % alphabet.size()];
        }
      }
      ExpectSameWalks(direct, walk, text, shape.pattern);
      if (walk.apGroupStart[0] != nullptr) ++matches;
    }
    // Both outcomes are well represented.
    EXPECT_GT(matches, 50) << shape.pattern;
    EXPECT_LT(matches, 49000) << shape.pattern;
  }
}

TEST(RegexpShapeTest, DirectWalkOnFeedLikeFields) {
  static const char* const kTexts[] = {
      "john.smith@example.com",
      "\"Smith, John\" <john.smith@mail.example.com>",
      "a@b.c.d",
      "a@b.c.",
      "a@b.-c",
      "a@b.c.-d",
      "x@y.-.z",
      "first@a.b second@c.d",
      "@a.b a@@b.c a@b..c a@.b.c",
      "x-@-.-.a",
      "one@two.three.",
      "a@x.my-host",
      "me@localhost then you@there.org",
  };
  RegexpProgram direct;
  RegexpProgram walk;
  ASSERT_TRUE(direct.Compile(kEmailPattern));
  ASSERT_TRUE(walk.Compile(kEmailPattern));
  walk.bUseShapes = false;
  for (const char* text : kTexts) ExpectSameWalks(direct, walk, text, kEmailPattern);
}

// Past the direct walk's text limit the backtracking walk serves, with the same answer.
TEST(RegexpShapeTest, LongTextsTakeTheBacktrackingWalk) {
  std::string text(REGEXP_SHAPE_MAX_TEXT, 'a');
  text += "@b.c";
  RegexpProgram program;
  ASSERT_TRUE(program.Compile(kEmailPattern));
  ASSERT_TRUE(program.Search(text.c_str()));
  EXPECT_EQ(text.c_str(), program.apGroupStart[0]);
  EXPECT_EQ(text.c_str() + text.size(), program.apGroupEnd[0]);
}

}  // namespace
}  // namespace qab
