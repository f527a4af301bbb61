// The bridge's server on cpp-httplib. Every request goes through Handle, so that the Host and
// Origin rules come first for every path and method.
#include "bridge/Bridge.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "bridge/BridgePage.h"
#include "bridge/BridgeRules.h"
#include "resources/WebFiles.h"
#include "service/HttpServerStart.h"
#include "service/ServiceSecrets.h"

namespace qab {
namespace {

using nlohmann::json;

// Seconds an idle kept-alive connection is held; Stop() waits at most this long for one.
constexpr time_t KEEP_ALIVE_SECONDS = 1;
// Worker threads besides one per page (each open event stream holds one).
constexpr size_t SPARE_WORKERS = 8;
// The longest pause of an event stream: a comment line then shows whether the page still reads.
constexpr std::chrono::milliseconds MAX_STREAM_PAUSE{15000};

void SetJson(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json");
}

void Refuse(httplib::Response& res, int status, const std::string& message) {
  SetJson(res, status,
          json{{"error", message}}.dump(-1, ' ', false, json::error_handler_t::replace));
}

// The answer may be read by the page's own origin only.
void AllowOrigin(httplib::Response& res, const std::string& origin) {
  res.set_header("Access-Control-Allow-Origin", origin);
  res.set_header("Vary", "Origin");
}

bool IsLoopback(const std::string& address) {
  return address.compare(0, 4, "127.") == 0 || address == "::1" || address == "localhost";
}

// "/pages/TOKEN" or "/pages/TOKEN/REST": the token and REST ("" for none). False for other paths.
bool SplitPagePath(const std::string& path, std::string& token, std::string& rest) {
  static const std::string kPrefix = "/pages/";
  if (path.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  const size_t slash = path.find('/', kPrefix.size());
  token = path.substr(kPrefix.size(), slash == std::string::npos ? std::string::npos
                                                                 : slash - kPrefix.size());
  rest = slash == std::string::npos ? "" : path.substr(slash + 1);
  return rest.empty() || rest == "calls" || rest == "events";
}

}  // namespace

Bridge::Bridge(BridgeOptions options) : m_options(std::move(options)) {}

Bridge::~Bridge() { Stop(); }

std::string Bridge::Url() const {
  const bool bV6 = m_options.strListenAddress.find(':') != std::string::npos;
  return std::string("http://") + (bV6 ? "[" : "") + m_options.strListenAddress +
         (bV6 ? "]" : "") + ":" + std::to_string(Port());
}

bool Bridge::Start(std::string& error) {
  error.clear();
  if (m_pServer != nullptr) {
    error = "the bridge is running already";
    return false;
  }
  auto server = std::make_unique<httplib::Server>();
  const size_t workers = m_options.nMaxPages + SPARE_WORKERS;
  server->new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  server->set_keep_alive_timeout(KEEP_ALIVE_SECONDS);
  server->set_payload_max_length(BRIDGE_MAX_BODY_BYTES);
  // Every path and method goes to Handle, with the body read (and capped) first.
  const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    Handle(req, res);
  };
  server->Get(".*", handle);
  server->Post(".*", handle);
  server->Put(".*", handle);
  server->Patch(".*", handle);
  server->Delete(".*", handle);
  server->Options(".*", handle);
  const int port = BindHttpServer(*server, m_options.strListenAddress, m_options.nPort, error);
  if (port == 0) return false;
  m_nPort = port;
  // Pages must name the address they reach; a loopback bridge also answers to "localhost".
  m_allowedHosts.clear();
  const std::string url = Url();
  m_allowedHosts.push_back(url.substr(7));
  if (IsLoopback(m_options.strListenAddress)) {
    m_allowedHosts.push_back("localhost:" + std::to_string(port));
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStopping = false;
  }
  m_pServer = std::move(server);
  if (!RunHttpServer(*m_pServer, m_options.strListenAddress, m_listenThread, m_bListenEnded,
                     error)) {
    m_pServer.reset();
    m_nPort = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStopping = true;
    return false;
  }
  m_reaper = std::thread(&Bridge::ReaperMain, this);
  return true;
}

void Bridge::Stop() {
  std::map<std::string, std::shared_ptr<BridgePage>> pages;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStopping = true;
    pages.swap(m_pages);
  }
  m_changed.notify_all();
  // Closing the pages also ends their event streams, which hold server threads.
  for (auto& entry : pages) entry.second->Close();
  pages.clear();
  if (m_reaper.joinable()) m_reaper.join();
  if (m_pServer == nullptr) return;
  m_pServer->stop();
  if (m_listenThread.joinable()) m_listenThread.join();
  m_pServer.reset();
  m_nPort = 0;
}

