// JSON string escaping with a hard output bound. It neither checks nor
// repairs UTF-8, but it never splits a well-formed character: the cut that
// the bound forces falls between whole characters or escapes.
#include "base/escape.h"

#include "base/utf8.h"

namespace {

// Room kept after each step: one more six-byte escape and the NUL.
constexpr size_t ROOM_FOR_NEXT_BYTES = 7;

const char HEX_DIGITS[] = "0123456789abcdef";

}  // namespace

void escape_json_string(const char* input, char* output) {
  const char* next = input;
  size_t n = 0;
  if (*next == 0) {
    output[0] = '\0';
    return;
  }
  for (;;) {
    auto byte = static_cast<unsigned char>(*next);
    if (byte == '"' || byte == '\\') {
      output[n++] = '\\';
      output[n++] = static_cast<char>(byte);
      next++;
    } else if (byte < 0x20) {
      output[n++] = '\\';
      output[n++] = 'u';
      output[n++] = '0';
      output[n++] = '0';
      output[n++] = HEX_DIGITS[byte >> 4];
      output[n++] = HEX_DIGITS[byte & 0x0F];
      next++;
    } else {
      // A whole character is at most four bytes, within the room kept.
      Utf8Step step = utf8_step(next);
      size_t bytes = step.well_formed ? step.bytes : 1;
      for (size_t i = 0; i < bytes; ++i) output[n++] = *next++;
    }
    // Checked only between whole steps, so neither an escape nor a
    // character is ever split.
    if (*next == 0 || n + ROOM_FOR_NEXT_BYTES > ESCAPED_CAPACITY - 1) break;
  }
  output[n] = '\0';
}
