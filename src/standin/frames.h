// A session's frames: what a client sends, taken a whole frame at a time as
// long as it is read, each answered in turn, and the misbehaviour that its
// plan times by frames and by the clock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "standin/session.h"

// The longest payload taken; a longer frame ends the connection.
constexpr uint32_t MOST_PAYLOAD_BYTES = 65536;
// A connection that stopped reading is closed after this long.
constexpr int64_t STOPPED_READING_MS = 500;
// Frames are taken while no more than this of a client's answers waits for
// it to read them, whatever the frames' sizes: one that sends and never
// reads costs about this much, and no more.
constexpr size_t MOST_ANSWERS_UNREAD_BYTES = size_t{1} << 20;

// Takes bytes the client sent, and every whole frame they complete.
void session_received(Session* session, const SessionContext& context, const char* data, size_t size,
                      int64_t now_ms);

// Takes the frames that waited for the client to read its answers, as far
// as session->answers_unread now allows.
void session_take_waiting(Session* session, const SessionContext& context, int64_t now_ms);

// True while whole frames wait in the inbox for the client to read its answers.
bool session_waits_for_reader(const Session& session);

// Does what was due by now: a late READY, a planned close.
void session_time_passed(Session* session, const SessionContext& context, int64_t now_ms);

// The next moment the session has something to do at, or INT64_MAX.
int64_t session_deadline_ms(const Session& session);
