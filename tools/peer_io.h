// The stand-in peer's transport: one listening endpoint that serves one
// client at a time, as a Unix domain socket or a Windows named pipe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PeerEndpoint {
  int index = 0;
  std::string folder;         // POSIX: where the socket lives; empty: the runtime folder
  uint32_t buffer_bytes = 0;  // Windows: the pipe's buffer sizes; 0: the system's default
  std::string where;          // filled in: the socket path or pipe name
};

// Creates the endpoint and starts taking connections. Returns false on failure.
bool peer_listen(PeerEndpoint* endpoint);

// Keeps the endpoint's name taken but refuses every connection to it.
bool peer_refuse(PeerEndpoint* endpoint);

// Stops taking connections and removes the endpoint's name.
void peer_unlisten(PeerEndpoint* endpoint);

// Waits for the next client. Returns false on failure.
bool peer_accept(PeerEndpoint* endpoint);

// Reads up to size bytes from the client, waiting for at least one.
// Returns the count, 0 when the client has gone, -1 on failure.
long peer_read(void* data, size_t size);

// Bytes the client has sent that wait to be read, without waiting.
uint32_t peer_waiting_bytes();

// Writes all bytes to the client. Returns false when it has gone.
bool peer_write(const void* data, size_t size);

// Drops the current client.
void peer_disconnect(PeerEndpoint* endpoint);

// Starts a program with these arguments (UTF-8), without waiting for it.
bool peer_start(const std::vector<std::string>& argv);
uint32_t peer_own_pid();

void peer_sleep_ms(int ms);
[[noreturn]] void peer_sleep_forever();
int64_t peer_now_seconds();
