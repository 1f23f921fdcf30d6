// Bounded NUL-terminated texts: the capacities every subsystem shares, and a
// small builder with snprintf semantics that fills them. It formats only the
// few things the agent needs (texts and decimal integers), without locale.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t NAME_CAPACITY = 64;        // client id, lock name
constexpr size_t LINE_CAPACITY = 256;       // one status line or snapshot text
constexpr size_t ESCAPED_CAPACITY = 600;    // one escaped status text
constexpr size_t ACTIVITY_CAPACITY = 2400;  // the SET_ACTIVITY text

// Output into a caller's buffer. The text is cut at capacity - 1 bytes and
// always terminated; length counts every byte put, so a length of capacity or
// more means the text was cut.
struct BoundedText {
  char* data;
  size_t capacity;
  size_t length;
};

// Starts an empty text in data, which must hold at least one byte.
BoundedText text_out(char* data, size_t capacity);

void put_byte(BoundedText& out, unsigned char byte);
void put_text(BoundedText& out, const char* text);
void put_unsigned(BoundedText& out, uint64_t value);
void put_signed(BoundedText& out, int64_t value);
