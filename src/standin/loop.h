// The stand-in's event loop, the same on every platform: one thread serves
// every client of Discord's endpoint at once through the platform's serving
// backend. The loop's state is one record, passed first; it numbers the
// connections from 1 in the order they come, keeps what each is sent in a
// queue of its own, reads no more from a client whose answers pile up, and
// refuses clients beyond the number it was made for, so that no client,
// however it behaves, holds up another or the stand-in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "platform/serve.h"

// Clients served at once; more are told so and let go.
constexpr int MOST_CONNECTIONS = 256;
// Clients being told so at once; more wait to be accepted.
constexpr int REFUSING_CONNECTIONS = 16;
// Reading from a client pauses while more than this waits for it to read.
constexpr size_t PAUSE_READING_BYTES = size_t{1} << 20;
// What all clients together may cost the stand-in while they do not read.
// Their answers waiting to be read are held to three quarters of it: the
// rest is for the queues' own keeping and for what each client whose
// reading is paused sent meanwhile (a read or two). Past it, the client
// that has the most answers waiting is let go, as many times as it takes,
// so that a flood the stand-in was asked for, or a crowd of clients that
// never read, costs this much at most.
constexpr size_t MOST_CLIENTS_COST_BYTES = size_t{64} << 20;
constexpr size_t MOST_WAITING_BYTES = MOST_CLIENTS_COST_BYTES / 4 * 3;
// The longest the loop waits without asking for the time.
constexpr int64_t LONGEST_WAIT_MS = 1000;
// The most handed to the backend at once.
constexpr size_t SEND_CHUNK_BYTES = 65536;

// How a connection ended. The handler hears it exactly once per connection.
enum class EndCause {
  CLOSED,   // the handler closed it
  WENT,     // the client hung up, or its connection failed
  DROPPED,  // it had the most waiting when all clients together had more than MOST_WAITING_BYTES
};

// What the loop tells its user, and asks of it; context is passed back.
struct LoopHandler {
  void* context;
  void (*connected)(void* context, int connection);
  void (*received)(void* context, int connection, const char* data, size_t size);
  void (*ended)(void* context, int connection, EndCause cause);
  // A client beyond MOST_CONNECTIONS, told so and let go.
  void (*refused)(void* context, int connection);
  // The next moment (monotonic, ms) the handler has something to do at, or
  // INT64_MAX; time_passed is called at the latest then.
  int64_t (*next_deadline_ms)(void* context);
  void (*time_passed)(void* context, int64_t now_ms);
  // What waited for the client to read has gone down to half of
  // PAUSE_READING_BYTES again: its reading goes on.
  void (*drained)(void* context, int connection);
  // The user asked the program to stop; it ends once this returns.
  void (*stopping)(void* context);
};

struct LoopConnection {
  int number = 0;  // 0: the slot is free
  // To send, in order. Kept in small blocks, so that what a client costs
  // stays near what waits for it, however many small answers pile up: no
  // buffer grows to twice what it holds.
  std::deque<char> queue;
  bool paused = false;   // by the handler
  bool backlog = false;  // reading paused while the queue is long
  bool close_when_sent = false;
  bool refused = false;  // told that there are too many, and let go
  // Closed while the handler was busy with it: the handler hears of its end
  // once the handler's call has returned.
  bool end_pending = false;
  EndCause cause = EndCause::CLOSED;
};

struct Loop {
  ServeBackend* backend;
  int slot_count;  // fixed at creation
  LoopConnection* connections;
  char* sending;         // SEND_CHUNK_BYTES: the front of a queue, as one piece for the backend
  int open_connections;  // served, not counting the refused
  size_t waiting_bytes;  // in every connection's queue
  int next_number;
  LoopHandler handler;
};

Loop* loop_create(uint32_t buffer_bytes);

// Queues bytes for the client; they are written as it takes them up.
void loop_send(Loop* loop, int connection, const std::string& bytes);

// Stops or resumes reading what the client sends.
void loop_pause(Loop* loop, int connection, bool paused);

// The bytes queued for the client that it has not read yet (0 for a
// connection that has ended).
size_t loop_unread_bytes(const Loop* loop, int connection);

// Closes the connection: at once, or once everything queued is written. The
// handler then hears that it ended (CLOSED), after this returns.
void loop_close(Loop* loop, int connection, bool after_sending);

// Runs the loop until the user asks the program to stop, then ends it.
[[noreturn]] void loop_run(Loop* loop, const LoopHandler& handler);
