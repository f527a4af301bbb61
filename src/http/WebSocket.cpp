// The frames, the handshake's answer and the connection's read loop.
#include "http/WebSocket.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "http/HttpServer.h"
#include "text/Utf8.h"

namespace qab {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes read from the socket at a time.
constexpr size_t READ_BYTES = 16 * 1024;
// How often a read that waits looks whether a close it sent has been answered in time.
constexpr int READ_TURN_MS = 1000;
// How often a write that waits looks whether the connection is being ended.
constexpr int WRITE_TURN_MS = 50;
// The bytes read are moved to the front once this many of them have been used.
constexpr size_t COMPACT_BYTES = 64 * 1024;

// A close code a client may send.
bool IsValidCloseCode(uint16_t code) {
  // 1004 to 1006 and 1015 are left out: they are reserved and may not appear in a close frame.
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
         (code >= 3000 && code <= 4999);
}

std::string CloseFrame(uint16_t code) {
  // WS_NO_CODE stands for a close without a code and must not be sent as a number, so the payload
  // stays empty. Other codes go high byte first: 1000 is 03 E8.
  if (code == WS_NO_CODE) return WebSocketFrame(WS_CLOSE, "");
  const char payload[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  return WebSocketFrame(WS_CLOSE, std::string(payload, 2));
}

// True when list (a header's comma-separated tokens) holds token, letter case aside.
bool HasToken(const std::string& list, const char* token) {
  // For "keep-alive, Upgrade" the first turn looks at characters 0 to 9, the second starts at 11,
  // skips the blank and compares "Upgrade". Whole tokens are compared, so "upgrade2" does not
  // match "upgrade".
  size_t at = 0;
  while (at <= list.size()) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    size_t a = at, b = end;
    while (a < b && (list[a] == ' ' || list[a] == '\t')) ++a;
    while (b > a && (list[b - 1] == ' ' || list[b - 1] == '\t')) --b;
    if (b - a == std::strlen(token) && strncasecmp(list.c_str() + a, token, b - a) == 0) {
      return true;
    }
    at = end + 1;
  }
  return false;
}

// A Sec-WebSocket-Key: 16 bytes in base64, 24 characters ending in "==".
bool IsHandshakeKey(const std::string& key) {
  // 16 bytes are 128 bits, which take 22 characters of 6 bits; the padding fills up to 24.
  if (key.size() != 24 || key.compare(22, 2, "==") != 0) return false;
  for (size_t i = 0; i < 22; ++i) {
    const char c = key[i];
    const bool bAlphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!bAlphabet) return false;
  }
  return true;
}

}  // namespace

// Bytes before m_nRead are used up. They are dropped when nothing else is left or when there are
// many, so that a buffer holding several small frames is not shifted for each one.
void WebSocketReader::Feed(const char* data, size_t size) {
  if (m_nRead == m_strBuffer.size()) {
    m_strBuffer.clear();
    m_nRead = 0;
  } else if (m_nRead >= COMPACT_BYTES) {
    m_strBuffer.erase(0, m_nRead);
    m_nRead = 0;
  }
  m_strBuffer.append(data, size);
}

// Ends the reader for good: with m_bDone set, later calls of Next give kNone whatever is fed.
WebSocketReader::Event WebSocketReader::Fail(uint16_t reason, uint16_t& code) {
  m_bDone = true;
  m_strMessage.clear();
  code = reason;
  return Event::kFail;
}

