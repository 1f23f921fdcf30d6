// The command line: client id, watched pid and status path. The doctor reads
// a running agent's command line with the same code.
#pragma once

#include <cstdint>

#include "base/text.h"

// Put before a lock file's path in place of the game's pid, it starts the
// agent the second way: it then lives as long as someone else holds a lock on
// that file (the Windows agent, when it hands Discord over under Wine).
constexpr char LOCK_ARGUMENT_PREFIX[] = "lock:";

// Where the status path stands in the argument vector, after the program's
// name, the client id and the pid.
constexpr int STATUS_PATH_ARGUMENT = 3;

struct AgentOptions {
  char client_id[NAME_CAPACITY];  // cut to its first NAME_CAPACITY - 1 bytes
  uint32_t watched_pid;
  const char* pid_argument;  // the game's pid as given; null in the second way
  const char* lock_path;     // the second way: the lock file to follow; null otherwise
  const char* status_path;   // the argument, unchanged
};

// Converts a pid argument as a 32-bit strtoul with base 10 does: leading white
// space and a sign are accepted, conversion stops at the first non-digit, no
// digits give 0, a value above 4294967295 gives 4294967295, and a minus sign
// negates in unsigned 32-bit arithmetic.
uint32_t parse_pid(const char* text);

// Fills options from the three arguments after the program name: client id,
// then the game's pid or "lock:" and a lock file's path, then the status
// path. Returns false when fewer than three were given. The texts point into
// argv.
bool parse_arguments(int argc, char** argv, AgentOptions* options);

// Splits a Windows command line into arguments in place, by the rules the
// Microsoft C runtime splits the agent's own with: the program's name up to
// the first space or tab outside double quotes, which only group there;
// then arguments separated by spaces and tabs, where double quotes group,
// "" within quotes stands for one quote, and backslashes are literal except
// before a double quote (2n backslashes and a quote: n backslashes, and the
// quote groups; 2n + 1: n backslashes and a literal quote). Stores at most
// most_arguments pointers into line in argv and returns how many it stored.
int split_windows_command_line(char* line, char** argv, int most_arguments);
