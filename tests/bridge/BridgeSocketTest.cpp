// A page's WebSocket against a real bridge on a free loopback port: the handshake and the rules
// it shares with every page path, calls answered exactly as POST /calls answers them and in
// order, one socket per page, the page's end, pings, closes, faults and the bridge's stop.
#include "bridge/Bridge.h"
#include "bridge/BridgeRules.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "BridgeFixture.h"
#include "BridgeProbe.h"
#include "addressbook/FeedText.h"
#include "fakes/TempFolder.h"
#include "http/ClientFrame.h"
#include "http/RawConnection.h"
#include "http/WebSocket.h"

namespace qab {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using testing::BridgeReply;
using testing::RawConnection;
using testing::SendBridgeRequest;

constexpr milliseconds kDeadline{10000};  // a fault fails fast, far under the test's time-out
const char* const kApproved = "http://mail.example.com";
const char* const kKey = "dGhlIHNhbXBsZSBub25jZQ==";

// A client frame: masked unless told, whole unless told.
std::string ClientFrame(uint8_t opcode, const std::string& payload, bool bMasked = true,
                        bool bFin = true, int64_t announced = -1) {
  testing::ClientFrameParts parts;
  parts.opcode = opcode;
  parts.payload = payload;
  parts.bMasked = bMasked;
  parts.bFin = bFin;
  parts.announced = announced;
  return testing::ClientFrame(parts);
}

std::string CloseFrame(uint16_t code) {
  return ClientFrame(WS_CLOSE, std::string{static_cast<char>(code >> 8),
                                           static_cast<char>(code & 0xFF)});
}

struct ServerFrame {
  uint8_t opcode = 0xFF;  // 0xFF: none came
  std::string payload;
  // A close frame's code; 1005 when it has none.
  uint16_t CloseCode() const {
    if (payload.size() < 2) return WS_NO_CODE;
    return static_cast<uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                 static_cast<unsigned char>(payload[1]));
  }
};

// A WebSocket client on a raw connection: the handshake, masked frames out, frames read back
// with a deadline.
class SocketClient {
 public:
  explicit SocketClient(int port) : m_connection(port) {}

  // Sends the handshake with the headers given ("Name: value\r\n" each) and reads the answer's
  // head (and its body when it is not a 101). The status, 0 when nothing came.
  int Handshake(const std::string& path, const std::string& headers) {
    m_connection.Send("GET " + path + " HTTP/1.1\r\n" + headers + "\r\n");
    size_t end = 0;
    if (!m_connection.ReadUntil("\r\n\r\n", kDeadline)) return 0;
    const size_t head = m_connection.Received().find("\r\n\r\n");
    m_strHead = m_connection.Received().substr(0, head + 4);
    m_nAt = head + 4;
    if (m_connection.Status() != 101) {
      end = 0;
      m_connection.ReadAnswer(&end, kDeadline);
      m_strBody = m_connection.Received().substr(m_nAt, end > m_nAt ? end - m_nAt : 0);
    }
    return m_connection.Status();
  }
  const std::string& Head() const { return m_strHead; }
  const std::string& Body() const { return m_strBody; }
  bool HeadHas(const std::string& line) const {
    return m_strHead.find("\r\n" + line + "\r\n") != std::string::npos;
  }

  bool Send(const std::string& bytes) { return m_connection.Send(bytes); }
  bool SendText(const std::string& text) { return Send(ClientFrame(WS_TEXT, text)); }

