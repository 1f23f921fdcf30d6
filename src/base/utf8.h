// Steps through UTF-8 text one character at a time, the way Discord's
// JavaScript side counts it: in UTF-16 code units. Bytes that are not part of
// a well-formed character are steps too, as JavaScript decodes them: the
// start of a character that breaks off is one replacement character, and so
// is any other stray byte. So any bytes can be walked.
#pragma once

#include <cstddef>

struct Utf8Step {
  size_t bytes;      // bytes this step takes: 1 to 4
  size_t units;      // UTF-16 code units Discord counts for it: 1, or 2 above U+FFFF
  bool well_formed;  // a whole, valid character (ASCII included)
  bool cut_short;    // a valid start of a character that the text's NUL cuts off
};

// The step at text, which must not point at the terminating NUL. A part that
// is not UTF-8 is one unit: the longest start of a character there, or else
// one byte. A character that the NUL cuts short is one step over its bytes,
// and one unit, as JavaScript decodes it.
Utf8Step utf8_step(const char* text);
