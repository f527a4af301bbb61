/*
 * Opens a server in two steps that must run in order: binding on the caller's thread, so that a
 * failure reaches the caller directly, then the blocking listen loop on the given thread.
 */
#include "service/HttpServerStart.h"

#include <httplib.h>

#include <chrono>

namespace qab {

int BindHttpServer(httplib::Server& server, const std::string& address, int port,
                   std::string& error) {
  int bound = port;
  if (port == 0) {
    bound = server.bind_to_any_port(address);
  } else if (!server.bind_to_port(address, port)) {
    bound = -1;
  }
  // A failed bind_to_any_port gives a negative port, so this one test covers both branches.
  if (bound <= 0) {
    error = "cannot listen on " + address + ":" + std::to_string(port);
    return 0;
  }
  return bound;
}

bool RunHttpServer(httplib::Server& server, const std::string& address, std::thread& thread,
                   std::atomic<bool>& ended, std::string& error) {
  ended = false;
  // Both captures are references, so server and ended must outlive the thread.
  thread = std::thread([&server, &ended] {
    server.listen_after_bind();
    ended = true;
  });
  while (!server.is_running() && !ended) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!ended) return true;
  thread.join();
  error = "the server ended at once on " + address;
  return false;
}

}  // namespace qab
