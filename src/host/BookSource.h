// Builds an address book for the diagnostic subcommands from a file.
#pragma once

#include <string>

namespace qab {

class QAddressBook;

// Reads a whole file. False, with error naming the file, when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& data, std::string& error);

// Adds the lines of an entries file in file order: the bytes before each line feed, nothing
// trimmed, and the bytes after the last line feed as one more entry when there are any. Then sorts
// and removes duplicates. False, with error naming the file, when it cannot be read.
bool LoadEntriesFile(const std::string& path, QAddressBook& book, std::string& error);

}  // namespace qab
