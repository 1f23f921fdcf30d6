// Step 0: the agent. Started without a client id, the doctor takes what it
// needs from the agents that run for the player, reading each one's command
// line with the agent's own parser, and looks at each from where it stands:
// inside a launcher's sandbox or a container, its game's number and its
// files are its view's, not the doctor's. With a client id, it only checks
// the game given. It never looks at another user's processes (the platform
// keeps to the player's own), and shows a command line only harmlessly.
#include <cstdio>
#include <cstring>

#include "doctor/steps.h"

namespace {

constexpr char LINUX_AGENT_NAME[] = "brellvik-presence";
constexpr char DOCTOR_NAME[] = "brellvik-presence-doctor";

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

// The folder part of a path, with its separator, as the path writes it.
size_t folder_length(const char* path) {
  size_t length = 0;
  for (size_t at = 0; path[at] != '\0'; ++at) {
    if (path[at] == '/' || path[at] == '\\') length = at + 1;
  }
  return length;
}

// Whether the Windows agent under Wine and the Linux agent serve the same
// game: the same application and the same status file, as each sees it.
bool serve_the_same_game(const FoundAgent& windows, const FoundAgent& linux_agent) {
  if (strcmp(windows.options.client_id, linux_agent.options.client_id) != 0) return false;
  char seen_by_windows[NATIVE_PLACE_CAPACITY], seen_by_linux[NATIVE_PLACE_CAPACITY];
  // A status file that cannot be told from here leaves the application alone to say.
  if (!path_seen_by(windows.view, windows.options.status_path, seen_by_windows, sizeof seen_by_windows) ||
      !path_seen_by(linux_agent.view, linux_agent.options.status_path, seen_by_linux, sizeof seen_by_linux)) {
    return true;
  }
  return same_file(seen_by_windows, seen_by_linux);
}

// What a view of its own is, as the agent's side tells it.
void tell_where_it_stands(const Report& report, const FoundAgent& agent) {
  if (view_kind(agent.view) != ViewKind::OTHER) return;
  say(report, Say::AGENT_SEEN_FROM_ITS_SIDE);
}

// The Windows agent under Wine, seen by the Linux doctor, whose Linux
// agent does not run: under Wine no Windows program reaches a Discord on
// Linux, and the Linux agent beside it is what does.
int tell_windows_agent(const Report& report, const FoundAgent& agent, DoctorOptions* options) {
  char shown[SHOWN_CAPACITY];
  say(report, Say::AGENT_UNDER_WINE, agent.process->pid);
  char program[NATIVE_PLACE_CAPACITY], beside[NATIVE_PLACE_CAPACITY + sizeof LINUX_AGENT_NAME];
  if (!linux_path_under_wine(agent.process->pid, agent.argv[0], program, sizeof program)) {
    say(report, Say::LINUX_AGENT_PLACE_UNKNOWN, visible(shown, agent.argv[0]));
    return EXIT_NO_DISCORD;
  }
  snprintf(beside, sizeof beside, "%.*s%s", static_cast<int>(folder_length(program)), program,
           LINUX_AGENT_NAME);
  // Where it is, as the agent's side has it.
  const size_t windows_folder = folder_length(agent.argv[0]);
  char linux_agent[NATIVE_PLACE_CAPACITY + sizeof LINUX_AGENT_NAME], readable[NATIVE_PLACE_CAPACITY];
  snprintf(linux_agent, sizeof linux_agent, "%.*s%s", static_cast<int>(windows_folder), agent.argv[0],
           LINUX_AGENT_NAME);
  bool runnable = false;
  const bool there =
      path_seen_by(agent.view, linux_agent, readable, sizeof readable) && file_there(readable, &runnable);
  if (!there) {
    say(report, Say::LINUX_AGENT_MISSING, visible(shown, beside));
    return EXIT_NO_DISCORD;
  }
  say(report, Say::LINUX_AGENT_THERE, visible(shown, beside));
  // The game's number is Wine's own, which Linux does not know.
  say(report, Say::GAME_UNDER_WINE, parse_pid(agent.options.pid_argument));
  options->agent_game = 0;
  return -1;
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
  for (int i = 0; i < agents->count; ++i) {
    FoundAgent& found = agents->found[i];
    found.process = &agents->process[agents->by_pid[i]];
    found.view = open_agent_view(*found.process);
    found.handed_over = false;
    constexpr int MOST_ARGUMENTS = sizeof found.argv / sizeof found.argv[0];
    found.readable =
        found.process->form != CommandLineForm::UNREADABLE &&
        parse_arguments(arguments_of(found.process, found.argv, MOST_ARGUMENTS), found.argv, &found.options);
  }
  // A Windows agent under Wine that handed Discord to a Linux agent is
  // that Linux agent's report.
  for (int w = 0; w < agents->count; ++w) {
    FoundAgent& windows = agents->found[w];
    if (!windows.readable || !windows.process->under_wine) continue;
    for (int l = 0; l < agents->count && !windows.handed_over; ++l) {
      const FoundAgent& linux_agent = agents->found[l];
      windows.handed_over = linux_agent.readable && !linux_agent.process->under_wine &&
                            linux_agent.options.lock_path != nullptr &&
                            serve_the_same_game(windows, linux_agent);
    }
  }
}

void forget_running_agents(RunningAgents* agents) {
  for (int i = 0; i < agents->count; ++i) close_agent_view(agents->found[i].view);
}

int tell_agent(const Report& report, const FoundAgent& agent, DoctorOptions* options) {
  say(report, Say::STEP_AGENT);
  if (!agent.readable) {
    say(report, Say::AGENT_UNREADABLE, agent.process->pid);
    return EXIT_NO_AGENT;
  }
  if (agent.process->cut) say(report, Say::AGENT_COMMAND_LINE_CUT);
  memcpy(options->client_id, agent.options.client_id, sizeof options->client_id);
  options->from_agent = true;
  options->status_path = agent.options.status_path;
  options->view = agent.view;
  char shown[SHOWN_CAPACITY];
  if (view_kind(agent.view) == ViewKind::REFUSED) {
    // The doctor beside the agent, as the agent's side names it.
    char doctor[NATIVE_PLACE_CAPACITY];
    snprintf(doctor, sizeof doctor, "%.*s%s", static_cast<int>(folder_length(agent.argv[0])), agent.argv[0],
             DOCTOR_NAME);
    say(report, Say::AGENT_VIEW_REFUSED, agent.process->pid, visible(shown, doctor));
    return EXIT_CANNOT_LOOK;
  }
  if (agent.process->under_wine) return tell_windows_agent(report, agent, options);
  tell_where_it_stands(report, agent);
  if (agent.options.lock_path != nullptr) {
    say(report, Say::AGENT_RUNS_FOR_WINE, agent.process->pid, visible(shown, agent.options.lock_path));
    return -1;
  }
  // Its game, by the number the agent knows it by, which inside a sandbox
  // is the sandbox's own: never another process that has it here.
  const uint32_t game = parse_pid(agent.options.pid_argument);
  uint32_t here = 0;
  if (!process_seen_by(agent.view, game, &here)) {
    say(report, Say::AGENT_GAME_NOT_SEEN, agent.process->pid, game);
    options->agent_game = 0;
    return -1;
  }
  char name[NAME_CAPACITY];
  if (!process_program_name(here, name, sizeof name)) snprintf(name, sizeof name, "?");
  if (here != game) {
    say(report, Say::AGENT_RUNS_IN_ITS_VIEW, agent.process->pid, visible(shown, name), game, here);
  } else {
    say(report, Say::AGENT_RUNS, agent.process->pid, visible(shown, name), game);
  }
  options->agent_game = here;
  return -1;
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
  // A --game given wins over the agent's.
  const uint32_t pid = options.game_pid != nullptr ? parse_pid(options.game_pid) : options.agent_game;
  if (open_process(pid) != NO_HANDLE) {
    say(report, Say::GAME_WAITABLE, pid);
    return true;
  }
  say(report, Say::GAME_NOT_WAITABLE, pid);
  return false;
}
