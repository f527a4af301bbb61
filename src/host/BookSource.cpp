// Address books for the diagnostic subcommands.
#include "host/BookSource.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "addressbook/QAddressBook.h"
#include "host/CommandTable.h"

namespace qab {

// data is emptied first and again after a failed read, so a false result never leaves old or
// partial bytes in it.
bool ReadWholeFile(const std::string& path, std::string& data, std::string& error) {
  data.clear();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = "cannot read " + Printable(path) + ": " + std::strerror(errno);
    return false;
  }
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) data.append(buffer, got);
  const bool failed = std::ferror(file) != 0;
  // fclose may change errno, so the read's error is saved before the file is closed.
  const int savedErrno = errno;
  std::fclose(file);
  if (failed) {
    data.clear();
    error = "cannot read " + Printable(path) + ": " + std::strerror(savedErrno);
    return false;
  }
  return true;
}

// Empty lines count too: "a\n\nb" makes three AddEntry calls, the second with an empty string,
// while "a\n" makes one. A carriage return before the line feed stays in the entry.
bool LoadEntriesFile(const std::string& path, QAddressBook& book, std::string& error) {
  std::string data;
  if (!ReadWholeFile(path, data, error)) return false;
  size_t start = 0;
  for (size_t lf = data.find('\n'); lf != std::string::npos; lf = data.find('\n', start)) {
    book.AddEntry(data.substr(start, lf - start));
    start = lf + 1;
  }
  if (start < data.size()) book.AddEntry(data.substr(start));
  book.SortEntries();
  book.RemoveDuplicateEntries();
  return true;
}

FeedFileResult LoadFeedFile(const std::string& path, QAddressBook& book, std::string& error) {
  std::string data;
  if (!ReadWholeFile(path, data, error)) return FeedFileResult::kUnreadable;
  std::string text;
  // A file of 10000 bytes goes in as pieces of 4096, 4096 and 1808, since append stops at the end
  // of data. An empty file never reaches the parser and counts as loaded. text lives outside the
  // loop because it carries the unparsed rest.
  for (size_t offset = 0; offset < data.size(); offset += FEED_PIECE_SIZE) {
    text.append(data, offset, FEED_PIECE_SIZE);
    if (!book.ParseFeedText(text, offset == 0, book.m_lFeedLastModified, book.m_lFeedRequestTime,
                            book.m_strResponseType, book.m_strFeedVersion, book.m_strFeedKey)) {
      // The refused version can be shown because the parser was given the book's m_strFeedVersion
      // to fill.
      error = path + ": the feed's header version \"" + Printable(book.m_strFeedVersion) +
              "\" is refused (" + book.m_strFeedFormatVersion + " or later is required)";
      return FeedFileResult::kVersionRefused;
    }
  }
  book.SortEntries();
  book.RemoveDuplicateEntries();
  return FeedFileResult::kLoaded;
}

// The first argument without a leading "--" ends the options, so in "book --entries" both are
// positional. "--" itself is dropped, which lets a source name begin with dashes. After a false
// result args may already hold the options read before the unknown one.
bool ParseSourceArgs(int argc, char** argv, bool bAllowEntries, SourceArgs& args) {
  int i = 0;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    }
    if (bAllowEntries && std::strcmp(argv[i], "--entries") == 0) {
      args.bEntries = true;
    } else if (std::strcmp(argv[i], "--one-email-per-contact") == 0) {
      args.bOneEmailPerContact = true;
    } else {
      return false;
    }
  }
  for (; i < argc; ++i) args.positional.push_back(argv[i]);
  return true;
}

int LoadBookSource(const SourceArgs& args, const std::string& source, QAddressBook& book) {
  // Set before either loader runs, so that entries are built under this setting. Without the
  // option the book's own value stays.
  if (args.bOneEmailPerContact) book.m_bAllEmailsPerContact = false;
  std::string error;
  if (args.bEntries) {
    if (LoadEntriesFile(source, book, error)) return 0;
    std::fprintf(stderr, "qaddbook: %s\n", error.c_str());
    return 2;
  }
  switch (LoadFeedFile(source, book, error)) {
    case FeedFileResult::kLoaded:
      return 0;
    case FeedFileResult::kUnreadable:
      std::fprintf(stderr, "qaddbook: %s\n", error.c_str());
      return 2;
    // Leaves the switch for the shared message below, whose exit code is 1 instead of 2.
    case FeedFileResult::kVersionRefused:
      break;
  }
  std::fprintf(stderr, "qaddbook: %s\n", error.c_str());
  return 1;
}

}  // namespace qab
