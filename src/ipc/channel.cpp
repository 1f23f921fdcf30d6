// The IPC channel. Replies from Discord are never interpreted: the agent only
// needs to know that its frames were taken up and that the peer is still there.
#include "ipc/channel.h"

#include <cstdlib>
#include <cstring>

namespace {

IpcChannel channel;

}  // namespace

void reset_channel() { channel.pipe = NO_HANDLE; }

void attach_channel(Handle pipe) { channel.pipe = pipe; }

bool is_connected() { return channel.pipe != NO_HANDLE; }

Handle channel_pipe() { return channel.pipe; }

void close_channel() {
  if (!is_connected()) return;
  close_handle(channel.pipe);
  channel.pipe = NO_HANDLE;
}

bool send_frame(Handle watched, int32_t opcode, const char* text) {
  if (!is_connected()) return false;
  const auto length_bytes = static_cast<uint32_t>(strlen(text));
  const uint32_t frame_bytes = FRAME_HEADER_BYTES + length_bytes;
  auto* frame = static_cast<unsigned char*>(malloc(frame_bytes));
  // Nothing has been written, so the connection is still sound: report the
  // failure and let the next tick try again on it.
  if (frame == nullptr) return false;
  put_le32(frame, static_cast<uint32_t>(opcode));
  put_le32(frame + 4, length_bytes);
  memcpy(frame + FRAME_HEADER_BYTES, text, length_bytes);

  uint32_t written = 0;
  bool ok = write_bytes(channel.pipe, watched, frame, frame_bytes, &written);
  free(frame);
  if (ok && written == frame_bytes) return true;
  // A frame cut short leaves the stream unreadable for the peer; start over.
  close_channel();
  return false;
}

void drain() {
  unsigned char scratch[DRAIN_CHUNK];
  uint32_t drained_bytes = 0;
  while (is_connected() && drained_bytes < DRAIN_LIMIT_BYTES) {
    uint32_t waiting = 0;
    // A failed peek is the only sign that the peer went away while idle.
    if (!peek_bytes(channel.pipe, &waiting)) {
      close_channel();
      return;
    }
    if (waiting == 0) return;
    uint32_t got = 0;
    if (!read_bytes(channel.pipe, scratch, waiting < DRAIN_CHUNK ? waiting : DRAIN_CHUNK, &got) || got == 0) {
      return;
    }
    drained_bytes += got;
  }
}
