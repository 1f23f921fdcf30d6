// Start-up and the lifetime loop: the agent lives exactly as long as the
// watched game process, and only one agent serves each process. Started the
// second way, it lives as long as another program holds a lock file.
#include "agent/agent.h"

#include "agent/options.h"
#include "agent/tick.h"

namespace {

// Opens what the agent lives by. Returns NO_HANDLE when it cannot.
Handle open_watched(AgentOptions* options) {
  if (options->lock_path == nullptr) return open_process(options->watched_pid);
  close_inherited_descriptors();
  // The game's pid means nothing to the Discord this agent talks to; its
  // own process stands for the game there.
  options->watched_pid = own_process_id();
  return follow_lock(options->lock_path);
}

}  // namespace

int run_agent(int argc, char** argv) {
  AgentOptions options;
  if (!parse_arguments(argc, argv, &options)) return EXIT_USAGE;

  Handle process = open_watched(&options);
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
  while (wait_process(process, TICK_WAIT_MS)) presence_tick(&state);
  presence_end();
  if (options.lock_path != nullptr) remove_file(options.lock_path);
  return EXIT_DONE;
}
