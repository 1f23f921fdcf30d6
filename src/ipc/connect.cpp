// The connection procedure. It remembers nothing between calls: each attempt
// lists the places Discord may listen afresh and starts again at the first.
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

namespace {

// Tries one endpoint: opens it, shakes hands and waits for READY. Returns
// true when connected; *game_ended tells that the game ended meanwhile.
bool try_endpoint(const EndpointFolder& folder, int index, const char* handshake, Handle watched_process,
                  bool* found_endpoint, bool* game_ended) {
  Handle pipe = open_endpoint(folder, index, nullptr);
  if (pipe == NO_HANDLE) return false;
  if (found_endpoint != nullptr) *found_endpoint = true;
  attach_channel(pipe);
  if (!send_frame(watched_process, OP_HANDSHAKE, handshake)) {
    // A failed write has closed the pipe already; a frame that could not
    // even be built has not, and this endpoint is given up all the same.
    close_channel();
    return false;
  }
  // An activity sent before READY may be filed against no connection and
  // then outlive the game in the player's profile, so it waits for READY.
  switch (await_ready(pipe, watched_process, nullptr)) {
    case ReadyResult::READY:
    case ReadyResult::NO_READY: return true;
    case ReadyResult::REFUSED: break;
    case ReadyResult::GAME_ENDED: *game_ended = true; break;
  }
  close_channel();
  return false;
}

}  // namespace

bool ipc_connect(const char* client_id, Handle watched_process, bool* found_endpoint) {
  char handshake[HANDSHAKE_CAPACITY];
  format_handshake(client_id, handshake);
  EndpointFolders folders;
  list_endpoint_folders(&folders);
  bool game_ended = false;
  for (int f = 0; f < folders.count && !game_ended; ++f) {
    const EndpointFolder& folder = folders.folder[f];
    for (int index = 0; index < ENDPOINT_INDEX_COUNT && !game_ended; ++index) {
      // Names a listing did not show are not tried at all.
      if ((folder.names & 1u << index) == 0) continue;
      if (try_endpoint(folder, index, handshake, watched_process, found_endpoint, &game_ended)) return true;
    }
  }
  return false;
}
