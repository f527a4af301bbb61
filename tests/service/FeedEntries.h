// Runs a feed body through the landed feed parser the way a download does, for the service tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "addressbook/QAddressBook.h"

namespace qab {
namespace testing {

struct ParsedFeed {
  bool bAccepted = false;
  std::string strVersion, strStatus, strFeedKey;
  int32_t lLastModified = 0, lRequestTime = 0;
  std::vector<std::string> entries;  // sorted, duplicates removed
};

// body in pieces of 4096 bytes, then sort and duplicate removal, as a successful load does.
inline ParsedFeed ParseFeedBody(const std::string& body, bool bAllEmails = true) {
  QAddressBook book;
  book.m_bAllEmailsPerContact = bAllEmails;
  ParsedFeed out;
  std::string text;
  out.bAccepted = true;
  for (size_t at = 0; at < body.size() && out.bAccepted; at += 4096) {
    text.append(body, at, 4096);
    out.bAccepted = book.ParseFeedText(text, at == 0, out.lLastModified, out.lRequestTime,
                                       out.strStatus, out.strVersion, out.strFeedKey);
  }
  book.SortEntries();
  book.RemoveDuplicateEntries();
  std::string entry;
  for (bool more = book.GetFirstEntry(entry); more; more = book.GetNextEntry(entry)) {
    out.entries.push_back(entry);
  }
  return out;
}

}  // namespace testing
}  // namespace qab