  // The next frame from the server; opcode 0xFF when none came whole within the deadline.
  ServerFrame Read() {
    ServerFrame frame;
    if (!m_connection.ReadAtLeast(m_nAt + 2, kDeadline)) return frame;
    const auto* p = reinterpret_cast<const unsigned char*>(m_connection.Received().data()) + m_nAt;
    uint64_t length = p[1] & 0x7F;
    size_t head = 2;
    if (length == 126) head = 4;
    if (length == 127) head = 10;
    if (!m_connection.ReadAtLeast(m_nAt + head, kDeadline)) return frame;
    p = reinterpret_cast<const unsigned char*>(m_connection.Received().data()) + m_nAt;
    if (head > 2) {
      length = 0;
      for (size_t i = 2; i < head; ++i) length = (length << 8) | p[i];
    }
    // The server sends whole, unmasked frames.
    EXPECT_EQ(0x80, p[0] & 0xF0);
    EXPECT_EQ(0, p[1] & 0x80);
    const uint8_t opcode = p[0] & 0x0F;
    if (!m_connection.ReadAtLeast(m_nAt + head + length, kDeadline)) return frame;
    frame.opcode = opcode;
    frame.payload = m_connection.Received().substr(m_nAt + head, length);
    m_nAt += head + length;
    return frame;
  }
  // The next text message's text; "" (and a failure) when the next frame is not one.
  std::string ReadText() {
    const ServerFrame frame = Read();
    EXPECT_EQ(WS_TEXT, frame.opcode) << frame.payload;
    return frame.payload;
  }
  // True when the server ends the connection within the deadline, with nothing after what was
  // read.
  bool WaitForEnd() {
    const bool bEnded = m_connection.WaitForClose(kDeadline);
    EXPECT_EQ(m_nAt, m_connection.Received().size()) << "more came before the end";
    return bEnded;
  }

  // True when the server ends the connection within the deadline, whatever it sends first.
  bool WaitForAnyEnd() { return m_connection.WaitForClose(kDeadline); }

 private:
  RawConnection m_connection;
  std::string m_strHead;
  std::string m_strBody;
  size_t m_nAt = 0;  // where the next frame starts in what was received
};

class BridgeSocketTest : public testing::BridgeFixture {
 protected:
  std::string CreatePage() {
    const std::string params =
        json{{"BlindedName", BlindName("bridge user")}, {"KeyID", BlindName("bridge key")}}.dump();
    const BridgeReply reply = SendBridgeRequest(
        m_pBridge->Port(), "POST", "/pages", {{"Host", m_strHost}, {"Origin", kApproved}}, params);
    if (reply.nStatus != 201) return "";
    return json::parse(reply.strBody).value("token", "");
  }
  // The body of POST /pages/TOKEN/calls's answer, and its status.
  std::string PostCalls(const std::string& token, const std::string& body, int* status) {
    const BridgeReply reply =
        SendBridgeRequest(m_pBridge->Port(), "POST", "/pages/" + token + "/calls",
                          {{"Host", m_strHost}, {"Origin", kApproved}}, body);
    *status = reply.nStatus;
    return reply.strBody;
  }
  // A handshake's headers, the right ones unless told otherwise.
  std::string HandshakeHeaders(const std::string& host = "", const std::string& origin = kApproved,
                               const std::string& version = "13",
                               const std::string& key = kKey) const {
    std::string headers = "Host: " + (host.empty() ? m_strHost : host) + "\r\n";
    if (!origin.empty()) headers += "Origin: " + origin + "\r\n";
    headers += "Upgrade: websocket\r\nConnection: Upgrade\r\n";
    if (!version.empty()) headers += "Sec-WebSocket-Version: " + version + "\r\n";
    if (!key.empty()) headers += "Sec-WebSocket-Key: " + key + "\r\n";
    return headers;
  }
  // A socket of the page, open; its handshake checked.
  std::unique_ptr<SocketClient> OpenSocket(const std::string& token) {
    auto client = std::make_unique<SocketClient>(m_pBridge->Port());
    EXPECT_EQ(101, client->Handshake("/pages/" + token + "/socket", HandshakeHeaders()))
        << client->Head() << client->Body();
    return client;
  }

};

const char* const kBatch =
    R"([{"id":1,"get":"ConsentRequired"},{"id":"b","get":"IsAutoCompleteControlReady"},
        {"id":3,"call":"GetFirstSuggestion","args":["jo"]},{"id":4},
        {"id":5,"call":"NoSuchMember"}])";
const char* const kSingle = R"({"id":9,"get":"SlowStartThreshold"})";

