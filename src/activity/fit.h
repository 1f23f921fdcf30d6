// Fitting a status text to the length Discord accepts for details and state.
// Discord refuses the whole activity when either is shorter than 2 or longer
// than 128 characters, counted in UTF-16 code units, and the profile then
// shows nothing at all.
#pragma once

#include <cstddef>

constexpr size_t DISCORD_TEXT_MIN_UNITS = 2;
constexpr size_t DISCORD_TEXT_MAX_UNITS = 128;

// Writes into output (LINE_CAPACITY bytes) the longest prefix of whole
// characters of text (at most LINE_CAPACITY - 1 bytes) that is at most 128
// units long; a character that the end of text cuts short is dropped, and a
// text of a single unit gets one space appended. Bytes that are not UTF-8
// pass through and count as JavaScript decodes them: one unit for each broken
// character or stray byte. An empty text stays empty.
// Returns the number of units the text had before fitting, so that a caller
// can tell whether it was changed.
size_t fit_status_text(const char* text, char* output);
