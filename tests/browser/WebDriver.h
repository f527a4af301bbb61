// A small client of the WebDriver HTTP protocol (as chromedriver speaks it) over libcurl: a
// session, navigation, cookies, elements, keys, scripts and screenshots. Every call gives the
// answer's "value"; a failed call gives a JSON object with "error" (and the test sees it).
#pragma once

#include <curl/curl.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace qab {
namespace testing {

class WebDriver {
 public:
  // The keys of the protocol's key table.
  static constexpr const char* kArrowDown = "\xee\x80\x95";  // U+E015
  static constexpr const char* kArrowUp = "\xee\x80\x93";    // U+E013
  static constexpr const char* kEnter = "\xee\x80\x87";      // U+E007
  static constexpr const char* kEscape = "\xee\x80\x8c";     // U+E00C
  static constexpr const char* kShift = "\xee\x80\x88";      // U+E008, held until kNull
  static constexpr const char* kDelete = "\xee\x80\x97";     // U+E017
  static constexpr const char* kNull = "\xee\x80\x80";       // U+E000: releases held keys

  explicit WebDriver(int port) : m_strBase("http://127.0.0.1:" + std::to_string(port)) {}
  ~WebDriver() { EndSession(); }
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  // The driver answers once it is ready.
  bool IsReady() {
    const nlohmann::json status = Send("GET", "/status", nullptr);
    return status.is_object() && status.value("ready", false);
  }

  // A session of the browser at binary with args; false, with error, when none started.
  bool NewSession(const std::string& binary, const std::vector<std::string>& args,
                  std::string& error) {
    nlohmann::json caps = {
        {"capabilities",
         {{"alwaysMatch", {{"goog:chromeOptions", {{"binary", binary}, {"args", args}}}}}}}};
    const nlohmann::json value = Send("POST", "/session", caps);
    if (!value.is_object() || !value.contains("sessionId")) {
      error = value.dump();
      return false;
    }
    m_strSession = value["sessionId"];
    // Scripts that wait for the page may take this long.
    Call("POST", "/timeouts", {{"script", 60000}});
    return true;
  }
  void EndSession() {
    if (m_strSession.empty()) return;
    Send("DELETE", "/session/" + m_strSession, nullptr);
    m_strSession.clear();
  }

  nlohmann::json Navigate(const std::string& url) { return Call("POST", "/url", {{"url", url}}); }
  nlohmann::json AddCookie(const nlohmann::json& cookie) {
    return Call("POST", "/cookie", {{"cookie", cookie}});
  }
  // The element id of the first match of a CSS selector, "" for none.
  std::string Find(const std::string& css) {
    const nlohmann::json value =
        Call("POST", "/element", {{"using", "css selector"}, {"value", css}});
    static const char kKey[] = "element-6066-11e4-a52e-4f735466cecf";
    return value.is_object() && value.contains(kKey) ? value[kKey].get<std::string>() : "";
  }
  nlohmann::json Type(const std::string& element, const std::string& text) {
    return Call("POST", "/element/" + element + "/value", {{"text", text}});
  }
  nlohmann::json Clear(const std::string& element) {
    return Call("POST", "/element/" + element + "/clear", nlohmann::json::object());
  }
  nlohmann::json Click(const std::string& element) {
    return Call("POST", "/element/" + element + "/click", nlohmann::json::object());
  }
  nlohmann::json Execute(const std::string& script, nlohmann::json args = nlohmann::json::array()) {
    return Call("POST", "/execute/sync", {{"script", script}, {"args", args}});
  }
  // Runs script with a callback as its last argument; the value it is called with.
  nlohmann::json ExecuteAsync(const std::string& script,
                              nlohmann::json args = nlohmann::json::array()) {
    return Call("POST", "/execute/async", {{"script", script}, {"args", args}});
  }
  // Waits in the page until the expression is true (checked on every animation turn); gives its
  // value, or an error object when the script time runs out.
  nlohmann::json WaitFor(const std::string& expression) {
    return ExecuteAsync(
        "const done = arguments[arguments.length - 1];"
        "(function check() { let v = null; try { v = (" + expression + "); } catch (e) {}"
        " if (v) done(v); else setTimeout(check, 10); })();");
  }
  // The page as a PNG.
  std::string Screenshot() {
    const nlohmann::json value = Call("GET", "/screenshot", nullptr);
    if (!value.is_string()) return "";
    const std::string b64 = value.get<std::string>();
    std::string png(b64.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(png.data()),
                                  reinterpret_cast<const unsigned char*>(b64.data()),
                                  static_cast<int>(b64.size()));
    if (n < 0) return "";
    size_t size = static_cast<size_t>(n);
    // The decoder counts the padding as bytes.
    for (size_t i = b64.size(); i > 0 && b64[i - 1] == '='; --i) --size;
    png.resize(size);
    return png;
  }

 private:
  nlohmann::json Call(const std::string& method, const std::string& path,
                      const nlohmann::json& body) {
    return Send(method, "/session/" + m_strSession + path, body);
  }

  static size_t Collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
  }

  nlohmann::json Send(const std::string& method, const std::string& path,
                      const nlohmann::json& body) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return {{"error", "no curl"}};
    std::string answer;
    const std::string text = body.is_null() ? "" : body.dump();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, (m_strBase + path).c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (method == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WebDriver::Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
    const CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK) return {{"error", curl_easy_strerror(code)}};
    const nlohmann::json j = nlohmann::json::parse(answer, nullptr, false);
    if (!j.is_object() || !j.contains("value")) return {{"error", answer}};
    return j["value"];
  }

  std::string m_strBase;
  std::string m_strSession;
};

}  // namespace testing
}  // namespace qab
