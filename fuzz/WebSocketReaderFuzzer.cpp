// Fuzz target of the reader of a WebSocket client's frames. Input: one byte for the message limit
// (0 to 255 bytes, or 64 KiB when it is 255), one byte that seeds how the rest is cut, then the
// bytes a client sends. They are fed whole, then in pieces of 1 to 64 bytes chosen from the seed.
// Checks: a message is valid UTF-8 and within the limit; a ping or pong payload has at most 125
// bytes; a close has a code a client may send (or 1005); a fail has one of 1002, 1003, 1007 and
// 1009; nothing comes after a close or a fail, whatever is fed after it; both ways of feeding give
// the same events.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "http/WebSocket.h"
#include "text/Utf8.h"

namespace qab {
namespace {

using Event = WebSocketReader::Event;

struct Seen {
  Event event;
  std::string payload;
  uint16_t code;
  bool operator==(const Seen& other) const {
    return event == other.event && payload == other.payload && code == other.code;
  }
};

bool IsClientCloseCode(uint16_t code) {
  return code == WS_NO_CODE || (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
         (code >= 3000 && code <= 4999);
}

// Drains the events after a feed, checking each, into seen.
void Drain(WebSocketReader& reader, size_t limit, std::vector<Seen>& seen) {
  for (;;) {
    Seen one{Event::kNone, "", 0};
    one.event = reader.Next(one.payload, one.code);
    if (one.event == Event::kNone) return;
    const bool bEnded =
        !seen.empty() && (seen.back().event == Event::kClose || seen.back().event == Event::kFail);
    FUZZ_CHECK(!bEnded);
    switch (one.event) {
      case Event::kMessage:
        FUZZ_CHECK(one.payload.size() <= limit);
        FUZZ_CHECK(IsValidUtf8(one.payload));
        break;
      case Event::kPing:
      case Event::kPong:
        FUZZ_CHECK(one.payload.size() <= 125);
        break;
      case Event::kClose:
        FUZZ_CHECK(IsClientCloseCode(one.code));
        break;
      case Event::kFail:
        FUZZ_CHECK(one.code == WS_PROTOCOL_ERROR || one.code == WS_UNSUPPORTED ||
                   one.code == WS_NOT_UTF8 || one.code == WS_TOO_BIG);
        break;
      default:
        FUZZ_CHECK(false);
    }
    seen.push_back(std::move(one));
  }
}

}  // namespace
}  // namespace qab

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qab::fuzz::FuzzInput input(data, size);
  const uint8_t limitByte = input.TakeByte();
  const size_t limit = limitByte == 255 ? 64 * 1024 : limitByte;
  uint32_t seed = input.TakeByte() * 2654435761u + 1;
  const std::string bytes = input.TakeRest();

  std::vector<qab::Seen> whole;
  {
    qab::WebSocketReader reader(limit);
    reader.Feed(bytes.data(), bytes.size());
    qab::Drain(reader, limit, whole);
    // Bytes fed after the end give nothing more.
    reader.Feed(bytes.data(), bytes.size());
    qab::Drain(reader, limit, whole);
    if (!whole.empty() && (whole.back().event == qab::WebSocketReader::Event::kClose ||
                           whole.back().event == qab::WebSocketReader::Event::kFail)) {
      std::vector<qab::Seen> again;
      reader.Feed(bytes.data(), bytes.size());
      qab::Drain(reader, limit, again);
      FUZZ_CHECK(again.empty());
    }
  }

  // The same bytes, twice as above, cut in pieces.
  std::vector<qab::Seen> pieces;
  qab::WebSocketReader reader(limit);
  const std::string twice = bytes + bytes;
  size_t at = 0;
  while (at < twice.size()) {
    seed = seed * 1103515245u + 12345u;
    const size_t n = std::min<size_t>(twice.size() - at, 1 + (seed >> 16) % 64);
    reader.Feed(twice.data() + at, n);
    qab::Drain(reader, limit, pieces);
    at += n;
  }
  FUZZ_CHECK(whole == pieces);
  return 0;
}
