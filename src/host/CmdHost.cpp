// qaddbook host: plays the browser for one page. Script calls arrive on standard input as JSON
// lines and run on the page's thread in order; answers and events leave on standard output.
// With --listen it is the bridge instead: the same channel for web pages over loopback HTTP.
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bridge/Bridge.h"
#include "host/Commands.h"
#include "hosting/PageHostCommand.h"
#include "http/HttpServer.h"
#include "platform/Http.h"

namespace qab {
namespace {

int Usage(const std::string& problem) { return UsageError("host", problem); }

// A whole number from min to max, nothing else.
bool ParseCount(const std::string& text, long min, long max, long& value) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != text.npos) {
    return false;
  }
  value = std::atol(text.c_str());
  return value >= min && value <= max;
}

// "PORT" (on 127.0.0.1), "ADDR:PORT" or "[ADDR]:PORT". The bridge listens on loopback unless an
// address is given.
bool ParseListen(const std::string& text, std::string& address, int& port) {
  const size_t colon = text.rfind(':');
  address = "127.0.0.1";
  std::string digits = text;
  if (colon != std::string::npos) {
    address = text.substr(0, colon);
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
      address = address.substr(1, address.size() - 2);
    }
    if (address.empty()) return false;
    digits = text.substr(colon + 1);
  }
  long value = 0;
  if (!ParseCount(digits, 0, 65535, value)) return false;
  port = static_cast<int>(value);
  return true;
}

// True when there is no cookie file or it can be read; otherwise says why on stderr.
bool CookieFileReadable(const std::string& path) {
  if (path.empty()) return true;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "qaddbook host: the cookie file %s cannot be read: %s\n", path.c_str(),
                 std::strerror(errno));
    return false;
  }
  char byte;
  const bool ok = std::fread(&byte, 1, 1, file) == 1 || std::feof(file);
  const int savedErrno = errno;
  std::fclose(file);
  if (!ok) {
    std::fprintf(stderr, "qaddbook host: the cookie file %s cannot be read: %s\n", path.c_str(),
                 std::strerror(savedErrno));
  }
  return ok;
}

// The bridge until SIGINT or SIGTERM, or until it has had no page and no connection for
// exitIdleSeconds (0: never): exit 0; 2 when it cannot listen. A listening socket handed over by
// a service manager is served instead of the port.
int RunBridge(BridgeOptions options, long exitIdleSeconds) {
  // The server's threads inherit this mask, so the two stop signals reach only sigwait below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  options.nListenFd = TakeHandedOverSocket();
  Bridge bridge(options);
  std::string error;
  if (!bridge.Start(error)) {
    std::fprintf(stderr, "qaddbook host: %s\n", error.c_str());
    return 2;
  }
  std::printf("listening on %s\n", bridge.Url().substr(7).c_str());
  std::fflush(stdout);
  // A quarter second's turn, so that an idle bridge ends within that of its time.
  const timespec turn = {0, 250 * 1000 * 1000};
  const auto idleLimit = std::chrono::seconds(exitIdleSeconds);
  auto idleSince = std::chrono::steady_clock::now();
  for (;;) {
    const int received = sigtimedwait(&stopSignals, nullptr, exitIdleSeconds > 0 ? &turn : nullptr);
    if (received == SIGINT || received == SIGTERM) break;
    if (exitIdleSeconds == 0) continue;
    const auto now = std::chrono::steady_clock::now();
    if (bridge.PageCount() != 0 || bridge.ConnectionCount() != 0) {
      idleSince = now;
    } else if (now - idleSince >= idleLimit) {
      break;
    }
  }
  bridge.Stop();
  return 0;
}

}  // namespace

int RunHostCommand(int argc, char** argv) {
  PageHostCommandLine line;
  bool bListen = false;
  BridgeOptions bridge;
  long exitIdleSeconds = 0;
  for (int i = 0; i < argc; ++i) {
    const PageHostArgument taken = TakePageHostArgument(argc, argv, i, line);
    if (taken == PageHostArgument::kTaken) continue;
    if (taken == PageHostArgument::kBad) return Usage(std::string(argv[i]) + " takes NAME=VALUE");
    const std::string arg = argv[i];
    const bool bHasValue = i + 1 < argc;
    if (arg == "--listen" && bHasValue) {
      if (!ParseListen(argv[++i], bridge.strListenAddress, bridge.nPort)) {
        return Usage("--listen takes [ADDR:]PORT");
      }
      bListen = true;
    } else if ((arg == "--page-idle-ms" || arg == "--max-pages" ||
                arg == "--max-pages-per-origin") && bHasValue) {
      long value = 0;
      if (!ParseCount(argv[++i], 1, arg == "--page-idle-ms" ? 86400000 : 1000, value)) {
        return Usage(arg + " takes a whole number from 1 to " +
                     (arg == "--page-idle-ms" ? "86400000" : "1000"));
      }
      if (arg == "--page-idle-ms") bridge.idle = std::chrono::milliseconds(value);
      if (arg == "--max-pages") bridge.nMaxPages = static_cast<size_t>(value);
      if (arg == "--max-pages-per-origin") bridge.nMaxPagesPerOrigin = static_cast<size_t>(value);
    } else if (arg == "--exit-idle" && bHasValue) {
      if (!ParseCount(argv[++i], 0, 86400, exitIdleSeconds)) {
        return Usage("--exit-idle takes a whole number of seconds from 0 to 86400");
      }
    } else {
      return Usage("unknown option " + arg);
    }
  }
  const PageHostOptions& options = line.page;
  // The bridge takes the pages' addresses from their requests, never from the command line.
  if (line.bUrl == bListen) return Usage("needs either --url or --listen");
  if (!bListen && exitIdleSeconds != 0) return Usage("--exit-idle is for --listen");
  if (bListen && (!options.params.empty() || !options.bSite || !options.bLoad)) {
    return Usage("--param, --no-site and --no-load are for --url");
  }
  if (!CookieFileReadable(line.http.strCookieFile)) return 2;
  SetSessionHttpSettings(line.http);
  if (bListen) return RunBridge(bridge, exitIdleSeconds);
  return RunPageHost(options, "qaddbook host");
}

}  // namespace qab
