// The compose page: the embedded web files with the page's settings filled in.
#include "service/ComposePage.h"

#include <nlohmann/json.hpp>

#include "addressbook/FeedText.h"
#include "resources/WebFiles.h"
#include "service/ServiceSecrets.h"

namespace qab {

const char* const DEFAULT_BRIDGE_URL = "http://127.0.0.1:8081";

namespace {

using nlohmann::json;

const char kConfigMark[] = "{{PAGE_CONFIG}}";

// JSON that can stand inside a script element: "<", ">" and "&" escaped, so that no text of the
// settings can close the element.
std::string ScriptSafeJson(const json& j) {
  const std::string text = j.dump(-1, ' ', false, json::error_handler_t::replace);
  std::string out;
  for (char c : text) {
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The address of the bridge's sockets: a bridge address ("http://...") with the scheme "ws".
std::string SocketUrlOf(const std::string& bridgeUrl) { return "ws" + bridgeUrl.substr(4); }

}  // namespace

bool IsBridgeUrl(const std::string& url) {
  static const char* const kHosts[] = {"http://127.0.0.1:", "http://localhost:", "http://[::1]:"};
  for (const char* host : kHosts) {
    const std::string prefix = host;
    if (url.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string port = url.substr(prefix.size());
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != port.npos) {
      return false;
    }
    const long value = std::stol(port);
    return value > 0 && value <= 65535;
  }
  return false;
}

ComposeParams ComposeParamsOf(const std::string& secret, const std::string& user) {
  ComposeParams params;
  params.strBlindedName = BlindName(user);
  // A digest under the secret: it names the key without telling it.
  params.strKeyId = BlindName(DeriveFeedKey(secret, "key id of " + user));
  return params;
}

bool AnswerComposeRequest(const std::string& localPath, const std::string& user,
                          const ComposeParams& params, const std::string& bridgeUrl,
                          ServiceAnswer& answer) {
  std::string name;
  if (localPath == "/compose") {
    name = "compose.html";
  } else if (localPath == "/compose.css" || localPath == "/compose.js") {
    name = localPath.substr(1);
  } else {
    return false;
  }
  const WebFile* file = FindWebFile(name);
  if (file == nullptr) {
    answer.nStatus = 404;
    answer.strBody = "not found\n";
    return true;
  }
  answer.nStatus = 200;
  answer.strContentType = file->contentType;
  answer.strBody.assign(file->data, file->size);
  if (name != "compose.html") return true;

  json config = {{"bridge", bridgeUrl}, {"user", nullptr}, {"params", nullptr}};
  if (!user.empty()) {
    config["user"] = user;
    config["params"] = {{"BlindedName", params.strBlindedName}, {"KeyID", params.strKeyId}};
    if (params.bOneEmailPerContact) config["params"]["OneEmailPerContact"] = "yes";
  }
  const size_t mark = answer.strBody.find(kConfigMark);
  if (mark != std::string::npos) {
    answer.strBody.replace(mark, sizeof kConfigMark - 1, ScriptSafeJson(config));
  }
  answer.strUser = user;
  // The page runs its own script and the bridge's, and talks to the bridge only (by requests
  // and on its socket).
  answer.headers.emplace_back(
      "Content-Security-Policy",
      "default-src 'none'; script-src 'self' " + bridgeUrl + "; connect-src " + bridgeUrl +
          " " + SocketUrlOf(bridgeUrl) +
          "; style-src 'self'; img-src 'self' data:; base-uri 'none'; form-action 'none'; "
          "frame-ancestors 'none'");
  answer.headers.emplace_back("X-Content-Type-Options", "nosniff");
  return true;
}

}  // namespace qab
