/* The kit's header as a C99 game includes it, every warning on: building
   this file is the check. */
#include "brellvik_presence.h"

const char* brellvik_kit_compiles_as_c99(BrellvikPresence* presence);

const char* brellvik_kit_compiles_as_c99(BrellvikPresence* presence) {
  const BrellvikResult result = brellvik_presence_set(presence, "details", "state", (int64_t)0);
  return brellvik_result_text(result);
}
