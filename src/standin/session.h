// One client's conversation with the stand-in, from its handshake to its
// end, apart from how its bytes travel: what it sent and has yet to be
// taken, what Discord keeps of it, and what the stand-in asks of whoever
// carries its bytes: the answers to send, a pause, an end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "standin/cards.h"
#include "standin/events_log.h"
#include "standin/misbehaviour.h"
#include "standin/view.h"

// Discord's documented rate: at most this many activity updates in any
// window of this length.
constexpr size_t RATE_UPDATES = 5;
constexpr int64_t RATE_WINDOW_MS = 20000;
constexpr int64_t NO_UPDATE_MS = INT64_MIN;
static_assert(RATE_UPDATES == 5, "the record of updates below is written out for five and one more");

enum class SessionEnd {
  NONE,
  AT_ONCE,
  AFTER_SENDING,  // once its answers are written
};

struct Session {
  int connection = 0;
  MisbehaviourPlan plan;
  std::string inbox;  // received; from `taken` on not yet taken as frames
  size_t taken = 0;
  int frames = 0;  // frames taken, the handshake first
  std::string client_id;
  int64_t ready_at_ms = -1;  // READY held back until then
  int64_t close_at_ms = -1;  // closed then
  bool stopped_reading = false;
  // Answers sent that the client has not read yet, as its carrier last
  // said; frames wait in the inbox while these are too many.
  size_t answers_unread = 0;
  bool has_activity = false;
  // Its last RATE_UPDATES + 1 activity updates, the oldest first
  // (NO_UPDATE_MS: none yet): all it takes to tell one beyond Discord's rate.
  int64_t updates_ms[RATE_UPDATES + 1] = {NO_UPDATE_MS, NO_UPDATE_MS, NO_UPDATE_MS,
                                          NO_UPDATE_MS, NO_UPDATE_MS, NO_UPDATE_MS};

  // For whoever carries its bytes, who takes them and clears them.
  std::string outgoing;  // whole frames to send
  bool pause_reading = false;
  SessionEnd end = SessionEnd::NONE;
  const char* end_word = nullptr;  // the event word its end is logged with
  bool closing = false;            // the carrier has begun to end it
};

// Where a session's events and profile are shown, and how strict it is.
struct SessionContext {
  const EventsLog* events = nullptr;  // null: no events file
  View view;                          // its output null: no view
  bool agent_shape = false;           // every message held to the agent's exact shape
  ProfileCards* cards = nullptr;      // null: no page of profile cards
};

// A session for a new connection, with its misbehaviour plan.
Session start_session(int connection, const MisbehaviourPlan& plan);

// Asks for the session's end, with the event word it is logged with. The
// first ask counts.
void end_session(Session* session, SessionEnd how, const char* word);

// The word for a client that went: what it left unfinished says which.
const char* went_word(const Session& session);
