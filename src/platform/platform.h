// The agent's only window on the operating system: process wait, the
// one-agent-per-process lock, the Discord endpoint, the status file, sleeping
// and the clock.
// One implementation is linked per build (win32, posix, or the scripted fake
// of the unit tests); nothing above this header includes an OS header.
#pragma once

#include <cstddef>
#include <cstdint>

// A test-only build of the soak run shrinks every duration by this factor so
// that thousands of ticks fit into a minute; shipped builds keep 1.
#ifndef BRELLVIK_TIME_DIVISOR
#define BRELLVIK_TIME_DIVISOR 1
#endif

constexpr uint32_t scaled_ms(uint32_t ms) { return ms / BRELLVIK_TIME_DIVISOR; }

// An open process, lock or endpoint: a Windows HANDLE or a POSIX descriptor.
using Handle = intptr_t;
constexpr Handle NO_HANDLE = -1;

// A frame write that the peer does not take up within this time fails, so a
// Discord that stopped reading can never hold the agent past the game's end.
constexpr uint32_t WRITE_TIMEOUT_MS = scaled_ms(1000);

enum class LockResult {
  TAKEN,           // this agent now serves the pid
  HELD_ELSEWHERE,  // another agent already serves it
  UNAVAILABLE,     // the lock could not be made; the agent runs without it
};

// How a wait on the Discord endpoint ended.
enum class ReadResult {
  GOT_BYTES,      // at least one byte was read
  END_OF_STREAM,  // the peer closed or reset the connection
  TIMED_OUT,
  PROCESS_ENDED,  // the watched process ended first
  FAILED,
};

// Opens the watched process for waiting only. Returns NO_HANDLE when there is
// no such process, no access, or pid is 0. The handle is never closed: the
// operating system releases it when the agent exits.
Handle open_process(uint32_t pid);

// The second way of watching: opens the lock file at path and returns a
// handle that waits and writes treat like a process, which "ends" once no one
// else holds a lock on the file any more. Returns NO_HANDLE when the file is
// missing or not locked by anyone else, so that the agent never outlives
// what it follows. Only where the agent can follow a lock (Linux).
Handle follow_lock(const char* path);

// Closes every descriptor beyond the standard three that the agent was
// started with: a starter under Wine hands on some of its own.
void close_inherited_descriptors();

// Removes a file; nothing happens when it is not there.
void remove_file(const char* path);

// Under Wine on a Linux host, when the Linux agent is shipped beside this
// program as "brellvik-presence": locks a new temporary file, starts the
// Linux agent once to follow that lock and talk to the native Discord, and
// returns true; the lock is held until this program ends. Returns false, and
// leaves nothing behind, anywhere else and when any step fails.
bool hand_off_to_native_agent(const char* client_id, const char* status_path);

// Waits at most timeout_ms for the process to end. Returns true when it still
// runs after the whole time; false when it ended or the wait itself failed.
bool wait_process(Handle process, uint32_t timeout_ms);

// Takes the machine-wide lock of this name, held until the agent exits.
LockResult take_instance_lock(const char* name);

// Opens Discord's IPC endpoint number index (0 to 9) for reading and writing.
// Returns NO_HANDLE when nothing listening there accepts the connection, and
// when the listener is not the player's own (it could be anyone's on a shared
// machine, and would then read the player's activity).
Handle open_endpoint(int index);

// What one place where an endpoint may live held, for a report.
enum class EndpointFinding {
  NOTHING,        // no pipe or socket of that name
  REFUSED,        // a socket that takes no connections (a Discord that quit)
  BUSY,           // all instances in use, or the listener's queue full
  ACCESS_DENIED,  // the listener runs with other rights than this program
  OTHER_USER,     // a socket whose listener runs as another user
  ACCEPTED,
  FAILED,  // anything else
};

constexpr size_t PLACE_CAPACITY = 128;

struct EndpointLook {
  char place[PLACE_CAPACITY];  // the pipe name or socket path, cut to fit
  EndpointFinding finding;
};

// As open_endpoint, and calls tell with every place it looked at, in order.
Handle open_endpoint_telling(int index, void (*tell)(const EndpointLook& look, void* context), void* context);

// Writes size bytes, giving up after WRITE_TIMEOUT_MS or when process ends.
// Stores the number of bytes taken up in *written. Returns false when the
// write failed; a true result may still have taken fewer bytes.
bool write_bytes(Handle endpoint, Handle process, const void* data, uint32_t size, uint32_t* written);

// Reads at most size bytes, waiting up to timeout_ms for the first of them,
// and no longer once process has ended. *got holds the count read.
ReadResult read_within(Handle endpoint, Handle process, void* data, uint32_t size, uint32_t timeout_ms,
                       uint32_t* got);

// Stores the number of bytes waiting to be read in *waiting, without waiting
// for any. Returns false when the peer has closed or reset the connection.
bool peek_bytes(Handle endpoint, uint32_t* waiting);

// Reads at most size bytes that peek_bytes reported as waiting. Returns false
// on failure; *got holds the count read (0 at end of stream).
bool read_bytes(Handle endpoint, void* data, uint32_t size, uint32_t* got);

void close_handle(Handle endpoint);

// The command-line argument at index (below argc) as a path for open_file.
// On Windows that is the wide argument in UTF-8 (the narrow one has lost every
// character outside the ANSI code page); elsewhere it is argv[index] itself.
// The text lives until the agent exits.
const char* path_argument(int argc, char** argv, int index);

// Opens a file for reading only, sharing it so that the game can replace or
// delete it while it is open. Returns NO_HANDLE when it cannot be opened.
Handle open_file(const char* path);

// Reads at most size bytes. Returns false on failure; *got is 0 at the end.
bool read_file(Handle file, void* data, uint32_t size, uint32_t* got);

void close_file(Handle file);

void sleep_ms(uint32_t ms);

// Seconds since the Unix epoch.
int64_t now_seconds();

// This program's own process id.
uint32_t own_process_id();

// Makes the console show the UTF-8 text a console program prints.
void use_utf8_console();

// Milliseconds on a clock that only moves forward, for deadlines.
int64_t monotonic_ms();
