// qaddbook regex and qaddbook validate: the regular-expression engine and the validators on
// command-line arguments, taken as bytes of the code page just as they are.
#include <cstdio>
#include <cstring>
#include <string>

#include "addressbook/QAddressBook.h"
#include "host/Commands.h"
#include "text/Regexp.h"
#include "text/Validators.h"

namespace qab {

// Runs the text engine without a browser page. The regex command compiles its pattern once and
// tries it on each further argument, while the validate command maps a kind to one function and
// calls it. Both flush at the end, so that output which cannot be written turns into exit code 1.
int RunRegexCommand(int argc, char** argv) {
  if (argc < 1) {
    return UsageError("regex", "needs a PATTERN");
  }
  Regexp re(argv[0]);
  if (!re.IsCompiled()) {
    std::printf("error %d %s\n", re.GetErrorCode(), re.GetErrorText().c_str());
    std::fflush(stdout);
    return 2;
  }
  // With no TEXT the loop does nothing and the command only tests that the pattern compiles. A
  // "nomatch" leaves the exit code at 0.
  for (int i = 1; i < argc; ++i) {
    if (re.Match(argv[i])) {
      std::printf("match %d %d\n", static_cast<int>(re.GroupStart(0)),
                  static_cast<int>(re.GroupLength(0)));
    } else {
      std::printf("nomatch\n");
    }
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int RunValidateCommand(int argc, char** argv) {
  if (argc != 2) return UsageError("validate", "needs KIND and TEXT");
  const std::string kind = argv[0];
  const std::string text = argv[1];

  // Stays null when the kind is not one of the three extractors, which sends control on to the
  // yes-or-no checks below.
  std::string (QAddressBook::*extract)(std::string) = nullptr;
  if (kind == "email") {
    extract = &QAddressBook::ExtractEmailAddress;
  } else if (kind == "token") {
    extract = &QAddressBook::ExtractNameToken;
  } else if (kind == "displayname") {
    extract = &QAddressBook::ExtractDisplayName;
  }
  if (extract != nullptr) {
    QAddressBook book;
    std::string found = (book.*extract)(text);
    std::fwrite(found.data(), 1, found.size(), stdout);
    std::fputc('\n', stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }

  bool (*check)(std::string) = nullptr;
  if (kind == "blindedid") {
    check = IsValidBlindedId;
  } else if (kind == "userid") {
    check = IsValidUserId;
  } else if (kind == "hostname") {
    check = IsValidHostName;
  } else if (kind == "httpurl") {
    check = IsValidHttpUrl;
  } else if (kind == "version") {
    check = IsValidVersion;
  }
  if (check == nullptr) return UsageError("validate", "unknown kind " + kind);
  bool bValid = check(text);
  std::puts(bValid ? "valid" : "invalid");
  // Exit code 1 stands for "invalid" as well as for a failed write; an unknown kind has already
  // returned 2.
  if (std::fflush(stdout) != 0) return 1;
  return bValid ? 0 : 1;
}

}  // namespace qab
