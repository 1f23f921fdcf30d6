// A session's start and end.
#include "standin/session.h"

#include "ipc/wire.h"
#include "standin/event_words.h"

Session start_session(int connection, const MisbehaviourPlan& plan) {
  Session session;
  session.connection = connection;
  session.plan = plan;
  return session;
}

void end_session(Session* session, SessionEnd how, const char* word) {
  // Only the first request counts: once an end is set, a later call, even one asking for AT_ONCE
  // after AFTER_SENDING, changes neither the end nor its word.
  if (session->end != SessionEnd::NONE) return;
  session->end = how;
  session->end_word = word;
}

const char* went_word(const Session& session) {
  // The bytes received but not yet taken as frames: none means the client went between frames,
  // fewer than a header means it went mid-header, and more means it went mid-frame.
  const size_t left = session.inbox.size() - session.taken;
  return left == 0                   ? event_word::EOF_AT_FRAME
         : left < FRAME_HEADER_BYTES ? event_word::EOF_MID_HEADER
                                     : event_word::EOF_MID_FRAME;
}
