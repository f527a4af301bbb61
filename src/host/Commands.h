// The subcommands of the qaddbook executable. Each takes the arguments after its own name and
// returns the process exit code.
#pragma once

#include <cstdint>
#include <string>

#include "host/CommandTable.h"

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
int RunVersionCommand(int argc, char** argv);

// The exit code of a registration command for the HRESULT of function: 0 for S_OK, 1 for any
// other success, 2 for a failure, which is reported on stderr as 0x and eight hex digits.
int ExitCodeOf(const char* function, int32_t hr);

// The sample address book: share/qaddbook/book.vcf beside the folder of the executable (bin/ of
// an installation, src/ of a build tree, where the build copies it).
std::string SampleBookPath();

// The versions of OpenSSL, libcurl and ncurses as this process runs on them, one line each.
std::string LibraryVersionsText();

// Reports on stderr that a subcommand is not part of this build; returns 2.
int NotAvailable(const char* name);

}  // namespace qab
