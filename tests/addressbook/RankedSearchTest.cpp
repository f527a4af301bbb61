// The ranked search: its rules on small books, and the index against the plain scan of
// RankedReference.h on random books, queries and use histories.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "addressbook/QAddressBook.h"
#include "addressbook/RankedReference.h"
#include "addressbook/RankedSearch.h"
#include "platform/CodePage.h"

namespace qab {
namespace {

constexpr int64_t kDay = 24 * 3600;
constexpr int64_t kNow = 1800000000;

void Fill(QAddressBook& book, const std::vector<std::string>& entries) {
  for (const std::string& e : entries) book.AddEntry(e);
  book.SortEntries();
  book.RemoveDuplicateEntries();
}

std::vector<std::string> Suggest(QAddressBook& book, const std::string& query, size_t max = 100) {
  std::vector<std::string> out;
  book.Suggest(query, max, out);
  return out;
}

// A contact with a nickname and three addresses, the entries a feed makes of it, and others.
const std::vector<std::string> kBook = {
    "anna.novak@example.com",
    "Anna Novak <anna.novak@example.com>",
    "Annie (nickname)",
    "anna@home.example(2)",
    "Anna Novak-2 <anna@home.example>",
    "Zo\xEB \xC5ngstr\xF6m <zoe@example.org>",
    "zoe@example.org",
    "\xC9lodie Bront\xEB <elo@example.fr>",
    "Hans M\xFCller <hm@example.de>",
    "Novella Jones <nj@example.com>",
    "Golf-Club (list)",
    "family (list)",
};

TEST(RankedSearchTest, AnyWordCaseAndAccentBlindOnePerRecipient) {
  QAddressBook book;
  Fill(book, kBook);
  const struct {
    const char* query;
    std::vector<std::string> expected;
  } kCases[] = {
      // A last name; the contact's two addresses are two recipients, each shown named; the
      // recipient whose first word matches comes before the others.
      {"nov", {"Novella Jones <nj@example.com>", "Anna Novak <anna.novak@example.com>",
               "Anna Novak-2 <anna@home.example>"}},
      {"zoe", {"Zo\xEB \xC5ngstr\xF6m <zoe@example.org>"}},
      {"ZO\xCB", {"Zo\xEB \xC5ngstr\xF6m <zoe@example.org>"}},
      {"angs", {"Zo\xEB \xC5ngstr\xF6m <zoe@example.org>"}},
      {"elo", {"\xC9lodie Bront\xEB <elo@example.fr>"}},
      {"muller", {"Hans M\xFCller <hm@example.de>"}},
      {"m\xFC", {"Hans M\xFCller <hm@example.de>"}},
      // Words of the address, split at its dots and at sign.
      {"home", {"Anna Novak-2 <anna@home.example>"}},
      {"fr", {"\xC9lodie Bront\xEB <elo@example.fr>"}},
      // Several words: each the start of a different word of one entry, in any order.
      {"novak anna", {"Anna Novak <anna.novak@example.com>", "Anna Novak-2 <anna@home.example>"}},
      {"an no ex co", {"Anna Novak <anna.novak@example.com>"}},
      {"anna anna novak novak", {"Anna Novak <anna.novak@example.com>"}},
      {"jones anna", {}},
      {"zoe zoe zoe", {}},
      // A nickname and list names as themselves, without the words of their suffixes.
      {"annie", {"Annie (nickname)"}},
      {"club", {"Golf-Club (list)"}},
      {"nickname", {}},
      {"list", {}},
      {"x", {}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.expected, Suggest(book, c.query)) << c.query;
  }
}

TEST(RankedSearchTest, UsedRecipientsComeFirstByDecayedCount) {
  QAddressBook book;
  Fill(book, kBook);
  // Anna's second address twice long ago, Novella once today: two uses halved three times (90
  // days) weigh less than one use now.
  ASSERT_TRUE(book.NoteSent("Anna Novak <anna@home.example>", kNow - 90 * kDay));
  ASSERT_TRUE(book.NoteSent("anna@home.example", kNow - 90 * kDay));
  ASSERT_TRUE(book.NoteSent("Novella Jones <nj@example.com>", kNow));
  EXPECT_EQ((std::vector<std::string>{"Novella Jones <nj@example.com>",
                                      "Anna Novak-2 <anna@home.example>",
                                      "Anna Novak <anna.novak@example.com>"}),
            Suggest(book, "nov"));
  // Twice recently beats once recently.
  ASSERT_TRUE(book.NoteSent("hm@example.de; Hans M\xFCller <hm@example.de>", kNow));
  EXPECT_EQ("Hans M\xFCller <hm@example.de>", Suggest(book, "")[0]);
  // A nickname or list sent as typed counts for itself.
  ASSERT_TRUE(book.NoteSent("golf-club, Annie (nickname)", kNow + 1));
  EXPECT_EQ((std::vector<std::string>{"Annie (nickname)", "Anna Novak-2 <anna@home.example>",
                                      "Anna Novak <anna.novak@example.com>"}),
            Suggest(book, "ann"));
  // Forgetting drops the use; the recipient stays in its place among the others.
  ASSERT_TRUE(book.Forget("Anna Novak-2 <anna@home.example>"));
  EXPECT_EQ((std::vector<std::string>{"Novella Jones <nj@example.com>",
                                      "Anna Novak <anna.novak@example.com>",
                                      "Anna Novak-2 <anna@home.example>"}),
            Suggest(book, "nov"));
  EXPECT_FALSE(book.Forget("Anna Novak-2 <anna@home.example>"));
  // Ties of count go to the later use.
  EXPECT_EQ(2u, Suggest(book, "", 2).size());
}

TEST(RankedSearchTest, CollectedAddressesAreSuggestedUntilForgotten) {
  QAddressBook book;
  Fill(book, kBook);
  ASSERT_TRUE(book.NoteSent("\"Pia Stranger\" <pia@far.example>, bob@far.example, nobody", kNow));
  EXPECT_EQ((std::vector<std::string>{"\"Pia Stranger\" <pia@far.example>"}),
            Suggest(book, "stran"));
  // The same use at the same time: the keys in byte order.
  EXPECT_EQ((std::vector<std::string>{"bob@far.example", "\"Pia Stranger\" <pia@far.example>"}),
            Suggest(book, "far"));
  EXPECT_TRUE(Suggest(book, "nobody").empty());
  ASSERT_TRUE(book.Forget("pia@FAR.example"));
  EXPECT_EQ((std::vector<std::string>{"bob@far.example"}), Suggest(book, "far"));
  // Without collecting, an address outside the book counts nothing.
  book.m_bCollectRecipients = false;
  EXPECT_FALSE(book.NoteSent("carl@far.example", kNow));
  EXPECT_EQ((std::vector<std::string>{"bob@far.example"}), Suggest(book, "far"));
  // A book address still counts.
  EXPECT_TRUE(book.NoteSent("zoe@example.org", kNow));
}

TEST(RankedSearchTest, MaxAndEmptyBooks) {
  QAddressBook empty;
  std::vector<std::string> out{"x"};
  EXPECT_FALSE(empty.Suggest("a", 10, out));
  EXPECT_TRUE(out.empty());
  QAddressBook book;
  Fill(book, kBook);
  EXPECT_EQ(3u, Suggest(book, "", 3).size());
  EXPECT_TRUE(Suggest(book, "", 0).empty());
  // The query without words lists every recipient: 12 entries, 9 recipients.
  EXPECT_EQ(9u, Suggest(book, " ,. ").size());
}

TEST(RankedSearchTest, IndexFollowsTheEntries) {
  QAddressBook book;
  Fill(book, {"Ann Lee <ann@example.com>"});
  EXPECT_EQ(1u, Suggest(book, "lee").size());
  book.ClearEntries();
  Fill(book, {"Bea Lee <bea@example.com>", "Cy Lee <cy@example.com>"});
  EXPECT_EQ((std::vector<std::string>{"Bea Lee <bea@example.com>", "Cy Lee <cy@example.com>"}),
            Suggest(book, "lee"));
}

// Entries of no usual form group and read as their keys and recipients say: white space around
// them, brackets and suffixes in odd places, marks without a name, empty texts.
TEST(RankedSearchTest, OddEntriesAgreeWithThePlainScan) {
  QAddressBook book;
  Fill(book, {" Ann <a@x.example> ", "Ann <a@x.example>", "a@x.example(2)(2)", "a@x.example(2)",
              "<b@x.example> (list)", "b@x.example", "Bo-2 < b@x.example >", "-2 <c@x.example>",
              "c@x.example", "(2)", " (nickname)", "", "x>", "<>", "Cy <c@x.example", "> (list)",
              "Dee-3 <d@x.example>", "d@x.example(3)", "Dee <d@x.example>", "Éva-2 <e@x>",
              "e@x(2)", "lone words here", "R2-D2 <r@x.example>"});
  for (const char* query : {"", "a", "ann", "b", "bo", "x", "example", "c", "cy", "d", "dee", "2",
                            "eva", "e", "lone here", "words lone", "r2 d2", "d2", "list",
                            "nickname"}) {
    for (size_t max : {1u, 3u, 100u}) {
      std::vector<std::string> got;
      book.Suggest(query, max, got);
      EXPECT_EQ(reference::Suggest(book, query, max), got) << "'" << query << "' max " << max;
    }
  }
}

// Random books of the entry forms a feed makes, with accents and letter case, random uses,
// collected addresses and forgotten ones; queries of one to three word starts.
const char* const kFirst[] = {"Anna", "anna", "ANNA", "Zo\xEB", "Zoe", "\xC9lodie", "Elo",
                              "Hans", "J\xF6rg", "Jorg", "\xC6sa", "Stra\xDF", "Nov", "Li"};
const char* const kLast[] = {"Novak", "Nov\xE1k", "M\xFCller", "Muller", "Bront\xEB", "Lee",
                             "\xC5ngstr\xF6m", "O'Brien", "Li", "Jones"};
const char* const kLocal[] = {"anna", "a.novak", "zoe_a", "elo-b", "hm+tag", "jl", "li", "x.y",
                              "annabel", "novella", "zoltan", "jo.lindqvist", "b.lee"};
const char* const kDomain[] = {"@example.com", "@EXAMPLE.com", "@home.example", "@li.example"};

template <size_t N>
std::string Pick(std::mt19937& rng, const char* const (&words)[N]) {
  return words[rng() % N];
}

std::vector<std::string> RandomBook(std::mt19937& rng, std::vector<std::string>& addresses,
                                    int maxContacts) {
  std::vector<std::string> entries;
  const int contacts = 1 + rng() % maxContacts;
  for (int c = 0; c < contacts; ++c) {
    const std::string name = Pick(rng, kFirst) + (rng() % 4 ? " " + Pick(rng, kLast) : "");
    const int count = 1 + rng() % 3;
    for (int k = 1; k <= count; ++k) {
      const std::string address = Pick(rng, kLocal) + std::to_string(rng() % 60) + Pick(rng, kDomain);
      addresses.push_back(address);
      const bool named = rng() % 3 != 0;
      if (k == 1) {
        entries.push_back(address);
        if (named) entries.push_back(name + " <" + address + ">");
      } else {
        entries.push_back(address + "(" + std::to_string(k) + ")");
        if (named) entries.push_back(name + "-" + std::to_string(k) + " <" + address + ">");
      }
    }
    if (rng() % 4 == 0) entries.push_back(Pick(rng, kFirst) + " (nickname)");
    if (rng() % 6 == 0) entries.push_back(Pick(rng, kLast) + "-Club (list)");
  }
  return entries;
}

std::string RandomQuery(std::mt19937& rng) {
  std::string query;
  const int words = rng() % 8 == 0 ? 0 : 1 + rng() % 3;
  for (int w = 0; w < words; ++w) {
    const char* const* pool = nullptr;
    size_t n = 0;
    switch (rng() % 3) {
      case 0: pool = kFirst; n = std::size(kFirst); break;
      case 1: pool = kLast; n = std::size(kLast); break;
      default: pool = kLocal; n = std::size(kLocal); break;
    }
    std::string word = pool[rng() % n];
    word = word.substr(0, 1 + rng() % word.size());
    if (rng() % 4 == 0) {
      for (char& ch : word) ch = static_cast<char>(AnsiToUpper(static_cast<unsigned char>(ch)));
    }
    query += (w ? (rng() % 2 ? " " : ".") : "") + word;
  }
  return query;
}

TEST(RankedSearchTest, IndexAgreesWithThePlainScan) {
  std::mt19937 rng(2027);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> addresses;
    QAddressBook book;
    // Now and then a book large enough for many runs of words and pairs in the index.
    Fill(book, RandomBook(rng, addresses, round % 25 == 0 ? 600 : 25));
    book.m_bCollectRecipients = rng() % 4 != 0;
    // Queries of several words either sort their rarest word's recipients or walk their first
    // word's in rank order.
    book.PrepareRankedSearch();
    ASSERT_TRUE(book.m_pRankedSearch);
    book.m_pRankedSearch->SetGatherLimit(round % 2 ? 0 : 4096);
    int64_t now = kNow;
    for (int event = rng() % 12; event > 0; --event) {
      now += rng() % (60 * kDay);
      std::string item;
      switch (rng() % 5) {
        case 0: item = addresses[rng() % addresses.size()]; break;
        case 1: item = "Some One <" + Pick(rng, kLocal) + "@far.example>"; break;
        case 2: item = Pick(rng, kFirst); break;
        default: {
          std::string entry;
          book.GetFirstEntry(entry);
          for (int skip = rng() % book.GetEntryCount(); skip > 0; --skip) book.GetNextEntry(entry);
          item = entry;
        }
      }
      if (rng() % 5 == 0) {
        book.Forget(item);
      } else {
        book.NoteSent(item + (rng() % 2 ? ", " + addresses[rng() % addresses.size()] : ""), now);
      }
    }
    for (int q = 0; q < 20; ++q) {
      const std::string query = RandomQuery(rng);
      const size_t max = 1 + rng() % 30;
      std::vector<std::string> got;
      book.Suggest(query, max, got);
      ASSERT_EQ(reference::Suggest(book, query, max), got)
          << "round " << round << " query '" << query << "' max " << max;
    }
  }
}

// The build on several threads makes the same search as on one: the same suggestions and keys on
// random books with random uses and collected addresses, now and then one large enough that each
// thread has entries, buckets and words of its own.
TEST(RankedSearchTest, ThreadsBuildTheSameSearch) {
  std::mt19937 rng(77);
  for (int round = 0; round < 30; ++round) {
    std::vector<std::string> addresses;
    QAddressBook book;
    Fill(book, RandomBook(rng, addresses, round % 10 == 0 ? 3000 : 40));
    for (int event = rng() % 20; event > 0; --event) {
      const int64_t when = kNow - static_cast<int64_t>(rng() % (90 * kDay));
      if (rng() % 4 == 0) {
        const std::string text = "Some One <" + Pick(rng, kLocal) + "@far.example>";
        book.m_useHistory.NoteUse(RecipientKey(text), text, when);
      } else {
        book.m_useHistory.NoteUse(RecipientKey(addresses[rng() % addresses.size()]), "", when);
      }
    }
    const RankedSearch one(book.m_listEntries, book.m_useHistory, 1);
    for (unsigned threads : {2u, 3u, 8u}) {
      const RankedSearch many(book.m_listEntries, book.m_useHistory, threads);
      ASSERT_EQ(one.RecipientCount(), many.RecipientCount());
      ASSERT_EQ(one.IndexedWordCount(), many.IndexedWordCount());
      for (int q = 0; q < 30; ++q) {
        const std::string query = RandomQuery(rng);
        const size_t max = 1 + rng() % 30;
        std::vector<std::string> expected, got;
        one.Suggest(query, max, expected);
        many.Suggest(query, max, got);
        ASSERT_EQ(expected, got) << "round " << round << " threads " << threads << " query '"
                                 << query << "' max " << max;
      }
      for (int k = 0; k < 10; ++k) {
        const std::string key = RecipientKey(addresses[rng() % addresses.size()]);
        ASSERT_TRUE(many.HasKey(key)) << key;
      }
      EXPECT_FALSE(many.HasKey("nobody@nowhere.example"));
    }
  }
}

// A large book whose addresses are words of one start: their pairs fill a bucket of the index
// many times over, and thousands of used recipients are taken in pieces at once, on four
// threads. The index still agrees with the plain scan.
TEST(RankedSearchTest, LargeBookAgreesWithThePlainScan) {
  std::mt19937 rng(5);
  std::vector<std::string> entries, addresses;
  for (int c = 0; c < 18000; ++c) {
    const std::string address = "ex" + std::to_string(c) + ".exa" + std::to_string(rng() % 50) +
                                "_exb" + Pick(rng, kLocal).substr(0, 2) + "@example.com";
    addresses.push_back(address);
    entries.push_back(address);
    if (rng() % 3 != 0) {
      entries.push_back(Pick(rng, kFirst) + " " + Pick(rng, kLast) + " <" + address + ">");
    }
  }
  QAddressBook book;
  Fill(book, entries);
  for (int u = 0; u < 2500; ++u) {
    book.m_useHistory.NoteUse(RecipientKey(addresses[rng() % addresses.size()]), "",
                              kNow - static_cast<int64_t>(rng() % (200 * kDay)));
  }
  const RankedSearch search(book.m_listEntries, book.m_useHistory, 4);
  for (const char* query : {"", "ex", "exa1", "ex17", "ex10001", "ex1234", "example", "anna",
                            "nov ex", "exa2 exb", "li example"}) {
    std::vector<std::string> got;
    search.Suggest(query, 30, got);
    EXPECT_EQ(reference::Suggest(book, query, 30), got) << "'" << query << "'";
  }
}

}  // namespace
}  // namespace qab
