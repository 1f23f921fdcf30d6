// The readable view's way out: a bounded queue of whole lines that a thread
// of its own writes to standard output, a console, a file or a pipe, so
// that the event loop never waits on its own output. When the reader does
// not keep up (a paused terminal, a console holding a selection, a pipe
// nobody reads), whole lines are dropped and counted, never half lines, and
// a line says how many. It does not look at what the lines say.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Lines waiting to be written, at most; beyond them, lines are dropped.
constexpr size_t MOST_QUEUED_LINES = 2000;
constexpr size_t MOST_QUEUED_LINE_BYTES = size_t{1} << 20;

struct LineOutput;

// Starts writing lines to `to` on a thread of its own.
LineOutput* start_line_output(FILE* to);

// Queues one line (without its line end), or drops it when the queue is
// full. Never waits for the writing.
void put_line(LineOutput* output, const std::string& line);

// Waits until every queued line is written, for at most timeout_ms: for a
// program that is about to end.
void drain_line_output(LineOutput* output, int timeout_ms);
