// Start-up and the lifetime loop: the agent lives exactly as long as the
// watched game process, and only one agent serves each process. Started for
// a hand-off under Wine, it lives as long as the Windows agent holds its lock
// file instead.
#include "agent/agent.h"

#include "agent/options.h"
#include "agent/tick.h"

namespace {

// Opens what the agent lives by: the game's process, or the lock file of a
// hand-off. A hand-off's agent also drops the descriptors its starter handed
// on, and publishes with its own pid, since the game's means nothing to the
// Discord it talks to. Returns NO_HANDLE when there is nothing to live by.
Handle watch_game_or_follow_lock(AgentOptions* options) {
  if (options->lock_path == nullptr) return open_process(options->watched_pid);
  close_inherited_descriptors();
  options->watched_pid = own_process_id();
  return follow_lock(options->lock_path);
}

}  // namespace

int run_agent(int argc, char** argv) {
  AgentOptions options;
  if (!parse_arguments(argc, argv, &options)) return EXIT_USAGE;
  // On Windows the narrow argument has lost every character outside the
  // ANSI code page; the platform gives the path whole.
  options.status_path = path_argument(argc, argv, STATUS_PATH_ARGUMENT);

  Handle process = watch_game_or_follow_lock(&options);
  if (process == NO_HANDLE) return EXIT_NO_PROCESS;

  // Followed locks need no lock of their own: the one program that holds it
  // starts one agent for it.
  if (options.lock_path == nullptr) {
    char lock_name[NAME_CAPACITY];
    BoundedText name = text_out(lock_name, NAME_CAPACITY);
    put_text(name, "BrellvikPresence_");
    put_unsigned(name, options.watched_pid);
    // A lock that cannot be made at all is no reason to leave the player
    // without a presence; only another agent's lock is.
    if (take_instance_lock(lock_name) == LockResult::HELD_ELSEWHERE) return EXIT_DONE;
  }

  PresenceState state;
  presence_start(&state, &options, process, now_seconds());
  // The Windows agent that starts a hand-off has already waited its first
  // tick, so this one publishes at once.
  if (options.lock_path != nullptr) presence_tick(&state);
  while (wait_process(state.process, TICK_WAIT_MS)) presence_tick(&state);
  presence_end();
  // The lock file is the Windows agent's: it goes away when that one's
  // handle closes.
  return EXIT_DONE;
}
