#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FeedEntries.h"
#include "service/BookData.h"
#include "service/BookFile.h"
#include "service/CsvBookReader.h"
#include "service/FeedBookReader.h"
#include "service/Utf8Text.h"
#include "service/VCardReader.h"

namespace qab {
namespace {

using Strings = std::vector<std::string>;
using testing::ParseFeedBody;
using testing::ParsedFeed;

// Builds the expected contact. Names are given as code page bytes, as the readers store them, and
// the addresses in the order they should come out.
BookContact Contact(std::string first, std::string middle, std::string last, std::string nick,
                    Strings emails) {
  BookContact c;
  c.strFirstName = first;
  c.strMiddleName = middle;
  c.strLastName = last;
  c.strNickname = nick;
  c.emails = emails;
  return c;
}

// Compares field by field, so a failure names the field that differs; where tells which card or
// row it was.
void ExpectContact(const BookContact& want, const BookContact& got, const std::string& where) {
  EXPECT_EQ(want.strFirstName, got.strFirstName) << where;
  EXPECT_EQ(want.strMiddleName, got.strMiddleName) << where;
  EXPECT_EQ(want.strLastName, got.strLastName) << where;
  EXPECT_EQ(want.strNickname, got.strNickname) << where;
  EXPECT_EQ(want.emails, got.emails) << where;
}

// A valid character that the code page lacks becomes "?" and the conversion still succeeds.
// Malformed UTF-8 makes the whole conversion fail.
TEST(Utf8TextTest, ConvertsToTheCodePageAndRefusesBrokenUtf8) {
  static const struct {
    const char* utf8;
    bool bOk;
    const char* ansi;
  } kCases[] = {
      {"plain", true, "plain"},
      {"M\xC3\xBCller", true, "M\xFCller"},        // u with diaeresis
      {"\xE2\x82\xAC", true, "\x80"},              // euro sign
      {"\xE4\xB8\xAD", true, "?"},                 // not in the code page
      {"\xF0\x9F\x98\x80", true, "?"},             // one "?" for a surrogate pair
      {"M\xFCller", false, ""},                    // a code page byte, not UTF-8
      {"\xC3", false, ""},                         // cut short
      {"\xC0\xAF", false, ""},                     // over-long
      {"\xED\xA0\x80", false, ""},                 // surrogate
      {"\xF4\x90\x80\x80", false, ""},             // beyond U+10FFFF
  };
  for (const auto& c : kCases) {
    // Starts out non-empty to show that the result replaces the old text and that a failure leaves
    // an empty string.
    std::string out = "x";
    EXPECT_EQ(c.bOk, Utf8ToAnsi(c.utf8, out)) << c.utf8;
    EXPECT_EQ(c.ansi, out) << c.utf8;
  }
}

TEST(VCardReaderTest, Version3CardWithFoldingEscapesPreferenceAndCategories) {
  const char* text =
      "BEGIN:VCARD\r\n"
      "VERSION:3.0\r\n"
      "FN:Jos\xC3\xA9 Garc\r\n"
      " \xC3\xAD" "a\r\n"
      "N:Garc\xC3\xAD" "a;Jos\xC3\xA9;Luis,Mar\xC3\xAD" "a;Dr.;\r\n"
      "NICKNAME:pepe,jl\r\n"
      "item1.EMAIL;TYPE=INTERNET:jose@example.com\r\n"
      "EMAIL;TYPE=INTERNET,pref:jl@example.org\r\n"
      "EMAIL;TYPE=WORK:garcia@example.net\r\n"
      "EMAIL:fourth@example.com\r\n"
      "CATEGORIES:Friends,Book\\, Club\r\n"
      "PHOTO;ENCODING=b;TYPE=JPEG:AAAA\r\n"
      " BBBB\r\n"
      "END:VCARD\r\n";
  BookData book;
  BookError error;
  ASSERT_TRUE(ReadVCardBook(text, book, error)) << error.nLine << " " << error.strMessage;
  ASSERT_EQ(1u, book.contacts.size());
  ExpectContact(Contact("Jos\xE9", "Luis Mar\xED" "a", "Garc\xED" "a", "pepe",
                        {"jl@example.org", "jose@example.com", "garcia@example.net"}),
                book.contacts[0], "3.0 card");
  EXPECT_EQ((Strings{"Friends", "Book-Club"}), book.lists);
}

// The addresses are ordered by PREF, lowest first, and the one without PREF comes last, though it
// stands first in the card. There is no N line, so the whole FN goes into the first name unsplit.
// The second card, in lower case, is a group: it adds a list and no contact.
TEST(VCardReaderTest, Version4PreferenceGroupsAndNameFallback) {
  const char* text =
      "BEGIN:VCARD\nVERSION:4.0\nFN:Ann Lee\n"
      "EMAIL;TYPE=home:home@example.com\nEMAIL;PREF=2:second@example.com\n"
      "EMAIL;PREF=1:first@example.com\nEND:VCARD\n"
      "\n"
      "begin:vcard\nversion:4.0\nkind:group\nfn:Family\n"
      "MEMBER:urn:uuid:03a0e51f-d1aa-4385-8a53-e29025acd8af\nEND:VCARD\n";
  BookData book;
  BookError error;
  ASSERT_TRUE(ReadVCardBook(text, book, error)) << error.nLine << " " << error.strMessage;
  ASSERT_EQ(1u, book.contacts.size());
  ExpectContact(Contact("Ann Lee", "", "", "",
                        {"first@example.com", "second@example.com", "home@example.com"}),
                book.contacts[0], "4.0 card");
  EXPECT_EQ((Strings{"Family"}), book.lists);
}

TEST(VCardReaderTest, FaultsNameTheirLine) {
  static const struct {
    const char* text;
    int nLine;
    const char* what;
  } kCases[] = {
      {"hello\n", 1, "outside"},
      {"BEGIN:VCARD\nVERSION:3.0\nFN:A\n", 1, "no END"},
      {"BEGIN:VCARD\nFN:A\nBEGIN:VCARD\n", 3, "inside"},
      {"BEGIN:VCARD\nVERSION:3.0\nFN A\nEND:VCARD\n", 3, ":"},
      {"BEGIN:VCARD\nVERSION:2.1\nEND:VCARD\n", 2, "2.1"},
      {"BEGIN:VCARD\nVERSION:3.0\nEND:VCARD\nBEGIN:VCARD\nFN:M\xFCller\nEND:VCARD\n", 5, "UTF-8"},
      {"BEGIN:VCARD\nVERSION:3.0\nEND:VCARD\nEND:VCARD\n", 4, "outside"},
  };
  for (const auto& c : kCases) {
    BookData book;
    BookError error;
    EXPECT_FALSE(ReadVCardBook(c.text, book, error)) << c.text;
    EXPECT_EQ(c.nLine, error.nLine) << c.text;
    // Looks for a fragment only, so the wording of the message around it may change.
    EXPECT_NE(std::string::npos, error.strMessage.find(c.what)) << error.strMessage;
  }
}

// Columns are found by their header names, and Title and the display name are not taken over. The
// quoted comma stays inside "Dupont, Jr.". The row with nothing but commas gives no contact, so
// the two contacts come from rows 2 and 4.
TEST(CsvBookReaderTest, OutlookExport) {
  const char* text =
      "\xEF\xBB\xBF" "Title,First Name,Middle Name,Last Name,Nickname,E-mail Address,"
      "E-mail Display Name,E-mail 2 Address,E-mail 3 Address,Categories\r\n"
      "Mr.,Fran\xC3\xA7ois,,\"Dupont, Jr.\",franc,f@example.com,\"Fran\xC3\xA7ois (f@example.com)\","
      "f2@example.org,f3@example.net,Work;Golf\r\n"
      ",,,,,,,,,\r\n"
      ",Bea,,Stone,,,,,bea@example.com,\"Golf,Choir\"\r\n";
  BookData book;
  BookError error;
  ASSERT_TRUE(ReadCsvBook(text, book, error)) << error.nLine << " " << error.strMessage;
  ASSERT_EQ(2u, book.contacts.size());
  ExpectContact(Contact("Fran\xE7ois", "", "Dupont, Jr.", "franc",
                        {"f@example.com", "f2@example.org", "f3@example.net"}),
                book.contacts[0], "row 2");
  // Her only address is in the third address column and still becomes the first entry; empty
  // columns leave no gaps.
  ExpectContact(Contact("Bea", "", "Stone", "", {"bea@example.com"}), book.contacts[1], "row 4");
  // Categories are split at semicolons and at commas. Golf occurs in both rows but is listed once,
  // at its first place.
  EXPECT_EQ((Strings{"Work", "Golf", "Choir"}), book.lists);
}

TEST(CsvBookReaderTest, ContactServiceExportWithSeveralValuesInOneField) {
  const char* text =
      "Name,Given Name,Additional Name,Family Name,Nickname,Group Membership,"
      "E-mail 2 - Type,E-mail 2 - Value,E-mail 1 - Type,E-mail 1 - Value\n"
      "Kim Park,Kim,,Park,kp,* myContacts ::: Friends ::: Book Club,Work,w@example.com,"
      "Home,h1@example.com ::: h2@example.com\n"
      "Solo Name,,,,,* starred,,,,solo@example.org\n";
  BookData book;
  BookError error;
  ASSERT_TRUE(ReadCsvBook(text, book, error)) << error.nLine << " " << error.strMessage;
  ASSERT_EQ(2u, book.contacts.size());
  ExpectContact(Contact("Kim", "", "Park", "kp",
                        {"h1@example.com", "h2@example.com", "w@example.com"}),
                book.contacts[0], "row 2");
  ExpectContact(Contact("Solo Name", "", "", "", {"solo@example.org"}), book.contacts[1],
                "row 3");
  EXPECT_EQ((Strings{"Friends", "Book-Club"}), book.lists);
}

// The separator has to be worked out from the text. In the first file the semicolon in "Lee; Jr."
// is protected by quotes; in the second it is plain data, because tabs separate the fields.
TEST(CsvBookReaderTest, SemicolonAndTabSeparatedExports) {
  static const char* const kTexts[] = {
      "First Name;Last Name;E-mail Address;Categories\r\nAnn;\"Lee; Jr.\";a@example.com;Work\r\n",
      "First Name\tLast Name\tE-mail Address\tCategories\nAnn\tLee; Jr.\ta@example.com\tWork\n",
  };
  for (const char* text : kTexts) {
    BookData book;
    std::string error;
    ASSERT_TRUE(ReadBookText(text, "book", book, error)) << error;
    ASSERT_EQ(1u, book.contacts.size()) << text;
    ExpectContact(Contact("Ann", "", "Lee; Jr.", "", {"a@example.com"}), book.contacts[0], text);
    EXPECT_EQ((Strings{"Work"}), book.lists) << text;
  }
}

TEST(CsvBookReaderTest, FaultsNameTheirLine) {
  static const struct {
    const char* text;
    int nLine;
    const char* what;
  } kCases[] = {
      {"Phone,Company\n1,2\n", 1, "header"},
      {"First Name,E-mail Address\nA,a@example.com\nB,\"b@example.com\n", 3, "malformed"},
      {"First Name,E-mail Address\nA,a\"x@example.com\n", 2, "malformed"},
      // The quoted field spans lines 2 and 3; the faulty row is on line 4.
      {"First Name,Notes,E-mail Address\nA,\"one\ntwo\",a@example.com\nM\xFCller,,m@x.com\n", 4,
       "UTF-8"},
      // A lone carriage return ends a row, not a line; one before a line feed ends neither twice.
      {"First Name,E-mail Address\nA,a@example.com\rB,\"b@example.com", 2, "malformed"},
      {"First Name,E-mail Address\rA,\"a@example.com\n", 1, "malformed"},
      {"First Name,E-mail Address\rA,a@example.com\nM\xFCller,m@x.com\n", 2, "UTF-8"},
      {"First Name,E-mail Address\r\nA,a@example.com\r\nB,\"b@example.com", 3, "malformed"},
      {"First Name,E-mail Address\r\n\r\nM\xFCller,m@x.com\r\n", 3, "UTF-8"},
  };
  for (const auto& c : kCases) {
    BookData book;
    BookError error;
    EXPECT_FALSE(ReadCsvBook(c.text, book, error)) << c.text;
    EXPECT_EQ(c.nLine, error.nLine) << c.text;
    EXPECT_NE(std::string::npos, error.strMessage.find(c.what)) << error.strMessage;
  }
}

// The control's list names end at a space (and at some other bytes): a group name is made one that
// it keeps whole, and groups that would still be one get names of their own.
TEST(BookDataTest, ListNamesAreMadeWholeAndDistinct) {
  static const struct {
    Strings in;
    Strings out;
  } kCases[] = {
      {{"Book Club", "Hiking Friends"}, {"Book-Club", "Hiking-Friends"}},
      {{" Book  Club ", "a<b>[c],d'e\"f\\g@h:i;j\tk\xA0l"}, {"Book-Club", "a-b-c-d-e-f-g-h-i-j-k-l"}},
      {{"Book Club", "Book-Club", "book club", "Book-Club-2"},
       {"Book-Club", "Book-Club-2", "book-club-3", "Book-Club-2-2"}},
      {{"Family", "family"}, {"Family", "family-2"}},
      {{" ", "@;", "Golf"}, {"Golf"}},
      {{"M\xFCller Family"}, {"M\xFCller-Family"}},
  };
  for (const auto& c : kCases) {
    BookData book;
    book.lists = c.in;
    MakeListNamesWhole(book);
    EXPECT_EQ(c.out, book.lists) << c.in[0];
  }
}

TEST(BookReadersTest, GroupsWithSpacesBecomeListsTheControlKeepsWhole) {
  const char* vcard =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nEMAIL:ann@example.com\r\n"
      "CATEGORIES:Book Club,Hiking Friends\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bob\r\nEMAIL:bob@example.com\r\n"
      "CATEGORIES:Book Club,Book-Club\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Golf Club\r\nEND:VCARD\r\n";
  const char* csv =
      "First Name,E-mail Address,Categories\n"
      "Ann,ann@example.com,Book Club;Hiking Friends\n"
      "Bob,bob@example.com,Book Club;Book-Club\n";
  BookData book;
  BookError error;
  ASSERT_TRUE(ReadVCardBook(vcard, book, error)) << error.strMessage;
  EXPECT_EQ((Strings{"Book-Club", "Hiking-Friends", "Book-Club-2", "Golf-Club"}), book.lists);
  book = BookData();
  ASSERT_TRUE(ReadCsvBook(csv, book, error)) << error.strMessage;
  EXPECT_EQ((Strings{"Book-Club", "Hiking-Friends", "Book-Club-2"}), book.lists);
  // Through the feed the control reads the whole name.
  const ParsedFeed feed = ParseFeedBody("x\t1.1\tOK\t1\t\t2\tkey\n" + FormatFeedLines(book));
  EXPECT_EQ(1, std::count(feed.entries.begin(), feed.entries.end(), "Hiking-Friends (list)"));
  EXPECT_EQ(1, std::count(feed.entries.begin(), feed.entries.end(), "Book-Club-2 (list)"));
}

TEST(BookFileTest, ByteOrderMarkAloneIsABookWithoutContacts) {
  for (const char* text : {"\xEF\xBB\xBF", "\xEF\xBB\xBF\r\n", "\xEF\xBB\xBF" "x\t1.1\tOK\n"}) {
    BookData book;
    std::string error;
    ASSERT_TRUE(ReadBookText(text, "bom.txt", book, error)) << error;
    EXPECT_TRUE(book.contacts.empty()) << text;
    EXPECT_TRUE(book.lists.empty()) << text;
    EXPECT_EQ("", FormatFeedLines(book)) << text;
  }
}

TEST(FeedBookReaderTest, SkipsTheHeaderAndKeepsFieldsAsGiven) {
  const char* text =
      "x\t1.1\tOK\t100\t\t200\tkey\r\n"
      "c1\tjohn\t\tsmith\tjj\tJohn <john@example.com>\t\tj3@example.org\tmore\r\n"
      "\n"
      "-\tfamily\n"
      "c2\tann\n";
  BookData book;
  BookError error;
  ASSERT_TRUE(ReadFeedBook(text, book, error)) << error.nLine << " " << error.strMessage;
  ASSERT_EQ(2u, book.contacts.size());
  ExpectContact(Contact("john", "", "smith", "jj", {"John <john@example.com>", "j3@example.org"}),
                book.contacts[0], "line 2");
  ExpectContact(Contact("ann", "", "", "", {}), book.contacts[1], "line 5");
  EXPECT_EQ((Strings{"family"}), book.lists);

  EXPECT_FALSE(ReadFeedBook("c\ta\n-\tfamily\tx\n", book, error));
  EXPECT_EQ(2, error.nLine);
}

// A tab alone does not settle the format: the quoted header with a tab is CSV, while
// "c\tFirst\t\tLast" is a feed line although its names resemble column titles. Text without any
// line counts as feed, and BEGIN:VCARD is matched in any case.
TEST(BookFileTest, FormatComesFromTheFirstLineThatIsNotBlank) {
  static const struct {
    const char* text;
    BookFormat format;
  } kCases[] = {
      {"", BookFormat::kFeed},
      {"\n  \r\nbegin:VCARD\n", BookFormat::kVCard},
      {"\xEF\xBB\xBF" "BEGIN:VCARD\r\n", BookFormat::kVCard},
      {"x\t1.1\tOK\n", BookFormat::kFeed},
      {"First Name,Last Name\n", BookFormat::kCsv},
      {"\"First Name\"\t\"E-mail Address\"\r\n", BookFormat::kCsv},
      {"c\tFirst\tJ\tLast\tfi\tf@example.com\n", BookFormat::kFeed},
      {"c\tFirst\t\tLast\n", BookFormat::kFeed},
      {"-\tFirst\n", BookFormat::kFeed},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.format, DetectBookFormat(c.text)) << c.text;
}

TEST(BookFileTest, ErrorNamesTheFileAndLine) {
  BookData book;
  std::string error;
  EXPECT_FALSE(ReadBookText("BEGIN:VCARD\nVERSION:2.1\nEND:VCARD\n", "ann.vcf", book, error));
  // The position 0 means that the message must begin with the file name and line, not just contain
  // them.
  EXPECT_EQ(0u, error.find("ann.vcf:2: ")) << error;
}

// The served lines go through the feed parser unchanged in meaning: what the parser makes of the
// formatted book is what a book file in the feed's own form would give.
TEST(BookDataTest, FeedLinesGiveTheEntriesOfTheContacts) {
  BookData book;
  book.contacts.push_back(Contact("jos\xE9", "", "garc\xED" "a", "pepe",
                                  {"jose@example.com", "jl@example.org"}));
  // A tab separates fields in the feed, so one inside a name would push the rest of the line a
  // field further. The formatter has to replace it.
  book.contacts.push_back(Contact("tab\there", "", "", "", {"t@example.com"}));
  // Has no address and so gives no entry in the list below, but its line must still be written,
  // because the book read back has to contain it.
  book.contacts.push_back(Contact("nobody", "", "", "", {}));
  book.AddList("family");
  const std::string lines = FormatFeedLines(book);
  EXPECT_EQ(std::string::npos, lines.find("tab\there"));
  // The header line is added only for this parser; ReadFeedBook further down takes the same lines
  // without one.
  const auto feed = testing::ParseFeedBody("x\t1.1\tOK\t1\t\t2\tk\n" + lines);
  // The second address of a contact gets "-2" after the name and "(2)" after the bare address,
  // which keeps its entries apart from those of the first.
  EXPECT_EQ((Strings{"Jos\xE9 Garc\xED" "a <jose@example.com>", "Jos\xE9 Garc\xED" "a-2 <jl@example.org>",
                     "Pepe (nickname)", "Tab here <t@example.com>", "family (list)",
                     "jl@example.org(2)", "jose@example.com", "t@example.com"}),
            feed.entries);
  BookData again;
  BookError error;
  ASSERT_TRUE(ReadFeedBook(lines, again, error));
  // The tab came back as a blank, the one change the round trip makes to this book, so the
  // expected name is adjusted before the two are compared.
  book.contacts[1].strFirstName = "tab here";
  EXPECT_TRUE(book == again);
}

}  // namespace
}  // namespace qab

