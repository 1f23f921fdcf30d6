// The status file reader. It reads fixed 255-byte slots with fgets rather than
// whole lines, so a long line spills into the next slot; that is the format
// the game client relies on. It keeps nothing between reads.
#include "status/status.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int SLOT_COUNT = 3;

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

void read_status_file(const char* path, int64_t agent_start, StatusSnapshot* snapshot) {
  char slots[SLOT_COUNT][LINE_CAPACITY];
  memset(slots, 0, sizeof slots);

  if (FILE* file = fopen(path, "rb")) {
    for (auto& slot : slots) {
      if (fgets(slot, LINE_CAPACITY, file) == nullptr) {
        // After a read error the slot's content is undefined; keep it empty.
        memset(slot, 0, LINE_CAPACITY);
        break;
      }
      slot[strcspn(slot, "\r\n")] = '\0';
    }
    fclose(file);
  }

  memcpy(snapshot->details, slots[0], LINE_CAPACITY);
  memcpy(snapshot->state, slots[1], LINE_CAPACITY);
  int64_t start = slots[2][0] != '\0' ? parse_start_seconds(slots[2]) : 0;
  snapshot->start = start != 0 ? start : agent_start;
}
