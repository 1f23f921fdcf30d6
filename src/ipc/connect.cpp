// The connection procedure. It remembers nothing between calls: each attempt
// starts again at endpoint 0.
#include "ipc/connect.h"

#include "base/escape.h"
#include "ipc/answer.h"
#include "ipc/channel.h"

void format_handshake(const char* client_id, char* output) {
  // Escaped like the status texts, so that no client id can change the
  // structure of the JSON; an id of digits comes out unchanged.
  char escaped[ESCAPED_CAPACITY];
  escape_json_string(client_id, escaped);
  BoundedText out = text_out(output, HANDSHAKE_CAPACITY);
  put_text(out, "{\"v\":1,\"client_id\":\"");
  put_text(out, escaped);
  put_text(out, "\"}");
}

bool ipc_connect(const char* client_id, Handle watched_process, bool* found_endpoint) {
  char handshake[HANDSHAKE_CAPACITY];
  format_handshake(client_id, handshake);
  for (int index = 0; index < PIPE_INDEX_COUNT; ++index) {
    Handle pipe = open_endpoint(index);
    if (pipe == NO_HANDLE) continue;
    if (found_endpoint != nullptr) *found_endpoint = true;
    attach_channel(pipe);
    if (!send_frame(watched_process, OP_HANDSHAKE, handshake)) {
      // A failed write has closed the pipe already; a frame that could not
      // even be built has not, and this endpoint is given up all the same.
      close_channel();
      continue;
    }
    // An activity sent before READY may be filed against no connection and
    // then outlive the game in the player's profile, so it waits for READY.
    switch (await_ready(pipe, watched_process, nullptr)) {
      case ReadyResult::READY:
      case ReadyResult::NO_READY: return true;
      case ReadyResult::REFUSED: close_channel(); continue;
      case ReadyResult::GAME_ENDED: close_channel(); return false;
    }
  }
  return false;
}
