// The stand-in's transport: Discord's endpoint, a Unix domain socket or a
// Windows named pipe with an instance for every client, serving every client
// at once from one thread. An event loop (poll on POSIX, a completion port
// on Windows) reads what each client sends as it comes and writes what it
// is given as each client takes it up, so that no client, however it
// behaves, holds up another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct Endpoint {
  int index = 0;
  std::string folder;         // POSIX: where the socket lives; empty: the runtime folder
  uint32_t buffer_bytes = 0;  // Windows: each pipe instance's buffer sizes; 0: 64 KiB
  std::string where;          // filled in: the socket path or pipe name
};

// What the loop tells the stand-in, and asks it. Connections are numbered
// from 1 in the order they come.
class ConnectionHandler {
 public:
  virtual void connected(int connection) = 0;
  virtual void received(int connection, const char* data, size_t size) = 0;
  // The client went, or the connection failed. Not called for a connection
  // that the handler closed itself.
  virtual void ended(int connection) = 0;
  // The next moment (monotonic_now_ms) the handler has something to do at,
  // or INT64_MAX; the loop calls time_passed at the latest then.
  virtual int64_t next_deadline_ms() = 0;
  virtual void time_passed(int64_t now_ms) = 0;

 protected:
  ~ConnectionHandler() = default;
};

// Takes connections on the endpoint. Returns false when it cannot.
bool endpoint_listen(Endpoint* endpoint);

// Keeps the endpoint's name but refuses every new connection, as a Discord
// that is starting up: a socket that does not listen, a pipe whose only
// instance is busy. Connections already made go on.
bool endpoint_refuse(Endpoint* endpoint);

// Neither takes nor refuses: the name is given up.
void endpoint_close(Endpoint* endpoint);

// Queues bytes for the client; they are written as it takes them up.
void connection_send(int connection, const std::string& bytes);

// Stops or resumes reading what the client sends.
void connection_pause(int connection, bool paused);

// Closes the connection: at once, or once everything queued is written.
// Closing leaves what was written readable by the client, as Discord's own
// hang-up does.
void connection_close(int connection, bool after_sending);

// Runs the loop for good.
[[noreturn]] void run_loop(ConnectionHandler* handler);

int64_t monotonic_now_ms();
int64_t wall_seconds();
