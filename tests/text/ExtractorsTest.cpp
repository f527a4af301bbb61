// The extracting validators of the address book.
#include <gtest/gtest.h>

#include <string>

#include "addressbook/QAddressBook.h"
#include "text/Regexp.h"

namespace qab {
namespace {

struct ExtractCase {
  const char* text;
  const char* expected;
};

TEST(ExtractorsTest, EmailAddress) {
  static const ExtractCase kCases[] = {
      {"john.smith@example.com", "john.smith@example.com"},
      {"John Smith <john.smith@example.com>", "john.smith@example.com"},  // no brackets
      {"\"Smith, John\" <js@mail.example.co.uk>, x@y.z", "js@mail.example.co.uk"},
      {"a@b.c.d", "a@b.c.d"},          // three labels: two dotted ones and the last
      {"me@localhost", ""},            // no dot after the "@"
      {"a..b.@x.org", "a..b.@x.org"},  // dots anywhere in the local part
      {"_x-y@a-b.org", "_x-y@a-b.org"},
      {"a@x.my-host", "a@x.my"},  // the last label stops before a hyphen
      {"a@my-host", ""},
      {"a@b.", ""},
      {"@b.com", ""},
      {"first@a.b second@c.d", "first@a.b"},  // the leftmost
      {"x@@a.b", ""},                         // the local part needs a character before the "@"
      {"", ""},
      {"no address here, just words.", ""},
      {"one@two.three.", "one@two.three"},
  };
  QAddressBook book;
  for (const auto& c : kCases) {
    EXPECT_EQ(c.expected, book.ExtractEmailAddress(c.text)) << c.text;
  }
}

TEST(ExtractorsTest, NameToken) {
  static const ExtractCase kCases[] = {
      {"[Sales] Team", "Sales"},     // square brackets cut like angle brackets
      {"   jo@x.com", "jo"},         // leading spaces skipped, stops at the "@"
      {"\xA0\xA0Mary Ann", "Mary"},  // no-break spaces count as spaces
      {"O'Brien", "O"},
      {"a\\b", "a"},
      {"<>:;,", ""},
      {"\"Quoted\" name", "Quoted"},
      {"x:y", "x"},
      {"", ""},
  };
  QAddressBook book;
  for (const auto& c : kCases) {
    EXPECT_EQ(c.expected, book.ExtractNameToken(c.text)) << c.text;
  }
}

TEST(ExtractorsTest, DisplayName) {
  static const ExtractCase kCases[] = {
      {"John Smith <js@example.com>", "John Smith "},  // keeps its trailing space
      {"\"Smith, John\" <js@example.com>", "Smith"},
      {"<js@example.com> John", "js@example.com"},
      {"Ann\xA0Lee", "Ann Lee"},
      {"<>,\"", ""},
      {"[Sales] Team", "[Sales] Team"},
  };
  QAddressBook book;
  for (const auto& c : kCases) {
    EXPECT_EQ(c.expected, book.ExtractDisplayName(c.text)) << c.text;
  }
}

TEST(ExtractorsTest, PatternsAreCompiledOnceAndKept) {
  QAddressBook book;
  EXPECT_EQ(nullptr, book.m_pEmailRegexp);
  EXPECT_EQ("a@b.c", book.ExtractEmailAddress("a@b.c"));
  ASSERT_NE(nullptr, book.m_pEmailRegexp);
  const Regexp* kept = book.m_pEmailRegexp.get();
  EXPECT_EQ("d@e.f", book.ExtractEmailAddress("<d@e.f>"));
  EXPECT_EQ(kept, book.m_pEmailRegexp.get());
  EXPECT_EQ("x", book.ExtractNameToken("x"));
  EXPECT_NE(nullptr, book.m_pNameTokenRegexp);
  EXPECT_EQ("x", book.ExtractDisplayName("x"));
  EXPECT_NE(nullptr, book.m_pDisplayNameRegexp);
}

TEST(ExtractorsTest, TextAfterAnEmbeddedNulIsNotSeen) {
  QAddressBook book;
  EXPECT_EQ("", book.ExtractEmailAddress(std::string("x\0a@b.c", 7)));
  EXPECT_EQ("ab", book.ExtractNameToken(std::string("ab\0cd", 5)));
}

}  // namespace
}  // namespace qab
