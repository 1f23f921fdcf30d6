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

// No Discord endpoint at all may mean Wine on Linux, with Discord on the
// Linux side, which the Linux agent can reach. The first such attempt starts
// it; after that, at most one start a minute.
void hand_off(PresenceState* state) {
  HandOff& hand_off = state->hand_off;
  const int64_t now_ms = monotonic_ms();
  if (hand_off.state == HandOffState::UNSUPPORTED) return;
  if (hand_off.state != HandOffState::NOT_STARTED && now_ms - hand_off.last_start_ms < HAND_OFF_EVERY_MS)
    return;
  hand_off.last_start_ms = now_ms;
  switch (start_native_agent(&hand_off.agent, state->options->client_id, state->options->status_path)) {
    case HandOffResult::STARTED: hand_off.state = HandOffState::RUNNING; break;
    case HandOffResult::FAILED: hand_off.state = HandOffState::ENDED; break;
    case HandOffResult::UNSUPPORTED: hand_off.state = HandOffState::UNSUPPORTED; break;
  }
}

}  // namespace

void presence_start(PresenceState* state, const AgentOptions* options, Handle process, int64_t agent_start) {
  *state = PresenceState{};
  state->options = options;
  state->process = process;
  state->agent_start = agent_start;
  state->published.details[0] = NOT_PUBLISHED_MARKER;
  state->published.start = -1;
  state->hand_off.state = HandOffState::NOT_STARTED;
  reset_channel();
  reset_nonce();
}

void presence_tick(PresenceState* state) {
  if (!is_connected()) {
    int32_t phase = state->tick_counter % RECONNECT_EVERY;
    state->tick_counter++;
    if (phase != 0) return;
    if (state->hand_off.state == HandOffState::RUNNING) {
      if (native_agent_alive(state->hand_off.agent)) return;
      // Gone: this agent looks for Discord itself again, at once.
      state->hand_off.state = HandOffState::ENDED;
    }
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
  read_status_file(state->options->status_path, state->agent_start, &snapshot);
  if (unchanged(snapshot, state->published) && state->tick_counter % REFRESH_EVERY != 0) {
    drain();
    return;
  }

  char message[ACTIVITY_CAPACITY];
  format_set_activity(snapshot, state->options->watched_pid, message);
  bool sent = send_frame(state->process, OP_FRAME, message);
  sleep_ms(PUBLISH_SETTLE_MS);
  drain();
  if (!sent) return;
  copy_text(state->published.details, snapshot.details);
  copy_text(state->published.state, snapshot.state);
  state->published.start = snapshot.start;
}

void presence_end() { close_channel(); }
