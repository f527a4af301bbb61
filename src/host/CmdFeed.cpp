// qaddbook feed, flags and preprocess: the feed parser and the e-mail list processing from the
// command line.
#include <cstdio>
#include <string>

#include "addressbook/QAddressBook.h"
#include "host/BookSource.h"
#include "host/Commands.h"

namespace qab {
namespace {

// Both strings are written by length, so a value with NUL bytes or percent signs reaches stdout
// byte for byte.
void PrintLine(const std::string& name, const std::string& value) {
  std::fwrite(name.data(), 1, name.size(), stdout);
  std::fputc(' ', stdout);
  std::fwrite(value.data(), 1, value.size(), stdout);
  std::fputc('\n', stdout);
}

// flags and preprocess: one list operation over the book built from SOURCE.
int RunListCommand(const char* name, int argc, char** argv,
                   bool (QAddressBook::*operation)(std::string, std::string&)) {
  SourceArgs args;
  if (!ParseSourceArgs(argc, argv, true, args) || args.positional.size() != 2) {
    return UsageError(name, "needs SOURCE and LIST");
  }
  QAddressBook book;
  if (const int code = LoadBookSource(args, args.positional[0], book); code != 0) return code;
  std::string out;
  if (!(book.*operation)(args.positional[1], out)) return 1;
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fputc('\n', stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int RunFeedCommand(int argc, char** argv) {
  SourceArgs args;
  if (!ParseSourceArgs(argc, argv, false, args) || args.positional.size() != 1) {
    return UsageError("feed", "needs one FILE");
  }
  QAddressBook book;
  if (const int code = LoadBookSource(args, args.positional[0], book); code != 0) return code;
  PrintLine("version", book.m_strFeedVersion);
  PrintLine("status", book.m_strResponseType);
  PrintLine("last-modified", std::to_string(book.m_lFeedLastModified));
  PrintLine("request-time", std::to_string(book.m_lFeedRequestTime));
  // The key is the cache pass phrase: only whether there is one is shown.
  PrintLine("feed-key", book.m_strFeedKey.empty() ? "absent" : "present");
  PrintLine("entries", std::to_string(book.GetEntryCount()));
  std::fputs("--\n", stdout);
  std::string entry;
  for (bool more = book.GetFirstEntry(entry); more; more = book.GetNextEntry(entry)) {
    std::fwrite(entry.data(), 1, entry.size(), stdout);
    std::fputc('\n', stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int RunFlagsCommand(int argc, char** argv) {
  return RunListCommand("flags", argc, argv, &QAddressBook::GetInAddressBookFlags);
}

int RunPreprocessCommand(int argc, char** argv) {
  return RunListCommand("preprocess", argc, argv, &QAddressBook::PreprocessEmailList);
}

}  // namespace qab
