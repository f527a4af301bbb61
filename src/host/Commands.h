// The subcommands of the qaddbook executable. Each takes the arguments after its own name and
// returns the process exit code.
#pragma once

namespace qab {

int RunSuggestCommand(int argc, char** argv);
int RunRegexCommand(int argc, char** argv);
int RunValidateCommand(int argc, char** argv);
int RunFeedCommand(int argc, char** argv);
int RunFlagsCommand(int argc, char** argv);
int RunPreprocessCommand(int argc, char** argv);
int RunRegCommand(int argc, char** argv);
int RunSealCommand(int argc, char** argv);
int RunOpenCommand(int argc, char** argv);
int RunCacheCommand(int argc, char** argv);
int RunServeCommand(int argc, char** argv);
int RunHostCommand(int argc, char** argv);
int RunRegisterCommand(int argc, char** argv);
int RunUnregisterCommand(int argc, char** argv);
int RunDemoCommand(int argc, char** argv);

// Reports on stderr that a subcommand is not part of this build; returns 2.
int NotAvailable(const char* name);

}  // namespace qab