size_t Bridge::PageCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pages.size();
}

bool Bridge::WaitForPageCount(size_t n) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_changed.wait(lock, [this, n] { return m_bStopping || m_pages.size() == n; });
  return !m_bStopping;
}

std::shared_ptr<BridgePage> Bridge::FindPage(const std::string& token) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = m_pages.find(token);
  return it == m_pages.end() ? nullptr : it->second;
}

bool Bridge::RemovePage(const std::string& token) {
  std::shared_ptr<BridgePage> page;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_pages.find(token);
    if (it == m_pages.end()) return false;
    page = it->second;
    m_pages.erase(it);
  }
  page->Close();
  m_changed.notify_all();
  return true;
}

void Bridge::ReaperMain() {
  const auto period = std::max(std::chrono::milliseconds(5), m_options.idle / 4);
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_bStopping) {
    m_changed.wait_for(lock, period, [this] { return m_bStopping; });
    if (m_bStopping) break;
    std::vector<std::string> idle;
    const auto now = BridgePage::Clock::now();
    for (const auto& entry : m_pages) {
      if (entry.second->IsIdle(now, m_options.idle)) idle.push_back(entry.first);
    }
    lock.unlock();
    for (const std::string& token : idle) RemovePage(token);
    lock.lock();
  }
}

void Bridge::Handle(const httplib::Request& req, httplib::Response& res) {
  res.set_header("Cache-Control", "no-store");
  if (!IsAllowedHost(req.get_header_value("Host"), m_allowedHosts)) {
    Refuse(res, 421, "the Host header does not name this bridge");
    return;
  }
  if (req.method == "GET" && req.path == "/qaddbook.js") {
    const WebFile* file = FindWebFile("qaddbook.js");
    if (file == nullptr) {
      Refuse(res, 404, "not found");
      return;
    }
    // A script any page may load; it does nothing until the page creates a control.
    res.set_header("Cross-Origin-Resource-Policy", "cross-origin");
    res.set_content(std::string(file->data, file->size), file->contentType);
    return;
  }
  std::string origin;
  if (!req.has_header("Origin")) {
    Refuse(res, 403, "no Origin");
    return;
  }
  if (!ParseOrigin(req.get_header_value("Origin"), origin)) {
    Refuse(res, 403, "the Origin is not one a page has");
    return;
  }

  std::string token, rest;
  const bool bCreate = req.path == "/pages";
  const bool bPage = !bCreate && SplitPagePath(req.path, token, rest);
  if (!bCreate && !bPage) {
    Refuse(res, 404, "not found");
    return;
  }
  const char* methods = bCreate ? "POST" : rest.empty() ? "DELETE" : rest == "calls" ? "POST"
                                                                                   : "GET";

  std::shared_ptr<BridgePage> page;
  if (bPage) {
    page = IsPageTokenText(token) ? FindPage(token) : nullptr;
    if (page == nullptr) {
      Refuse(res, 404, "no such page");
      return;
    }
    // A token works only for the origin that created the page, and only that origin may read.
    if (page->Origin() != origin) {
      Refuse(res, 403, "the page belongs to another origin");
      return;
    }
  }

  if (req.method == "OPTIONS") {
    const std::string wanted = req.get_header_value("Access-Control-Request-Method");
    if (wanted != methods) {
      Refuse(res, 405, "method not allowed");
      return;
    }
    res.status = 204;
    AllowOrigin(res, origin);
    res.set_header("Access-Control-Allow-Methods", methods);
    res.set_header("Access-Control-Allow-Headers", "Content-Type");
    res.set_header("Access-Control-Max-Age", "600");
    if (req.get_header_value("Access-Control-Request-Private-Network") == "true") {
      res.set_header("Access-Control-Allow-Private-Network", "true");
    }
    return;
  }
  if (req.method != methods) {
    res.set_header("Allow", std::string(methods) + ", OPTIONS");
    Refuse(res, 405, "method not allowed");
    return;
  }
  AllowOrigin(res, origin);
  if (bCreate) {
    HandleCreate(req, res, origin);
  } else if (rest.empty()) {
    RemovePage(token);
    SetJson(res, 200, "{}");
  } else if (rest == "calls") {
    std::vector<BridgeCall> calls;
    bool bArray = false;
    std::string error;
    if (!ParseCallsBody(req.body, calls, bArray, error)) {
      SetJson(res, 400, FormatErrorLine("null", error));
      return;
    }
    const std::vector<std::string> answers = page->Run(std::move(calls));
    std::string body;
    if (bArray) {
      body = "[";
      for (size_t i = 0; i < answers.size(); ++i) body += (i ? "," : "") + answers[i];
      body += "]";
    } else {
      body = answers.empty() ? FormatErrorLine("null", "no answer") : answers[0];
    }
    SetJson(res, 200, body);
  } else {
    HandleEvents(req, res, page);
  }
}

