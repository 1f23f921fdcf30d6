// The command line: client id, watched pid and status path.
#pragma once

#include <cstdint>

#include "base/text.h"

// Put before a lock file's path in place of the game's pid, it starts the
// agent the second way: it then lives as long as someone else holds a lock on
// that file (the Windows agent, when it hands Discord over under Wine).
constexpr char LOCK_ARGUMENT_PREFIX[] = "lock:";

struct AgentOptions {
  char client_id[NAME_CAPACITY];  // cut to its first NAME_CAPACITY - 1 bytes
  uint32_t watched_pid;
  const char* lock_path;    // the second way: the lock file to follow; null otherwise
  const char* status_path;  // the argument, unchanged, as the platform's path_argument gives it
};

// Converts a pid argument as a 32-bit strtoul with base 10 does: leading white
// space and a sign are accepted, conversion stops at the first non-digit, no
// digits give 0, a value above 4294967295 gives 4294967295, and a minus sign
// negates in unsigned 32-bit arithmetic.
uint32_t parse_pid(const char* text);

// Fills options from the three arguments after the program name: client id,
// then the game's pid or "lock:" and a lock file's path, then the status
// path. Returns false when fewer than three were given.
bool parse_arguments(int argc, char** argv, AgentOptions* options);
