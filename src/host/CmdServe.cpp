// qaddbook serve: the bundled feed and sign-in service on the command line. Runs until SIGINT or
// SIGTERM, then stops cleanly (exit 0).
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "host/BookSource.h"
#include "host/Commands.h"
#include "service/ComposePage.h"
#include "service/FeedService.h"

namespace qab {
namespace {

// A secret shorter than this would make the feed keys easy to guess.
constexpr size_t MIN_SECRET_BYTES = 16;

int Usage(const std::string& problem) { return UsageError("serve", problem); }

// "USER=FILE": the user name ends at the first "=".
bool SplitUserFile(const std::string& text, std::pair<std::string, std::string>& out) {
  // The first "=" splits, so the file part may hold more of them: "ann=a=b.vcf" gives "ann" and
  // "a=b.vcf". An empty user or an empty file is refused, and out is then left as it was.
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) return false;
  out = {text.substr(0, eq), text.substr(eq + 1)};
  return true;
}

// "ADDR:PORT", "[ADDR]:PORT" for IPv6.
bool SplitListen(const std::string& text, std::string& address, int& port) {
  // The last colon starts the port, so an IPv6 address keeps its own: "[::1]:8080" splits into
  // "[::1]" and "8080".
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  address = text.substr(0, colon);
  // The address is stored without brackets; RunServeCommand adds them again when it prints an
  // address that contains a colon.
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  }
  const std::string digits = text.substr(colon + 1);
  // Five digits at most keep atoi within int. A number such as 70000 passes here and fails the
  // range check below, while port 0 is accepted.
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != digits.npos) {
    return false;
  }
  port = std::atoi(digits.c_str());
  return port <= 65535;
}

bool ParseDelay(const std::string& text, int& ms) {
  // Signs, spaces and fractions are refused, and seven digits cap the result at 9999999. No unit
  // is implied: --delay takes the number as milliseconds, --poll as seconds.
  if (text.empty() || text.size() > 7 || text.find_first_not_of("0123456789") != text.npos) {
    return false;
  }
  ms = std::atoi(text.c_str());
  return true;
}

}  // namespace

int RunServeCommand(int argc, char** argv) {
  FeedServiceOptions options;
  options.nPort = 8080;
  std::string strSecretFile;
  std::vector<std::pair<std::string, std::string>> cookieFiles;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    // Each option of this command takes a value, so words are read in pairs. An unknown option in
    // last place is therefore reported as lacking its value.
    if (i + 1 >= argc) return Usage("missing value after " + arg);
    const std::string value = argv[++i];
    std::pair<std::string, std::string> userFile;
    if (arg == "--listen") {
      if (!SplitListen(value, options.strListenAddress, options.nPort)) {
        return Usage("--listen takes ADDR:PORT");
      }
    } else if (arg == "--secret-file") {
      strSecretFile = value;
    } else if (arg == "--credentials") {
      options.strCredentialsFile = value;  // a netrc file; read by LoadBooks, never shown
    } else if (arg == "--poll") {
      int seconds = 0;
      if (!ParseDelay(value, seconds) || seconds > 3600) {
        return Usage("--poll takes 0 to 3600 seconds");
      }
      options.nPollSeconds = seconds;
    } else if (arg == "--bridge") {
      if (!IsBridgeUrl(value)) return Usage("--bridge takes http://127.0.0.1:PORT (a loopback address)");
      options.strBridgeUrl = value;
    } else if (arg == "--delay") {
      if (!ParseDelay(value, options.nFeedDelayMs)) return Usage("--delay takes milliseconds");
    } else if (arg == "--book" || arg == "--cookie-file") {
      // Both options may be repeated; each pair is appended to its own list in command-line order.
      if (!SplitUserFile(value, userFile)) return Usage(arg + " takes USER=FILE");
      (arg == "--book" ? options.books : cookieFiles).push_back(userFile);
    } else {
      return Usage("unknown option " + arg);
    }
  }
  if (options.books.empty()) return Usage("no --book given");

  if (!strSecretFile.empty()) {
    std::string data, error;
    if (!ReadWholeFile(strSecretFile, data, error)) {
      std::fprintf(stderr, "qaddbook serve: %s\n", error.c_str());
      return 2;
    }
    // The secret is the file's bytes up to its first line feed.
    options.strSecret = data.substr(0, data.find('\n'));
    // The length is taken after the cut at the line feed, so "abc", a line feed and 100 more bytes
    // count as 3 and are refused.
    if (options.strSecret.size() < MIN_SECRET_BYTES) {
      std::fprintf(stderr, "qaddbook serve: %s: the secret needs at least %zu bytes\n",
                   strSecretFile.c_str(), MIN_SECRET_BYTES);
      return 2;
    }
  }

  FeedService service(options);
  std::string error;
  if (!service.LoadBooks(error)) {
    std::fprintf(stderr, "qaddbook serve: %s\n", error.c_str());
    return 2;
  }
  // The cookie files are written before Start, so they are already there when the listening line
  // appears.
  for (const auto& [user, path] : cookieFiles) {
    if (!service.WriteCookieFile(path, user, error)) {
      std::fprintf(stderr, "qaddbook serve: %s\n", error.c_str());
      return 2;
    }
  }

  // The server's threads inherit this mask, so the two stop signals reach only sigwait below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a connection the other side has closed would otherwise raise SIGPIPE, which by
  // default ends the process. Ignored, it becomes an ordinary write error.
  signal(SIGPIPE, SIG_IGN);

  if (!service.Start(error)) {  // a port in use among them
    std::fprintf(stderr, "qaddbook serve: %s\n", error.c_str());
    return 2;
  }
  const bool bV6 = options.strListenAddress.find(':') != std::string::npos;
  std::printf("listening on %s%s%s:%d\n", bV6 ? "[" : "", options.strListenAddress.c_str(),
              bV6 ? "]" : "", service.Port());
  // Output to a pipe is buffered and the process now waits for a signal, so without the flush a
  // script waiting to read the port would not see it.
  std::fflush(stdout);

  int received = 0;
  // A nonzero result is an error, with no signal taken, so the wait is repeated until received
  // holds one.
  while (sigwait(&stopSignals, &received) != 0) {
  }
  service.Stop();
  std::fprintf(stderr, "qaddbook serve: stopped on signal %d\n", received);
  return 0;
}

}  // namespace qab