void Bridge::HandleCreate(const httplib::Request& req, httplib::Response& res,
                          const std::string& origin) {
  std::vector<std::pair<std::string, std::string>> params;
  std::string error;
  if (!ParsePageParams(req.body, params, error)) {
    Refuse(res, 400, error);
    return;
  }
  std::string bytes;
  if (!RandomBytes(PAGE_TOKEN_BYTES, bytes)) {
    Refuse(res, 500, "no random bytes for a page token");
    return;
  }
  const std::string token = HexText(bytes);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t perOrigin = m_creatingPerOrigin[origin];
    for (const auto& entry : m_pages) perOrigin += entry.second->Origin() == origin ? 1 : 0;
    if (m_bStopping || m_pages.size() + m_nCreating >= m_options.nMaxPages ||
        perOrigin >= m_options.nMaxPagesPerOrigin) {
      Refuse(res, 429, "too many pages");
      return;
    }
    ++m_nCreating;
    ++m_creatingPerOrigin[origin];
  }
  auto page = std::make_shared<BridgePage>(token, origin,
                                           PageUrlOf(origin, req.get_header_value("Referer")));
  HRESULT hrLoad = S_OK;
  const bool bOpened = page->Open(params, hrLoad, error);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_nCreating;
    if (--m_creatingPerOrigin[origin] == 0) m_creatingPerOrigin.erase(origin);
    if (bOpened && !m_bStopping) m_pages.emplace(token, page);
  }
  m_changed.notify_all();
  if (!bOpened) {
    Refuse(res, 500, error);
    return;
  }
  if (FindPage(token) == nullptr) {  // the bridge stopped meanwhile
    page->Close();
    Refuse(res, 503, "the bridge is stopping");
    return;
  }
  SetJson(res, 201, json{{"token", token}, {"hr", FormatHresult(hrLoad)}}.dump(
                        -1, ' ', false, json::error_handler_t::replace));
}

void Bridge::HandleEvents(const httplib::Request& req, httplib::Response& res,
                          const std::shared_ptr<BridgePage>& page) {
  const unsigned stream = page->BeginStream();
  if (stream == 0) {
    Refuse(res, 404, "no such page");
    return;
  }
  const auto pause = std::min(MAX_STREAM_PAUSE, std::max(std::chrono::milliseconds(10),
                                                         m_options.idle / 2));
  res.set_header("X-Accel-Buffering", "no");
  res.set_chunked_content_provider(
      "text/event-stream",
      [page, stream, pause, bFirst = true,
       last = ParseLastEventId(req.get_header_value("Last-Event-ID"))](
          size_t, httplib::DataSink& sink) mutable {
        if (bFirst) {
          bFirst = false;
          static const char kOpen[] = "retry: 1000\n\n";
          return sink.write(kOpen, sizeof kOpen - 1);
        }
        std::vector<std::pair<uint64_t, std::string>> events;
        const bool bOpen = page->TakeEvents(stream, &last, events, pause);
        std::string text;
        for (const auto& event : events) text += SseMessage(event.first, event.second);
        if (text.empty()) text = ":\n\n";  // shows whether the page still reads
        if (!sink.write(text.data(), text.size())) return false;
        if (!bOpen) sink.done();
        return true;
      },
      [page, stream](bool) { page->EndStream(stream); });
}

}  // namespace qab
