// A scripted HTTP client for the download's tests: the body as a list of reads, failures at each
// step, a hook before every read, and counts of the handles still open.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Http.h"

namespace qab {

struct HttpScript {
  bool bAgent = true;
  std::string strAgent = "FakeAgent/1.0";
  DWORD dwOpenError = 0;  // nonzero: Open fails with it
  DWORD dwUrlError = 0;   // nonzero: OpenUrl fails with it
  bool bHasLength = true;
  DWORD dwLength = 0;  // with bHasLength: 0 means the sum of the reads
  std::vector<std::string> reads;
  int nFailAtRead = -1;  // this read (0-based) and every later one fail with dwReadError
  DWORD dwReadError = ERROR_INTERNET_CONNECTION_ABORTED;
  // Called before read number n; runs on the downloading thread.
  std::function<void(int n)> beforeRead;

  // What the download did.
  std::string strUrl;
  std::string strAgentUsed;
  int nReads = 0;
  int nOpenSessions = 0;
  int nOpenRequests = 0;
  int nCancels = 0;
  long lHeadTimeoutMs = -1;  // as OpenUrl was given it
};

class FakeHttpRequest : public HttpRequest {
 public:
  explicit FakeHttpRequest(HttpScript& script) : m_script(script) { ++m_script.nOpenRequests; }
  ~FakeHttpRequest() override { --m_script.nOpenRequests; }
  bool QueryContentLength(DWORD& length) override {
    if (!m_script.bHasLength) return false;
    if (m_script.dwLength != 0) {
      length = m_script.dwLength;
    } else {
      size_t sum = 0;
      for (const auto& r : m_script.reads) sum += r.size();
      length = static_cast<DWORD>(sum);
    }
    return true;
  }
  void Cancel() override { ++m_script.nCancels; }
  long Read(char* buffer, long max, DWORD& dwError) override {
    int n = m_script.nReads++;
    if (m_script.beforeRead) m_script.beforeRead(n);
    if (m_script.nFailAtRead >= 0 && n >= m_script.nFailAtRead) {
      dwError = m_script.dwReadError;
      return -1;
    }
    if (n >= static_cast<int>(m_script.reads.size())) return 0;
    const std::string& bytes = m_script.reads[n];
    long count = std::min(max, static_cast<long>(bytes.size()));
    bytes.copy(buffer, static_cast<size_t>(count));
    return count;
  }

 private:
  HttpScript& m_script;
};

class FakeHttpSession : public HttpSession {
 public:
  explicit FakeHttpSession(HttpScript& script) : m_script(script) { ++m_script.nOpenSessions; }
  ~FakeHttpSession() override { --m_script.nOpenSessions; }
  void Cancel() override { ++m_script.nCancels; }
  std::unique_ptr<HttpRequest> OpenUrl(const std::string& url, DWORD& dwError,
                                       long lHeadTimeoutMs) override {
    m_script.lHeadTimeoutMs = lHeadTimeoutMs;
    m_script.strUrl = url;
    if (m_script.dwUrlError != 0) {
      dwError = m_script.dwUrlError;
      return nullptr;
    }
    return std::make_unique<FakeHttpRequest>(m_script);
  }

 private:
  HttpScript& m_script;
};

class FakeHttpClient : public HttpClient {
 public:
  explicit FakeHttpClient(HttpScript& script) : m_script(script) {}
  bool ObtainUserAgentString(std::string& agent) override {
    agent = m_script.bAgent ? m_script.strAgent : "";
    return m_script.bAgent;
  }
  std::unique_ptr<HttpSession> Open(const std::string& userAgent, DWORD& dwError) override {
    m_script.strAgentUsed = userAgent;
    if (m_script.dwOpenError != 0) {
      dwError = m_script.dwOpenError;
      return nullptr;
    }
    return std::make_unique<FakeHttpSession>(m_script);
  }

 private:
  HttpScript& m_script;
};

}  // namespace qab
