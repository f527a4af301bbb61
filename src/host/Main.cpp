// The qaddbook executable: dispatches to its subcommands. Help, the version and the options of
// each command's table entry (host/CommandTable.h) are handled here before a command runs.
#include <cstdio>
#include <cstring>
#include <string>

#include "host/Commands.h"
#include "registry/EngineSettings.h"

namespace {

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
  bool bParsesFeeds;  // takes the engine settings of the settings store first
};

const Command kCommands[] = {
    // The demo names its own settings store first, and applies the engine settings from there.
    {"demo", qab::RunDemoCommand, false},
    {"serve", qab::RunServeCommand, false},
    {"host", qab::RunHostCommand, true},
    {"register", qab::RunRegisterCommand, false},
    {"unregister", qab::RunUnregisterCommand, false},
    {"suggest", qab::RunSuggestCommand, true},
    {"regex", qab::RunRegexCommand, false},
    {"validate", qab::RunValidateCommand, false},
    {"feed", qab::RunFeedCommand, true},
    {"flags", qab::RunFlagsCommand, true},
    {"preprocess", qab::RunPreprocessCommand, true},
    {"reg", qab::RunRegCommand, false},
    {"seal", qab::RunSealCommand, false},
    {"open", qab::RunOpenCommand, false},
    {"cache", qab::RunCacheCommand, false},
    {"version", qab::RunVersionCommand, false},
};

bool IsHelpWord(const char* word) {
  return std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0;
}

// qaddbook help [COMMAND]: the command list, or one command's help, on stdout.
int Help(int argc, char** argv) {
  if (argc == 0) {
    qab::PrintCommandList(stdout);
  } else if (argc > 1) {
    return qab::UsageError("help", "takes one command");
  } else if (const qab::CommandInfo* info =
                 qab::FindCommandInfo(IsHelpWord(argv[0]) ? "help" : argv[0])) {
    qab::PrintCommandHelp(stdout, *info);
  } else {
    return qab::UsageError("help", std::string("unknown command ") + argv[0]);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int UnknownCommand(const char* word) {
  std::fprintf(stderr, "qaddbook: unknown command %s\n", word);
  std::fprintf(stderr, "usage: qaddbook COMMAND [ARGS] (qaddbook help lists the commands)\n");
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
  if (argc < 2) {
    qab::PrintCommandList(stderr);
    return 2;
  }
  const char* name = argv[1];
  if (IsHelpWord(name) || std::strcmp(name, "help") == 0) return Help(argc - 2, argv + 2);
  if (std::strcmp(name, "--version") == 0) name = "version";
  for (const Command& c : kCommands) {
    if (std::strcmp(name, c.name) != 0) continue;
    const qab::CommandInfo* info = qab::FindCommandInfo(c.name);
    std::string problem;
    switch (info != nullptr ? qab::CheckArguments(*info, argc - 2, argv + 2, problem)
                            : qab::ArgumentCheck::kRun) {
      case qab::ArgumentCheck::kHelp:
        qab::PrintCommandHelp(stdout, *info);
        return std::fflush(stdout) == 0 ? 0 : 1;
      case qab::ArgumentCheck::kError:
        return qab::UsageError(c.name, problem);
      case qab::ArgumentCheck::kRun:
        break;
    }
    if (c.bParsesFeeds) qab::ApplyEngineSettings();
    return c.run(argc - 2, argv + 2);
  }
  return UnknownCommand(argv[1]);
}
