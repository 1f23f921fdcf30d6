/* example_game.c: how a game client uses the kit, as a small program.

       example_game [client-id [status-file]]

   It starts the presence agent beside itself (brellvik-presence.exe, or
   brellvik-presence on Linux) for its own process, with the status file in
   its working folder unless told otherwise, and shows a first status.
   Then it reads lines from its standard input: "details|state" shows a new
   status (from now), "quit" ends the game. At the end of its input it plays
   on until it is ended. Whatever the kit says, the game goes on: a missing
   agent only means that no presence shows. */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "brellvik_presence.h"

#ifdef _WIN32
#include <windows.h>
static void play_a_while(void) { Sleep(1000); }
#else
#include <unistd.h>
static void play_a_while(void) { sleep(1); }
#endif

/* Your Discord application's id, from the Discord developer portal. */
#define CLIENT_ID "123456789012345678"

static void show_status(BrellvikPresence* presence, const char* details, const char* state) {
  const BrellvikResult result = brellvik_presence_set(presence, details, state, (int64_t)time(NULL));
  printf("status: %s\n", brellvik_result_text(result));
  fflush(stdout);
}

int main(int argc, char** argv) {
  const char* client_id = argc > 1 ? argv[1] : CLIENT_ID;
  const char* status_file = argc > 2 ? argv[2] : "status.txt";
  BrellvikPresence* presence = NULL;
  char line[512];
  const BrellvikResult started = brellvik_presence_start(client_id, status_file, NULL, &presence);
  printf("presence: %s\n", brellvik_result_text(started));
  fflush(stdout);
  /* A text from the game's data may hold a line break: the kit keeps it on
     one line. */
  show_status(presence, "Exploring\nthe Old Mines", "Level 12 Warrior");
  while (fgets(line, sizeof line, stdin) != NULL) {
    char *bar, *end = line + strcspn(line, "\r\n");
    *end = '\0';
    if (strcmp(line, "quit") == 0) break;
    bar = strchr(line, '|');
    if (bar == NULL) continue;
    *bar = '\0';
    show_status(presence, line, bar + 1);
  }
  if (feof(stdin)) {
    for (;;) play_a_while();
  }
  brellvik_presence_free(presence);
  return 0;
}
