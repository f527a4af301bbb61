// The qaddbook executable: dispatches to its subcommands.
#include <cstdio>
#include <cstring>

#include "host/Commands.h"

namespace {

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
  const char* usage;
};

const Command kCommands[] = {
    {"suggest", qab::RunSuggestCommand, "suggest [--entries] SOURCE PREFIX"},
    {"regex", qab::RunRegexCommand, "regex PATTERN [TEXT...]"},
    {"validate", qab::RunValidateCommand, "validate KIND TEXT"},
    {"feed", qab::RunFeedCommand, "feed [--one-email-per-contact] FILE"},
    {"flags", qab::RunFlagsCommand, "flags [--entries] SOURCE LIST"},
    {"preprocess", qab::RunPreprocessCommand, "preprocess [--entries] SOURCE LIST"},
    {"reg", qab::RunRegCommand, "reg query|add|delete|export KEY ..."},
    {"seal", qab::RunSealCommand, "seal --pass-file F"},
    {"open", qab::RunOpenCommand, "open --pass-file F"},
    {"cache", qab::RunCacheCommand, "cache inspect FILE [options]"},
};

int Usage() {
  std::fprintf(stderr, "usage: qaddbook COMMAND [ARGS]\ncommands:\n");
  for (const Command& c : kCommands) std::fprintf(stderr, "  qaddbook %s\n", c.usage);
  return 2;
}

}  // namespace

namespace qab {

int NotAvailable(const char* name) {
  std::fprintf(stderr, "qaddbook: '%s' is not available in this build\n", name);
  return 2;
}

}  // namespace qab

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  for (const Command& c : kCommands) {
    if (std::strcmp(argv[1], c.name) == 0) return c.run(argc - 2, argv + 2);
  }
  std::fprintf(stderr, "qaddbook: unknown command '%s'\n", argv[1]);
  return Usage();
}
