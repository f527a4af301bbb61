// The WebSocket pieces without a socket: the handshake's accept key, the reader of a client's
// frames (fed whole, in the pieces given, and one byte at a time, with the same events), UTF-8
// checking, and the header of the frames the server sends.
#include "http/WebSocket.h"
#include "text/Utf8.h"

#include <gtest/gtest.h>

#include "http/ClientFrame.h"
#include "http/HttpServer.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace qab {
namespace {

using Event = WebSocketReader::Event;
using testing::ClientFrame;
using testing::ClientFrameParts;

// Sets no opcode, so the frame keeps the default of ClientFrameParts, which the cases below take
// to be text. With bFin false the message stays open and needs continuation frames after it.
std::string Text(const std::string& payload, bool bFin = true) {
  ClientFrameParts parts;
  parts.payload = payload;
  parts.bFin = bFin;
  return ClientFrame(parts);
}
// Puts any opcode in the frame without checking it, so the cases can also send ones that the
// protocol leaves undefined, such as 0x3 and 0xB.
std::string Frame(uint8_t opcode, const std::string& payload, bool bFin = true) {
  ClientFrameParts parts;
  parts.opcode = opcode;
  parts.payload = payload;
  parts.bFin = bFin;
  return ClientFrame(parts);
}
// The payload of a close frame is the code in two bytes, high byte first, then the reason: 1000 is
// 0x03E8 and goes out as 03 E8. Codes that may not be sent, such as 999 and 1005, are built just
// the same.
std::string CloseWith(uint16_t code, const std::string& reason = "") {
  std::string payload;
  payload += static_cast<char>(code >> 8);
  payload += static_cast<char>(code & 0xFF);
  return Frame(WS_CLOSE, payload + reason);
}

// One event as Next() gave it. All three members are compared, so a code left on a message or a
// payload left on a close makes a case fail as well.
struct Seen {
  Event event;
  std::string payload;
  uint16_t code;
  bool operator==(const Seen& other) const {
    return event == other.event && payload == other.payload && code == other.code;
  }
};
// GoogleTest finds this by the type of its argument, so it has to stay in the namespace of Seen;
// without it a failed comparison would not show the events readably.
void PrintTo(const Seen& seen, std::ostream* out) {
  // Indexed by the numeric value of the event: the names must follow the order of the enumerators
  // and cover each of them.
  static const char* const kNames[] = {"none", "message", "ping", "pong", "close", "fail"};
  *out << kNames[static_cast<int>(seen.event)] << " " << seen.code << " ";
  // Keeps a failure readable: the message of 70000 bytes is printed as its size only.
  if (seen.payload.size() <= 40) {
    *out << '"' << seen.payload << '"';
  } else {
    *out << seen.payload.size() << " bytes";
  }
}
// The code 0 is the value Read() starts each event with, so a message is expected to leave it at
// 0.
Seen Message(const std::string& text) { return {Event::kMessage, text, 0}; }
Seen Ping(const std::string& payload) { return {Event::kPing, payload, 0}; }
Seen Pong(const std::string& payload) { return {Event::kPong, payload, 0}; }
// The payload is expected empty even when the client gave a reason: "close 1000 with a reason"
// sends "bye" and still expects only the code.
Seen Closed(uint16_t code) { return {Event::kClose, "", code}; }
Seen Failed(uint16_t code) { return {Event::kFail, "", code}; }

// Every event the reader gives after each piece is fed, in order. Each event comes only once
// all of its bytes have been fed, so any split gives the same list.
std::vector<Seen> Read(size_t limit, const std::vector<std::string>& pieces) {
  // One reader takes all the pieces, since a half-read frame or an open fragmented message has to
  // last from one piece to the next.
  WebSocketReader reader(limit);
  std::vector<Seen> seen;
  for (const std::string& piece : pieces) {
    reader.Feed(piece.data(), piece.size());
    // One piece can complete several frames, as "a" and "b" fed together do, so the events are
    // drained until there is none. The loop relies on the reader giving kNone again after a close
    // or a fail.
    for (;;) {
      // Made anew for each event, so that nothing of the one before can show up in the next.
      Seen one{Event::kNone, "", 0};
      one.event = reader.Next(one.payload, one.code);
      if (one.event == Event::kNone) break;
      seen.push_back(one);
    }
  }
  return seen;
}

// The bounds of the given pieces vanish here: a masked frame of "Hello" becomes 2 + 4 + 5 = 11
// pieces of one byte each.
std::vector<std::string> OneByteAtATime(const std::vector<std::string>& pieces) {
  std::vector<std::string> bytes;
  for (const std::string& piece : pieces) {
    // Built from a count and a character, so a zero byte becomes a piece of its own like any
    // other.
    for (char c : piece) bytes.emplace_back(1, c);
  }
  return bytes;
}

// The key and its answer are the sample pair of RFC 6455. The handshake test below sends the same
// key and expects the same answer in the header.
TEST(WebSocketTest, AcceptKeyOfTheWellKnownExample) {
  EXPECT_EQ("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=", WebSocketAcceptKey("dGhlIHNhbXBsZSBub25jZQ=="));
}

TEST(WebSocketTest, ReaderGivesTheEventsOfTheFramesInOrder) {
  // Above the longest valid message, 70000 bytes, so only the cases with a limit of 5 and the
  // frame of 2^40 bytes run into it.
  const size_t kLimit = 100000;
  const std::string k300(300, 'x');
  std::string k70000;
  // The letters change from byte to byte, so lost or shifted bytes show up, which they would not
  // in a run of one letter.
  for (size_t i = 0; i < 70000; ++i) k70000 += static_cast<char>('a' + i % 26);

  ClientFrameParts unmasked;
  unmasked.payload = "hi";
  unmasked.bMasked = false;
  // The three reserved bits are given as one number: 4 is binary 100 and sets the first, 1 is
  // binary 001 and sets the third.
  ClientFrameParts reserved;
  reserved.payload = "hi";
  reserved.rsv = 4;
  ClientFrameParts reserved3;
  reserved3.payload = "hi";
  reserved3.rsv = 1;
  ClientFrameParts huge;  // the head alone of a frame of 2^40 bytes
  // The payload never follows, so the failure has to come from the length in the head; a reader
  // that waited for the bytes would give no event at all.
  huge.announced = int64_t{1} << 40;
  ClientFrameParts topBit;  // a 64-bit length with its top bit set
  // 2^63 is more than an int64_t can hold, so the head is built for 2^62, in the 64-bit form, and
  // changed afterwards. The eight length bytes start at index 2, after the opcode and the 7-bit
  // length; the first goes from 0x40 to 0x80, which makes 2^63.
  topBit.announced = int64_t{1} << 62;
  topBit.lengthBits = 64;
  std::string topBitHead = ClientFrame(topBit);
  topBitHead[2] = static_cast<char>(0x80);

  // The expected list must match in full, so an event too many fails a case like one too few. The
  // limit counts the whole message: "123" and "456" each fit in 5, but together they are 6 bytes
  // and fail. UTF-8 too is judged across fragments: E2 82 and AC are valid only once joined.
  const struct {
    const char* name;
    size_t limit;
    std::vector<std::string> pieces;
    std::vector<Seen> expected;
  } kCases[] = {
      {"short text", kLimit, {Text("Hello")}, {Message("Hello")}},
      {"empty text", kLimit, {Text("")}, {Message("")}},
      {"two texts in one piece", kLimit, {Text("a") + Text("b")}, {Message("a"), Message("b")}},
      {"text in two pieces, a ping between",
       kLimit,
       {Text("Hel", false), Frame(WS_PING, "p"), Frame(WS_CONTINUATION, "lo")},
       {Ping("p"), Message("Hello")}},
      {"text in three pieces", kLimit,
       {Text("a", false) + Frame(WS_CONTINUATION, "b", false) + Frame(WS_CONTINUATION, "c")},
       {Message("abc")}},
      {"pong", kLimit, {Frame(WS_PONG, "q")}, {Pong("q")}},
      {"300 bytes, a 16-bit length", kLimit, {Text(k300)}, {Message(k300)}},
      {"70000 bytes, a 64-bit length", kLimit, {Text(k70000)}, {Message(k70000)}},
      {"exactly the limit", 5, {Text("12345")}, {Message("12345")}},
      {"unmasked", kLimit, {ClientFrame(unmasked)}, {Failed(WS_PROTOCOL_ERROR)}},
      {"first reserved bit", kLimit, {ClientFrame(reserved)}, {Failed(WS_PROTOCOL_ERROR)}},
      {"third reserved bit", kLimit, {ClientFrame(reserved3)}, {Failed(WS_PROTOCOL_ERROR)}},
      {"binary", kLimit, {Frame(WS_BINARY, "b")}, {Failed(WS_UNSUPPORTED)}},
      {"unknown data opcode", kLimit, {Frame(0x3, "b")}, {Failed(WS_PROTOCOL_ERROR)}},
      {"unknown control opcode", kLimit, {Frame(0xB, "b")}, {Failed(WS_PROTOCOL_ERROR)}},
      {"continuation without a start", kLimit, {Frame(WS_CONTINUATION, "x")},
       {Failed(WS_PROTOCOL_ERROR)}},
      {"a text while one is open", kLimit, {Text("a", false), Text("b")},
       {Failed(WS_PROTOCOL_ERROR)}},
      {"fragmented ping", kLimit, {Frame(WS_PING, "p", false)}, {Failed(WS_PROTOCOL_ERROR)}},
      {"ping of 126 bytes", kLimit, {Frame(WS_PING, std::string(126, 'p'))},
       {Failed(WS_PROTOCOL_ERROR)}},
      {"ping of 125 bytes", kLimit, {Frame(WS_PING, std::string(125, 'p'))},
       {Ping(std::string(125, 'p'))}},
      {"64-bit length with its top bit", kLimit, {topBitHead}, {Failed(WS_PROTOCOL_ERROR)}},
      {"over the limit", 5, {Text("123456")}, {Failed(WS_TOO_BIG)}},
      {"over the limit in pieces", 5, {Text("123", false), Frame(WS_CONTINUATION, "456")},
       {Failed(WS_TOO_BIG)}},
      {"the head of 2^40 bytes", kLimit, {ClientFrame(huge)}, {Failed(WS_TOO_BIG)}},
      {"overlong C0 80", kLimit, {Text("a\xC0\x80")}, {Failed(WS_NOT_UTF8)}},
      {"surrogate ED A0 80", kLimit, {Text("\xED\xA0\x80")}, {Failed(WS_NOT_UTF8)}},
      {"a cut sequence", kLimit, {Text("ab\xC3")}, {Failed(WS_NOT_UTF8)}},
      {"valid only as a whole", kLimit, {Text("a\xE2\x82", false), Frame(WS_CONTINUATION, "\xAC!")},
       {Message("a\xE2\x82\xAC!")}},
      {"four bytes over three pieces", kLimit,
       {Text("\xF0\x9F", false), Frame(WS_CONTINUATION, "\x98", false),
        Frame(WS_CONTINUATION, "\x80")},
       {Message("\xF0\x9F\x98\x80")}},
      {"surrogate over two pieces", kLimit, {Text("\xED", false), Frame(WS_CONTINUATION, "\xA0\x80")},
       {Failed(WS_NOT_UTF8)}},
      {"close 1000", kLimit, {CloseWith(1000)}, {Closed(1000)}},
      {"close 1000 with a reason", kLimit, {CloseWith(1000, "bye")}, {Closed(1000)}},
      {"close 4000", kLimit, {CloseWith(4000)}, {Closed(4000)}},
      {"empty close", kLimit, {Frame(WS_CLOSE, "")}, {Closed(WS_NO_CODE)}},
      {"one-byte close", kLimit, {Frame(WS_CLOSE, "\x03")}, {Failed(WS_PROTOCOL_ERROR)}},
      {"close 1005", kLimit, {CloseWith(1005)}, {Failed(WS_PROTOCOL_ERROR)}},
      {"close 999", kLimit, {CloseWith(999)}, {Failed(WS_PROTOCOL_ERROR)}},
      {"close reason not UTF-8", kLimit, {CloseWith(1000, "\xFF")}, {Failed(WS_NOT_UTF8)}},
      {"nothing after a close", kLimit, {CloseWith(1000), Text("late"), Frame(WS_PING, "")},
       {Closed(1000)}},
      {"nothing after a fail", kLimit, {Frame(WS_BINARY, "b") + Text("late"), CloseWith(1000)},
       {Failed(WS_UNSUPPORTED)}},
      {"a message, then a fail", kLimit, {Text("ok"), Frame(WS_CONTINUATION, "x"), Text("late")},
       {Message("ok"), Failed(WS_PROTOCOL_ERROR)}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.expected, Read(c.limit, c.pieces)) << c.name;
    // Here the cuts also fall inside lengths, masks and characters. Bytes still arrive after a
    // fail or a close, and they must give no further event.
    EXPECT_EQ(c.expected, Read(c.limit, OneByteAtATime(c.pieces))) << c.name << ", byte by byte";
  }
}

// The limit holds for each message, not for the connection: the texts add up to more than 300000
// bytes under a limit of 100000.
TEST(WebSocketTest, ReaderTakesManyMessagesFedInLargePieces) {
  // Enough messages that the bytes read are moved to the front of the buffer on the way.
  std::string all;
  std::vector<Seen> expected;
  for (int i = 0; i < 2000; ++i) {
    // The number in the text shows a lost or swapped message. The dots run from 0 to 299, so both
    // the short and the 16-bit length form occur: message 100 has 8 + 3 + 100 = 111 bytes, message
    // 200 has 211.
    const std::string text = "message " + std::to_string(i) + std::string(i % 300, '.');
    all += Text(text);
    expected.push_back(Message(text));
  }
  std::vector<std::string> pieces;
  // The step takes no notice of where frames end, so pieces end in the middle of them; substr cuts
  // the last piece short.
  for (size_t at = 0; at < all.size(); at += 7777) pieces.push_back(all.substr(at, 7777));
  EXPECT_EQ(expected, Read(100000, pieces));
}

TEST(WebSocketTest, Utf8IsCheckedStrictly) {
  // The overlong cases sit just below the smallest value of their length: C1 BF would be 0x7F, E0
  // 9F BF 0x7FF and F0 8F BF BF 0xFFFF, and each fits in one byte less. F4 90 80 80 would be
  // 0x110000, one past the last code point.
  static const struct {
    const char* text;
    bool valid;
  } kCases[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xA9", true},
      {"\xEF\xBF\xBF", true},
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
      {"\xF0\x9F\x98\x80", true},
      {"\xC1\xBF", false},  // overlong
      {"\xE0\x9F\xBF", false},  // overlong
      {"\xF0\x8F\xBF\xBF", false},  // overlong
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xED\xBF\xBF", false},  // surrogate
      {"\x80", false},
      {"\xC3", false},
      {"\xC3\x28", false},
      {"\xFF", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.valid, IsValidUtf8(c.text)) << c.text;
}

TEST(WebSocketTest, ServerFrameHeaderForEachLengthForm) {
  // 0x81 is the final bit with the text opcode. The second byte has no mask bit, as a server sends
  // its frames unmasked. It holds the size up to 125; 126 (7E) announces two length bytes and 127
  // (7F) eight, so the sizes lie on both sides of each change.
  static const struct {
    size_t size;
    // Heads with a zero byte need their length given, since a plain literal would end at the first
    // zero: "\x81\x00" would be one byte.
    std::string head;
  } kCases[] = {
      {0, std::string("\x81\x00", 2)},
      {125, "\x81\x7D"},
      {126, std::string("\x81\x7E\x00\x7E", 4)},
      {65535, "\x81\x7E\xFF\xFF"},
      {65536, std::string("\x81\x7F\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  for (const auto& c : kCases) {
    const std::string payload(c.size, 'z');
    const std::string frame = WebSocketFrame(WS_TEXT, payload);
    // An ASSERT, because the substr calls below need a frame at least as long as its head: past
    // the end substr throws.
    ASSERT_EQ(c.head.size() + c.size, frame.size()) << c.size;
    EXPECT_EQ(c.head, frame.substr(0, c.head.size())) << c.size;
    EXPECT_EQ(payload, frame.substr(c.head.size())) << c.size;
  }
  // 0x8A is the final bit with opcode 0xA, pong, and 0x88 the same with 0x8, close. An empty close
  // carries no code, only the length 0.
  EXPECT_EQ(std::string("\x8A\x02hi", 4), WebSocketFrame(WS_PONG, "hi"));
  EXPECT_EQ(std::string("\x88\x00", 2), WebSocketFrame(WS_CLOSE, ""));
}

// A connection that is never served: it only has to exist for the handshake's answer.
class IdleSocket : public WebSocket {
 public:
  IdleSocket() : WebSocket(16) {}
  void OnMessage(std::string) override {}
};

TEST(WebSocketTest, HandshakeIsCheckedBeforeTheConnectionIsTaken) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const Headers kRight = {{"Upgrade", "websocket"},
                          {"Connection", "Upgrade"},
                          {"Sec-WebSocket-Version", "13"},
                          {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  // Gives the right headers with one replaced, or left out when value is empty: with("Upgrade",
  // "") leaves three. The replaced header moves to the end, and name must be spelled as in kRight.
  auto with = [&kRight](const std::string& name, const std::string& value) {
    Headers headers;
    for (const auto& h : kRight) {
      if (h.first != name) headers.push_back(h);
    }
    if (!value.empty()) headers.emplace_back(name, value);
    return headers;
  };
  // A wrong method gives 405, a wrong or absent version 426, the other faults 400. A right key is
  // 24 base64 characters for 16 bytes; the one ending in AA has the right length but stands for 18
  // bytes.
  const struct {
    const char* name;
    std::string method;
    Headers headers;
    int status;
  } kCases[] = {
      {"right", "GET", kRight, 101},
      {"tokens among others, any case", "GET",
       with("Connection", "keep-alive, UPGRADE"), 101},
      {"upgrade in capitals", "GET", with("Upgrade", "WebSocket"), 101},
      {"a POST", "POST", kRight, 405},
      {"no upgrade", "GET", with("Upgrade", ""), 400},
      {"another upgrade", "GET", with("Upgrade", "h2c"), 400},
      {"connection keep-alive only", "GET", with("Connection", "keep-alive"), 400},
      {"version 8", "GET", with("Sec-WebSocket-Version", "8"), 426},
      {"no version", "GET", with("Sec-WebSocket-Version", ""), 426},
      {"no key", "GET", with("Sec-WebSocket-Key", ""), 400},
      {"a key of 23", "GET", with("Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ="), 400},
      {"a key without its ==", "GET", with("Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQAA"), 400},
      {"a key outside base64", "GET", with("Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25j*Q=="), 400},
  };
  for (const auto& c : kCases) {
    ServerRequest request;
    request.strMethod = c.method;
    request.strPath = "/socket";
    request.headers = c.headers;
    ServerResponse response;
    // A new socket for each case, kept here so that the response can be checked to hold this very
    // one.
    auto socket = std::make_shared<IdleSocket>();
    EXPECT_EQ(c.status == 101, AcceptWebSocket(request, response, socket)) << c.name;
    EXPECT_EQ(c.status, response.nStatus) << c.name;
    // An absent header gives "", which is how the refused cases check that no accept key was sent.
    auto header = [&response](const std::string& name) {
      for (const auto& h : response.headers) {
        if (h.first == name) return h.second;
      }
      return std::string();
    };
    if (c.status == 101) {
      EXPECT_EQ(socket, response.pWebSocket) << c.name;
      EXPECT_EQ("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=", header("Sec-WebSocket-Accept")) << c.name;
      EXPECT_EQ(0u, response.BodySize()) << c.name;
    } else {
      // A refusal must not carry the socket or an accept key, or the client could take the
      // connection as upgraded.
      EXPECT_EQ(nullptr, response.pWebSocket) << c.name;
      EXPECT_EQ("", header("Sec-WebSocket-Accept")) << c.name;
    }
    // A client refused for its version has to learn from the answer which one is spoken here.
    if (c.status == 426) {
      EXPECT_EQ("13", header("Sec-WebSocket-Version")) << c.name;
    }
  }
}

}  // namespace
}  // namespace qab