TEST_F(BridgeSocketTest, CallsAreAnsweredAsThePostAnswersThem) {
  const std::string token = CreatePage();
  ASSERT_FALSE(token.empty());
  SocketClient client(m_pBridge->Port());
  ASSERT_EQ(101, client.Handshake("/pages/" + token + "/socket", HandshakeHeaders()))
      << client.Head();
  EXPECT_TRUE(client.HeadHas("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="))
      << client.Head();
  EXPECT_TRUE(client.HeadHas("Upgrade: websocket")) << client.Head();

  int status = 0;
  const std::string postedBatch = PostCalls(token, kBatch, &status);
  ASSERT_EQ(200, status);
  const std::string postedSingle = PostCalls(token, kSingle, &status);
  ASSERT_EQ(200, status);
  const json batch = json::parse(postedBatch, nullptr, false);
  ASSERT_TRUE(batch.is_array()) << postedBatch;
  ASSERT_EQ(5u, batch.size());
  EXPECT_EQ(json::parse(R"({"id":1,"hr":"0x00000000","value":1})"), batch[0]);
  EXPECT_EQ(json::parse(R"({"id":9,"hr":"0x00000000","value":1000})"),
            json::parse(postedSingle, nullptr, false));

  // One at a time, then back to back before anything is read.
  ASSERT_TRUE(client.SendText(kBatch));
  EXPECT_EQ(postedBatch, client.ReadText());
  ASSERT_TRUE(client.SendText(kSingle));
  EXPECT_EQ(postedSingle, client.ReadText());
  ASSERT_TRUE(client.Send(ClientFrame(WS_TEXT, kSingle) + ClientFrame(WS_TEXT, kBatch) +
                          ClientFrame(WS_TEXT, kSingle)));
  EXPECT_EQ(postedSingle, client.ReadText());
  EXPECT_EQ(postedBatch, client.ReadText());
  EXPECT_EQ(postedSingle, client.ReadText());
  // A message in pieces is one request.
  const std::string single = kSingle;
  ASSERT_TRUE(client.Send(ClientFrame(WS_TEXT, single.substr(0, 10), true, false) +
                          ClientFrame(WS_CONTINUATION, single.substr(10))));
  EXPECT_EQ(postedSingle, client.ReadText());
}

TEST_F(BridgeSocketTest, ManyRequestsBackToBackAreAnsweredInOrder) {
  // More than may wait at once, so that reading pauses and goes on.
  const std::string token = CreatePage();
  ASSERT_FALSE(token.empty());
  auto client = OpenSocket(token);
  std::string all;
  const int kCount = 200;
  for (int i = 0; i < kCount; ++i) {
    all += ClientFrame(WS_TEXT, R"({"id":)" + std::to_string(i) + R"(,"get":"SlowStartThreshold"})");
  }
  ASSERT_TRUE(client->Send(all));
  for (int i = 0; i < kCount; ++i) {
    const json answer = json::parse(client->ReadText(), nullptr, false);
    ASSERT_EQ(json::parse(R"({"id":)" + std::to_string(i) + R"(,"hr":"0x00000000","value":1000})"),
              answer)
        << i;
  }
}

TEST_F(BridgeSocketTest, BadBodyGetsThePostsErrorLine) {
  const std::string token = CreatePage();
  ASSERT_FALSE(token.empty());
  auto client = OpenSocket(token);
  static const char* const kBodies[] = {"not json", "[]", "", "{"};
  for (const char* body : kBodies) {
    int status = 0;
    const std::string posted = PostCalls(token, body, &status);
    EXPECT_EQ(400, status) << body;
    EXPECT_TRUE(json::parse(posted, nullptr, false).contains("error")) << posted;
    ASSERT_TRUE(client->SendText(body));
    EXPECT_EQ(posted, client->ReadText()) << body;
  }
  // The socket goes on.
  int status = 0;
  const std::string posted = PostCalls(token, kSingle, &status);
  ASSERT_TRUE(client->SendText(kSingle));
  EXPECT_EQ(posted, client->ReadText());
}