// Takes at most one event from the buffer, so the caller repeats it until kNone before reading
// more. An incomplete frame consumes nothing: m_nRead moves only once the whole frame is there,
// and the head is parsed again next time. Frames of an unfinished message are gathered in
// m_strMessage, and the loop goes on to the next frame.
WebSocketReader::Event WebSocketReader::Next(std::string& payload, uint16_t& code) {
  payload.clear();
  code = 0;
  while (!m_bDone) {
    const auto* p = reinterpret_cast<const unsigned char*>(m_strBuffer.data()) + m_nRead;
    const size_t available = m_strBuffer.size() - m_nRead;
    if (available < 2) return Event::kNone;
    const bool bFin = (p[0] & 0x80) != 0;
    const uint8_t opcode = p[0] & 0x0F;
    // No extension is agreed on, so the reserved bits stay clear; a client masks every frame.
    if ((p[0] & 0x70) != 0 || (p[1] & 0x80) == 0) return Fail(WS_PROTOCOL_ERROR, code);
    uint64_t length = p[1] & 0x7F;
    size_t head = 2;
    if (length == 126) {
      if (available < 4) return Event::kNone;
      // The length bytes 01 2C give 300; with the mask the head is then 8 bytes.
      length = (uint64_t{p[2]} << 8) | p[3];
      head = 4;
    } else if (length == 127) {
      if (available < 10) return Event::kNone;
      length = 0;
      for (int i = 0; i < 8; ++i) length = (length << 8) | p[2 + i];
      // The protocol requires the top bit of a 64-bit length to be clear.
      if ((length >> 63) != 0) return Fail(WS_PROTOCOL_ERROR, code);
      head = 10;
    }
    head += 4;  // the mask
    const bool bControl = (opcode & 0x8) != 0;
    if (bControl) {
      // Control frames may not be fragmented and carry at most 125 bytes.
      if (!bFin || length > 125) return Fail(WS_PROTOCOL_ERROR, code);
      if (opcode != WS_CLOSE && opcode != WS_PING && opcode != WS_PONG) {
        return Fail(WS_PROTOCOL_ERROR, code);
      }
    } else {
      if (opcode == WS_BINARY) return Fail(WS_UNSUPPORTED, code);
      if (opcode != WS_TEXT && opcode != WS_CONTINUATION) return Fail(WS_PROTOCOL_ERROR, code);
      // Refuses two cases at once: a new text frame while a message is unfinished, and a
      // continuation when none has begun.
      if ((opcode == WS_TEXT) == m_bInMessage) return Fail(WS_PROTOCOL_ERROR, code);
      // Refused before its bytes are waited for, so that no frame is held beyond the limit.
      if (length > m_nMaxMessage - m_strMessage.size()) return Fail(WS_TOO_BIG, code);
    }
    // The first test must come first, since available - head would wrap around when the head
    // itself is incomplete.
    if (available < head || available - head < length) return Event::kNone;
    const unsigned char* mask = p + head - 4;
    std::string data(reinterpret_cast<const char*>(p + head), static_cast<size_t>(length));
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(data[i] ^ mask[i & 3]);
    m_nRead += head + static_cast<size_t>(length);

    // A ping or pong may come between the frames of a message, so m_strMessage and m_bInMessage
    // are left as they are.
    if (opcode == WS_PING || opcode == WS_PONG) {
      payload = std::move(data);
      return opcode == WS_PING ? Event::kPing : Event::kPong;
    }
    if (opcode == WS_CLOSE) {
      // A close payload is empty or starts with a two-byte code; a single byte is neither.
      if (data.size() == 1) return Fail(WS_PROTOCOL_ERROR, code);
      uint16_t given = WS_NO_CODE;
      if (data.size() >= 2) {
        given = static_cast<uint16_t>((static_cast<unsigned char>(data[0]) << 8) |
                                      static_cast<unsigned char>(data[1]));
        if (!IsValidCloseCode(given)) return Fail(WS_PROTOCOL_ERROR, code);
        if (!IsValidUtf8(data.substr(2))) return Fail(WS_NOT_UTF8, code);
      }
      m_bDone = true;
      code = given;
      return Event::kClose;
    }
    m_strMessage += data;
    m_bInMessage = !bFin;
    if (bFin) {
      // Checked on the whole message, not on each frame, because a character's bytes may be split
      // between two frames.
      if (!IsValidUtf8(m_strMessage)) return Fail(WS_NOT_UTF8, code);
      payload.swap(m_strMessage);
      m_strMessage.clear();
      return Event::kMessage;
    }
  }
  return Event::kNone;
}

