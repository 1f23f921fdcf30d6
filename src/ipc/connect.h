// Finding Discord's IPC endpoint and introducing the agent with the handshake.
#pragma once

#include "activity/text.h"
#include "platform/platform.h"

constexpr int PIPE_INDEX_COUNT = 10;
constexpr uint32_t HANDSHAKE_SETTLE_MS = scaled_ms(300);

// {"v":1,"client_id":""} around the escaped client id: 22 bytes, plus up to
// six bytes for each of the id's at most NAME_CAPACITY - 1 bytes, plus the
// NUL, so that even an id of control bytes fits whole: 401 bytes.
constexpr size_t HANDSHAKE_CAPACITY = 22 + 6 * (NAME_CAPACITY - 1) + 1;
static_assert(HANDSHAKE_CAPACITY == 401);
static_assert(6 * (NAME_CAPACITY - 1) <= ESCAPED_CAPACITY - 2, "the escaper must not cut any client id");

// Builds the handshake text for client_id (at most NAME_CAPACITY - 1 bytes)
// into output, which holds HANDSHAKE_CAPACITY bytes.
void format_handshake(const char* client_id, char* output);

// Tries endpoints 0 to 9 in order and keeps the first that opens and takes
// the whole handshake; then waits briefly and drains the peer's answer.
// Returns true when a handshake was written, even if that drain found the
// connection broken again; false when no endpoint took one.
bool ipc_connect(const char* client_id);
