// The game client's status file: three lines (details, state, start seconds)
// read as bytes into a snapshot. The agent only ever reads this file, and
// shares it while it does, so that the game can replace it at any moment.
#pragma once

#include <cstdint>

#include "base/snapshot.h"

// Reads the status file at path (as path_argument gives it) into *snapshot.
// Never fails: a missing or unreadable file gives empty texts, and a missing,
// zero or non-numeric start line gives agent_start.
void read_status_file(const char* path, int64_t agent_start, StatusSnapshot* snapshot);

// Converts a start line: leading white space, an optional sign, then decimal
// digits up to the first other byte. No digits gives 0; a number beyond the
// signed 64-bit range gives the nearest bound.
int64_t parse_start_seconds(const char* text);
