// The agent's single connection to Discord, and the frames written on it.
// A failed or short write and a failed peek close the connection; that is the
// only way the rest of the agent learns that Discord went away.
#pragma once

#include <cstdint>

#include "ipc/wire.h"
#include "platform/platform.h"

constexpr uint32_t DRAIN_CHUNK = 4096;
// A peer that never stops sending must not keep a drain, and with it the
// agent, running past the game's end: a drain takes at most this much.
constexpr uint32_t DRAIN_LIMIT_BYTES = 64 * DRAIN_CHUNK;

struct IpcChannel {
  Handle pipe = NO_HANDLE;
};

// Starts a run: not connected.
void reset_channel();

// Makes pipe the channel's connection. The channel must not be connected.
void attach_channel(Handle pipe);

bool is_connected();

// The open connection, or NO_HANDLE.
Handle channel_pipe();

// Writes one frame: opcode and payload length as little-endian 32-bit
// integers, then the text's bytes without its NUL, in one write, giving up
// when watched (the game; NO_HANDLE for none) ends. Returns true only when
// the whole frame was written; on a failed or short write the channel is
// closed. Returns false without doing anything when not connected.
bool send_frame(Handle watched, int32_t opcode, const char* text);

// Reads and discards whatever the peer has already sent, without waiting for
// more. A failed peek closes the channel; a failed read only ends the drain.
void drain();

// Closes the connection, if any, without sending anything first.
void close_channel();
