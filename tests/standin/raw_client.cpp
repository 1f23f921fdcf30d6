// The raw client's frames, the same on every platform.
#include "raw_client.h"

std::string RawClient::receive(int timeout_ms) {
  std::string error;
  while (pending_.size() < 8) {
    if (!read_some(timeout_ms, &error)) return error;
  }
  // Read out of the header before more is read: reading moves the bytes.
  const auto* header = reinterpret_cast<const unsigned char*>(pending_.data());
  const unsigned opcode = header[0];
  const uint32_t length =
      header[4] | header[5] << 8 | header[6] << 16 | static_cast<uint32_t>(header[7]) << 24;
  while (pending_.size() < 8 + length) {
    if (!read_some(timeout_ms, &error)) return error;
  }
  const std::string frame = std::to_string(opcode) + " " + pending_.substr(8, length);
  pending_.erase(0, 8 + length);
  return frame;
}
