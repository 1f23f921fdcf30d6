// The report as the player sees it and as it is saved: every sentence the
// doctor says, in the player's language, printed and kept whole, so that the
// last step can save it where the player finds it. It knows nothing of the
// steps, and nothing of where the report goes once kept.
#pragma once

#include <cstddef>

#include "doctor/sentences.h"
#include "ipc/answer.h"

struct Report {
  const Language* language;
};

// Prints a sentence, in the report's language, with its values, and keeps it.
void say(const Report& report, Say name, ...);

// Prints a printf format with its values, and keeps it.
void show(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Keeps a text that was already shown (the Linux doctor's report, which it
// printed itself).
void keep_shown(const char* text);

// A sentence kept but not shown yet, for one that must not be shown unless
// what it says comes true; it is then shown from the kept length it was kept
// at, or forgotten from there.
void keep_unshown(const Report& report, Say name, ...);
void show_kept_from(size_t at);
void forget_kept_from(size_t at);

// Everything kept so far, UTF-8 with LF line ends. Should the report
// outgrow its store (it never does with a handful of agents), it ends with
// what fitted and a line that says so.
const char* kept_report(size_t* length);

// A text from outside (the player's status file and what is made of it,
// Discord's words, a name in a folder, a command line) as a terminal shows
// it harmlessly, in buffer, for a sentence's %s: as it is, or between quotes.
constexpr size_t SHOWN_CAPACITY = 4 * ANSWER_CAPACITY + 3;  // every byte as \xNN, and the quotes
static_assert(ANSWER_CAPACITY >= 2400 && ANSWER_CAPACITY >= 128);

const char* visible(char* buffer, const char* text);
const char* quoted(char* buffer, const char* text);
