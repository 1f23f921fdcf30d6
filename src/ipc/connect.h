// Finding Discord's IPC endpoint and introducing the agent with the handshake.
#pragma once

#include "base/text.h"
#include "platform/platform.h"

// {"v":1,"client_id":""} around the escaped client id: 22 bytes, plus up to
// six bytes for each of the id's at most NAME_CAPACITY - 1 bytes, plus the
// NUL, so that even an id of control bytes fits whole: 401 bytes.
constexpr size_t HANDSHAKE_CAPACITY = 22 + 6 * (NAME_CAPACITY - 1) + 1;
static_assert(HANDSHAKE_CAPACITY == 401);
static_assert(6 * (NAME_CAPACITY - 1) <= ESCAPED_CAPACITY - 2, "the escaper must not cut any client id");

// Builds the handshake text for client_id (at most NAME_CAPACITY - 1 bytes)
// into output, which holds HANDSHAKE_CAPACITY bytes.
void format_handshake(const char* client_id, char* output);

// Tries endpoints 0 to 9 of each place Discord may listen, a place at a
// time in the platform's order, and keeps the first that opens, takes the
// whole handshake and does not refuse it: Discord answers READY, or says
// nothing within READY_TIMEOUT_MS (the activity then goes out all the same).
// An endpoint that answers with a CLOSE frame or hangs up is closed and the
// next one tried. Returns true when connected; false when no endpoint took
// the handshake, and at once when watched_process ends during the wait.
// *found_endpoint, when given, is set to true when any endpoint opened.
bool ipc_connect(const char* client_id, Handle watched_process, bool* found_endpoint = nullptr);