// Builds one final, unmasked frame, as a server sends it. The head takes 2, 4 or 10 bytes: a
// payload of 300 bytes gets the length bytes 126, 01, 2C and makes a frame of 304 bytes.
std::string WebSocketFrame(uint8_t opcode, const std::string& payload) {
  std::string frame;
  frame.reserve(payload.size() + 10);
  frame += static_cast<char>(0x80 | opcode);
  const uint64_t length = payload.size();
  if (length < 126) {
    frame += static_cast<char>(length);
  } else if (length <= 0xFFFF) {
    frame += static_cast<char>(126);
    frame += static_cast<char>(length >> 8);
    frame += static_cast<char>(length & 0xFF);
  } else {
    frame += static_cast<char>(127);
    for (int i = 7; i >= 0; --i) frame += static_cast<char>((length >> (8 * i)) & 0xFF);
  }
  frame += payload;
  return frame;
}

std::string WebSocketAcceptKey(const std::string& key) {
  static const char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  const std::string text = key + kGuid;
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  // The 20 bytes of the digest become 28 characters; the extra byte is for the zero that
  // EVP_EncodeBlock appends.
  unsigned char encoded[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(encoded), n > 0 ? static_cast<size_t>(n) : 0);
}

// False before Serve has begun, once a close was sent and after a cut. It may block while the
// client is slow to read, and holds m_mutex meanwhile, so frames of different threads never mix.
bool WebSocket::Send(const std::string& text) {
  const std::string frame = WebSocketFrame(WS_TEXT, text);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_nFd < 0 || m_bCloseSent || m_bCut) return false;
  return WriteLocked(frame);
}

void WebSocket::Close(uint16_t code) {
  // Called without m_mutex, and on every Close, even when the connection is already closing.
  OnEnding();
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_bCloseSent || m_bCut) return;
  if (m_nFd < 0) {  // Serve has not begun: it sends the close
    m_nCloseCode = code;
    return;
  }
  m_bCloseSent = true;
  // Serve counts CLOSE_WAIT from here for the client's answering close.
  m_closeSentAt = Clock::now();
  WriteLocked(CloseFrame(code));
}

void WebSocket::Abort() {
  // Must be set before the lock is asked for: a WriteLocked in another thread may hold m_mutex
  // until SEND_TIMEOUT, and this flag is how it learns to give up.
  m_bAborting = true;  // a write that waits lets the lock go soon
  OnEnding();
  std::lock_guard<std::mutex> lock(m_mutex);
  CutLocked();
}

void WebSocket::CutLocked() {
  // Only shut down, not closed: this wakes Serve from its poll while the descriptor number stays
  // taken. Before Serve has begun there is no socket, and the flag alone tells it to end.
  if (!m_bCut && m_nFd >= 0) shutdown(m_nFd, SHUT_RDWR);
  m_bCut = true;
}

// Sends the whole frame or cuts the connection, since after part of a frame nothing else could be
// sent that the client would read correctly. m_mutex must be held and m_nFd valid.
bool WebSocket::WriteLocked(const std::string& frame) {
  const auto deadline = Clock::now() + SEND_TIMEOUT;
  size_t done = 0;
  while (done < frame.size()) {
    if (m_bCut || m_bAborting) {
      CutLocked();
      return false;
    }
    const ssize_t n =
        send(m_nFd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && Clock::now() < deadline) {
      pollfd fd = {m_nFd, POLLOUT, 0};
      // The result does not matter, as the next send tells what happened. The short wait lets the
      // loop notice m_bAborting.
      poll(&fd, 1, WRITE_TURN_MS);
      continue;
    }
    CutLocked();
    return false;
  }
  return true;
}

