// The synthetic feed of the benchmarks: 100,000 contacts (about 12 MB: names, nicknames, one to
// three addresses, some lists), always the same, and its parsing in 4096-byte pieces as a download
// hands them over.
#pragma once

#include <random>
#include <string>

#include "addressbook/QAddressBook.h"

namespace qab {
namespace bench {

// Feed builds its text from a generator with a fixed seed, and ParseInPieces pushes such a text
// through an address book's parser. Word and Address draw from the generator handed to them, so
// adding, dropping or moving a draw changes what is generated after it. The first call of Feed
// pays for building the text and later calls return the same string, so call it once before
// starting a clock.
inline constexpr int kContacts = 100000;
inline constexpr size_t kPieceSize = 4096;

inline const char* const kSyllables[] = {"an", "be", "jo", "ka", "li", "ma", "ne", "or", "pa",
                                         "ri", "sa", "te", "vi", "wu", "el", "is", "mo", "ch"};
inline const char* const kDomains[] = {"mail.example.com", "post.example.org", "work.example.net",
                                       "home.example.co.uk"};

inline std::string Word(std::mt19937& rng, int maxSyllables = 3) {
  std::string w;
  // Gives 1 to maxSyllables syllables, so 2 to 6 letters by default; 18 is the length of
  // kSyllables and must change with it.
  for (int n = 1 + rng() % maxSyllables; n > 0; --n) w += kSyllables[rng() % 18];
  return w;
}

inline std::string Address(std::mt19937& rng, const std::string& first, const std::string& last) {
  return first + "." + last + std::to_string(rng() % 1000) + "@" + kDomains[rng() % 4];
}

inline const std::string& Feed() {
  static const std::string feed = [] {
    std::mt19937 rng(2024);
    std::string f = "qab\t1.1\tOK\t1700000000\t\t1700000100\tfeedkey0123456789\n";
    std::string previous;
    for (int i = 0; i < kContacts; ++i) {
      const std::string first = Word(rng), middle = rng() % 5 == 0 ? Word(rng, 1) : "",
                        last = Word(rng) + Word(rng);
      const std::string nick = rng() % 3 == 0 ? Word(rng) : "";
      // About one contact in twenty repeats the previous one's address, for duplicate removal.
      std::string e1 = rng() % 20 == 0 && !previous.empty() ? previous : Address(rng, first, last);
      const int count = 1 + rng() % 3;
      const std::string e2 = count >= 2 ? Address(rng, first, last) : "";
      const std::string e3 = count >= 3 ? Address(rng, last, first) : "";
      // Empty names and addresses still get their tab, so each contact line has nine fields.
      f += "c" + std::to_string(i) + "\t" + first + "\t" + middle + "\t" + last + "\t" + nick +
           "\t\"" + first + " " + last + "\" <" + e1 + ">\t" + e2 + "\t" + e3 + "\t" + "note " +
           Word(rng) + " " + Word(rng) + "\n";
      // Contacts 0, 40, 80 and so on are followed by a list line, 2,500 in all.
      if (i % 40 == 0) f += "-" + std::to_string(i) + "\t" + Word(rng) + "\n";
      previous = e1;
    }
    return f;
  }();
  return feed;
}

inline void ParseInPieces(QAddressBook& book, const std::string& feed) {
  std::string text;
  for (size_t offset = 0; offset < feed.size(); offset += kPieceSize) {
    // Appends rather than assigns, because the parser leaves an unfinished line in text for the
    // next piece to complete.
    text.append(feed, offset, kPieceSize);
    book.ParseFeedText(text, offset == 0, book.m_lFeedLastModified, book.m_lFeedRequestTime,
                       book.m_strResponseType, book.m_strFeedVersion, book.m_strFeedKey);
  }
}

}  // namespace bench
}  // namespace qab
