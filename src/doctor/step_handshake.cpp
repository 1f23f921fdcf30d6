// Step 2: the handshake with the client id the agent uses, and Discord's
// answer: READY with the signed-in user's name, or CLOSE and why.
#include <cstring>

#include "doctor/steps.h"
#include "ipc/channel.h"
#include "ipc/connect.h"
#include "ipc/wire.h"

int shake_hands(const Report& report, Handle endpoint, const char* client_id) {
  char shown[SHOWN_CAPACITY], shown_other[SHOWN_CAPACITY];
  say(report, Say::STEP_HANDSHAKE, visible(shown, client_id));
  char handshake[HANDSHAKE_CAPACITY];
  format_handshake(client_id, handshake);
  attach_channel(endpoint);
  if (!send_frame(NO_HANDLE, OP_HANDSHAKE, handshake)) {
    say(report, Say::HANDSHAKE_BROKE);
    return EXIT_HANDSHAKE_REFUSED;
  }
  AnswerFrame frame;
  static const char* const USERNAME[] = {"data", "user", "username"};
  static const char* const GLOBAL_NAME[] = {"data", "user", "global_name"};
  static const char* const CODE[] = {"code"};
  static const char* const MESSAGE[] = {"message"};
  char value[NAME_CAPACITY], other[NAME_CAPACITY];
  // await_ready reads frames until a CLOSE, a READY event or a failure, within READY_TIMEOUT_MS;
  // frame keeps the last frame read, and is cleared when reading broke off, so a stream that
  // simply ended comes back REFUSED with no opcode and is told as a hang-up below.
  switch (await_ready(endpoint, NO_HANDLE, &frame)) {
    case ReadyResult::READY:
      if (!json_member(frame.text, USERNAME, 3, value, sizeof value)) {
        say(report, Say::READY_NO_NAME);
      } else if (json_member(frame.text, GLOBAL_NAME, 3, other, sizeof other) && strcmp(other, "null") != 0) {
        say(report, Say::READY_SIGNED_IN_SHOWN_AS, quoted(shown, value), quoted(shown_other, other));
      } else {
        say(report, Say::READY_SIGNED_IN, quoted(shown, value));
      }
      // -1 tells the caller the steps go on to the status file.
      return -1;
    case ReadyResult::REFUSED:
      // A numeric code is copied as written, so a close with code 4000 compares equal to the text
      // "4000".
      if (frame.opcode == OP_CLOSE && json_member(frame.text, CODE, 1, value, sizeof value)) {
        char message[ANSWER_CAPACITY] = "";
        json_member(frame.text, MESSAGE, 1, message, sizeof message);
        say(report, Say::CLOSED_BY_DISCORD, visible(shown_other, value), quoted(shown, message));
        if (strcmp(value, "4000") == 0) say(report, Say::CLIENT_ID_UNKNOWN);
      } else {
        say(report, Say::HUNG_UP);
      }
      return EXIT_HANDSHAKE_REFUSED;
    // Whole seconds only: a READY_TIMEOUT_MS of 2500 would be shown as 2.
    case ReadyResult::NO_READY: say(report, Say::NO_READY, READY_TIMEOUT_MS / 1000); return EXIT_NO_ANSWER;
    case ReadyResult::GAME_ENDED: break;
  }
  return EXIT_NO_ANSWER;
}
