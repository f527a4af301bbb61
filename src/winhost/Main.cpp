// qaddbook-host.exe: the page host of `qaddbook host` for Windows. It plays the browser for one
// page with the same arguments, the same JSON lines on standard input and output and the same
// exit codes, but creates the control from its registration (qaddbook.dll, registered with
// regsvr32) in the page thread's apartment, and gives the session's cookies and user agent to the
// system's HTTP layer, where the control's requests find them.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hosting/PageHostCommand.h"
#include "platform/Com.h"

namespace {

const char* const kUsage =
    "usage: qaddbook-host --url URL [--param NAME=VALUE]... [--cookies FILE] [--user-agent UA]\n"
    "                     [--no-site] [--no-load]\n";

// A UTF-16 argument as UTF-8, as the Linux command receives its arguments.
std::string Utf8Argument(const wchar_t* argument) {
  qab::BSTR text = qab::SysAllocString(reinterpret_cast<qab::LPCOLESTR>(argument));
  std::string utf8 = qab::BstrToUtf8(text);
  qab::SysFreeString(text);
  return utf8;
}

}  // namespace

// The arguments come as the system holds them (UTF-16), so that text outside the ANSI code page
// survives.
int wmain(int argc, wchar_t** wargv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(Utf8Argument(wargv[i]));
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(&argument[0]);
  pointers.push_back(nullptr);
  char** argv = pointers.data();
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
