// Fakes for the control's tests: a scripted HTTP client that answers requests in order, a gate a
// loader thread can be held at, a settings store whose calls a test can hook, and a tick source
// that tells the test when the window thread sleeps.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Http.h"
#include "platform/Registry.h"
#include "platform/Thread.h"

namespace qab {

// One shut door: Wait blocks until Open. Any thread.
class Latch {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bOpen = true;
    m_cv.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return m_bOpen; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_bOpen = false;
};

// One answer of the scripted client: the body in reads, or a failure of the request.
struct HttpAnswer {
  std::vector<std::string> reads;
  DWORD dwUrlError = 0;  // nonzero: the request fails with it
  DWORD dwReadError = 0;  // nonzero: the read after the last of reads fails with it
};

// Answers each request with the next queued answer; with none left the request fails with
// ERROR_INTERNET_CANNOT_CONNECT. Records every URL asked for. Any thread.
class ScriptedHttp : public HttpClient {
 public:
  void Queue(HttpAnswer answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers.push_back(std::move(answer));
  }
  void QueueBody(const std::string& body) { Queue(HttpAnswer{{body}, 0}); }
  std::vector<std::string> Urls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_urls;
  }
  // Called on the requesting thread when a request is made, and when its body has been read to
  // the end. Set them while no request runs.
  std::function<void(const std::string& url)> onRequest;
  std::function<void()> onBodyEnd;

  bool ObtainUserAgentString(std::string& agent) override {
    agent = "ControlTest/1.0";
    return true;
  }
  std::unique_ptr<HttpSession> Open(const std::string&, DWORD&) override;

 private:
  class Session;
  class Request;
  bool NextAnswer(const std::string& url, HttpAnswer& answer);

  mutable std::mutex m_mutex;
  std::deque<HttpAnswer> m_answers;
  std::vector<std::string> m_urls;
};

// The store of the two hive files, with hooks: beforeQuery runs before every QueryValue (on the
// calling thread), and failSetValue can refuse a SetValue by value name with an error code.
class HookedRegistry : public Registry {
 public:
  explicit HookedRegistry(std::unique_ptr<Registry> inner) : m_inner(std::move(inner)) {}
  std::function<void()> beforeQuery;
  std::function<long(const std::string& name)> failSetValue;

  long OpenKey(RegRoot root, const std::string& path, uint32_t access,
               RegKeyHandle& out) override {
    return m_inner->OpenKey(root, path, access, out);
  }
  long CreateKey(RegRoot root, const std::string& path, uint32_t access,
                 RegKeyHandle& out) override {
    return m_inner->CreateKey(root, path, access, out);
  }
  long SetValue(const RegKeyHandle& key, const std::string& name, uint32_t type,
                const std::string& data) override {
    if (failSetValue) {
      const long error = failSetValue(name);
      if (error != ERROR_SUCCESS) return error;
    }
    return m_inner->SetValue(key, name, type, data);
  }
  long QueryValue(const RegKeyHandle& key, const std::string& name, uint32_t& type,
                  std::string& data) override {
    if (beforeQuery) beforeQuery();
    return m_inner->QueryValue(key, name, type, data);
  }
  long UpdateValue(const RegKeyHandle& key, const std::string& name,
                   const std::function<bool(bool, uint32_t&, std::string&)>& change) override {
    return m_inner->UpdateValue(key, name, change);
  }
  long DeleteValue(const RegKeyHandle& key, const std::string& name) override {
    return m_inner->DeleteValue(key, name);
  }
  long EnumValue(const RegKeyHandle& key, uint32_t index, std::string& name) override {
    return m_inner->EnumValue(key, index, name);
  }
  long EnumKey(const RegKeyHandle& key, uint32_t index, std::string& name) override {
    return m_inner->EnumKey(key, index, name);
  }
  long DeleteKey(const RegKeyHandle& parent, const std::string& subkey) override {
    return m_inner->DeleteKey(parent, subkey);
  }
  long ExportKey(const RegKeyHandle& key, std::string& text) override {
    return m_inner->ExportKey(key, text);
  }

 private:
  std::unique_ptr<Registry> m_inner;
};

// A tick source moved by hand, as ManualTickSource, that also calls onSleep (on the sleeping
// thread) each time Sleep is called.
class SleepWatchingTicks : public TickSource {
 public:
  DWORD GetTickCount() override { return m_dwNow.load(); }
  void Sleep(DWORD ms) override {
    m_dwNow.fetch_add(ms);
    if (onSleep) onSleep();
  }
  void WaitFor(std::condition_variable&, std::unique_lock<std::mutex>&, DWORD ms) override {
    m_dwNow.fetch_add(ms);
  }
  void Advance(DWORD ms) { m_dwNow.fetch_add(ms); }
  void Set(DWORD now) { m_dwNow.store(now); }
  std::function<void()> onSleep;

 private:
  std::atomic<DWORD> m_dwNow{5000};
};

}  // namespace qab
