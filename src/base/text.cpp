// The bounded text builder. Every put goes through put_byte, which is the one
// place that keeps the text terminated and inside its buffer.
#include "base/text.h"

BoundedText text_out(char* data, size_t capacity) {
  data[0] = '\0';
  return BoundedText{data, capacity, 0};
}

void put_byte(BoundedText& out, unsigned char byte) {
  if (out.length + 1 < out.capacity) {
    out.data[out.length] = static_cast<char>(byte);
    out.data[out.length + 1] = '\0';
  }
  out.length++;
}

void put_text(BoundedText& out, const char* text) {
  for (const char* p = text; *p != '\0'; ++p) put_byte(out, static_cast<unsigned char>(*p));
}

void put_unsigned(BoundedText& out, uint64_t value) {
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) put_byte(out, static_cast<unsigned char>(digits[--count]));
}

void put_signed(BoundedText& out, int64_t value) {
  if (value >= 0) {
    put_unsigned(out, static_cast<uint64_t>(value));
    return;
  }
  put_byte(out, '-');
  // Negate in unsigned arithmetic so that the smallest value has a magnitude too.
  put_unsigned(out, 0 - static_cast<uint64_t>(value));
}
