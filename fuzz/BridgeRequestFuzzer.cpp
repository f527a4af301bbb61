// Fuzz target of the bridge's request rules. Input: a first byte choosing what the rest is (a
// page creation body, a calls body, or an Origin header, a line feed and a Referer), then that
// text. A first byte of 0xF0 or more makes a deep body: two bytes give a depth (up to 65535), and
// the rest is wrapped in that many brackets (the byte's low bit: arrays or objects), as a calls
// body or (the next bit) a page creation body. Checks: a refused body leaves nothing and says why; accepted PARAMs are within the limits;
// every call of an accepted body is either a request or an error line that is a JSON object with
// an id and an error; an accepted origin parses to itself and the page's address always starts
// with it; an origin that is refused gives no text.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "FuzzInput.h"
#include "bridge/BridgeRules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using nlohmann::json;
  qab::fuzz::FuzzInput input(data, size);
  const uint8_t first = input.TakeByte();
  const uint8_t kind = first >= 0xF0 ? ((first & 2) ? 0 : 1) : first % 3;
  std::string deepBody;
  if (first >= 0xF0) {
    const size_t depth = size_t(input.TakeByte()) << 8 | input.TakeByte();
    const bool bObjects = (first & 1) != 0;
    for (size_t i = 0; i < depth; ++i) deepBody += bObjects ? "{\"a\":" : "[";
    deepBody += input.TakeRest();
    for (size_t i = 0; i < depth; ++i) deepBody += bObjects ? "}" : "]";
  }
  const bool bDeep = first >= 0xF0;
  if (kind == 0) {
    const std::string body = bDeep ? deepBody : input.TakeRest();
    std::vector<std::pair<std::string, std::string>> params;
    std::string error;
    const bool bOk = qab::ParsePageParams(body, params, error);
    FUZZ_CHECK(bOk == error.empty());
    if (!bOk) FUZZ_CHECK(params.empty());
    FUZZ_CHECK(params.size() <= qab::BRIDGE_MAX_PARAMS);
    for (const auto& p : params) {
      FUZZ_CHECK(!p.first.empty() && p.first.size() <= 64);
      FUZZ_CHECK(p.second.size() <= qab::BRIDGE_MAX_PARAM_BYTES);
    }
  } else if (kind == 1) {
    const std::string body = bDeep ? deepBody : input.TakeRest();
    std::vector<qab::BridgeCall> calls;
    bool bArray = false;
    std::string error;
    const bool bOk = qab::ParseCallsBody(body, calls, bArray, error);
    FUZZ_CHECK(bOk == error.empty());
    if (!bOk) FUZZ_CHECK(calls.empty());
    if (bOk) FUZZ_CHECK(!calls.empty() && calls.size() <= qab::BRIDGE_MAX_CALLS);
    if (bOk && !bArray) FUZZ_CHECK(calls.size() == 1);
    if (!qab::IsJsonDepthWithin(body, qab::JSON_MAX_DEPTH)) FUZZ_CHECK(!bOk);
    for (const qab::BridgeCall& call : calls) {
      if (call.bParsed) {
        FUZZ_CHECK(call.strErrorLine.empty() && !call.request.strName.empty());
        continue;
      }
      const json e = json::parse(call.strErrorLine, nullptr, false);
      FUZZ_CHECK(e.is_object() && e.size() == 2 && e.contains("id") && e.contains("error"));
    }
  } else {
    const std::string header = input.TakeUntil('\n');
    const std::string referer = input.TakeRest();
    std::string origin;
    if (!qab::ParseOrigin(header, origin)) {
      FUZZ_CHECK(origin.empty());
      return 0;
    }
    std::string again;
    FUZZ_CHECK(qab::ParseOrigin(origin, again) && again == origin);
    const std::string url = qab::PageUrlOf(origin, referer);
    FUZZ_CHECK(url.compare(0, origin.size(), origin) == 0);
    FUZZ_CHECK(url.size() > origin.size() && url[origin.size()] == '/');
    for (char c : url) FUZZ_CHECK(c > 0x20 && c < 0x7F);
  }
  return 0;
}
