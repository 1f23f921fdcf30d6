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
// come at most this often, counted from the last one.
constexpr uint32_t HAND_OFF_EVERY_MS = scaled_ms(60000);

// A details text whose first byte is this marker differs from what any
// status file normally yields, so the next reading is published.
constexpr char NOT_PUBLISHED_MARKER = '\x01';

// The last snapshot written successfully to Discord.
struct PublishedStatus {
  char details[LINE_CAPACITY];
  char state[LINE_CAPACITY];
  int64_t start;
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
  NativeAgent agent;
};

struct PresenceState {
  const AgentOptions* options;
  Handle process;  // what the agent lives by: the game, or the lock it follows
  int64_t agent_start;
  int32_t tick_counter;
  PublishedStatus published;
  HandOff hand_off;
};

// Sets up a run: nothing published, counter 0, no connection. The state
// owns process from here on.
void presence_start(PresenceState* state, const AgentOptions* options, Handle process, int64_t agent_start);

void presence_tick(PresenceState* state);

// Ends a run: closes the connection without sending anything first.
void presence_end();