TEST_F(BridgeSocketTest, HandshakesThatBreakARuleDoNotUpgrade) {
  const std::string token = CreatePage();
  ASSERT_FALSE(token.empty());
  const std::string path = "/pages/" + token + "/socket";
  const std::string port = std::to_string(m_pBridge->Port());
  const struct {
    const char* name;
    std::string path;
    std::string headers;
    int status;
  } kCases[] = {
      {"another origin", path, HandshakeHeaders("", "http://mail.example.com:8080"), 403},
      {"an unapproved origin", path, HandshakeHeaders("", "http://mail.example.net"), 403},
      {"no origin", path, HandshakeHeaders("", ""), 403},
      {"unknown token", "/pages/" + std::string(32, '0') + "/socket", HandshakeHeaders(), 404},
      {"rebound host", path, HandshakeHeaders("rebound.example.com:" + port), 421},
      {"version 12", path, HandshakeHeaders("", kApproved, "12"), 426},
      {"no version", path, HandshakeHeaders("", kApproved, ""), 426},
      {"no key", path, HandshakeHeaders("", kApproved, "13", ""), 400},
      {"a short key", path, HandshakeHeaders("", kApproved, "13", "c2hvcnQ="), 400},
      {"not an upgrade", path,
       "Host: " + m_strHost + "\r\nOrigin: " + kApproved +
           "\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " + kKey + "\r\n",
       400},
  };
  for (const auto& c : kCases) {
    SocketClient client(m_pBridge->Port());
    EXPECT_EQ(c.status, client.Handshake(c.path, c.headers)) << c.name << "\n" << client.Head();
    EXPECT_EQ(std::string::npos, client.Head().find("Sec-WebSocket-Accept")) << c.name;
    if (c.status == 426) {
      EXPECT_TRUE(client.HeadHas("Sec-WebSocket-Version: 13")) << c.name << "\n" << client.Head();
    }
  }
  // None of them took the page's socket: the page's first works.
  auto client = OpenSocket(token);
  ASSERT_TRUE(client->SendText(kSingle));
  EXPECT_EQ(json::parse(R"({"id":9,"hr":"0x00000000","value":1000})"),
            json::parse(client->ReadText(), nullptr, false));
}

TEST_F(BridgeSocketTest, ASecondSocketForThePageClosesTheFirst) {
  const std::string token = CreatePage();
  ASSERT_FALSE(token.empty());
  auto first = OpenSocket(token);
  ASSERT_TRUE(first->SendText(kSingle));
  first->ReadText();
  auto second = OpenSocket(token);
  const ServerFrame closing = first->Read();
  EXPECT_EQ(WS_CLOSE, closing.opcode);
  EXPECT_EQ(WS_NORMAL, closing.CloseCode());
  ASSERT_TRUE(first->Send(CloseFrame(WS_NORMAL)));  // the client's answer
  EXPECT_TRUE(first->WaitForEnd());
  ASSERT_TRUE(second->SendText(kSingle));
  EXPECT_EQ(json::parse(R"({"id":9,"hr":"0x00000000","value":1000})"),
            json::parse(second->ReadText(), nullptr, false));
}

TEST_F(BridgeSocketTest, ThePagesEndClosesItsSocket) {
  const std::string token = CreatePage();
  ASSERT_FALSE(token.empty());
  auto client = OpenSocket(token);
  EXPECT_EQ(200, SendBridgeRequest(m_pBridge->Port(), "DELETE", "/pages/" + token,
                                   {{"Host", m_strHost}, {"Origin", kApproved}})
                     .nStatus);
  const ServerFrame closing = client->Read();
  EXPECT_EQ(WS_CLOSE, closing.opcode);
  EXPECT_EQ(WS_GOING_AWAY, closing.CloseCode());
  // No answer from the client: the server ends the connection after its wait.
  EXPECT_TRUE(client->WaitForEnd());
  // The page is gone: no new socket.
  SocketClient late(m_pBridge->Port());
  EXPECT_EQ(404, late.Handshake("/pages/" + token + "/socket", HandshakeHeaders()));
}

