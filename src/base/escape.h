// Escaping of texts for the inside of a JSON string.
#pragma once

#include "base/text.h"

// Writes the JSON-escaped form of input into output, which holds
// ESCAPED_CAPACITY bytes. Only the double quote, the backslash and the bytes
// 0x01 to 0x1F are escaped; every other byte, UTF-8 included, passes as is.
// The output never exceeds ESCAPED_CAPACITY - 2 bytes: an input that would
// overflow it is cut after a whole escape or a whole UTF-8 character, and the
// rest is dropped.
void escape_json_string(const char* input, char* output);
