// Book files of the service: one user's address book in a file, read by the reader its content
// calls for.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "service/BookData.h"

namespace qab {

enum class BookFormat { kFeed, kVCard, kCsv };

// The format of a book file's text, from its first line that is not blank (a UTF-8 byte-order
// mark skipped): "BEGIN:VCARD" in any letter case is vCard; a line holding a tab is the feed's own
// form, unless it is the header row of a tab-separated export (no empty field, no "@", not a list
// line, and a name or address column among its names); anything else is CSV. An empty text
// is the feed's own form.
BookFormat DetectBookFormat(std::string_view text);

// Reads text with the reader of its format. False, with error as "NAME:LINE: what is wrong", when
// the reader refuses it; book is then empty.
bool ReadBookText(std::string_view text, const std::string& name, BookData& book,
                  std::string& error);

// What tells one version of a file from another.
struct BookFileStamp {
  int64_t nSeconds = 0;      // modification time, whole seconds since 1970
  int64_t nNanoseconds = 0;  // and its fraction
  int64_t nSize = -1;
  uint64_t nInode = 0;
  bool operator==(const BookFileStamp& other) const {
    return nSeconds == other.nSeconds && nNanoseconds == other.nNanoseconds &&
           nSize == other.nSize && nInode == other.nInode;
  }
  bool operator!=(const BookFileStamp& other) const { return !(*this == other); }
};

// The stamp of the file at path now. False when it cannot be looked at.
bool StatBookFile(const std::string& path, BookFileStamp& stamp);

// Reads the book file at path and the stamp of the version read. False, with error naming the
// file (and the line, when the reader refused it), when it cannot be read; book is then empty.
// A file whose stamp at path after the read is not the one of the open file before it (written
// or replaced meanwhile) is not read: false, with *pChanged set when pChanged is given.
// afterRead, when given, runs between the read and that check (for tests).
bool ReadBookFile(const std::string& path, BookData& book, BookFileStamp& stamp,
                  std::string& error, bool* pChanged = nullptr,
                  const std::function<void()>& afterRead = nullptr);

}  // namespace qab
