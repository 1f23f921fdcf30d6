// JSON string escaping with a hard output bound. It never repairs or checks
// UTF-8: bytes from 0x80 up are copied one by one.
#include "activity/escape.h"

namespace {

// Room kept after each encoding: one more six-byte escape and the NUL.
constexpr size_t ROOM_FOR_NEXT_BYTES = 7;

const char HEX_DIGITS[] = "0123456789abcdef";

}  // namespace

void escape_json_string(const char* input, char* output) {
  const auto* next = reinterpret_cast<const unsigned char*>(input);
  size_t n = 0;
  if (*next == 0) {
    output[0] = '\0';
    return;
  }
  for (;;) {
    unsigned char byte = *next++;
    if (byte == '"' || byte == '\\') {
      output[n++] = '\\';
      output[n++] = static_cast<char>(byte);
    } else if (byte < 0x20) {
      output[n++] = '\\';
      output[n++] = 'u';
      output[n++] = '0';
      output[n++] = '0';
      output[n++] = HEX_DIGITS[byte >> 4];
      output[n++] = HEX_DIGITS[byte & 0x0F];
    } else {
      output[n++] = static_cast<char>(byte);
    }
    // Checked only between whole encodings, so an escape is never split.
    if (*next == 0 || n + ROOM_FOR_NEXT_BYTES > ESCAPED_CAPACITY - 1) break;
  }
  output[n] = '\0';
}
