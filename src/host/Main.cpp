// The qaddbook executable: dispatches to its subcommands.
#include <cstdio>
#include <cstring>

#include "host/Commands.h"
#include "registry/EngineSettings.h"

namespace {

// One row of the dispatch table. main matches name against the whole of argv[1], run gets only the
// words after it and its result is the exit code, and usage is printed after "qaddbook ".
struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
  const char* usage;
  bool bParsesFeeds;  // takes the engine settings of the settings store first
};

// Rows are listed by Usage in this order, and main runs the first match, so names must be
// distinct. The usage of host holds its own line break and indent because Usage puts the prefix
// before a row only once.
const Command kCommands[] = {
    // The demo names its own settings store first, and applies the engine settings from there.
    {"demo", qab::RunDemoCommand, "demo [--book FILE] [--fresh] [--slow MS] [--one-email-per-contact] [--browser]",
     false},
    {"serve", qab::RunServeCommand,
     "serve [--listen ADDR:PORT] [--secret-file FILE] [--cookie-file USER=FILE]... [--delay MS] "
     "[--bridge URL] --book USER=FILE...",
     false},
    {"host", qab::RunHostCommand,
     "host --url URL [--param NAME=VALUE]... [--cookies FILE] [--user-agent UA] [--no-site] [--no-load]\n"
     "  host --listen [ADDR:]PORT [--cookies FILE] [--user-agent UA] [--page-idle-ms MS] [--max-pages N] "
     "[--max-pages-per-origin N]",
     true},
    {"register", qab::RunRegisterCommand, "register", false},
    {"unregister", qab::RunUnregisterCommand, "unregister", false},
    {"suggest", qab::RunSuggestCommand,
     "suggest [--entries] [--one-email-per-contact] SOURCE PREFIX", true},
    {"regex", qab::RunRegexCommand, "regex PATTERN [TEXT...]", false},
    {"validate", qab::RunValidateCommand, "validate KIND TEXT", false},
    {"feed", qab::RunFeedCommand, "feed [--one-email-per-contact] FILE", true},
    {"flags", qab::RunFlagsCommand, "flags [--entries] [--one-email-per-contact] SOURCE LIST",
     true},
    {"preprocess", qab::RunPreprocessCommand,
     "preprocess [--entries] [--one-email-per-contact] SOURCE LIST", true},
    {"reg", qab::RunRegCommand, "reg query|add|delete|export KEY ...", false},
    {"seal", qab::RunSealCommand, "seal --pass-file F", false},
    {"open", qab::RunOpenCommand, "open --pass-file F", false},
    {"cache", qab::RunCacheCommand, "cache inspect FILE [options]", false},
};

// Returns 2 so that main can return the call itself as the exit code.
int Usage() {
  std::fprintf(stderr, "usage: qaddbook COMMAND [ARGS]\ncommands:\n");
  for (const Command& c : kCommands) std::fprintf(stderr, "  qaddbook %s\n", c.usage);
  return 2;
}

}  // namespace

namespace qab {

// The same exit code as a usage error, so a command can return this call as its own result.
int NotAvailable(const char* name) {
  std::fprintf(stderr, "qaddbook: '%s' is not available in this build\n", name);
  return 2;
}

}  // namespace qab

int main(int argc, char** argv) {
  // Without a command, argv[1] is not a word to compare, so this comes before the loop.
  if (argc < 2) return Usage();
  for (const Command& c : kCommands) {
    if (std::strcmp(argv[1], c.name) != 0) continue;
    // Comes before run, so the settings are in place when the command parses its first feed.
    if (c.bParsesFeeds) qab::ApplyEngineSettings();
    // Neither program nor command name is passed on: for "qaddbook feed FILE" the command sees
    // argc 1 and argv[0] "FILE".
    return c.run(argc - 2, argv + 2);
  }
  std::fprintf(stderr, "qaddbook: unknown command '%s'\n", argv[1]);
  return Usage();
}
