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

}  // namespace

void presence_start(PresenceState* state, const AgentOptions* options, Handle process, int64_t agent_start) {
  memset(state, 0, sizeof *state);
  state->options = options;
  state->process = process;
  state->agent_start = agent_start;
  state->published.details[0] = NOT_PUBLISHED_MARKER;
  state->published.start = -1;
  reset_channel(process);
  reset_nonce();
}

void presence_tick(PresenceState* state) {
  if (state->handed_off) return;
  if (!is_connected()) {
    int32_t phase = state->tick_counter % RECONNECT_EVERY;
    state->tick_counter++;
    if (phase != 0) return;
    bool found_endpoint = false;
    if (!ipc_connect(state->options->client_id, state->process, &found_endpoint)) {
      // No pipe at all on the first try may mean Wine on Linux, with Discord
      // on the Linux side; the Linux agent can reach it. Tried once only.
      if (!found_endpoint && !state->handoff_tried) {
        state->handoff_tried = true;
        state->handed_off = hand_off_to_native_agent(state->options->client_id, state->options->status_path);
      }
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
  bool sent = send_frame(OP_FRAME, message);
  sleep_ms(PUBLISH_SETTLE_MS);
  drain();
  if (!sent) return;
  copy_text(state->published.details, snapshot.details);
  copy_text(state->published.state, snapshot.state);
  state->published.start = snapshot.start;
}

void presence_end() { close_channel(); }
