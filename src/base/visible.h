// Texts from outside (a status file, Discord's words, what a client sent)
// as a terminal shows them harmlessly: no byte of theirs can move the
// cursor, recolour the screen, retitle a window or switch a terminal's
// modes. It does not quote, and it knows nothing of where the text goes.
#pragma once

#include <cstddef>

#include "base/text.h"

// Appends the length bytes at text (followed by a NUL there) as they are,
// but with control characters (C0, DEL and C1) and bytes that are not
// UTF-8 written as \xNN, a byte at a time. Takes at most most_bytes of text
// (0: all), ending at a whole character. Returns how many bytes of text it
// left out.
size_t put_visible(BoundedText& out, const char* text, size_t length, size_t most_bytes);
