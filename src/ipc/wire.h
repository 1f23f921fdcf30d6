// Discord's IPC framing, the one place that knows it: every frame, in either
// direction, is a little-endian 32-bit opcode, a little-endian 32-bit payload
// length, and that many bytes of JSON text.
#pragma once

#include <cstdint>

constexpr int32_t OP_HANDSHAKE = 0;
constexpr int32_t OP_FRAME = 1;
constexpr int32_t OP_CLOSE = 2;
constexpr int32_t OP_PING = 3;
constexpr int32_t OP_PONG = 4;

constexpr uint32_t FRAME_HEADER_BYTES = 8;

inline void put_le32(unsigned char* out, uint32_t value) {
  out[0] = static_cast<unsigned char>(value);
  out[1] = static_cast<unsigned char>(value >> 8);
  out[2] = static_cast<unsigned char>(value >> 16);
  out[3] = static_cast<unsigned char>(value >> 24);
}

inline uint32_t get_le32(const unsigned char* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}
