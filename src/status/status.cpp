// The status file reader. It reads fixed 255-byte slots rather than whole
// lines, so a long line spills into the next slot; that is the format the
// game client relies on. It keeps nothing between reads.
#include "status/status.h"

#include <cstring>

#include "platform/platform.h"

namespace {

constexpr uint32_t SLOT_COUNT = STATUS_SLOT_COUNT;
// A slot takes a line up to and including its LF, but at most this much.
constexpr uint32_t SLOT_BYTES = LINE_CAPACITY - 1;

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

int64_t parse_start_seconds(const char* text) {
  const char* p = text;
  while (is_space(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  // Accumulated as a magnitude; the negative bound is one larger than the positive.
  const uint64_t limit = negative ? uint64_t{INT64_MAX} + 1 : uint64_t{INT64_MAX};
  uint64_t magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    unsigned digit = static_cast<unsigned>(*p - '0');
    if (magnitude > (limit - digit) / 10) {
      magnitude = limit;
      break;
    }
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<int64_t>(magnitude);
  return magnitude == limit ? INT64_MIN : -static_cast<int64_t>(magnitude);
}

bool read_status_slots(const char* path, char slots[STATUS_SLOT_COUNT][LINE_CAPACITY],
                       uint32_t* spilled_line) {
  // The file's first bytes, as many as three slots can take.
  char bytes[SLOT_COUNT * SLOT_BYTES];
  uint32_t length = 0;
  bool failed = false;
  Handle file = open_file(path);
  if (file != NO_HANDLE) {
    while (length < sizeof bytes) {
      uint32_t got = 0;
      if (!read_file(file, bytes + length, static_cast<uint32_t>(sizeof bytes) - length, &got)) {
        failed = true;
        break;
      }
      if (got == 0) break;
      length += got;
    }
    close_file(file);
  }

  // Each slot takes the next line, or the next 255 bytes of a longer one.
  memset(slots, 0, SLOT_COUNT * LINE_CAPACITY);
  if (spilled_line != nullptr) *spilled_line = 0;
  uint32_t at = 0;
  for (uint32_t i = 0; i < SLOT_COUNT; ++i) {
    char* slot = slots[i];
    if (at >= length) break;
    uint32_t end = at;
    while (end < length && end - at < SLOT_BYTES) {
      if (bytes[end++] == '\n') break;
    }
    // A slot that a read error cut off is not used, nor any after it.
    const bool whole_line = bytes[end - 1] == '\n';
    if (failed && end == length && !whole_line && end - at != SLOT_BYTES) break;
    memcpy(slot, bytes + at, end - at);
    // Also ends the text at an embedded NUL.
    slot[strcspn(slot, "\r\n")] = '\0';
    // A full slot without its LF leaves the rest of the line to the next one;
    // until then, each slot holds one line of the file.
    if (spilled_line != nullptr && *spilled_line == 0 && !whole_line && end < length && i + 1 < SLOT_COUNT) {
      *spilled_line = i + 1;
    }
    at = end;
  }
  return file != NO_HANDLE;
}

bool read_status_file(const char* path, int64_t agent_start, StatusSnapshot* snapshot) {
  char slots[SLOT_COUNT][LINE_CAPACITY];
  const bool opened = read_status_slots(path, slots, nullptr);
  memcpy(snapshot->details, slots[0], LINE_CAPACITY);
  memcpy(snapshot->state, slots[1], LINE_CAPACITY);
  int64_t start = slots[2][0] != '\0' ? parse_start_seconds(slots[2]) : 0;
  snapshot->start = start != 0 ? start : agent_start;
  return opened;
}
