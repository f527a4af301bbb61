// Starting a cpp-httplib server on a thread of its own, as the feed service and the bridge do:
// bind first (so that a taken port is an error of Start), then run the listen loop and return
// only once the server runs.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace qab {

// Binds server to address and port (0: a free port the system picks). The port bound; 0, with
// "cannot listen on ADDRESS:PORT" in error, when it cannot be bound.
int BindHttpServer(httplib::Server& server, const std::string& address, int port,
                   std::string& error);

// Runs the bound server's listen loop on thread; ended is set when the loop returns. Returns once
// the server runs (a stop is taken only then, so that a stop can always end it): true. False, with
// thread joined and "the server ended at once on ADDRESS" in error, when the loop ended first.
bool RunHttpServer(httplib::Server& server, const std::string& address, std::thread& thread,
                   std::atomic<bool>& ended, std::string& error);

}  // namespace qab
