// Address books for the diagnostic subcommands.
#include "host/BookSource.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "addressbook/QAddressBook.h"

namespace qab {

bool ReadWholeFile(const std::string& path, std::string& data, std::string& error) {
  data.clear();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) data.append(buffer, got);
  const bool failed = std::ferror(file) != 0;
  const int savedErrno = errno;
  std::fclose(file);
  if (failed) {
    data.clear();
    error = "cannot read " + path + ": " + std::strerror(savedErrno);
    return false;
  }
  return true;
}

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

}  // namespace qab
