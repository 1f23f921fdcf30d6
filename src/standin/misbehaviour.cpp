// Each connection's misbehaviour plan.
#include "standin/misbehaviour.h"

// In chaos, behaviours go round by (connection + seed) mod 6, so six connections in a row take
// each once; with seed 0, connection 7 gets FLOOD and a frame limit of 10 + 7 mod 41 = 17.
MisbehaviourPlan plan_for(const StandInOptions& options, int connection) {
  MisbehaviourPlan plan;
  if (options.chaos) {
    plan.chaos =
        static_cast<Chaos>((static_cast<unsigned>(connection) + options.chaos_seed) % CHAOS_BEHAVIOURS);
    plan.frame_limit = CHAOS_FRAMES_AT_LEAST + connection % CHAOS_FRAMES_SPREAD;
    if (plan.chaos == Chaos::FLOOD) plan.flood_bytes = CHAOS_FLOOD_BYTES;
    if (plan.chaos == Chaos::CLOSE_AFTER_HANDSHAKE) plan.close_after_handshake = true;
  }
  // Other connections keep only their chaos part; the named one, or every one when none is named,
  // takes the options over it.
  if (options.only_connection != 0 && options.only_connection != connection) return plan;
  if (options.close_after_handshake) plan.close_after_handshake = true;
  plan.stop_reading_after = options.stop_reading_after;
  if (options.flood_bytes != 0) plan.flood_bytes = options.flood_bytes;
  plan.ready_delay_ms = options.ready_delay_ms;
  plan.no_answer = options.no_answer;
  plan.hang_up_at_handshake = options.hang_up_at_handshake;
  plan.refuse_activity = options.refuse_activity;
  plan.refused_clients = options.refused_clients;
  return plan;
}
