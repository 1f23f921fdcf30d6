// Visible texts: what is shown as it is, and what as \xNN.
#include "base/visible.h"

#include "base/utf8.h"

namespace {

// C0, DEL and C1 (U+0080 to U+009F, whose UTF-8 form starts with C2).
bool is_control(const char* at, const Utf8Step& step) {
  const auto lead = static_cast<unsigned char>(at[0]);
  if (step.bytes == 1) return lead < 0x20 || lead == 0x7F;
  return step.bytes == 2 && lead == 0xC2 && static_cast<unsigned char>(at[1]) < 0xA0;
}

void put_hex_byte(BoundedText& out, unsigned char byte) {
  static const char DIGITS[] = "0123456789ABCDEF";
  put_text(out, "\\x");
  put_byte(out, static_cast<unsigned char>(DIGITS[byte >> 4]));
  put_byte(out, static_cast<unsigned char>(DIGITS[byte & 15]));
}

}  // namespace

size_t put_visible(BoundedText& out, const char* text, size_t length, size_t most_bytes) {
  size_t at = 0;
  while (at < length) {
    // An embedded NUL is a control byte of its own; utf8_step stops at one.
    const Utf8Step step = text[at] == '\0' ? Utf8Step{1, 1, false, false} : utf8_step(text + at);
    if (most_bytes != 0 && at + step.bytes > most_bytes) break;
    if (!step.well_formed || is_control(text + at, step)) {
      for (size_t i = 0; i < step.bytes; ++i) put_hex_byte(out, static_cast<unsigned char>(text[at + i]));
    } else {
      for (size_t i = 0; i < step.bytes; ++i) put_byte(out, static_cast<unsigned char>(text[at + i]));
    }
    at += step.bytes;
  }
  return length - at;
}
