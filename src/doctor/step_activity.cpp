// Steps 4 and 5: the very activity the agent would send, Discord's answer to
// it, and the activity kept shown for the player to look at.
#include <cstring>

#include "activity/activity.h"
#include "activity/texts.h"
#include "doctor/steps.h"
#include "ipc/channel.h"
#include "ipc/wire.h"
#include "status/status.h"

namespace {

constexpr uint32_t ANSWER_TIMEOUT_MS = 3000;

}  // namespace

int publish(const Report& report, const AgentView* view, const char* status_path, Handle endpoint,
            int64_t now) {
  say(report, Say::STEP_ACTIVITY);
  StatusSnapshot snapshot;
  char seen[NATIVE_PLACE_CAPACITY];
  if (status_path != nullptr) {
    // A file out of reach reads as a missing one does, as it does to the agent.
    read_status_file(path_seen_by(view, status_path, seen, sizeof seen) ? seen : "", now, &snapshot);
  } else {
    memset(&snapshot, 0, sizeof snapshot);
    snapshot.start = now;
  }
  char message[ACTIVITY_CAPACITY];
  reset_nonce();
  format_set_activity(snapshot, own_process_id(), message);
  // The status texts are escaped for JSON, which leaves DEL and C1 as they are.
  char shown[SHOWN_CAPACITY];
  say(report, Say::ACTIVITY_SENT, visible(shown, message));
  if (!send_frame(NO_HANDLE, OP_FRAME, message)) {
    say(report, Say::ACTIVITY_CONNECTION_CLOSED);
    return EXIT_ACTIVITY_REFUSED;
  }
  static const char* const NONCE[] = {"nonce"};
  static const char* const CODE[] = {"data", "code"};
  static const char* const MESSAGE[] = {"data", "message"};
  AnswerWait wait = answer_wait(endpoint, NO_HANDLE, ANSWER_TIMEOUT_MS);
  AnswerFrame frame;
  char value[ANSWER_CAPACITY];
  while (read_answer(&wait, &frame) == AnswerResult::FRAME) {
    if (!json_member(frame.text, NONCE, 1, value, sizeof value) || strcmp(value, "1") != 0) continue;
    if (!answer_event_is(frame, "ERROR")) {
      say(report, Say::ACTIVITY_TAKEN);
      say(report, Say::BUTTONS_HIDDEN_FROM_YOU);
      say(report, Say::PROFILE_SHOWS_NOTHING, LARGE_IMAGE_KEY);
      return -1;
    }
    char code[NAME_CAPACITY] = "", shown_code[SHOWN_CAPACITY];
    json_member(frame.text, CODE, 2, code, sizeof code);
    value[0] = '\0';
    json_member(frame.text, MESSAGE, 2, value, sizeof value);
    say(report, Say::ACTIVITY_REFUSED, visible(shown_code, code), quoted(shown, value));
    say(report, Say::ACTIVITY_REFUSED_ADVICE);
    return EXIT_ACTIVITY_REFUSED;
  }
  say(report, Say::ACTIVITY_NO_ANSWER, ANSWER_TIMEOUT_MS / 1000);
  return EXIT_NO_ANSWER;
}

int hold_activity(const Report& report, uint32_t hold_seconds) {
  say(report, Say::STEP_HOLD, hold_seconds);
  for (uint32_t second = 0; second < hold_seconds && is_connected(); ++second) {
    sleep_ms(1000);
    drain();
  }
  if (!is_connected()) {
    say(report, Say::HOLD_CONNECTION_CLOSED);
    return EXIT_NO_ANSWER;
  }
  close_channel();
  say(report, Say::HOLD_DONE);
  return EXIT_SHOWN;
}
