// The game client's status file: three lines (details, state, start seconds)
// read as bytes into a snapshot. The agent only ever reads this file.
#pragma once

#include <cstdint>

#include "activity/text.h"

struct StatusSnapshot {
  char details[LINE_CAPACITY];
  char state[LINE_CAPACITY];
  int64_t start;  // seconds since the Unix epoch
};

// Reads the status file at path into *snapshot. Never fails: a missing or
// unreadable file gives empty texts, and a missing, zero or non-numeric start
// line gives agent_start.
void read_status_file(const char* path, int64_t agent_start, StatusSnapshot* snapshot);

// Converts a start line: leading white space, an optional sign, then decimal
// digits up to the first other byte. No digits gives 0; a number beyond the
// signed 64-bit range gives the nearest bound.
int64_t parse_start_seconds(const char* text);
