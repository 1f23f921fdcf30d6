/* brellvik_presence.h: the game's half of Brellvik's Discord presence.

   Two files that a game client copies into its build, this header and
   brellvik_presence.c: plain C99 that also compiles as C++, for Windows and
   Linux, with nothing else to link. They start the presence agent
   (brellvik-presence.exe, or brellvik-presence on Linux) beside the game for
   the game's own process, and write the status file it reads: whole, in one
   step, on one line each, fitted to what Discord takes. Nothing here ever
   ends, blocks or crashes the game: every call returns at once with a result
   the game may ignore, and a game whose agent is missing goes on as before.

       BrellvikPresence *presence = NULL;
       brellvik_presence_start("123456789012345678", "status.txt", NULL, &presence);
       brellvik_presence_set(presence, "Exploring the Old Mines", "Level 12 Warrior", 0);
       ...
       brellvik_presence_free(presence);

   Every text and path is UTF-8 (a Windows game converts to it: the kit
   works in UTF-16 inside). One presence per game process; it keeps no
   globals, takes no callbacks and starts no threads. */
#ifndef BRELLVIK_PRESENCE_H
#define BRELLVIK_PRESENCE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BrellvikPresence BrellvikPresence; /* opaque, one per game process */

typedef enum BrellvikResult {
  BRELLVIK_OK = 0,
  BRELLVIK_UNCHANGED, /* brellvik_presence_set: the same status as last time, nothing written */
  BRELLVIK_INVALID_ARGUMENT,
  BRELLVIK_AGENT_MISSING,      /* no agent program at the path (an antivirus may have quarantined it) */
  BRELLVIK_AGENT_NOT_STARTED,  /* the system refused to start it */
  BRELLVIK_STATUS_NOT_WRITTEN, /* the status file could not be put in place, even after retries */
  BRELLVIK_OUT_OF_MEMORY
} BrellvikResult;

/* Starts the agent for this game process, with the application's client id
   (its digits, from the Discord developer portal), the status file's path
   (made absolute at once, from the game's working folder now, so that the
   agent never depends on one) and the agent program's path (NULL: beside
   the game's own program). Writes nothing yet. Stores a presence in
   *presence whenever the arguments are valid and memory suffices, also when
   the agent is missing or could not be started: the game goes on, and
   brellvik_presence_set keeps the status file, so that the doctor can tell
   the player why nothing shows. Never waits for the agent. */
BrellvikResult brellvik_presence_start(const char* client_id, const char* status_path, const char* agent_path,
                                       BrellvikPresence** presence);

/* Puts the status in place: details and state (NULL: empty, which Discord
   shows as the agent's fallback texts), each with every line break, tab and
   other control character made a space and fitted to what Discord takes
   (2 to 128 UTF-16 units, whole characters), and start, in Unix seconds (0:
   since the agent started). The same status as last time writes nothing.
   Costs well under a millisecond, and some 50 ms at the worst, while a
   scanner holds the file. */
BrellvikResult brellvik_presence_set(BrellvikPresence* presence, const char* details, const char* state,
                                     int64_t start);

/* Forgets the presence. The agent ends by itself when the game does. */
void brellvik_presence_free(BrellvikPresence* presence);

/* What a result means, in English, for a log. */
const char* brellvik_result_text(BrellvikResult result);

#ifdef __cplusplus
}
#endif

#endif
