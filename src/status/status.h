// The game client's status file: three lines (details, state, start seconds)
// read as bytes into a snapshot. The agent only ever reads this file, and
// shares it while it does, so that the game can replace it at any moment.
#pragma once

#include <cstdint>

#include "base/snapshot.h"

constexpr uint32_t STATUS_SLOT_COUNT = 3;

// Reads the first three lines of the status file at path into slots, as the
// agent takes them: each at most 255 bytes (a longer line spills into the
// next slot), cut at the first CR or LF. Slots the file does not reach are
// empty. *spilled_line (when not null) receives the number of the first
// line, counted from 1, that did not fit its slot and spilled into the next
// one, or 0. Returns false when the file could not be opened.
bool read_status_slots(const char* path, char slots[STATUS_SLOT_COUNT][LINE_CAPACITY],
                       uint32_t* spilled_line);

// Reads the status file at path (as path_argument gives it) into *snapshot.
// Always gives a snapshot: a missing or unreadable file gives empty texts,
// and a missing, zero or non-numeric start line gives agent_start. Returns
// false when the file could not be opened.
bool read_status_file(const char* path, int64_t agent_start, StatusSnapshot* snapshot);

// Converts a start line: leading white space, an optional sign, then decimal
// digits up to the first other byte. No digits gives 0; a number beyond the
// signed 64-bit range gives the nearest bound.
int64_t parse_start_seconds(const char* text);
