// The raw client over a Unix domain socket.
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "raw_client.h"

bool RawClient::connect_to(const std::string& where) {
  disconnect();
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, where.c_str(), where.size() + 1);
  // handle is set even when socket or connect fails, so a later disconnect closes the descriptor
  // of a failed attempt; -1 from socket is skipped there.
  handle = fd;
  return fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

void RawClient::disconnect() {
  if (handle >= 0) close(static_cast<int>(handle));
  handle = -1;
  // Dropping pending_ keeps an old connection's partial frame from being read as the start of the
  // next one's.
  pending_.clear();
}

bool RawClient::send_bytes(const std::string& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    // MSG_NOSIGNAL turns a hung-up peer into an error return instead of SIGPIPE, so this returns
    // false.
    const ssize_t n = send(static_cast<int>(handle), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

size_t RawClient::send_some(const char* data, size_t size, int timeout_ms) {
  size_t sent = 0;
  while (sent < size) {
    pollfd writable{static_cast<int>(handle), POLLOUT, 0};
    // timeout_ms bounds each wait for room, not the whole call; a time-out returns the partial
    // count.
    if (poll(&writable, 1, timeout_ms) <= 0) break;
    const ssize_t n = send(static_cast<int>(handle), data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  return sent;
}

bool RawClient::read_some(int timeout_ms, std::string* error) {
  pollfd readable{static_cast<int>(handle), POLLIN, 0};
  if (poll(&readable, 1, timeout_ms) <= 0) {
    *error = "timeout";
    return false;
  }
  char buffer[65536];
  // read returning 0 means the peer closed; an error is reported as eof too.
  const ssize_t n = read(static_cast<int>(handle), buffer, sizeof buffer);
  if (n <= 0) {
    *error = "eof";
    return false;
  }
  pending_.append(buffer, static_cast<size_t>(n));
  return true;
}

void RawClient::discard_waiting() {
  std::string error;
  while (read_some(0, &error)) pending_.clear();
  pending_.clear();
}
