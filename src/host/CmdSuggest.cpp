// qaddbook suggest: every suggestion for a prefix, one per line as raw bytes.
#include <cstdio>
#include <cstring>
#include <string>

#include "addressbook/QAddressBook.h"
#include "host/BookSource.h"
#include "host/Commands.h"

namespace qab {

int RunSuggestCommand(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[0], "--entries") != 0) {
    std::fprintf(stderr, "usage: qaddbook suggest --entries FILE PREFIX\n");
    return 2;
  }
  QAddressBook book;
  std::string error;
  if (!LoadEntriesFile(argv[1], book, error)) {
    std::fprintf(stderr, "qaddbook: %s\n", error.c_str());
    return 2;
  }
  const std::string prefix = argv[2];
  std::string suggestion;
  for (bool found = book.FindFirstSuggestion(prefix, suggestion); found;
       found = book.FindNextSuggestion(prefix, suggestion)) {
    std::fwrite(suggestion.data(), 1, suggestion.size(), stdout);
    std::fputc('\n', stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace qab
