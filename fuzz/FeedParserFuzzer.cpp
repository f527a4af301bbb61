// Fuzz target of the feed parser. Input: a flag byte, a count byte, that many piece lengths (one
// byte each), then the feed body. The body is handed to ParseFeedText in those pieces, the way the
// download hands it over, then sorted and de-duplicated. Checks: the entries are sorted and unique
// afterwards; a refused header leaves the text and the entries as they were; and for a body
// without an empty line whose first line feed lies inside the first piece, the entries, the header
// values and the rest are the same as when the body arrives in one piece.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzInput.h"
#include "addressbook/QAddressBook.h"

namespace {

using qab::fuzz::FuzzInput;

struct FeedResult {
  bool bAccepted = true;
  std::string strRest;
  std::vector<std::string> entries;
  int32_t lLastModified = 0;
  int32_t lRequestTime = 0;
  std::string strStatus, strVersion, strFeedKey;
};

void SetUp(qab::QAddressBook& book, uint8_t flags) {
  book.m_bAllEmailsPerContact = (flags & 1) != 0;
  if (flags & 2) book.m_strSharedDataURL = "http://shared.example.com/ab";
  book.m_strUserName = (flags & 4) ? "kate" : "jo";
  book.m_strFeedKey = "previous key";
}

// Feeds body in the given pieces (the last one takes what is left) as the download does.
FeedResult Parse(uint8_t flags, std::string_view body, const std::vector<size_t>& lengths) {
  qab::QAddressBook book;
  SetUp(book, flags);
  FeedResult r;
  r.strFeedKey = book.m_strFeedKey;
  std::string text;
  // Every piece holds at least one byte: the download stops at the first empty read.
  for (size_t i = 0, at = 0; at < body.size() && r.bAccepted; ++i) {
    const size_t n = i < lengths.size() ? std::min(lengths[i], body.size() - at) : body.size() - at;
    text.append(body.substr(at, n));
    at += n;
    const std::string before = text;
    const uint32_t entriesBefore = book.GetEntryCount();
    r.bAccepted = book.ParseFeedText(text, i == 0, r.lLastModified, r.lRequestTime, r.strStatus,
                                     r.strVersion, r.strFeedKey);
    if (!r.bAccepted) {
      FUZZ_CHECK(text == before);
      FUZZ_CHECK(book.GetEntryCount() == entriesBefore);
    }
  }
  r.strRest = text;
  book.SortEntries();
  book.RemoveDuplicateEntries();
  const qab::EntryList& list = book.m_listEntries;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) FUZZ_CHECK(list.View(i - 1) < list.View(i));
    r.entries.emplace_back(list.View(i));
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const uint8_t flags = input.TakeByte();
  const size_t cuts = input.TakeByte() % 8;
  std::vector<size_t> lengths;
  for (size_t i = 0; i < cuts; ++i) lengths.push_back(input.TakeByte() + size_t{1});
  const std::string body = input.TakeRest();

  const FeedResult pieces = Parse(flags, body, lengths);

  const size_t firstLf = body.find('\n');
  const bool bEmptyLine = firstLf == 0 || body.find("\n\n") != std::string::npos;
  const size_t firstPiece = lengths.empty() ? body.size() : lengths[0];
  if (bEmptyLine || firstLf == std::string::npos || firstLf >= firstPiece) return 0;
  const FeedResult whole = Parse(flags, body, {});
  FUZZ_CHECK(pieces.bAccepted == whole.bAccepted);
  FUZZ_CHECK(pieces.entries == whole.entries);
  FUZZ_CHECK(pieces.strStatus == whole.strStatus);
  FUZZ_CHECK(pieces.strVersion == whole.strVersion);
  FUZZ_CHECK(pieces.strFeedKey == whole.strFeedKey);
  FUZZ_CHECK(pieces.lLastModified == whole.lLastModified);
  FUZZ_CHECK(pieces.lRequestTime == whole.lRequestTime);
  if (whole.bAccepted) FUZZ_CHECK(pieces.strRest == whole.strRest);
  return 0;
}
