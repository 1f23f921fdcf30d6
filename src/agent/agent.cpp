// Start-up and the lifetime loop: the agent lives exactly as long as the
// watched game process, and only one agent serves each process.
#include "agent/agent.h"

#include "agent/options.h"
#include "agent/tick.h"

int run_agent(int argc, char** argv) {
  AgentOptions options;
  if (!parse_arguments(argc, argv, &options)) return EXIT_USAGE;

  Handle process = open_process(options.watched_pid);
  if (process == NO_HANDLE) return EXIT_NO_PROCESS;

  char lock_name[NAME_CAPACITY];
  TextOut name = text_out(lock_name, NAME_CAPACITY);
  put_text(name, "BrellvikPresence_");
  put_unsigned(name, options.watched_pid);
  // A lock that cannot be made at all is no reason to leave the player
  // without a presence; only another agent's lock is.
  if (take_instance_lock(lock_name) == LockResult::HELD_ELSEWHERE) return EXIT_DONE;

  PresenceState state;
  presence_start(&state, &options, process, now_seconds());
  while (wait_process(process, TICK_WAIT_MS)) presence_tick(&state);
  presence_end();
  return EXIT_DONE;
}
