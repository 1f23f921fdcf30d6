// Step 0: the agent. Started without a client id, the doctor takes what it
// needs from the agents that run for the player, reading each one's command
// line with the agent's own parser; with one, it only checks the game given.
// It never looks at another user's processes (the platform keeps to the
// player's own), and shows a command line only harmlessly.
#include <cstdio>
#include <cstring>

#include "agent/options.h"
#include "doctor/steps.h"

namespace {

// A command line's arguments as the agent received them.
int arguments_of(AgentProcess* agent, char** argv, int most) {
  if (agent->form == CommandLineForm::WINDOWS_LINE)
    return split_windows_command_line(agent->command_line, argv, most);
  // Linux keeps them each ended by a NUL, and the platform ends the whole
  // with one more.
  int count = 0;
  for (char* at = agent->command_line; *at != '\0' && count < most; at += strlen(at) + 1) argv[count++] = at;
  return count;
}

}  // namespace

void find_running_agents(RunningAgents* agents) {
  agents->running = find_agent_processes(agents->process, MOST_AGENT_PROCESSES);
  agents->count = agents->running < MOST_AGENT_PROCESSES ? agents->running : MOST_AGENT_PROCESSES;
  for (int i = 0; i < agents->count; ++i) {
    int j = i;
    for (; j > 0 && agents->process[agents->by_pid[j - 1]].pid > agents->process[i].pid; --j)
      agents->by_pid[j] = agents->by_pid[j - 1];
    agents->by_pid[j] = i;
  }
}

bool tell_agent(const Report& report, AgentProcess* agent, DoctorOptions* options) {
  say(report, Say::STEP_AGENT);
  constexpr int MOST_ARGUMENTS = 8;
  char* argv[MOST_ARGUMENTS];
  AgentOptions found;
  if (agent->form == CommandLineForm::UNREADABLE ||
      !parse_arguments(arguments_of(agent, argv, MOST_ARGUMENTS), argv, &found)) {
    say(report, Say::AGENT_UNREADABLE, agent->pid);
    return false;
  }
  if (agent->cut) say(report, Say::AGENT_COMMAND_LINE_CUT);
  memcpy(options->client_id, found.client_id, sizeof options->client_id);
  options->from_agent = true;
  options->status_path = found.status_path;
  char shown[SHOWN_CAPACITY];
  if (found.lock_path != nullptr) {
    say(report, Say::AGENT_RUNS_FOR_WINE, agent->pid, visible(shown, found.lock_path));
    return true;
  }
  char name[NAME_CAPACITY];
  const uint32_t game = parse_pid(found.pid_argument);
  if (!process_program_name(game, name, sizeof name)) snprintf(name, sizeof name, "?");
  say(report, Say::AGENT_RUNS, agent->pid, visible(shown, name), game);
  // A --game given wins over the agent's.
  if (options->game_pid == nullptr) options->game_pid = found.pid_argument;
  return true;
}

int tell_no_agent(const Report& report) {
  say(report, Say::STEP_AGENT);
  say(report, Say::AGENT_NONE);
  say(report, Say::AGENT_NONE_GAME);
  char path[NATIVE_PLACE_CAPACITY], shown[SHOWN_CAPACITY];
  const bool there = agent_program_beside(path, sizeof path);
  say(report, there ? Say::AGENT_NONE_PROGRAM_THERE : Say::AGENT_NONE_PROGRAM_MISSING, visible(shown, path));
  say(report, Say::AGENT_NONE_NOT_STARTED);
  return EXIT_NO_AGENT;
}

bool can_wait_on_game(const Report& report, const DoctorOptions& options) {
  if (!options.from_agent) say(report, Say::STEP_GAME);
  const char* pid_text = options.game_pid;
  const uint32_t pid = parse_pid(pid_text);
  if (open_process(pid) != NO_HANDLE) {
    say(report, Say::GAME_WAITABLE, pid);
    return true;
  }
  say(report, Say::GAME_NOT_WAITABLE, pid);
  return false;
}