TEST_F(BridgeSocketTest, AnIdlePageIsReapedAndItsSocketClosed) {
  m_pBridge->Stop();
  BridgeOptions options;
  // Long enough for the socket to open in time on a loaded machine.
  options.idle = milliseconds(1000);
  StartBridge(options);
  const std::string token = CreatePage();
  ASSERT_FALSE(token.empty());
  auto client = OpenSocket(token);
  ASSERT_TRUE(m_pBridge->WaitForPageCount(0));
  const ServerFrame closing = client->Read();
  EXPECT_EQ(WS_CLOSE, closing.opcode);
  EXPECT_EQ(WS_GOING_AWAY, closing.CloseCode());
  ASSERT_TRUE(client->Send(CloseFrame(WS_GOING_AWAY)));
  EXPECT_TRUE(client->WaitForEnd());
}

TEST_F(BridgeSocketTest, PingIsAnsweredWithItsPayload) {
  const std::string token = CreatePage();
  ASSERT_FALSE(token.empty());
  auto client = OpenSocket(token);
  ASSERT_TRUE(client->Send(ClientFrame(WS_PING, "are you there")));
  const ServerFrame pong = client->Read();
  EXPECT_EQ(WS_PONG, pong.opcode);
  EXPECT_EQ("are you there", pong.payload);
  // A pong from the client is not answered; the next call is.
  ASSERT_TRUE(client->Send(ClientFrame(WS_PONG, "x") + ClientFrame(WS_TEXT, kSingle)));
  EXPECT_EQ(WS_TEXT, client->Read().opcode);
}

TEST_F(BridgeSocketTest, EndsOfTheConnection) {
  const std::string token = CreatePage();
  ASSERT_FALSE(token.empty());
  const struct {
    const char* name;
    std::string frame;
    uint16_t code;
  } kCases[] = {
      {"the client's close is echoed", CloseFrame(WS_NORMAL), WS_NORMAL},
      {"a close with another code", CloseFrame(4001), 4001},
      {"unmasked", ClientFrame(WS_TEXT, kSingle, false), WS_PROTOCOL_ERROR},
      {"binary", ClientFrame(WS_BINARY, "b"), WS_UNSUPPORTED},
      {"not UTF-8", ClientFrame(WS_TEXT, "\"\xC0\x80\""), WS_NOT_UTF8},
      // Only the head: the message is refused before its bytes come.
      {"over the body limit", ClientFrame(WS_TEXT, "", true, true, BRIDGE_MAX_BODY_BYTES + 1),
       WS_TOO_BIG},
      {"over the body limit in pieces",
       ClientFrame(WS_TEXT, std::string(BRIDGE_MAX_BODY_BYTES / 2, ' '), true, false) +
           ClientFrame(WS_CONTINUATION, "", true, true, BRIDGE_MAX_BODY_BYTES / 2 + 1),
       WS_TOO_BIG},
  };
  for (const auto& c : kCases) {
    auto client = OpenSocket(token);
    ASSERT_TRUE(client->Send(c.frame)) << c.name;
    const ServerFrame closing = client->Read();
    EXPECT_EQ(WS_CLOSE, closing.opcode) << c.name;
    EXPECT_EQ(c.code, closing.CloseCode()) << c.name;
    EXPECT_TRUE(client->WaitForEnd()) << c.name;
  }
}

TEST_F(BridgeSocketTest, StopEndsOpenSockets) {
  std::vector<std::unique_ptr<SocketClient>> clients;
  for (int i = 0; i < 3; ++i) {
    const std::string token = CreatePage();
    ASSERT_FALSE(token.empty());
    clients.push_back(OpenSocket(token));
    ASSERT_TRUE(clients.back()->SendText(kSingle));
    clients.back()->ReadText();
  }
  // One with a request whose answer has not been read, one with a message cut in the middle.
  ASSERT_TRUE(clients[1]->SendText(kSingle));
  ASSERT_TRUE(clients[2]->Send(ClientFrame(WS_TEXT, kSingle).substr(0, 8)));
  m_pBridge->Stop();
  for (auto& client : clients) {
    // Whatever comes first (an answer, a close), the connection ends.
    EXPECT_TRUE(client->WaitForAnyEnd());
  }
}

}  // namespace
}  // namespace qab
