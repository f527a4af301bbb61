// qaddbook suggest: every suggestion for a prefix, one per line as raw bytes.
#include <cstdio>
#include <string>

#include "addressbook/QAddressBook.h"
#include "host/BookSource.h"
#include "host/Commands.h"

namespace qab {

// Loads the book that SOURCE names, then walks its suggestions with a first and next pair of calls
// until one reports no more.
int RunSuggestCommand(int argc, char** argv) {
  SourceArgs args;
  if (!ParseSourceArgs(argc, argv, true, args) || args.positional.size() != 2) {
    return UsageError("suggest", "needs SOURCE and PREFIX");
  }
  QAddressBook book;
  if (const int code = LoadBookSource(args, args.positional[0], book); code != 0) return code;
  const std::string& prefix = args.positional[1];
  std::string suggestion;
  for (bool found = book.FindFirstSuggestion(prefix, suggestion); found;
       found = book.FindNextSuggestion(prefix, suggestion)) {
    // Written by length, not as a C string, so that a zero byte would not cut the suggestion
    // short.
    std::fwrite(suggestion.data(), 1, suggestion.size(), stdout);
    std::fputc('\n', stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace qab
