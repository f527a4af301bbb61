// The page host's command line and its run, shared by `qaddbook host` and the Windows host program
// qaddbook-host.exe: one page whose script calls arrive as JSON lines on standard input and whose
// answers and events leave on standard output (hosting/ScriptProtocol.h).
#pragma once

#include <string>

#include "hosting/PageHost.h"
#include "platform/Http.h"

namespace qab {

struct PageHostCommandLine {
  PageHostOptions page;
  HttpSettings http = GetHttpSettings();  // the cookie file and user agent as given
  bool bUrl = false;                      // --url was given
};

enum class PageHostArgument {
  kTaken,  // one of the page host's arguments, taken with its value
  kBad,    // one of them, but wrong (a --param without NAME=VALUE)
  kOther,  // none of them (or one without its value): the caller's to judge
};

// Takes the argument at argv[i]: --url URL, --param NAME=VALUE (the name ends at the first "="),
// --cookies FILE, --user-agent UA, --no-site or --no-load. On kTaken i is left on the last word
// taken.
PageHostArgument TakePageHostArgument(int argc, char** argv, int& i, PageHostCommandLine& line);

// Runs one page with options on this thread, which becomes the page's (its apartment, a window of
// the host as the page's window, the control created and activated): standard input is read on a
// thread of its own that posts each line to the page's thread, where the lines run in order. The
// end of input closes the page as a destroy does (a running load still ends and reports). 0 then;
// 1 when the control cannot be created or activated (the reason on standard error after
// program's name). The HTTP settings must have been applied already.
int RunPageHost(PageHostOptions options, const std::string& program);

}  // namespace qab
