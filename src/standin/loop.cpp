// The loop core: connections, their queues and their ends, over whichever
// serving backend the platform links in.
#include "standin/loop.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ipc/wire.h"
#include "platform/platform.h"

namespace {

const char TOO_MANY_CONNECTIONS[] =
    R"({"code":4002,"message":"Too many connections: the stand-in serves 256 at once"})";
static_assert(MOST_CONNECTIONS == 256, "the refusal names the number");

// The slot of a connection by its number, or -1 when it has ended.
int slot_of(const Loop* loop, int number) {
  for (int slot = 0; slot < loop->slot_count; ++slot) {
    const LoopConnection& c = loop->connections[slot];
    if (c.number == number && !c.end_pending) return slot;
  }
  return -1;
}

// Empties a connection's queue, and counts it out of what all wait for.
void clear_queue(Loop* loop, LoopConnection* c) {
  loop->waiting_bytes -= c->queue.size();
  std::deque<char>().swap(c->queue);
}

// Frees a connection's place, and tells the handler of its end, exactly
// once, unless it was one the handler never heard of.
void finish(Loop* loop, int slot, EndCause cause) {
  LoopConnection& c = loop->connections[slot];
  const int number = c.number;
  const bool told = !c.refused;
  clear_queue(loop, &c);
  c = LoopConnection{};
  if (!told) return;
  loop->open_connections--;
  loop->handler.ended(loop->handler.context, number, cause);
}

void end_soon(Loop* loop, int slot, EndCause cause) {
  serve_close(loop->backend, slot);
  clear_queue(loop, &loop->connections[slot]);
  loop->connections[slot].end_pending = true;
  loop->connections[slot].cause = cause;
}

// While all clients together have more waiting than they may, the one
// with the most is let go.
void keep_within_bound(Loop* loop) {
  while (loop->waiting_bytes > MOST_WAITING_BYTES) {
    int most = -1;
    for (int slot = 0; slot < loop->slot_count; ++slot) {
      const LoopConnection& c = loop->connections[slot];
      if (c.number != 0 && !c.end_pending &&
          (most < 0 || c.queue.size() > loop->connections[most].queue.size()))
        most = slot;
    }
    if (most < 0) return;
    end_soon(loop, most, EndCause::DROPPED);
  }
}

void settle_ends(Loop* loop) {
  for (int slot = 0; slot < loop->slot_count; ++slot) {
    if (loop->connections[slot].end_pending) finish(loop, slot, loop->connections[slot].cause);
  }
}

void set_reading(Loop* loop, int slot) {
  const LoopConnection& c = loop->connections[slot];
  serve_pause(loop->backend, slot, c.paused || c.backlog || c.close_when_sent);
}

// Writes what the client takes up now. A queue that grows long stops the
// reading of more requests, whose answers would only make it longer.
void flush(Loop* loop, int slot) {
  LoopConnection& c = loop->connections[slot];
  while (!c.queue.empty()) {
    const size_t size = c.queue.size() < SEND_CHUNK_BYTES ? c.queue.size() : SEND_CHUNK_BYTES;
    std::copy_n(c.queue.begin(), size, loop->sending);
    const int64_t taken = serve_send(loop->backend, slot, loop->sending, size);
    if (taken <= 0) break;  // later, or never: the backend says which
    c.queue.erase(c.queue.begin(), c.queue.begin() + taken);
    loop->waiting_bytes -= static_cast<size_t>(taken);
  }
  const size_t waiting = c.queue.size();
  if (!c.backlog && waiting > PAUSE_READING_BYTES) {
    c.backlog = true;
    set_reading(loop, slot);
  } else if (c.backlog && waiting <= PAUSE_READING_BYTES / 2) {
    c.backlog = false;
    set_reading(loop, slot);
  }
  if (c.close_when_sent && waiting == 0 && !serve_sending(loop->backend, slot))
    end_soon(loop, slot, EndCause::CLOSED);
}

std::string close_frame(const char* json) {
  std::string frame(FRAME_HEADER_BYTES, '\0');
  auto* header = reinterpret_cast<unsigned char*>(frame.data());
  put_le32(header, static_cast<uint32_t>(OP_CLOSE));
  put_le32(header + 4, static_cast<uint32_t>(strlen(json)));
  return frame + json;
}

void on_event(void* context, const ServeEvent& event) {
  auto* loop = static_cast<Loop*>(context);
  LoopConnection& c = loop->connections[event.slot];
  const LoopHandler& handler = loop->handler;
  switch (event.kind) {
    case ServeEventKind::CONNECTED:
      c = LoopConnection{};
      c.number = loop->next_number++;
      if (loop->open_connections >= MOST_CONNECTIONS) {
        // Told in Discord's own way, so that the client can say why.
        c.refused = true;
        const std::string refusal = close_frame(TOO_MANY_CONNECTIONS);
        c.queue.assign(refusal.begin(), refusal.end());
        loop->waiting_bytes += refusal.size();
        c.close_when_sent = true;
        set_reading(loop, event.slot);
        handler.refused(handler.context, c.number);
        flush(loop, event.slot);
        break;
      }
      loop->open_connections++;
      handler.connected(handler.context, c.number);
      break;
    case ServeEventKind::RECEIVED:
      if (!c.refused && !c.end_pending) handler.received(handler.context, c.number, event.data, event.size);
      break;
    case ServeEventKind::SENT:
      if (!c.end_pending) {
        const bool backlog = c.backlog;
        flush(loop, event.slot);
        if (backlog && !c.backlog && !c.end_pending && !c.refused) handler.drained(handler.context, c.number);
      }
      break;
    case ServeEventKind::ENDED: finish(loop, event.slot, EndCause::WENT); break;
  }
  settle_ends(loop);
}

}  // namespace

