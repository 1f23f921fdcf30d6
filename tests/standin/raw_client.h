// A raw client of the stand-in Discord, speaking frames over its endpoint
// as any Discord client does: a Unix socket, or a Windows named pipe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "expected_wire.h"

struct RawClient {
  intptr_t handle = -1;  // a socket's descriptor, or a pipe's HANDLE

  RawClient() = default;
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  ~RawClient() { disconnect(); }

  // Connects to the endpoint at where (a socket's path, or a pipe's name).
  // Returns false when nothing there takes the connection now.
  bool connect_to(const std::string& where);

  void disconnect();

  // Writes bytes whole. Returns false once the stand-in has gone.
  bool send_bytes(const std::string& bytes);

  // Writes what the stand-in takes up within timeout_ms. Returns how many
  // bytes that was.
  size_t send_some(const char* data, size_t size, int timeout_ms);

  bool send_frame(uint32_t opcode, const std::string& payload) {
    return send_bytes(expected_frame(opcode, payload));
  }

  // The next frame as "opcode payload"; "eof" when the stand-in hung up,
  // "timeout" when nothing whole came within timeout_ms.
  std::string receive(int timeout_ms = 5000);

  // Reads and throws away whatever has come, without waiting.
  void discard_waiting();

 private:
  std::string pending_;  // read, not yet taken as a frame
  bool read_some(int timeout_ms, std::string* error);
};
