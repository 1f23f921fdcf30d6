// Well-formed UTF-8 as the Unicode standard defines it: no overlong forms,
// no surrogates, nothing above U+10FFFF.
#include "base/utf8.h"

namespace {

// How many bytes a character that starts with lead takes, and the range its
// second byte must lie in; 0 when lead starts no character.
size_t sequence_bytes(unsigned char lead, unsigned char* low, unsigned char* high) {
  *low = 0x80;
  *high = 0xBF;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead == 0xE0) *low = 0xA0;
  if (lead == 0xED) *high = 0x9F;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead == 0xF0) *low = 0x90;
  if (lead == 0xF4) *high = 0x8F;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

Utf8Step utf8_step(const char* text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  unsigned char low = 0, high = 0;
  size_t needed = sequence_bytes(bytes[0], &low, &high);
  if (needed == 0) return Utf8Step{1, 1, false, false};
  for (size_t i = 1; i < needed; ++i) {
    // Reading stops at the NUL, so nothing past the text is ever touched.
    // What came so far is one replacement character to JavaScript too.
    if (bytes[i] == 0) return Utf8Step{i, 1, false, true};
    // What came so far is the start of a character that breaks off here:
    // JavaScript decodes it as one replacement character.
    if (bytes[i] < low || bytes[i] > high) return Utf8Step{i, 1, false, false};
    low = 0x80;
    high = 0xBF;
  }
  return Utf8Step{needed, needed == 4 ? 2u : 1u, true, false};
}
