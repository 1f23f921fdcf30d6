// The kit's header as a C++17 game includes it, every warning on: building
// this file is the check.
#include "brellvik_presence.h"

const char* brellvik_kit_compiles_as_cpp17(BrellvikPresence* presence);

const char* brellvik_kit_compiles_as_cpp17(BrellvikPresence* presence) {
  return brellvik_result_text(brellvik_presence_set(presence, "details", "state", int64_t{0}));
}
