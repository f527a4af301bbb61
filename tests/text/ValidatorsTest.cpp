/*
 * Checks five text validators against strings they must accept and refuse, first in plain tables,
 * then at the length limits and with NUL bytes inside. A table of CheckCase rows goes with its
 * validator to ExpectChecks, which calls the validator once per row and compares the answer. Many
 * refused rows keep to the other rules and break just one, so a failing row points at the rule
 * that changed. The tests share no state and need no order.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/Validators.h"

namespace qab {
namespace {

struct CheckCase {
  std::string text;
  bool valid;
};

// EXPECT_EQ lets the loop go on after a mismatch, so one run shows each wrong row. The quotes make
// an empty text or a trailing space visible.
void ExpectChecks(bool (*check)(std::string), const std::vector<CheckCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(c.valid, check(c.text)) << "\"" << c.text << "\"";
}

TEST(ValidatorsTest, BlindedId) {
  const std::string body22 = "aZ09^_bcdefghijklmnopq";
  ASSERT_EQ(22u, body22.size());
  // An accepted id is 22 body characters and two hyphens, 24 in all. The row ending in "-a--" is
  // also 24 long, so its inner hyphen is what refuses it; 24 hyphens have the length but no body.
  ExpectChecks(IsValidBlindedId, {
                                     {body22 + "--", true},
                                     {body22 + "a--", false},                 // 25 characters
                                     {body22.substr(1) + "--", false},        // 23 characters
                                     {body22 + "a-", false},                  // a single hyphen
                                     {body22.substr(0, 20) + "-a--", false},  // no "-" inside
                                     {body22 + "-", false},
                                     {"^^^^^^^^^^^^^^^^^^^^^^--", true},
                                     {"", false},
                                     {std::string(24, '-'), false},
                                 });
}

TEST(ValidatorsTest, UserId) {
  // The literal with \x91 is split because a hex escape takes in the hex digits that follow it: in
  // one piece, the b would become part of the number.
  ExpectChecks(IsValidUserId, {
                                  {"john.smith", false},  // "." is not allowed
                                  {"john_smith-2", true},
                                  {"a\x91"
                                   "b",
                                   true},          // the left single quotation mark
                                  {"a'b", false},  // the ASCII apostrophe
                                  {"", false},
                                  {"$%_@{}~`!#(),+=;^ -", true},
                                  {"a\"b", false},
                                  {"a:b", false},
                                  {std::string(255, 'u'), true},
                                  {std::string(256, 'u'), false},
                              });
}

TEST(ValidatorsTest, HostName) {
  ExpectChecks(IsValidHostName, {
                                    {"mail.example.com", true},  // three labels
                                    {"localhost", true},
                                    {"my-host.com", false},   // no hyphen
                                    {"example.com.", false},  // trailing dot
                                    {".example.com", false},
                                    {"a..b", false},
                                    {"host:80", false},  // no port
                                    {"", false},
                                    {std::string(1023, 'h'), true},
                                    {std::string(1024, 'h'), false},
                                });
}

TEST(ValidatorsTest, HttpUrl) {
  ExpectChecks(IsValidHttpUrl,
               {
                   {"https://ab.example.com/qab2/us?v=XM&f=AC", true},  // two pieces and a query
                   {"http://example.com/", true},                       // "/" right after the host
                   {"http://example.com", true},
                   {"http://a/b?x=/y", true},  // a "/" in the query starts another piece
                   {"HTTP://example.com", false},
                   {"ftp://example.com", false},
                   {"http://example.com/a/", false},  // "/" after a piece
                   {"http://example.com//a", false},
                   {"http://example.com:8080/a", false},
                   {"http://user@example.com/", false},
                   {"http://my-host.com/", false},
                   {"http://", false},
                   {"http://a/" + std::string(1014, 'p'), true},  // 1023 characters
                   {"http://a/" + std::string(1015, 'p'), false},
               });
}

TEST(ValidatorsTest, Version) {
  ExpectChecks(IsValidVersion, {
                                   {"1.9.2", true},
                                   {"1.1", true},
                                   {"7", true},
                                   {"1.2.3.4", true},
                                   {"1.2.3.4.5", false},  // five numbers
                                   {"1.2.3.", false},
                                   {".1", false},
                                   {"1..2", false},
                                   {"1.a", false},
                                   {"", false},
                                   {"123456789012345", true},    // 15 characters
                                   {"1234567890123456", false},  // 16 characters
                                   {"1.1 ", false},
                               });
}

// The longest values the length rules let through, in the shapes that repeat a group the most.
TEST(ValidatorsTest, LongestValuesWithTheMostRepetitions) {
  // Starting at 1 and growing by 2, the length reaches exactly 1023, which gives 512 labels of one
  // letter.
  std::string labels = "a";
  while (labels.size() + 2 <= 1023) labels += ".a";
  EXPECT_TRUE(IsValidHostName(labels));
  EXPECT_FALSE(IsValidHostName(labels + "."));

  // The first 8 characters and 507 pieces of 2 come to 1022; one more piece would pass 1023.
  std::string url = "http://a";
  while (url.size() + 2 <= 1023) url += "/p";
  EXPECT_TRUE(IsValidHttpUrl(url));
  EXPECT_FALSE(IsValidHttpUrl(url.substr(0, url.size() - 1)));  // ends in "/"

  std::string user;
  while (user.size() < 255) user += "-a\x91 ";
  // Groups of 4 bytes stop the loop at 256, so one byte has to go to reach the limit of 255.
  user.resize(255);
  EXPECT_TRUE(IsValidUserId(user));
  // Still 255 bytes long, so the apostrophe at the very end is what refuses it.
  EXPECT_FALSE(IsValidUserId(user.substr(0, 254) + "'"));
}

// Bytes after a NUL are not seen by the pattern, so they must not ride along on a valid value.
TEST(ValidatorsTest, TextWithAnEmbeddedNulIsRefused) {
  // The length must be given: a string made from the bare literal would end at the NUL and hold
  // just "1.1".
  EXPECT_FALSE(IsValidVersion(std::string("1.1\0x", 5)));
  EXPECT_FALSE(IsValidHostName(std::string("a.b\0:80", 7)));
  EXPECT_FALSE(IsValidHttpUrl(std::string("http://a.b\0@c.d/", 17)));
  EXPECT_FALSE(IsValidUserId(std::string("jo\0../x", 7)));
  // The whole is 24 bytes, the length of an accepted id, though only "abc--" stands before the
  // NUL.
  EXPECT_FALSE(IsValidBlindedId(std::string("abc--\0", 6) + std::string(18, 'a')));
}

}  // namespace
}  // namespace qab
