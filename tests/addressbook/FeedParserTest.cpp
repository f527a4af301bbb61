#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "addressbook/FeedText.h"
#include "addressbook/QAddressBook.h"

namespace qab {
namespace {

const char kHeader[] = "x\t1.1\tOK\t100\ty\t200\tkey\n";

// The outputs of ParseFeedText, with values that show whether a call wrote them.
struct Outputs {
  int32_t lastModified = -1;
  int32_t requestTime = -1;
  std::string status = "unset";
  std::string version = "unset";
  std::string key = "unset";
};

bool ParsePiece(QAddressBook& book, std::string& text, bool bFirst, Outputs& o) {
  return book.ParseFeedText(text, bFirst, o.lastModified, o.requestTime, o.status, o.version,
                            o.key);
}

// Hands the pieces to the parser as a download does: the rest of each call goes in front of the
// next piece. Returns the entries in the order they were added, and the final rest.
std::vector<std::string> ParsePieces(QAddressBook& book, const std::vector<std::string>& pieces,
                                     Outputs& o, std::string* rest = nullptr) {
  std::string text;
  for (size_t i = 0; i < pieces.size(); ++i) {
    text += pieces[i];
    EXPECT_TRUE(ParsePiece(book, text, i == 0, o)) << "piece " << i;
  }
  if (rest != nullptr) *rest = text;
  std::vector<std::string> entries;
  std::string entry;
  for (bool more = book.GetFirstEntry(entry); more; more = book.GetNextEntry(entry)) {
    entries.push_back(entry);
  }
  return entries;
}

std::vector<std::string> Parse(const std::string& body, bool bAllEmails = true) {
  QAddressBook book;
  book.m_bAllEmailsPerContact = bAllEmails;
  Outputs o;
  return ParsePieces(book, {body}, o);
}

TEST(FeedParserTest, HeaderSetsItsValues) {
  QAddressBook book;
  Outputs o;
  std::string rest;
  EXPECT_TRUE(ParsePieces(book, {kHeader}, o, &rest).empty());
  EXPECT_EQ("1.1", o.version);
  EXPECT_EQ("OK", o.status);
  EXPECT_EQ(100, o.lastModified);
  EXPECT_EQ(200, o.requestTime);
  EXPECT_EQ("key", o.key);
  EXPECT_EQ("", rest);
}

TEST(FeedParserTest, NumbersAreReadLikeAtol) {
  static const struct {
    const char* field;
    int32_t expected;
  } kCases[] = {
      {"42", 42},
      {" \v+7x", 7},
      {"-15", -15},
      {"", 0},
      {"abc", 0},
      {"- 3", 0},
      {"2147483647", 2147483647},
      {"99999999999", 2147483647},
      {"-99999999999", INT32_MIN},
  };
  for (const auto& c : kCases) {
    QAddressBook book;
    Outputs o;
    // The key field after the request time keeps an empty number field from being the last.
    std::string text = std::string("x\t1.1\tOK\t") + c.field + "\t\t" + c.field + "\tk\n";
    ASSERT_TRUE(ParsePiece(book, text, true, o)) << c.field;
    EXPECT_EQ(c.expected, o.lastModified) << c.field;
    EXPECT_EQ(c.expected, o.requestTime) << c.field;
  }
}

TEST(FeedParserTest, HeaderVersionIsCheckedAgainstTheRequiredVersion) {
  static const struct {
    const char* version;
    bool accepted;
  } kCases[] = {
      {"1.1", true},  {"1.1.0", true},  {"2", true},    {"1.10", true}, {"1", false},
      {"1.0", false}, {"1.0.9", false}, {"1.a", false}, {"", false},    {"1.1.0.0.0", false},
  };
  for (const auto& c : kCases) {
    QAddressBook book;
    Outputs o;
    const std::string body = std::string("x\t") + c.version + "\tOK\t5\n-\tfamily\n";
    std::string text = body;
    EXPECT_EQ(c.accepted, ParsePiece(book, text, true, o)) << c.version;
    EXPECT_EQ(c.version, o.version) << c.version;
    if (c.accepted) {
      EXPECT_EQ(1u, book.GetEntryCount()) << c.version;
      EXPECT_EQ("OK", o.status) << c.version;
    } else {
      // Nothing after the version is read, the text comes back as it was, no entry is added.
      EXPECT_EQ(body, text) << c.version;
      EXPECT_EQ("unset", o.status) << c.version;
      EXPECT_EQ(-1, o.lastModified) << c.version;
      EXPECT_EQ(0u, book.GetEntryCount()) << c.version;
    }
  }
}

// The version a feed must reach is the address book's m_strFeedFormatVersion, whatever it is.
TEST(FeedParserTest, RequiredVersionIsTheAddressBooksFormatVersion) {
  static const struct {
    const char* required;
    const char* version;
    bool accepted;
  } kCases[] = {
      {"1.1", "1.1", true}, {"1.2", "1.1", false},  {"2", "1.9", false},       {"2", "2.0", true},
      {"1.0", "1.0", true}, {"0.9", "0.9.1", true}, {"1.0.5", "1.0.4", false},
  };
  for (const auto& c : kCases) {
    QAddressBook book;
    book.m_strFeedFormatVersion = c.required;
    Outputs o;
    std::string text = std::string("x\t") + c.version + "\tOK\n";
    EXPECT_EQ(c.accepted, ParsePiece(book, text, true, o)) << c.required << " " << c.version;
  }
}

TEST(FeedParserTest, RefusedHeaderWithoutLineFeedKeepsTheText) {
  QAddressBook book;
  Outputs o;
  std::string text = "x\t1.0\tNO-CHANGE";
  EXPECT_FALSE(ParsePiece(book, text, true, o));
  EXPECT_EQ("x\t1.0\tNO-CHANGE", text);
  EXPECT_EQ("1.0", o.version);
}

TEST(FeedParserTest, HeaderWithoutVersionFieldIsAccepted) {
  QAddressBook book;
  Outputs o;
  EXPECT_EQ(std::vector<std::string>{"family (list)"}, ParsePieces(book, {"x\n-\tfamily\n"}, o));
  EXPECT_EQ("unset", o.version);
  EXPECT_EQ("unset", o.status);
}

// A tab as the header's last byte makes one more, empty, field that counts for the field count
// but sets nothing: the output of that field keeps its earlier value, and an empty field 1 so
// made is no version to refuse.
TEST(FeedParserTest, FieldAfterAFinalTabInTheHeaderSetsNothing) {
  static const struct {
    const char* header;
    const char* version;
    const char* status;
    int32_t lastModified;
    int32_t requestTime;
    const char* key;  // nullptr: BlindName of the user name
  } kCases[] = {
      {"x\t", "unset", "unset", -1, -1, "old"},
      {"x\t\n", "unset", "unset", -1, -1, "old"},
      {"x\t1.1\t", "1.1", "unset", -1, -1, "old"},
      {"x\t1.1\tOK\t", "1.1", "OK", -1, -1, "old"},
      {"x\t1.1\tOK\t1\t", "1.1", "OK", 1, -1, "old"},
      // Six fields, the last made by the final tab: the count is six, the request time kept.
      {"x\t1.1\tOK\t1\t\t", "1.1", "OK", 1, -1, nullptr},
      {"x\t1.1\tOK\t1\t\t2\t", "1.1", "OK", 1, 2, "old"},
      {"x\t1.1\tOK\t1\t\t2\t\n", "1.1", "OK", 1, 2, "old"},
      // Empty fields before the last byte are values: an empty key is stored.
      {"x\t1.1\tOK\t1\t\t2\t\t", "1.1", "OK", 1, 2, ""},
      {"x\t1.1\tOK\t1\t\t2\tk\t", "1.1", "OK", 1, 2, "k"},
  };
  for (const auto& c : kCases) {
    QAddressBook book;
    book.m_strUserName = "kate";
    book.m_strSharedDataURL = "http://shared.example.com/ab";
    Outputs o;
    o.key = "old";
    std::string text = c.header;
    ASSERT_TRUE(ParsePiece(book, text, true, o)) << c.header;
    EXPECT_EQ(c.version, o.version) << c.header;
    EXPECT_EQ(c.status, o.status) << c.header;
    EXPECT_EQ(c.lastModified, o.lastModified) << c.header;
    EXPECT_EQ(c.requestTime, o.requestTime) << c.header;
    EXPECT_EQ(c.key != nullptr ? std::string(c.key) : BlindName("kate"), o.key) << c.header;
  }
  // An empty version field that is not the last is still checked, and refused.
  QAddressBook book;
  Outputs o;
  std::string text = "x\t\tOK\n";
  EXPECT_FALSE(ParsePiece(book, text, true, o));
}

TEST(FeedParserTest, SixFieldHeaderOfASharedDataFeedGetsTheBlindedUserName) {
  static const struct {
    const char* header;
    bool sharedData;
    const char* expectedKey;  // nullptr: BlindName of the user name
  } kCases[] = {
      {"x\t1.1\tOK\t1\t\t2\n", true, nullptr},
      {"x\t1.1\tOK\t1\t\t2\n", false, "old"},   // no shared-data URL: kept
      {"x\t1.1\tOK\t1\t\t2\t\n", true, "old"},  // a trailing tab: seven fields, no key
      {"x\t1.1\tOK\t1\t\n", true, "old"},       // five fields: kept
      {"x\t1.1\tOK\t1\t\t2\tmine\n", true, "mine"},
      {"x\t1.1\tOK\t1\t\t2", true, nullptr},  // a header alone needs no line feed
  };
  for (const auto& c : kCases) {
    QAddressBook book;
    book.m_strUserName = "kate";
    if (c.sharedData) book.m_strSharedDataURL = "http://shared.example.com/ab";
    Outputs o;
    o.key = "old";
    std::string text = c.header;
    ASSERT_TRUE(ParsePiece(book, text, true, o)) << c.header;
    EXPECT_EQ(c.expectedKey != nullptr ? std::string(c.expectedKey) : BlindName("kate"), o.key)
        << c.header;
  }
}

TEST(FeedParserTest, ContactLineGivesItsEntriesInOrder) {
  static const struct {
    const char* line;
    bool allEmails;
    std::vector<std::string> expected;
  } kCases[] = {
      {"c1\tjohn\t\tsmith\tjj\tjohn@example.com\t\tj3@example.org\n",
       true,
       {"john@example.com", "Jj (nickname)", "John Smith <john@example.com>", "j3@example.org(2)",
        "John Smith-2 <j3@example.org>"}},
      {"c1\tjohn\t\tsmith\tjj\tjohn@example.com\t\tj3@example.org\n",
       false,
       {"john@example.com", "Jj (nickname)", "John Smith <john@example.com>"}},
      {"c1\tjohn\t\tsmith\tjj\t\t\t\n", true, {}},  // no address: not even the nickname
      {"c\tann\tm\tlee\t\ta@x.com\tb@x.com\tc@x.com\n",
       true,
       {"a@x.com", "Ann M Lee <a@x.com>", "b@x.com(2)", "Ann M Lee-2 <b@x.com>", "c@x.com(3)",
        "Ann M Lee-3 <c@x.com>"}},
      {"c\t\t\t\t\t\t\tc@x.com\n", true, {"c@x.com"}},  // the third field alone is the primary
      {"c\t\t\t\tbo\t\tb@x.com\tc@x.com\n", true, {"b@x.com", "Bo (nickname)", "c@x.com(2)"}},
      // Each field keeps only what its extractor takes.
      {"c\tann \"x\"\t\t\t[jj] x\tAnn <a@x.com>\n",
       true,
       {"a@x.com", "Jj (nickname)", "Ann  <a@x.com>"}},
      {"c\t\t\t\t\tnot an address\n", true, {}},
      {"c\tbo\n", true, {}},  // too few fields
      {"c\t\t\t\t\ta@x.com\tb@x.com\tc@x.com\td@x.com\n",
       true,
       {"a@x.com", "b@x.com(2)", "c@x.com(3)"}},  // fields after the seventh are not used
      {"\xE9\t\xE9mile\t\t\t\temile@x.com\n", true, {"emile@x.com", "\xE9mile <emile@x.com>"}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.expected, Parse(std::string(kHeader) + c.line, c.allEmails)) << c.line;
  }
}

TEST(FeedParserTest, ListLineMustEndRightAfterTheName) {
  static const struct {
    const char* line;
    std::vector<std::string> expected;
  } kCases[] = {
      {"-\tfamily\n", {"family (list)"}},
      {"-anything\t<friends> of mine\n", {"friends (list)"}},  // the name through its extractor
      {"-\tfamily\tx\n", {}},
      {"-\tfamily\t\n", {}},  // a closing tab adds an empty field
      {"-\n", {}},
      {"-\t\n", {}},
      {"-\t@\n", {}},  // the extracted name is empty
      // A carriage return stays in the last field and the name token takes it.
      {"-\tfamily\r\n", {"family\r (list)"}},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(c.expected, Parse(std::string(kHeader) + c.line)) << c.line;
}

TEST(FeedParserTest, CarriageReturnStaysInTheHeaderStatus) {
  QAddressBook book;
  Outputs o;
  ParsePieces(book, {"x\t1.1\tOK\r\n"}, o);
  EXPECT_EQ("OK\r", o.status);
}

TEST(FeedParserTest, LineSplitAcrossPiecesIsParsedWhole) {
  QAddressBook book;
  Outputs o;
  std::string text = std::string(kHeader) + "-\tfam";
  ASSERT_TRUE(ParsePiece(book, text, true, o));
  EXPECT_EQ("-\tfam", text);
  EXPECT_EQ(0u, book.GetEntryCount());
  text += "ily\n-\tx";
  ASSERT_TRUE(ParsePiece(book, text, false, o));
  EXPECT_EQ("-\tx", text);
  std::string entry;
  ASSERT_TRUE(book.GetFirstEntry(entry));
  EXPECT_EQ("family (list)", entry);
  EXPECT_FALSE(book.GetNextEntry(entry));
}

TEST(FeedParserTest, LaterPieceWithoutLineFeedComesBackUnchanged) {
  QAddressBook book;
  Outputs o;
  std::string text = "c\tbo\t\t\t\tb@x.com";
  ASSERT_TRUE(ParsePiece(book, text, false, o));
  EXPECT_EQ("c\tbo\t\t\t\tb@x.com", text);
  EXPECT_EQ(0u, book.GetEntryCount());
  EXPECT_EQ("unset", o.status);
}

TEST(FeedParserTest, BytesAfterTheLastLineFeedAreNotParsed) {
  QAddressBook book;
  Outputs o;
  std::string rest;
  EXPECT_TRUE(ParsePieces(book, {std::string(kHeader) + "-\tfamily"}, o, &rest).empty());
  EXPECT_EQ("-\tfamily", rest);
}

TEST(FeedParserTest, HeaderAloneWithoutLineFeed) {
  QAddressBook book;
  Outputs o;
  std::string text = "x\t1.1\tNO-CHANGE\t7\t\t8";
  ASSERT_TRUE(ParsePiece(book, text, true, o));
  EXPECT_EQ("", text);
  EXPECT_EQ("NO-CHANGE", o.status);
  EXPECT_EQ(7, o.lastModified);
  EXPECT_EQ(8, o.requestTime);
}

TEST(FeedParserTest, FirstPieceEndingInsideTheHeaderIsTheWholeHeader) {
  QAddressBook book;
  Outputs o;
  // The header's remaining bytes arrive in the next piece and are read as a contact line.
  const auto entries = ParsePieces(book, {"x\t1.1\tOK", "\tjo\t\t\t\tjo@x.com\n-\tfamily\n"}, o);
  EXPECT_EQ("OK", o.status);
  EXPECT_EQ(-1, o.lastModified);
  EXPECT_EQ((std::vector<std::string>{"jo@x.com", "Jo <jo@x.com>", "family (list)"}), entries);
}

TEST(FeedParserTest, PieceThatBeginsWithLineFeed) {
  {
    // In a later piece the empty first line yields nothing and the next line is read.
    QAddressBook book;
    Outputs o;
    EXPECT_EQ(std::vector<std::string>{"family (list)"},
              ParsePieces(book, {kHeader, "\n-\tfamily\n"}, o));
  }
  {
    // In the first piece the empty line is the header, which sets nothing.
    QAddressBook book;
    Outputs o;
    EXPECT_EQ(std::vector<std::string>{"family (list)"}, ParsePieces(book, {"\n-\tfamily\n"}, o));
    EXPECT_EQ("unset", o.version);
    EXPECT_EQ("unset", o.status);
  }
}

TEST(FeedParserTest, EmptyLineInTheMiddleJoinsTheNextLine) {
  // The joined line's first field begins with a line feed, so a list line becomes a contact line.
  EXPECT_TRUE(Parse(std::string(kHeader) + "\n-\tfamily\n").empty());
  EXPECT_EQ((std::vector<std::string>{"a (list)"}),
            Parse(std::string(kHeader) + "-\ta\n\n-\tfamily\n"));
  EXPECT_EQ((std::vector<std::string>{"b@x.com"}),
            Parse(std::string(kHeader) + "-\ta\t\n\nc\t\t\t\t\tb@x.com\n"));
}

// A synthetic feed without empty lines: contacts with one to three addresses, nicknames, lists
// and malformed lines.
std::string MakeFeed(std::mt19937& random, int lines) {
  static const char* const kNames[] = {"ann", "Bo", "", "jo lee", "\xE9mile", "[x]", "k,t"};
  static const char* const kEmails[] = {"", "a@x.com", "B.b@mail.example.org", "bad@", "c@y.net"};
  std::string feed = "h\t1.1\tOK\t12\t\t34\tkey\n";
  auto pick = [&](const auto& table) { return table[random() % (sizeof table / sizeof table[0])]; };
  for (int i = 0; i < lines; ++i) {
    switch (random() % 5) {
      case 0:
        feed += std::string("-\t") + pick(kNames) + (random() % 4 == 0 ? "\tx" : "");
        break;
      default:
        feed += "c";
        for (int f = 0; f < 4; ++f) feed += std::string("\t") + pick(kNames);
        for (int f = 0; f < 3; ++f) feed += std::string("\t") + pick(kEmails);
        if (random() % 6 == 0) feed += "\r";
        break;
    }
    feed += '\n';
  }
  return feed;
}

TEST(FeedParserTest, AnySplitAfterTheHeaderGivesTheSameEntries) {
  std::mt19937 random(7);
  for (int round = 0; round < 6; ++round) {
    const std::string feed = MakeFeed(random, 12);
    QAddressBook whole;
    Outputs wholeOutputs;
    const auto expected = ParsePieces(whole, {feed}, wholeOutputs);
    ASSERT_FALSE(expected.empty());
    const size_t headerEnd = feed.find('\n');
    // Two pieces, split at every point after the header's line feed.
    for (size_t split = headerEnd + 1; split < feed.size(); ++split) {
      QAddressBook book;
      Outputs o;
      ASSERT_EQ(expected, ParsePieces(book, {feed.substr(0, split), feed.substr(split)}, o))
          << "split at " << split;
      EXPECT_EQ(wholeOutputs.key, o.key);
      EXPECT_EQ(wholeOutputs.requestTime, o.requestTime);
    }
    // Many pieces of random sizes.
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<std::string> pieces;
      size_t at = headerEnd + 1 + random() % 8;
      pieces.push_back(feed.substr(0, at));
      while (at < feed.size()) {
        const size_t size = 1 + random() % 9;
        pieces.push_back(feed.substr(at, size));
        at += size;
      }
      QAddressBook book;
      Outputs o;
      ASSERT_EQ(expected, ParsePieces(book, pieces, o)) << "trial " << trial;
    }
  }
}

TEST(FeedParserTest, IsVersionOlderComparesComponentByComponent) {
  static const struct {
    const char* required;
    const char* actual;
    bool older;
  } kCases[] = {
      {"1.1", "1.1", false},       {"1.1", "1.1.0", false},  {"1.1", "1", true},
      {"1.1", "2", false},         {"1.1", "1.0.9", true},   {"1.1", "1.10", false},
      {"1.9.2", "1.10", false},    {"1.9.2", "1.9.1", true}, {"1.9.2", "1.9.2.1", false},
      {"10", "9.99", true},        {"1.1", "01.01", false},  {"1.1", "1.", true},
      {"1.1", ".1", true},         {"1.1", "", true},        {"", "", false},
      {"1.1", "1.1.0.0.1", false}, {"1.1.1", "1.1", true},
  };
  QAddressBook book;
  for (const auto& c : kCases) {
    EXPECT_EQ(c.older, book.IsVersionOlder(c.required, c.actual))
        << c.required << " vs " << c.actual;
  }
}

}  // namespace
}  // namespace qab
