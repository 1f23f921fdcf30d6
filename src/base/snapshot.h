// One reading of the game's status file, shared by the reader that makes it,
// the tick that compares it and the message that carries it.
#pragma once

#include <cstdint>

#include "base/text.h"

struct StatusSnapshot {
  char details[LINE_CAPACITY];  // first line, at most 255 bytes, no line end
  char state[LINE_CAPACITY];    // second line, likewise
  int64_t start;                // seconds since the Unix epoch
};