// Runs the connection on the calling thread until it ends. Each turn first takes what the reader
// already holds and polls the socket only when no whole frame is left. The hooks OnMessage and
// OnClosed are called without m_mutex, so they may call Send or Close. The descriptor is shut down
// here but not closed.
void WebSocket::Serve(int fd, const std::string& extra) {
  WebSocketReader reader(m_nMaxMessage);
  // Bytes that arrived along with the handshake are no longer in the socket, so poll would not
  // report them.
  reader.Feed(extra.data(), extra.size());
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nFd = fd;
    // An Abort that came before m_nFd was set could not shut the socket down, so it is done here.
    if (m_bCut || m_bAborting) {
      m_bCut = true;
      shutdown(fd, SHUT_RDWR);
    } else if (m_nCloseCode != 0) {
      m_bCloseSent = true;
      m_closeSentAt = Clock::now();
      WriteLocked(CloseFrame(m_nCloseCode));
    }
  }
  char buffer[READ_BYTES];
  for (;;) {
    std::string payload;
    uint16_t code = 0;
    const WebSocketReader::Event event = reader.Next(payload, code);
    if (event == WebSocketReader::Event::kMessage) {
      bool bClosing = false;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        bClosing = m_bCloseSent || m_bCut;
      }
      // Messages after a close are not answered.
      if (!bClosing) OnMessage(std::move(payload));
      // Even while closing, reading goes on, as the client's close may follow these messages.
      continue;
    }
    if (event == WebSocketReader::Event::kPing) {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_bCloseSent && !m_bCut) WriteLocked(WebSocketFrame(WS_PONG, payload));
      continue;
    }
    if (event == WebSocketReader::Event::kPong) continue;
    if (event == WebSocketReader::Event::kClose || event == WebSocketReader::Event::kFail) {
      // The client's close is answered with its code; a fault with the code that names it.
      std::lock_guard<std::mutex> lock(m_mutex);
      // When our side closed first, the client's close is the answer and gets none itself.
      if (!m_bCloseSent && !m_bCut) {
        m_bCloseSent = true;
        WriteLocked(CloseFrame(code));
      }
      break;
    }
    int waitMs = READ_TURN_MS;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_bCut) break;
      if (m_bCloseSent) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            m_closeSentAt + CLOSE_WAIT - Clock::now());
        if (left.count() <= 0) break;
        // With 300 ms of CLOSE_WAIT left the poll waits 300 ms rather than a full turn, so the end
        // is not overrun.
        waitMs = static_cast<int>(std::min<long long>(left.count(), READ_TURN_MS));
      }
    }
    pollfd wait = {fd, POLLIN, 0};
    const int ready = poll(&wait, 1, waitMs);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    // 0 means the client closed its end without a close frame.
    if (n <= 0) break;
    reader.Feed(buffer, static_cast<size_t>(n));
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Before m_nFd is cleared, as CutLocked needs it for the shutdown. Afterwards Send gives false
    // and no other thread touches the descriptor, whose number may be reused.
    CutLocked();
    m_nFd = -1;
  }
  OnClosed();
}

// Checks the handshake and fills response either way: a refusal with its status and reason, or the
// 101 that carries socket. On a refusal pWebSocket is not set.
bool AcceptWebSocket(const ServerRequest& request, ServerResponse& response,
                     std::shared_ptr<WebSocket> socket) {
  auto refuse = [&response](int status, const std::string& why) {
    response.nStatus = status;
    response.SetContent(why + "\n", "text/plain");
    return false;
  };
  if (request.strMethod != "GET") return refuse(405, "a WebSocket handshake is a GET");
  if (!HasToken(request.Header("Upgrade"), "websocket") ||
      !HasToken(request.Header("Connection"), "upgrade")) {
    return refuse(400, "not a WebSocket handshake");
  }
  if (request.Header("Sec-WebSocket-Version") != "13") {
    // Tells a client of another version which one to try again with.
    response.SetHeader("Sec-WebSocket-Version", "13");
    return refuse(426, "WebSocket version 13 only");
  }
  const std::string key = request.Header("Sec-WebSocket-Key");
  if (!IsHandshakeKey(key)) return refuse(400, "the Sec-WebSocket-Key is not 16 bytes");
  response.nStatus = 101;
  // A 101 answer has no body, so anything set before is dropped.
  response.strBody.clear();
  response.pBodyTail.reset();
  response.SetHeader("Upgrade", "websocket");
  response.SetHeader("Connection", "Upgrade");
  response.SetHeader("Sec-WebSocket-Accept", WebSocketAcceptKey(key));
  response.pWebSocket = std::move(socket);
  return true;
}

}  // namespace qab
