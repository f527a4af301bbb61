// WebSocket connections, the server's side: the handshake's answer, a reader of the frames a
// client sends, and the connection HttpServer hands over after a 101 answer. The bridge uses them
// so that a page's calls and answers cross as single messages on one kept socket.
//
// What a client may send: masked frames without extensions; text messages, whole or in pieces,
// valid UTF-8, up to the connection's limit; pings, pongs and a close. Anything else ends the
// connection with the close code that says why (1002, 1003, 1007, 1009).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace qab {

struct ServerRequest;
struct ServerResponse;

// Frame opcodes.
constexpr uint8_t WS_CONTINUATION = 0x0;
constexpr uint8_t WS_TEXT = 0x1;
constexpr uint8_t WS_BINARY = 0x2;
constexpr uint8_t WS_CLOSE = 0x8;
constexpr uint8_t WS_PING = 0x9;
constexpr uint8_t WS_PONG = 0xA;

// Close codes.
constexpr uint16_t WS_NORMAL = 1000;
constexpr uint16_t WS_GOING_AWAY = 1001;
constexpr uint16_t WS_PROTOCOL_ERROR = 1002;
constexpr uint16_t WS_UNSUPPORTED = 1003;
constexpr uint16_t WS_NO_CODE = 1005;
constexpr uint16_t WS_NOT_UTF8 = 1007;
constexpr uint16_t WS_TOO_BIG = 1009;

// The frames a client sends, read from its bytes as they come. No socket: the bytes are fed.
class WebSocketReader {
 public:
  enum class Event { kNone, kMessage, kPing, kPong, kClose, kFail };

  explicit WebSocketReader(size_t maxMessageBytes) : m_nMaxMessage(maxMessageBytes) {}
  // Appends bytes that came to those not read yet.
  void Feed(const char* data, size_t size);
  // The next event of the bytes fed: kNone when more are needed; kMessage with a whole text
  // message in payload; kPing or kPong with their payload; kClose with the client's code (1005
  // when it gave none); kFail with the code to close with. After kClose or kFail only kNone.
  Event Next(std::string& payload, uint16_t& code);

 private:
  Event Fail(uint16_t reason, uint16_t& code);

  const size_t m_nMaxMessage;
  std::string m_strBuffer;  // bytes fed, from m_nRead on not read yet
  size_t m_nRead = 0;
  std::string m_strMessage;  // the pieces of a text message that has not ended yet
  bool m_bInMessage = false;
  bool m_bDone = false;
};

// A frame as the server sends it: whole (FIN), unmasked.
std::string WebSocketFrame(uint8_t opcode, const std::string& payload);
// The Sec-WebSocket-Accept value that answers a Sec-WebSocket-Key.
std::string WebSocketAcceptKey(const std::string& key);

// One connection after its handshake; the owner subclasses it for the messages.
//
// Threads: HttpServer runs Serve on a thread of the connection's own, and OnMessage and OnClosed
// are called there, one message at a time; Send, Close and Abort may be called from any thread.
class WebSocket : public std::enable_shared_from_this<WebSocket> {
 public:
  // A send that the client does not take within this ends the connection.
  static constexpr std::chrono::milliseconds SEND_TIMEOUT{5000};
  // After a close is sent, the client's answer is waited for this long.
  static constexpr std::chrono::milliseconds CLOSE_WAIT{2000};

  explicit WebSocket(size_t maxMessageBytes) : m_nMaxMessage(maxMessageBytes) {}
  virtual ~WebSocket() = default;
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // A whole text message; the next one is read once this returns.
  virtual void OnMessage(std::string text) = 0;
  // Once, when the connection has ended for any reason, before its socket is given back.
  virtual void OnClosed() {}

  // Sends text as one message. False once the connection closes or has ended, or when the
  // client does not take it within SEND_TIMEOUT (which ends the connection).
  bool Send(const std::string& text);
  // Begins the close: a close frame with code, then the end once the client answers it, ends,
  // or CLOSE_WAIT passes. Idempotent.
  void Close(uint16_t code = WS_NORMAL);
  // Ends the connection at once, without a close frame (the server stopping). Idempotent.
  void Abort();

  // For HttpServer: reads and answers on the socket fd (non-blocking, not owned), starting with
  // extra (bytes that came with the handshake), until the connection ends; then OnClosed.
  void Serve(int fd, const std::string& extra);

 protected:
  // Called when Close or Abort begins the end, on the thread that called them, before anything
  // is sent: a subclass whose OnMessage may wait lets it go here.
  virtual void OnEnding() {}

 private:
  // Writes the whole frame within SEND_TIMEOUT; false (and the connection cut) when it cannot.
  bool WriteLocked(const std::string& frame);
  void CutLocked();

  const size_t m_nMaxMessage;
  std::mutex m_mutex;  // guards everything below; held while a frame is written
  int m_nFd = -1;  // while Serve runs
  bool m_bCloseSent = false;
  uint16_t m_nCloseCode = 0;  // a close asked for before Serve began
  std::chrono::steady_clock::time_point m_closeSentAt;
  bool m_bCut = false;  // no more reads or writes
  std::atomic<bool> m_bAborting{false};  // set before the lock is taken, so a waiting write ends
};

// Answers a WebSocket handshake: for a GET with "Upgrade: websocket", "Connection: upgrade",
// version 13 and a key of 16 bytes, response becomes the 101 answer whose connection socket
// takes, and the result is true. Otherwise false with response 426 (another version, naming 13)
// or 400, and socket is not used.
bool AcceptWebSocket(const ServerRequest& request, ServerResponse& response,
                     std::shared_ptr<WebSocket> socket);

}  // namespace qab
