// The stand-in's transport on POSIX: a Unix domain stream socket named
// discord-ipc-N in Discord's runtime folder, as the Discord client makes it,
// served by a poll loop over the listener and every connection.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <map>
#include <vector>

#include "standin/transport.h"

namespace {

// The most read from one client in one turn of the loop: a client that sends
// without pause gets its turn like any other, and no more.
constexpr size_t READ_CHUNK_BYTES = 65536;
// A client that never reads what it is sent is dropped past this.
constexpr size_t MOST_QUEUED_BYTES = size_t{64} << 20;
// The longest the loop sleeps without asking the handler's time.
constexpr int64_t LONGEST_SLEEP_MS = 1000;

struct Connection {
  int fd = -1;
  std::string outgoing;  // queued, not yet written
  bool paused = false;
  bool close_when_sent = false;
  bool overflowed = false;  // took more than MOST_QUEUED_BYTES without reading
};

int listener = -1;
bool listening = false;
int next_connection = 1;
std::map<int, Connection> connections;

std::string runtime_folder() {
  static const char* const variables[] = {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"};
  for (const char* name : variables) {
    const char* value = getenv(name);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "/tmp";
}

bool bind_endpoint(Endpoint* endpoint) {
  signal(SIGPIPE, SIG_IGN);
  const std::string folder = endpoint->folder.empty() ? runtime_folder() : endpoint->folder;
  endpoint->where = folder + "/discord-ipc-" + std::to_string(endpoint->index);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (endpoint->where.size() >= sizeof address.sun_path) return false;
  memcpy(address.sun_path, endpoint->where.c_str(), endpoint->where.size() + 1);
  endpoint_close(endpoint);
  unlink(endpoint->where.c_str());  // a socket left by a killed stand-in
  listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  return listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

void forget(int connection) {
  auto found = connections.find(connection);
  if (found == connections.end()) return;
  close(found->second.fd);
  connections.erase(found);
}

void accept_all(ConnectionHandler* handler) {
  for (;;) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    const int connection = next_connection++;
    connections[connection].fd = fd;
    handler->connected(connection);
  }
}

// Writes what the client takes up now. Returns false when it has gone.
bool write_some(Connection* c) {
  while (!c->outgoing.empty()) {
    ssize_t n = send(c->fd, c->outgoing.data(), c->outgoing.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      c->outgoing.erase(0, static_cast<size_t>(n));
      continue;
    }
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
  }
  return true;
}

// One turn for one connection: what it sent, and what it takes up.
void serve(ConnectionHandler* handler, int connection, short events) {
  auto found = connections.find(connection);
  if (found == connections.end()) return;
  Connection* c = &found->second;
  if ((events & POLLOUT) != 0 && !write_some(c)) {
    forget(connection);
    handler->ended(connection);
    return;
  }
  if (c->close_when_sent && c->outgoing.empty()) {
    forget(connection);
    return;
  }
  const bool hung_up = (events & (POLLHUP | POLLERR)) != 0;
  if (hung_up && c->close_when_sent) {
    forget(connection);
    return;
  }
  if ((events & POLLIN) == 0 && !(hung_up && c->paused)) return;
  if (c->paused) {
    // A client that went while it was not read from is gone all the same.
    forget(connection);
    handler->ended(connection);
    return;
  }
  char data[READ_CHUNK_BYTES];
  ssize_t n = recv(c->fd, data, sizeof data, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) {
    forget(connection);
    handler->ended(connection);
    return;
  }
  handler->received(connection, data, static_cast<size_t>(n));
}

}  // namespace

bool endpoint_listen(Endpoint* endpoint) {
  listening = bind_endpoint(endpoint) && listen(listener, SOMAXCONN) == 0;
  return listening;
}

// A bound socket that does not listen refuses every connection.
bool endpoint_refuse(Endpoint* endpoint) {
  listening = false;
  return bind_endpoint(endpoint);
}

void endpoint_close(Endpoint* endpoint) {
  if (listener < 0) return;
  close(listener);
  listener = -1;
  listening = false;
  unlink(endpoint->where.c_str());
}

void connection_send(int connection, const std::string& bytes) {
  auto found = connections.find(connection);
  if (found == connections.end()) return;
  found->second.outgoing += bytes;
  if (found->second.outgoing.size() > MOST_QUEUED_BYTES) found->second.overflowed = true;
}

void connection_pause(int connection, bool paused) {
  auto found = connections.find(connection);
  if (found != connections.end()) found->second.paused = paused;
}

void connection_close(int connection, bool after_sending) {
  auto found = connections.find(connection);
  if (found == connections.end()) return;
  if (after_sending && !found->second.outgoing.empty()) {
    found->second.close_when_sent = true;
    found->second.paused = true;
    return;
  }
  // Whatever the client may still read is written first, if it takes it now.
  write_some(&found->second);
  forget(connection);
}

void run_loop(ConnectionHandler* handler) {
  for (;;) {
    std::vector<int> overflowed;
    for (const auto& [connection, c] : connections) {
      if (c.overflowed) overflowed.push_back(connection);
    }
    for (int connection : overflowed) {
      forget(connection);
      handler->ended(connection);
    }
    std::vector<pollfd> watched;
    std::vector<int> owners;  // the connection of each entry; 0 for the listener
    if (listening) {
      watched.push_back({listener, POLLIN, 0});
      owners.push_back(0);
    }
    for (const auto& [connection, c] : connections) {
      short events = c.paused ? 0 : POLLIN;
      if (!c.outgoing.empty()) events |= POLLOUT;
      watched.push_back({c.fd, events, 0});
      owners.push_back(connection);
    }
    const int64_t now_ms = monotonic_now_ms();
    const int64_t deadline_ms = handler->next_deadline_ms();
    int64_t sleep_ms = deadline_ms == INT64_MAX ? LONGEST_SLEEP_MS : deadline_ms - now_ms;
    if (sleep_ms < 0) sleep_ms = 0;
    if (sleep_ms > LONGEST_SLEEP_MS) sleep_ms = LONGEST_SLEEP_MS;
    int ready = poll(watched.data(), watched.size(), static_cast<int>(sleep_ms));
    handler->time_passed(monotonic_now_ms());
    if (ready <= 0) continue;
    for (size_t i = 0; i < watched.size(); ++i) {
      if (watched[i].revents == 0) continue;
      if (owners[i] == 0) {
        if (listening && watched[i].fd == listener) accept_all(handler);
        continue;
      }
      serve(handler, owners[i], watched[i].revents);
    }
  }
}

int64_t monotonic_now_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

int64_t wall_seconds() { return static_cast<int64_t>(time(nullptr)); }
