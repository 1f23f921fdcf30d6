// The stand-in peer's transport on POSIX: a Unix domain stream socket named
// discord-ipc-N in Discord's runtime folder, as the Discord client makes it.
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "peer_io.h"

namespace {

// The one listening socket and the one connected client, or -1 when there is none; every read,
// write and byte count acts on client, so only one client is served at a time.
int listener = -1;
int client = -1;

// Takes the first of these variables that is set and non-empty, else /tmp; for example, with
// XDG_RUNTIME_DIR unset and TMPDIR=/var/tmp, index 0 gives /var/tmp/discord-ipc-0.
std::string runtime_folder() {
  static const char* const variables[] = {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"};
  for (const char* name : variables) {
    const char* value = getenv(name);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "/tmp";
}

bool bind_endpoint(PeerEndpoint* endpoint) {
  // With SIGPIPE ignored, writing to a client that has gone fails with an error instead of ending
  // the process.
  signal(SIGPIPE, SIG_IGN);
  std::string folder = endpoint->folder.empty() ? runtime_folder() : endpoint->folder;
  endpoint->where = folder + "/discord-ipc-" + std::to_string(endpoint->index);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must hold the path and its terminating NUL, so a path that is too long fails rather
  // than being cut short.
  if (endpoint->where.size() >= sizeof address.sun_path) return false;
  memcpy(address.sun_path, endpoint->where.c_str(), endpoint->where.size() + 1);
  unlink(endpoint->where.c_str());  // a socket left by a killed peer
  listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

bool peer_listen(PeerEndpoint* endpoint) { return bind_endpoint(endpoint) && listen(listener, 8) == 0; }

// A bound socket that does not listen refuses every connection.
bool peer_refuse(PeerEndpoint* endpoint) { return bind_endpoint(endpoint); }

void peer_unlisten(PeerEndpoint* endpoint) {
  if (listener >= 0) close(listener);
  listener = -1;
  unlink(endpoint->where.c_str());
}

bool peer_accept(PeerEndpoint*) {
  // Blocks until a client connects, and starts over when a signal interrupts the wait.
  do {
    client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  } while (client < 0 && errno == EINTR);
  return client >= 0;
}

long peer_read(void* data, size_t size) {
  ssize_t n;
  do {
    n = recv(client, data, size, 0);
  } while (n < 0 && errno == EINTR);
  // recv returns 0 when the client has closed, which read_exact takes as the client having gone.
  return n < 0 ? -1 : static_cast<long>(n);
}

uint32_t peer_waiting_bytes() {
  int count = 0;
  return ioctl(client, FIONREAD, &count) == 0 && count > 0 ? static_cast<uint32_t>(count) : 0;
}

bool peer_write(const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // send may take only part of the bytes, so the loop goes on from where it stopped.
    ssize_t n = send(client, bytes, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void peer_disconnect(PeerEndpoint*) {
  if (client >= 0) close(client);
  client = -1;
}

extern char** environ;

bool peer_start(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // args[0] is used as a path with no PATH search, and the child is never waited for.
  return posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0;
}

uint32_t peer_own_pid() { return static_cast<uint32_t>(getpid()); }

void peer_sleep_ms(int ms) {
  // For example, 1500 ms gives {1, 500000000}; nanosleep stores the time still left, so a sleep
  // cut short by a signal resumes with only that.
  timespec left{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void peer_sleep_forever() {
  // pause returns after each caught signal, so the loop keeps sleeping until a signal ends the
  // process.
  for (;;) pause();
}

int64_t peer_now_seconds() { return static_cast<int64_t>(time(nullptr)); }
