// The presence tick: what the agent does after each wait in which the game
// still ran. Connects on every fifth tick while Discord is away; once
// connected, reads the status file and publishes on change, right after each
// new connection, and on every fortieth tick.
#pragma once

#include <cstdint>

#include "agent/options.h"
#include "base/text.h"
#include "platform/platform.h"

constexpr int32_t RECONNECT_EVERY = 5;
constexpr int32_t REFRESH_EVERY = 40;
constexpr uint32_t PUBLISH_SETTLE_MS = scaled_ms(200);

// A details text whose first byte is this marker differs from what any
// status file normally yields, so the next reading is published.
constexpr char NOT_PUBLISHED_MARKER = '\x01';

// The last snapshot written successfully to Discord.
struct PublishedStatus {
  char details[LINE_CAPACITY];
  char state[LINE_CAPACITY];
  int64_t start;
};

struct PresenceState {
  const AgentOptions* options;
  Handle process;  // the watched game
  // Discord was handed to the Linux agent under Wine: nothing left to do
  // but wait for the game.
  bool handed_off;
  bool handoff_tried;
  int64_t agent_start;
  int32_t tick_counter;
  PublishedStatus published;
};

// Sets up a run: nothing published, counter 0, no connection.
void presence_start(PresenceState* state, const AgentOptions* options, Handle process, int64_t agent_start);

void presence_tick(PresenceState* state);

// Ends a run: closes the connection without sending anything first.
void presence_end();
