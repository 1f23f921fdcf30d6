// How a connection misbehaves, for the agent to survive it: the plan each
// connection gets once, when it connects, from the test-only options. A
// connection that no option names behaves as Discord does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "standin/options.h"

// In chaos, connections take these in turn. The connection after one that
// stopped reading is often already given up by the agent, so the turn that
// follows it is one whose effect does not depend on the connection.
enum class Chaos { NORMAL, FLOOD, CLOSE_AFTER_HANDSHAKE, CLOSE_MID_FRAME, STOP_READING, REFUSE };
constexpr unsigned CHAOS_BEHAVIOURS = 6;
static_assert(static_cast<unsigned>(Chaos::REFUSE) + 1 == CHAOS_BEHAVIOURS, "every behaviour takes its turn");

// In chaos, a normal connection ends by itself after this many frames and
// some more, so that every behaviour comes round again and again.
constexpr int CHAOS_FRAMES_AT_LEAST = 10;
constexpr int CHAOS_FRAMES_SPREAD = 41;
// A chaos flood: more than a megabyte, more than any pipe's buffer.
constexpr uint32_t CHAOS_FLOOD_BYTES = 1100000;

struct MisbehaviourPlan {
  Chaos chaos = Chaos::NORMAL;
  int frame_limit = -1;  // frames after which it is closed; -1: none
  bool close_after_handshake = false;
  int stop_reading_after = -1;  // frames; -1: reads for ever
  uint32_t flood_bytes = 0;     // sent at once after the handshake
  int ready_delay_ms = 0;
  bool no_answer = false;
  bool hang_up_at_handshake = false;
  std::string refuse_activity;  // refuses every SET_ACTIVITY with this message; empty: none
  std::vector<std::string> refused_clients;
};

MisbehaviourPlan plan_for(const StandInOptions& options, int connection);
