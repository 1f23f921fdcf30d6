// The presence tick. Both cadences count ticks, not time, on one counter.
#include "agent/tick.h"

#include <cstring>

#include "activity/activity.h"
#include "ipc/channel.h"
#include "ipc/connect.h"
#include "status/status.h"

namespace {

bool unchanged(const StatusSnapshot& snapshot, const PublishedStatus& published) {
  return strcmp(snapshot.details, published.details) == 0 && strcmp(snapshot.state, published.state) == 0 &&
         snapshot.start == published.start;
}

// Copies a text up to and including its NUL; bytes after it stay as they were.
void copy_text(char* to, const char* from) { memcpy(to, from, strlen(from) + 1); }

// True when one more publication now keeps within Discord's rate: the
// oldest of the last PUBLISH_RATE_COUNT was written a whole window ago.
bool rate_allows(const PublishRate& rate, int64_t now_ms) {
  return now_ms - rate.written_ms[rate.next] >= PUBLISH_RATE_WINDOW_MS;
}

// Notes a publication once it has been written whole, so that the moment
// counted is never earlier than the one at which Discord received it.
void note_publication(PublishRate* rate, int64_t now_ms) {
  rate->written_ms[rate->next] = now_ms;
  rate->next = (rate->next + 1) % PUBLISH_RATE_COUNT;
}

void wait_longer(HandOff* hand_off) {
  hand_off->wait_ms =
      hand_off->wait_ms < HAND_OFF_LONGEST_WAIT_MS / 2 ? 2 * hand_off->wait_ms : HAND_OFF_LONGEST_WAIT_MS;
}

// No Discord endpoint at all may mean Wine on Linux, with Discord on the
// Linux side, which the Linux agent can reach. The first such attempt starts
// it; after that, starts wait as long as the last ones earned. One that
// could not even be started counts as one that was gone at once.
void hand_off(PresenceState* state) {
  HandOff& hand_off = state->hand_off;
  const int64_t now_ms = monotonic_ms();
  if (hand_off.state == HandOffState::UNSUPPORTED) return;
  if (hand_off.state != HandOffState::NOT_STARTED && now_ms - hand_off.last_start_ms < hand_off.wait_ms)
    return;
  hand_off.last_start_ms = now_ms;
  hand_off.seen_alive = false;
  switch (start_native_agent(&hand_off.agent, state->options->client_id, state->options->status_path)) {
    case HandOffResult::STARTED: hand_off.state = HandOffState::RUNNING; break;
    case HandOffResult::FAILED:
      hand_off.state = HandOffState::ENDED;
      wait_longer(&hand_off);
      break;
    case HandOffResult::UNSUPPORTED: hand_off.state = HandOffState::UNSUPPORTED; break;
  }
}

// While the Linux agent runs, this agent only looks whether it still lives:
// on the ticks it would connect on, and on every tick of the agent's first
// minute, so that one that was killed after it had published is told from
// one that never got going. Returns true while it lives.
bool handed_off(HandOff* hand_off, bool connecting_tick) {
  if (hand_off->state != HandOffState::RUNNING) return false;
  const int64_t lived_ms = monotonic_ms() - hand_off->last_start_ms;
  if (!connecting_tick && lived_ms >= HAND_OFF_FIRST_WAIT_MS) return true;
  if (native_agent_alive(hand_off->agent)) {
    hand_off->seen_alive = true;
    return true;
  }
  // Gone: this agent looks for Discord itself again, on its next attempt.
  hand_off->state = HandOffState::ENDED;
  if (!hand_off->seen_alive) {
    // Gone before the first look, a tick after its start: it may never
    // get going, so it is not started again soon.
    wait_longer(hand_off);
  } else if (lived_ms >= HAND_OFF_FIRST_WAIT_MS) {
    hand_off->wait_ms = HAND_OFF_FIRST_WAIT_MS;
  }
  return false;
}

}  // namespace

void presence_start(PresenceState* state, const AgentOptions* options, Handle process, int64_t agent_start) {
  *state = PresenceState{};
  state->options = options;
  state->process = process;
  state->agent_start = agent_start;
  state->published.details[0] = NOT_PUBLISHED_MARKER;
  state->published.start = -1;
  // As if the last publications lay a whole window before the start.
  for (int64_t& written_ms : state->rate.written_ms) written_ms = monotonic_ms() - PUBLISH_RATE_WINDOW_MS;
  state->hand_off.state = HandOffState::NOT_STARTED;
  state->hand_off.wait_ms = HAND_OFF_FIRST_WAIT_MS;
  reset_channel();
  reset_nonce();
}

void presence_tick(PresenceState* state) {
  if (!is_connected()) {
    int32_t phase = state->tick_counter % RECONNECT_EVERY;
    state->tick_counter++;
    if (handed_off(&state->hand_off, phase == 0) || phase != 0) return;
    bool found_endpoint = false;
    if (!ipc_connect(state->options->client_id, state->process, &found_endpoint)) {
      if (!found_endpoint) hand_off(state);
      return;
    }
    // Overwrite only the first byte: a new connection shows nothing yet.
    state->published.details[0] = NOT_PUBLISHED_MARKER;
  }
  state->tick_counter++;

  StatusSnapshot snapshot;
  bool found = read_status_file(state->options->status_path, state->agent_start, &snapshot);
  for (int look = 1; !found && state->status_seen && look < STATUS_LOOKS; ++look) {
    sleep_ms(STATUS_LOOK_AGAIN_MS);
    found = read_status_file(state->options->status_path, state->agent_start, &snapshot);
  }
  state->status_seen = found;
  const bool refresh = state->tick_counter % REFRESH_EVERY == 0 || state->rate.refresh_held;
  if (unchanged(snapshot, state->published) && !refresh) {
    drain();
    return;
  }
  if (!rate_allows(state->rate, monotonic_ms())) {
    // Held back, and not recorded as published: the newest status then goes
    // out on the first tick the window allows, and the ones between never.
    state->rate.refresh_held = refresh;
    drain();
    return;
  }
  state->rate.refresh_held = false;

  char message[ACTIVITY_CAPACITY];
  format_set_activity(snapshot, state->options->watched_pid, message);
  bool sent = send_frame(state->process, OP_FRAME, message);
  const int64_t sent_ms = monotonic_ms();
  sleep_ms(PUBLISH_SETTLE_MS);
  drain();
  if (!sent) return;
  note_publication(&state->rate, sent_ms);
  copy_text(state->published.details, snapshot.details);
  copy_text(state->published.state, snapshot.state);
  state->published.start = snapshot.start;
}

void presence_end() { close_channel(); }
