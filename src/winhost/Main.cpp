// qaddbook-host.exe: the page host of `qaddbook host` for Windows. It plays the browser for one
// page with the same arguments, the same JSON lines on standard input and output and the same
// exit codes, but creates the control from its registration (qaddbook.dll, registered with
// regsvr32) in the page thread's apartment, and gives the session's cookies and user agent to the
// system's HTTP layer, where the control's requests find them.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "hosting/PageHostCommand.h"

namespace {

const char* const kUsage =
    "usage: qaddbook-host --url URL [--param NAME=VALUE]... [--cookies FILE] [--user-agent UA]\n"
    "                     [--no-site] [--no-load]\n";

}  // namespace

int main(int argc, char** argv) {
  // The lines leave and arrive with a bare line feed, as on Linux.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
  qab::PageHostCommandLine line;
  for (int i = 1; i < argc; ++i) {
    if (qab::TakePageHostArgument(argc, argv, i, line) != qab::PageHostArgument::kTaken) {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (!line.bUrl) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  qab::SetSessionHttpSettings(line.http);
  return qab::RunPageHost(line.page, "qaddbook-host");
}
