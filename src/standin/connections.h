// The stand-in's connections: a session for each, carried by the loop.
// What a session asks (answers, a pause, an end) the loop does; what the
// loop tells (bytes, the time, an end) the session hears, and the events
// file and the view with it. A chaos connection that ends by refusing
// makes the endpoint refuse everyone for a moment, as a Discord that is
// starting up; that spell lives here too.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "standin/loop.h"
#include "standin/options.h"
#include "standin/page.h"
#include "standin/session.h"

// How long the endpoint refuses every connection after a chaos refusal.
constexpr int64_t REFUSING_MS = 400;

struct StandIn {
  const StandInOptions* options;
  Loop* loop;
  SessionContext context;
  std::map<int, Session> sessions;
  std::string where;                // the endpoint
  int64_t listen_again_at_ms = -1;  // refusing until then
  ProfilePage* page = nullptr;      // null: no page of profile cards
};

// The loop's handler for the stand-in's connections.
LoopHandler stand_in_handler(StandIn* stand_in);
