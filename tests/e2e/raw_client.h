// A raw client of the stand-in Discord, speaking frames over its Unix socket
// as any Discord client does.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "expected_wire.h"

struct RawClient {
  int fd = -1;
  RawClient() = default;
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  ~RawClient() {
    if (fd >= 0) close(fd);
  }

  bool connect_to(const std::string& path) {
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }

  // Writes bytes whole. Returns false once the stand-in has gone.
  bool send_bytes(const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
      ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  bool send_frame(uint32_t opcode, const std::string& payload) {
    return send_bytes(expected_frame(opcode, payload));
  }

  // The next frame as "opcode payload"; "eof" when the stand-in hung up,
  // "timeout" when nothing whole came within timeout_ms.
  std::string receive(int timeout_ms = 5000) {
    unsigned char header[8];
    if (!read_all(header, 8, timeout_ms)) return last_error_;
    uint32_t length = header[4] | header[5] << 8 | header[6] << 16 | static_cast<uint32_t>(header[7]) << 24;
    std::string payload(length, '\0');
    if (!read_all(payload.data(), length, timeout_ms)) return last_error_;
    return std::to_string(header[0]) + " " + payload;
  }

 private:
  std::string last_error_;

  bool read_all(void* data, size_t size, int timeout_ms) {
    for (size_t got = 0; got < size;) {
      pollfd readable{fd, POLLIN, 0};
      if (poll(&readable, 1, timeout_ms) <= 0) {
        last_error_ = "timeout";
        return false;
      }
      ssize_t n = read(fd, static_cast<char*>(data) + got, size - got);
      if (n <= 0) {
        last_error_ = "eof";
        return false;
      }
      got += static_cast<size_t>(n);
    }
    return true;
  }
};
