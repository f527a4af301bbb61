// WebSocket frames as a client sends them, right or wrong, for the tests and benchmarks that
// talk to the server's sockets.
#pragma once

#include <cstdint>
#include <string>

#include "http/WebSocket.h"

namespace qab {
namespace testing {

struct ClientFrameParts {
  uint8_t opcode = WS_TEXT;
  std::string payload;
  bool bFin = true;
  bool bMasked = true;
  uint8_t rsv = 0;  // the three reserved bits, 0..7
  int lengthBits = 0;  // 0: the shortest form; 7, 16 or 64 to force one
  int64_t announced = -1;  // the length the head gives; -1: the payload's
};

inline std::string ClientFrame(const ClientFrameParts& parts) {
  static const unsigned char kMask[4] = {0x37, 0xFA, 0x21, 0x3D};
  std::string frame;
  frame += static_cast<char>((parts.bFin ? 0x80 : 0) | ((parts.rsv & 7) << 4) | parts.opcode);
  const uint64_t length =
      parts.announced >= 0 ? static_cast<uint64_t>(parts.announced) : parts.payload.size();
  int bits = parts.lengthBits;
  if (bits == 0) bits = length < 126 ? 7 : length <= 0xFFFF ? 16 : 64;
  const char maskBit = parts.bMasked ? static_cast<char>(0x80) : 0;
  if (bits == 7) {
    frame += static_cast<char>(maskBit | static_cast<char>(length));
  } else if (bits == 16) {
    frame += static_cast<char>(maskBit | 126);
    frame += static_cast<char>(length >> 8);
    frame += static_cast<char>(length & 0xFF);
  } else {
    frame += static_cast<char>(maskBit | 127);
    for (int i = 7; i >= 0; --i) frame += static_cast<char>((length >> (8 * i)) & 0xFF);
  }
  if (parts.bMasked) frame.append(reinterpret_cast<const char*>(kMask), 4);
  for (size_t i = 0; i < parts.payload.size(); ++i) {
    const char c = parts.payload[i];
    frame += parts.bMasked ? static_cast<char>(c ^ kMask[i & 3]) : c;
  }
  return frame;
}

}  // namespace testing
}  // namespace qab
