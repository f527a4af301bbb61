// qaddbook demo --browser: the compose page in Debian's Chromium. Starts the bridge and the
// service (whose compose page names the bridge) in this process, registers the control, and
// opens Chromium with a profile of its own that reaches the example hosts through the service as
// its proxy (loopback, where the bridge listens, is reached directly). Nothing of the system's
// settings changes; the demo ends when the browser does.
#include "host/DemoBrowser.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bridge/Bridge.h"
#include "install/Registration.h"
#include "service/ServiceRoute.h"

extern char** environ;

namespace qab {
namespace {

const char* const kBrowsers[] = {"/usr/bin/chromium", "/usr/bin/chromium-browser"};

int Fail(const std::string& text) {
  std::fprintf(stderr, "qaddbook demo: %s\n", text.c_str());
  return 2;
}

// Runs the browser with args and waits for it. Ctrl-C reaches the browser (same process group),
// which ends; the demo then stops its own pieces.
int RunBrowser(const std::string& binary, const std::vector<std::string>& args) {
  std::vector<std::string> store = {binary};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  struct sigaction ignore = {}, oldInt = {}, oldTerm = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGTERM, &ignore, &oldTerm);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, binary.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  int status = 0;
  if (spawned == 0) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
  if (spawned != 0) return Fail(binary + " cannot be started");
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    return Fail("the browser ended with status " + std::to_string(WEXITSTATUS(status)) +
                " (is there a display?)");
  }
  return 0;
}

}  // namespace

int RunDemoBrowser(FeedServiceOptions serviceOptions, const std::string& cookieFile,
                   const std::string& profile, const std::string& user) {
  // Without a display the browser starts only to fail with a screenful of its own messages.
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x == nullptr || *x == '\0') && (wayland == nullptr || *wayland == '\0')) {
    return Fail(
        "--browser needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set; run it in an "
        "X or Wayland session, or on a virtual display with\n"
        "  xvfb-run qaddbook demo --browser\n"
        "(Debian's package xvfb)");
  }
  std::string browser;
  for (const char* path : kBrowsers) {
    if (::access(path, X_OK) == 0) {
      browser = path;
      break;
    }
  }
  if (browser.empty()) {
    return Fail(
        "--browser needs Debian's Chromium; install it with\n"
        "  sudo apt-get install chromium\n"
        "(or run scripts/ensure-packages.sh chromium), then run qaddbook demo --browser again");
  }

  // The bridge first: the compose page the service serves names its address.
  signal(SIGPIPE, SIG_IGN);
  Bridge bridge(BridgeOptions{});
  std::string error;
  if (!bridge.Start(error)) return Fail(error);
  serviceOptions.strBridgeUrl = bridge.Url();
  FeedService service(serviceOptions);
  if (!service.Start(error)) return Fail(error);
  // The bridge's controls reach the service's fixed hosts through the proxy setting, signed in
  // by the cookie file, as the terminal demo's control does.
  std::string proxy;
  if (!RouteHttpThroughService(service, cookieFile, user, proxy, error)) {
    return Fail(error);
  }
  if (FAILED(DllRegisterServer())) return Fail("the control cannot be registered");

  // The browser signs in through a one-time link; its profile is new for every run.
  std::string ticket;
  if (!service.NewSignInTicket(user, ticket)) return Fail("no sign-in link for " + user);
  std::error_code ec;
  std::filesystem::remove_all(profile, ec);
  std::filesystem::create_directories(profile, ec);
  if (ec) return Fail(profile + ": cannot be created (" + ec.message() + ")");
  std::vector<std::string> args = {"--user-data-dir=" + profile,
                                   "--proxy-server=" + proxy,
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-sync",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--new-window"};
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  args.push_back("http://mail." QADDBOOK_APPROVED_DOMAIN "/signin?ticket=" + ticket);
  std::printf("compose page: http://mail.%s/compose (service on 127.0.0.1:%d, bridge at %s)\n"
              "close the browser to end the demo\n",
              QADDBOOK_APPROVED_DOMAIN, service.Port(), bridge.Url().c_str());
  std::fflush(stdout);
  const int result = RunBrowser(browser, args);
  bridge.Stop();
  service.Stop();
  std::filesystem::remove_all(profile, ec);
  return result;
}

}  // namespace qab
