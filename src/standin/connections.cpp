// Sessions carried by the loop.
#include "standin/connections.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/platform.h"
#include "standin/event_words.h"
#include "standin/frames.h"

namespace {

constexpr size_t KEPT_OUTGOING_BYTES = 65536;

StandIn* stand_in_of(void* context) { return static_cast<StandIn*>(context); }

// Does what the session asks of its carrier, once.
void carry(StandIn* stand_in, Session* session) {
  const int connection = session->connection;
  if (!session->outgoing.empty()) {
    loop_send(stand_in->loop, connection, session->outgoing);
    // Many answers at once leave a large buffer behind, which a client that
    // never reads would otherwise keep for good.
    if (session->outgoing.capacity() > KEPT_OUTGOING_BYTES) {
      std::string().swap(session->outgoing);
    } else {
      session->outgoing.clear();
    }
  }
  if (session->pause_reading) {
    loop_pause(stand_in->loop, connection, true);
    session->pause_reading = false;
  }
  if (session->end != SessionEnd::NONE && !session->closing) {
    session->closing = true;
    loop_close(stand_in->loop, connection, session->end == SessionEnd::AFTER_SENDING);
  }
}

void connected(void* context, int connection) {
  StandIn* stand_in = stand_in_of(context);
  stand_in->sessions[connection] = start_session(connection, plan_for(*stand_in->options, connection));
  log_event(stand_in->context.events, event_word::CONNECTED, connection);
}

static_assert(MOST_ANSWERS_UNREAD_BYTES == PAUSE_READING_BYTES,
              "a session holds its frames back as the loop holds the client's bytes back");

// Takes the frames that waited for the client to read, for as long as the
// answers it has not read leave room: answers handed to the loop may have
// gone out at once.
void take_waiting_frames(StandIn* stand_in, Session* session) {
  do {
    carry(stand_in, session);
    session->answers_unread = loop_unread_bytes(stand_in->loop, session->connection);
    if (!session_waits_for_reader(*session)) session_take_waiting(session, stand_in->context, monotonic_ms());
  } while (!session->outgoing.empty());
  carry(stand_in, session);
}

void received(void* context, int connection, const char* data, size_t size) {
  StandIn* stand_in = stand_in_of(context);
  auto found = stand_in->sessions.find(connection);
  if (found == stand_in->sessions.end()) return;
  found->second.answers_unread = loop_unread_bytes(stand_in->loop, connection);
  session_received(&found->second, stand_in->context, data, size, monotonic_ms());
  take_waiting_frames(stand_in, &found->second);
}

void drained(void* context, int connection) {
  StandIn* stand_in = stand_in_of(context);
  auto found = stand_in->sessions.find(connection);
  if (found == stand_in->sessions.end() || found->second.closing) return;
  take_waiting_frames(stand_in, &found->second);
}

// Refuses every connection for a while, as a Discord that is starting up.
// Whether or not the refusing could begin, the endpoint listens again.
void refuse_for_a_while(StandIn* stand_in) {
  const bool refusing = serve_refuse(stand_in->loop->backend);
  if (refusing) log_endpoint(stand_in->context.events, event_word::REFUSING, stand_in->where);
  stand_in->listen_again_at_ms = monotonic_ms() + (refusing ? REFUSING_MS : 0);
}

void ended(void* context, int connection, EndCause cause) {
  StandIn* stand_in = stand_in_of(context);
  auto found = stand_in->sessions.find(connection);
  if (found == stand_in->sessions.end()) return;
  const Session& session = found->second;
  const char* word = cause == EndCause::DROPPED    ? event_word::DROPPED
                     : cause == EndCause::WENT     ? went_word(session)
                     : session.end_word != nullptr ? session.end_word
                                                   : event_word::CLOSED;
  log_event(stand_in->context.events, word, connection);
  if (cause == EndCause::DROPPED) show_dropped(stand_in->context.view, connection);
  show_ended(stand_in->context.view, connection, session.has_activity);
  card_ended(stand_in->context.cards, connection, monotonic_ms());
  const bool refuse_after = session.plan.chaos == Chaos::REFUSE;
  stand_in->sessions.erase(found);
  if (refuse_after) refuse_for_a_while(stand_in);
}

void refused(void* context, int connection) {
  StandIn* stand_in = stand_in_of(context);
  log_event(stand_in->context.events, event_word::REFUSED_TOO_MANY, connection);
  show_too_many(stand_in->context.view, connection);
}

int64_t next_deadline_ms(void* context) {
  const StandIn* stand_in = stand_in_of(context);
  int64_t next = stand_in->listen_again_at_ms >= 0 ? stand_in->listen_again_at_ms : INT64_MAX;
  if (stand_in->page != nullptr) next = std::min(next, page_deadline_ms(*stand_in->page));
  for (const auto& [connection, session] : stand_in->sessions) {
    const int64_t due = session.closing ? INT64_MAX : session_deadline_ms(session);
    if (due < next) next = due;
  }
  return next;
}

void time_passed(void* context, int64_t now_ms) {
  StandIn* stand_in = stand_in_of(context);
  if (stand_in->listen_again_at_ms >= 0 && now_ms >= stand_in->listen_again_at_ms) {
    stand_in->listen_again_at_ms = -1;
    if (!serve_listen(stand_in->loop->backend)) {
      fprintf(stderr, "brellvik-discord-stand-in: cannot listen on %s again\n", stand_in->where.c_str());
      exit(1);
    }
    log_endpoint(stand_in->context.events, event_word::LISTENING, stand_in->where);
  }
  if (stand_in->page != nullptr) page_time_passed(stand_in->page, now_ms);
  // A session's time may end it, and its end erases it: the due ones first.
  std::vector<int> due;
  for (const auto& [connection, session] : stand_in->sessions) {
    if (!session.closing && session_deadline_ms(session) <= now_ms) due.push_back(connection);
  }
  for (int connection : due) {
    auto found = stand_in->sessions.find(connection);
    if (found == stand_in->sessions.end()) continue;
    session_time_passed(&found->second, stand_in->context, now_ms);
    carry(stand_in, &found->second);
  }
}

// Asked to stop: the endpoint goes, the page says that the stand-in is not
// running, and the view says what it has to say.
void stopping(void* context) {
  StandIn* stand_in = stand_in_of(context);
  serve_release(stand_in->loop->backend);
  if (stand_in->page != nullptr) close_page(stand_in->page);
  if (stand_in->context.view.output != nullptr) drain_line_output(stand_in->context.view.output, 1000);
}

}  // namespace

LoopHandler stand_in_handler(StandIn* stand_in) {
  return LoopHandler{stand_in,         connected,   received, ended,   refused,
                     next_deadline_ms, time_passed, drained,  stopping};
}
