// The presence tick: what the agent does after each wait in which the game
// still ran. Connects on every fifth tick while Discord is away; once
// connected, reads the status file and publishes on change, right after each
// new connection, and on every fortieth tick. Under Wine with Discord only on
// the Linux side, it hands Discord to the Linux agent instead and watches
// that it lives.
#pragma once

#include <cstdint>

#include "agent/options.h"
#include "base/text.h"
#include "platform/platform.h"

constexpr int32_t RECONNECT_EVERY = 5;
constexpr int32_t REFRESH_EVERY = 40;
constexpr uint32_t PUBLISH_SETTLE_MS = scaled_ms(200);
// A Linux agent that keeps failing must not turn into a start loop: starts
// come at most once a minute, counted from the last one; each one that was
// gone by the first look after its start (a tick later) doubles the wait,
// up to an hour, and one that lived a minute brings it back to a minute.
constexpr uint32_t HAND_OFF_FIRST_WAIT_MS = scaled_ms(60000);
constexpr uint32_t HAND_OFF_LONGEST_WAIT_MS = 60 * HAND_OFF_FIRST_WAIT_MS;

// Discord documents at most this many activity updates in any window of this
// length; beyond it, updates are dropped silently. Every publication counts,
// whatever caused it, on any connection.
constexpr int PUBLISH_RATE_COUNT = 5;
constexpr uint32_t PUBLISH_RATE_WINDOW_MS = scaled_ms(20000);

// A details text whose first byte is this marker differs from what any
// status file normally yields, so the next reading is published.
constexpr char NOT_PUBLISHED_MARKER = '\x01';
// A status file that the last read found, and that cannot be opened now, is
// looked at again, up to this many times in all, this much apart, before
// its absence is believed: Windows' ReplaceFileW, as Wine carries it out,
// leaves the name missing for a moment while a game puts a new file in its
// place, and longer on a busy machine.
constexpr int STATUS_LOOKS = 3;
constexpr uint32_t STATUS_LOOK_AGAIN_MS = 20;

// The last snapshot written successfully to Discord.
struct PublishedStatus {
  char details[LINE_CAPACITY];
  char state[LINE_CAPACITY];
  int64_t start;
};

// When the last publications were written, to keep within Discord's rate.
struct PublishRate {
  int64_t written_ms[PUBLISH_RATE_COUNT];  // on the monotonic clock; a ring, oldest at next
  int next;
  // A refresh the window held back: it goes out on the first tick allowed,
  // even if the status is then unchanged.
  bool refresh_held;
};

enum class HandOffState {
  NOT_STARTED,  // no Linux agent started yet
  RUNNING,      // the Linux agent publishes; this agent only watches that it lives
  ENDED,        // it has gone, or did not start: this agent looks for Discord itself
  UNSUPPORTED,  // not Wine on a Linux host: never tried again
};

struct HandOff {
  HandOffState state;
  int64_t last_start_ms;  // on the monotonic clock: the last attempt to start one
  uint32_t wait_ms;       // from the last attempt to the next one
  bool seen_alive;        // a look since the last start found the Linux agent alive
  NativeAgent agent;
};

struct PresenceState {
  const AgentOptions* options;
  Handle process;  // what the agent lives by: the game, or the lock it follows
  int64_t agent_start;
  int32_t tick_counter;
  PublishedStatus published;
  PublishRate rate;
  HandOff hand_off;
  bool status_seen;  // the last read of the status file found it
};

// Sets up a run: nothing published, counter 0, no connection. The state
// owns process from here on.
void presence_start(PresenceState* state, const AgentOptions* options, Handle process, int64_t agent_start);

void presence_tick(PresenceState* state);

// Ends a run: closes the connection without sending anything first.
void presence_end();
