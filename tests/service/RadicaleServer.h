// A real CardDAV server for tests and benchmarks: Radicale on loopback, a port the system picks,
// its configuration, users and collections in a folder of the caller's; cards are put and deleted
// over HTTP as a client would. Stopped by its process id.
#pragma once

#include <curl/curl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/ChildProcess.h"

namespace qab {
namespace testing {

inline bool HaveRadicale() { return access("/usr/bin/radicale", X_OK) == 0; }

class RadicaleServer {
 public:
  // users: name and password of each, in the htpasswd file (plain). Each user gets the address book
  // collection "book".
  RadicaleServer(std::string folder, std::vector<std::pair<std::string, std::string>> users)
      : m_strFolder(std::move(folder)), m_users(std::move(users)) {}
  ~RadicaleServer() { Stop(); }
  RadicaleServer(const RadicaleServer&) = delete;
  RadicaleServer& operator=(const RadicaleServer&) = delete;

  // Writes the configuration and collections, starts the server and waits until it is ready.
  // False, with error, when it does not start; port 0 then chooses a free port, else that port.
  bool Start(std::string& error, int port = 0) {
    const std::string root = m_strFolder + "/collections/collection-root";
    std::ofstream users(m_strFolder + "/users");
    for (const auto& [name, password] : m_users) {
      users << name << ":" << password << "\n";
      const std::string book = root + "/" + name + "/book";
      MakeFolders(book);
      std::ofstream(book + "/.Radicale.props") << "{\"tag\": \"VADDRESSBOOK\"}";
    }
    users.close();
    std::ofstream(m_strFolder + "/config")
        << "[server]\nhosts = 127.0.0.1:" << port << "\n"
        << "[auth]\ntype = htpasswd\nhtpasswd_filename = " << m_strFolder << "/users\n"
        << "htpasswd_encryption = plain\ndelay = 0\n"
        << "[storage]\nfilesystem_folder = " << m_strFolder << "/collections\n"
        << "[logging]\nlevel = info\n";
    SpawnOptions options;
    SpawnedChild child;
    if (!SpawnChild({"/usr/bin/radicale", "-C", m_strFolder + "/config"}, {}, options, child)) {
      error = "radicale cannot be started";
      return false;
    }
    m_pid = child.pid;
    close(child.inFd);
    close(child.outFd);
    m_drain = std::thread([this, fd = child.errFd] { Drain(fd); });
    std::unique_lock<std::mutex> lock(m_mutex);
    m_ready.wait_for(lock, std::chrono::seconds(60), [this] { return m_bReady || m_bEnded; });
    if (!m_bReady) {
      error = "radicale did not start: " + m_strLog;
      return false;
    }
    return true;
  }

  // Ends the server (SIGTERM, then waits for it). Idempotent.
  void Stop() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      kill(m_pid, SIGCONT);  // a server a test has stopped ends too
      int status = 0;
      waitpid(m_pid, &status, 0);
      m_pid = -1;
    }
    if (m_drain.joinable()) m_drain.join();
  }

  int Port() const { return m_nPort; }
  pid_t Pid() const { return m_pid; }
  // The collection of user.
  std::string BookUrl(const std::string& user) const {
    return "http://127.0.0.1:" + std::to_string(m_nPort) + "/" + user + "/book/";
  }

  // Writes card into user's collection on disk, as name; before Start() only (much faster than a
  // PUT for thousands of cards).
  void Seed(const std::string& user, const std::string& name, const std::string& card) const {
    const std::string book = m_strFolder + "/collections/collection-root/" + user + "/book";
    MakeFolders(book);
    std::ofstream(book + "/" + name, std::ios::binary) << card;
  }

  // PUT card as BookUrl(user) + name; the HTTP status, 0 when no answer came.
  long Put(const std::string& user, const std::string& name, const std::string& card) {
    return Send("PUT", user, name, card);
  }
  long Delete(const std::string& user, const std::string& name) {
    return Send("DELETE", user, name, "");
  }

 private:
  static void MakeFolders(const std::string& path) {
    for (size_t at = path.find('/', 1); ; at = path.find('/', at + 1)) {
      mkdir(path.substr(0, at).c_str(), 0700);
      if (at == std::string::npos) break;
    }
  }

  void Drain(int fd) {
    std::string pending;
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard<std::mutex> lock(m_mutex);
      pending.append(buffer, static_cast<size_t>(n));
      if (m_bReady) {
        pending.clear();
        continue;
      }
      m_strLog = pending.substr(pending.size() > 2000 ? pending.size() - 2000 : 0);
      // "Listening on '[127.0.0.1]:39101'", then "Radicale server ready".
      const size_t listen = pending.find("Listening on '[127.0.0.1]:");
      if (listen != std::string::npos) m_nPort = std::atoi(pending.c_str() + listen + 26);
      if (pending.find("Radicale server ready") != std::string::npos && m_nPort > 0) {
        m_bReady = true;
        m_ready.notify_all();
      }
    }
    close(fd);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bEnded = true;
    m_ready.notify_all();
  }

  long Send(const char* method, const std::string& user, const std::string& name,
            const std::string& body) {
    std::string password;
    for (const auto& u : m_users) {
      if (u.first == user) password = u.second;
    }
    CURL* e = curl_easy_init();
    if (e == nullptr) return 0;
    const std::string url = BookUrl(user) + name;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/vcard; charset=utf-8");
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    if (!body.empty()) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION,
                     +[](char*, size_t size, size_t count, void*) { return size * count; });
    long status = 0;
    if (curl_easy_perform(e) == CURLE_OK) curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(e);
    return status;
  }

  const std::string m_strFolder;
  const std::vector<std::pair<std::string, std::string>> m_users;
  pid_t m_pid = -1;
  std::thread m_drain;
  std::mutex m_mutex;
  std::condition_variable m_ready;
  bool m_bReady = false;
  bool m_bEnded = false;
  int m_nPort = 0;
  std::string m_strLog;
};

}  // namespace testing
}  // namespace qab
