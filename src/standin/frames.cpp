// Taking frames, and the misbehaviour they trigger.
#include "standin/frames.h"

#include <string>

#include "ipc/wire.h"
#include "standin/answers.h"
#include "standin/event_words.h"

namespace {

// Inbox capacity above this is given back once the inbox empties.
constexpr size_t KEPT_INBOX_BYTES = 4096;

void stop_reading(Session* session, const SessionContext& context) {
  log_event(context.events, event_word::STOPPED_READING, session->connection);
  session->stopped_reading = true;
  // stopped_reading ends frame taking for good; pause_reading is the one-off request the carrier
  // turns into a loop pause and then clears.
  session->pause_reading = true;
}

// What the plan asks right after the handshake.
void after_handshake(Session* session, const SessionContext& context) {
  // The handshake's answer is already queued, so the flood follows it; an ending after sending
  // lets both go out first.
  if (session->plan.flood_bytes != 0) {
    flood(session, session->plan.flood_bytes);
    log_event(context.events, event_word::FLOODED, session->connection);
  }
  if (session->plan.close_after_handshake)
    end_session(session, SessionEnd::AFTER_SENDING, event_word::CLOSED);
}

// Takes the session's whole frames, one at a time, as long as it is read.
void take_frames(Session* session, const SessionContext& context, int64_t now_ms) {
  const MisbehaviourPlan& plan = session->plan;
  // Frames wait while READY is held back (ready_at_ms set) and resume once send_ready runs from
  // session_time_passed.
  while (!session->stopped_reading && session->ready_at_ms < 0 && session->end == SessionEnd::NONE) {
    // Checked first, so when both counts are reached at once, stopping reading wins over closing
    // at frame_limit.
    if (plan.stop_reading_after >= 0 && session->frames >= plan.stop_reading_after) {
      stop_reading(session, context);
      return;
    }
    // frames is 1 right after the handshake, so this chaos stops reading before the second frame
    // and closes STOPPED_READING_MS later.
    if (plan.chaos == Chaos::STOP_READING && session->frames == 1) {
      stop_reading(session, context);
      session->close_at_ms = now_ms + STOPPED_READING_MS;
      return;
    }
    // With frame_limit N, N frames are answered and the session closes before taking another.
    if (session->frames == plan.frame_limit) {
      end_session(session, SessionEnd::AT_ONCE, event_word::CLOSED);
      return;
    }
    const size_t waiting = session->inbox.size() - session->taken;
    if (waiting < FRAME_HEADER_BYTES) break;
    // Each answer waits to be read: the next frame waits until it has room.
    if (session->answers_unread + session->outgoing.size() > MOST_ANSWERS_UNREAD_BYTES) break;
    const auto* header = reinterpret_cast<const unsigned char*>(session->inbox.data() + session->taken);
    const auto opcode = static_cast<int32_t>(get_le32(header));
    const uint32_t length = get_le32(header + 4);
    // The length is judged from the header alone, before its payload has arrived.
    if (length > MOST_PAYLOAD_BYTES) {
      log_event(context.events, event_word::FRAME, session->connection,
                std::to_string(opcode) + " " + std::to_string(length) + " bad too long");
      end_session(session, SessionEnd::AT_ONCE, event_word::EOF_AT_FRAME);
      return;
    }
    // Closes once the second frame's header is in, whether or not its payload is.
    if (plan.chaos == Chaos::CLOSE_MID_FRAME && session->frames == 1) {
      end_session(session, SessionEnd::AT_ONCE, event_word::CLOSED_MID_FRAME);
      return;
    }
    if (waiting < FRAME_HEADER_BYTES + length) break;
    const std::string payload = session->inbox.substr(session->taken + FRAME_HEADER_BYTES, length);
    session->taken += FRAME_HEADER_BYTES + length;
    // frames counts taken frames, so only the first goes to answer_handshake.
    const bool handshake = session->frames++ == 0;
    const bool goes_on = handshake ? answer_handshake(session, context, opcode, payload, now_ms)
                                   : answer_frame(session, context, opcode, payload, now_ms);
    if (!goes_on) {
      end_session(session, SessionEnd::AFTER_SENDING, event_word::EOF_AT_FRAME);
      return;
    }
    if (handshake) after_handshake(session, context);
  }
  // What was taken goes; the inbox is moved down only once it is mostly
  // taken, and a large one emptied gives its memory back, which a client
  // that sent a burst would otherwise keep for good.
  if (session->taken > session->inbox.size() / 2) {
    // With 100 bytes in the inbox, 60 taken moves the 40 left down to the start; 40 taken leaves
    // the inbox as it is and taken keeps its offset.
    session->inbox.erase(0, session->taken);
    session->taken = 0;
    if (session->inbox.empty() && session->inbox.capacity() > KEPT_INBOX_BYTES)
      std::string().swap(session->inbox);
  }
}

}  // namespace

void session_received(Session* session, const SessionContext& context, const char* data, size_t size,
                      int64_t now_ms) {
  record_bytes(context.events, session->connection, data, size);
  session->inbox.append(data, size);
  take_frames(session, context, now_ms);
}

void session_take_waiting(Session* session, const SessionContext& context, int64_t now_ms) {
  take_frames(session, context, now_ms);
}

bool session_waits_for_reader(const Session& session) {
  // Mirrors the room check in take_frames, but is false when less than a header waits, since then
  // there is nothing for a reader to hold back.
  if (session.inbox.size() - session.taken < FRAME_HEADER_BYTES) return false;
  return session.answers_unread + session.outgoing.size() > MOST_ANSWERS_UNREAD_BYTES;
}

void session_time_passed(Session* session, const SessionContext& context, int64_t now_ms) {
  // A due close wins and returns, so a READY due at the same time is not sent.
  if (session->close_at_ms >= 0 && now_ms >= session->close_at_ms) {
    session->close_at_ms = -1;
    end_session(session, SessionEnd::AT_ONCE, event_word::CLOSED);
    return;
  }
  if (session->ready_at_ms >= 0 && now_ms >= session->ready_at_ms) {
    send_ready(session, context);
    // Frames that waited behind the held READY are taken now.
    take_frames(session, context, now_ms);
  }
}

int64_t session_deadline_ms(const Session& session) {
  // -1 in either field means unset; with neither set the result is INT64_MAX.
  int64_t next = INT64_MAX;
  if (session.ready_at_ms >= 0 && session.ready_at_ms < next) next = session.ready_at_ms;
  if (session.close_at_ms >= 0 && session.close_at_ms < next) next = session.close_at_ms;
  return next;
}
