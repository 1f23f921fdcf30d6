// The SET_ACTIVITY command: the only command the agent ever sends.
#pragma once

#include <cstdint>

#include "base/snapshot.h"

// Starts the nonce count of a run again at 1.
void reset_nonce();

// Builds the SET_ACTIVITY text for the snapshot into output, which holds
// ACTIVITY_CAPACITY bytes. Details and state are fitted to Discord's limits;
// an empty one, also one that fitting empties, shows its fallback text. Every call takes the next nonce,
// whether or not the text is sent afterwards.
void format_set_activity(const StatusSnapshot& snapshot, uint32_t watched_pid, char* output);
