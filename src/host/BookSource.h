// Builds an address book for the diagnostic subcommands from a file: a feed, or a file of
// entries.
#pragma once

#include <string>
#include <vector>

namespace qab {

class QAddressBook;

// Reads a whole file. False, with error naming the file, when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& data, std::string& error);

// Adds the lines of an entries file in file order: the bytes before each line feed, nothing
// trimmed, and the bytes after the last line feed as one more entry when there are any. Then sorts
// and removes duplicates. False, with error naming the file, when it cannot be read.
bool LoadEntriesFile(const std::string& path, QAddressBook& book, std::string& error);

// The size of the pieces a download hands to the feed parser.
constexpr size_t FEED_PIECE_SIZE = 4096;

enum class FeedFileResult { kLoaded, kUnreadable, kVersionRefused };

// Builds the address book as a successful load does: the file goes to ParseFeedText in pieces of
// FEED_PIECE_SIZE bytes, the first-piece flag on the first only, the unparsed rest carried in front
// of the next piece; then the entries are sorted and duplicates removed. The header values land in
// the book's own fields. kUnreadable or kVersionRefused, with a one-line error, on failure; the
// book's entries are then not sorted.
FeedFileResult LoadFeedFile(const std::string& path, QAddressBook& book, std::string& error);

// The arguments of a subcommand that reads an address book: leading options, then the
// positional arguments. "--" ends the options.
struct SourceArgs {
  bool bEntries = false;             // --entries: SOURCE is an entries file, not a feed
  bool bOneEmailPerContact = false;  // --one-email-per-contact
  std::vector<std::string> positional;
};

// False when an option is unknown (or is --entries where bAllowEntries is false).
bool ParseSourceArgs(int argc, char** argv, bool bAllowEntries, SourceArgs& args);

// Builds book from SOURCE as args say. Returns 0, or the exit code after printing one line on
// stderr: 2 when the file cannot be read, 1 when a feed's header version is refused.
int LoadBookSource(const SourceArgs& args, const std::string& source, QAddressBook& book);

}  // namespace qab
