#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "addressbook/UseHistory.h"

namespace qab {
namespace {

constexpr int64_t kNow = 1800000000;

TEST(UseHistoryTest, KeysOfEveryRecipientForm) {
  const struct {
    const char* text;
    const char* key;
  } kCases[] = {
      {"Ann Lee <Ann@Example.COM>", "ann@example.com"},
      {"Ann Lee-2 <a2@example.com>", "a2@example.com"},
      {"a2@example.com(2)", "a2@example.com"},
      {"  A1@example.com ", "a1@example.com"},
      {"\"Lee, Ann\" < a1@example.com >", "a1@example.com"},
      {"Jj (nickname)", "jj"},
      {"Golf-Club (list)", "golf-club"},
      {"\xC9lise", "\xE9lise"},
      {"", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.key, RecipientKey(c.text)) << c.text;
}

TEST(UseHistoryTest, AUsesWeightHalvesEveryThirtyDays) {
  UseHistory h;
  ASSERT_TRUE(h.NoteUse("a", "", kNow));
  ASSERT_TRUE(h.NoteUse("a", "", kNow));
  const UseRecord* a = h.Find("a");
  ASSERT_NE(nullptr, a);
  EXPECT_NEAR(2.0, UseHistory::CountAt(*a, kNow), 1e-9);
  EXPECT_NEAR(1.0, UseHistory::CountAt(*a, kNow + USE_HALF_LIFE_SECONDS), 1e-9);
  // One more use a half-life later: 1 + 1.
  ASSERT_TRUE(h.NoteUse("a", "", kNow + USE_HALF_LIFE_SECONDS));
  EXPECT_NEAR(2.0, UseHistory::CountAt(*h.Find("a"), kNow + USE_HALF_LIFE_SECONDS), 1e-9);
  EXPECT_EQ(kNow + USE_HALF_LIFE_SECONDS, h.Find("a")->lastUse);
  // Refused texts change nothing.
  const uint64_t generation = h.Generation();
  EXPECT_FALSE(h.NoteUse("", "", kNow));
  EXPECT_FALSE(h.NoteUse("tab\there", "", kNow));
  EXPECT_FALSE(h.NoteUse("b", "line\nfeed", kNow));
  EXPECT_FALSE(h.NoteUse(std::string(USE_TEXT_LIMIT + 1, 'x'), "", kNow));
  EXPECT_TRUE(h.NoteUse(std::string(USE_TEXT_LIMIT, 'x'), "", kNow));
  EXPECT_NE(generation, h.Generation());
}

TEST(UseHistoryTest, BoundDropsTheLeastUsedFirst) {
  UseHistory h;
  for (int i = 0; i < 5; ++i) {
    for (int n = 0; n <= i; ++n) h.NoteUse("k" + std::to_string(i), "", kNow);
  }
  h.NoteUse("old", "", kNow - 400 * 24 * 3600);
  h.Bound(3);
  ASSERT_EQ(3u, h.size());
  EXPECT_EQ("k4", h.Ranked()[0]->key);
  EXPECT_EQ("k2", h.Ranked()[2]->key);
  EXPECT_EQ(nullptr, h.Find("old"));
}

TEST(UseHistoryTest, TextFormRoundTripsAndRefusesDamage) {
  UseHistory h;
  h.NoteUse("a@x", "", kNow);
  h.NoteUse("b@far", "Bo <b@far>", kNow - 5);
  h.NoteUse("a@x", "", kNow + 7);
  UseHistory back;
  ASSERT_TRUE(back.Parse(h.Serialize()));
  ASSERT_EQ(2u, back.size());
  EXPECT_EQ(h.Find("a@x")->weight, back.Find("a@x")->weight);
  EXPECT_EQ(kNow + 7, back.Find("a@x")->lastUse);
  EXPECT_EQ("Bo <b@far>", back.Find("b@far")->collectedText);
  EXPECT_EQ(h.Serialize(), back.Serialize());

  const std::string good = h.Serialize();
  const char* const kDamaged[] = {
      "",
      "qaddbook-use 2\n",
      "qaddbook-use 1\na@x\t1\n",
      "qaddbook-use 1\na@x\tnan\t5\t\n",
      "qaddbook-use 1\na@x\t1x\t5\t\n",
      "qaddbook-use 1\na@x\t1\t5z\t\n",
      "qaddbook-use 1\n\t1\t5\t\n",
      "qaddbook-use 1\na@x\t1\t5\t\na@x\t2\t6\t\n",
  };
  for (const char* text : kDamaged) {
    UseHistory d;
    d.NoteUse("keep", "", kNow);
    EXPECT_FALSE(d.Parse(text)) << text;
    EXPECT_EQ(0u, d.size()) << text;
  }
  // The limit holds on reading too.
  UseHistory many;
  for (int i = 0; i < 20; ++i) many.NoteUse("k" + std::to_string(i), "", kNow + i);
  UseHistory bounded;
  ASSERT_TRUE(bounded.Parse(many.Serialize(), 5));
  EXPECT_EQ(5u, bounded.size());
  EXPECT_NE(nullptr, bounded.Find("k19"));
}

}  // namespace
}  // namespace qab