namespace qab {
namespace {

// The shipped sample: every name fits the code page, every address is on a reserved example
// domain, and the groups come through as lists.
TEST(SampleBookTest, ReadsWithReservedDomainsOnly) {
  BookData book;
  BookFileStamp stamp;
  std::string error;
  ASSERT_TRUE(ReadBookFile(QADDBOOK_SOURCE_DIR "/samples/book.vcf", book, stamp, error)) << error;
  EXPECT_GE(book.contacts.size(), 300u);
  for (const char* list : {"Family", "Friends", "Work", "Hiking"}) {
    EXPECT_NE(book.lists.end(), std::find(book.lists.begin(), book.lists.end(), list)) << list;
  }
  size_t nNicknames = 0, nThree = 0;
  for (const BookContact& c : book.contacts) {
    // The conversion writes "?" for a character outside the code page, so a name without one has
    // lost nothing.
    EXPECT_EQ(std::string::npos, (c.strFirstName + c.strLastName).find('?')) << c.strLastName;
    ASSERT_FALSE(c.emails.empty());
    for (const std::string& e : c.emails) {
      // If there were no "@", npos + 1 would wrap to 0 and the whole string would be checked as
      // the domain.
      const std::string domain = e.substr(e.find('@') + 1);
      // The three endings are 11 characters long. The size check comes first because the
      // subtraction would wrap on a shorter domain. Only the end is compared, so subdomains pass:
      // "mail.example.com" has 16 characters and is compared from position 5.
      const bool bReserved = domain.size() >= 11 &&
                             (domain.compare(domain.size() - 11, 11, "example.com") == 0 ||
                              domain.compare(domain.size() - 11, 11, "example.org") == 0 ||
                              domain.compare(domain.size() - 11, 11, "example.net") == 0);
      EXPECT_TRUE(bReserved) << e;
    }
    nNicknames += c.strNickname.empty() ? 0 : 1;
    nThree += c.emails.size() == 3 ? 1 : 0;
  }
  // These two counts make sure the sample keeps enough contacts with nicknames and with the full
  // three addresses.
  EXPECT_GT(nNicknames, 50u);
  EXPECT_GT(nThree, 50u);
}

}  // namespace
}  // namespace qab