Loop* loop_create(uint32_t buffer_bytes) {
  auto* loop = new Loop{};
  loop->slot_count = MOST_CONNECTIONS + REFUSING_CONNECTIONS;
  loop->connections = new LoopConnection[static_cast<size_t>(loop->slot_count)];
  loop->sending = new char[SEND_CHUNK_BYTES];
  loop->backend = serve_create(loop->slot_count, buffer_bytes);
  loop->next_number = 1;
  return loop;
}

void loop_send(Loop* loop, int connection, const std::string& bytes) {
  const int slot = slot_of(loop, connection);
  if (slot < 0) return;
  LoopConnection& c = loop->connections[slot];
  c.queue.insert(c.queue.end(), bytes.begin(), bytes.end());
  loop->waiting_bytes += bytes.size();
  flush(loop, slot);
  keep_within_bound(loop);
}

void loop_pause(Loop* loop, int connection, bool paused) {
  const int slot = slot_of(loop, connection);
  if (slot < 0) return;
  loop->connections[slot].paused = paused;
  set_reading(loop, slot);
}

size_t loop_unread_bytes(const Loop* loop, int connection) {
  const int slot = slot_of(loop, connection);
  if (slot < 0) return 0;
  return loop->connections[slot].queue.size();
}

void loop_close(Loop* loop, int connection, bool after_sending) {
  const int slot = slot_of(loop, connection);
  if (slot < 0) return;
  LoopConnection& c = loop->connections[slot];
  if (after_sending) {
    c.close_when_sent = true;
    set_reading(loop, slot);
    flush(loop, slot);
    return;
  }
  end_soon(loop, slot, EndCause::CLOSED);
}

void loop_run(Loop* loop, const LoopHandler& handler) {
  loop->handler = handler;
  watch_for_stop(loop->backend);
  for (;;) {
    if (stop_requested()) {
      handler.stopping(handler.context);
      // Everything it had to say is said or given up on: nothing may hold
      // the end up now, a console or pipe that stopped reading included.
      end_now(0);
    }
    settle_ends(loop);
    const int64_t now_ms = monotonic_ms();
    const int64_t deadline_ms = handler.next_deadline_ms(handler.context);
    int64_t wait_ms = deadline_ms == INT64_MAX ? LONGEST_WAIT_MS : deadline_ms - now_ms;
    if (wait_ms < 0) wait_ms = 0;
    if (wait_ms > LONGEST_WAIT_MS) wait_ms = LONGEST_WAIT_MS;
    serve_wait(loop->backend, wait_ms, on_event, loop);
    handler.time_passed(handler.context, monotonic_ms());
    settle_ends(loop);
  }
}
