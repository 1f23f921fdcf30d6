// Discord's answers: the frames it sends back, read one at a time with a
// bound on every byte and every millisecond, and the few members of their
// JSON that the agent looks at. Nothing here trusts a byte of the peer's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ipc/wire.h"
#include "platform/platform.h"

// How long the agent waits for READY after its handshake before it publishes
// all the same, so that a peer that never answers still gets the activity.
constexpr uint32_t READY_TIMEOUT_MS = scaled_ms(3000);

// Bytes of a payload kept for reading; the rest of a longer one is skipped.
constexpr uint32_t ANSWER_CAPACITY = 4096;

// The most a wait for an answer reads, frames skipped included.
constexpr uint32_t ANSWER_LIMIT_BYTES = 64 * 4096;

// The opcode of a frame that holds none: no frame was read, or it broke off.
constexpr int32_t NO_OPCODE = -1;

struct AnswerFrame {
  int32_t opcode;              // NO_OPCODE when the frame holds nothing
  uint32_t length_bytes;       // the payload's length as the header gave it
  char text[ANSWER_CAPACITY];  // its first bytes, NUL-terminated; the rest is skipped
};

enum class AnswerResult {
  FRAME,          // *frame holds the next frame
  END_OF_STREAM,  // the peer hung up
  TIMED_OUT,      // the deadline came first
  GAME_ENDED,     // the watched process ended first
  UNREADABLE,     // a failed read, a length no frame has, or too many bytes
};

// A wait on one connection: its deadline and what it may still read.
struct AnswerWait {
  Handle endpoint;
  Handle process;
  int64_t deadline_ms;    // on the platform's monotonic clock
  uint32_t budget_bytes;  // left of ANSWER_LIMIT_BYTES
};

AnswerWait answer_wait(Handle endpoint, Handle process, uint32_t timeout_ms);

// Reads the next whole frame. Returns FRAME or why there is none; *frame
// then holds no frame (NO_OPCODE, empty text).
AnswerResult read_answer(AnswerWait* wait, AnswerFrame* frame);

enum class ReadyResult {
  READY,       // Discord answered READY
  REFUSED,     // it closed the connection (a CLOSE frame, or a hang-up)
  NO_READY,    // no READY within the time, or an answer that cannot be read
  GAME_ENDED,  // the watched process ended during the wait
};

// Waits for Discord's answer to the handshake, skipping frames that are not
// READY. *last_frame, when not null, receives the last frame read: the READY
// or CLOSE frame that ended the wait, for a caller that shows it, or no frame
// (NO_OPCODE) when none came whole.
ReadyResult await_ready(Handle endpoint, Handle process, AnswerFrame* last_frame);

// Finds the member at path (names of nested objects, outermost first) in the
// JSON text and writes its value into output (capacity bytes, cut and always
// terminated): a string decoded, anything else as written. Returns false when
// there is no such member or the text breaks off before it.
bool json_member(const char* json, const char* const* path, size_t depth, char* output, size_t capacity);

// The frame's top-level "evt" equals evt.
bool answer_event_is(const AnswerFrame& frame, const char* evt);
