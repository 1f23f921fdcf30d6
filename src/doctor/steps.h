// The doctor's steps, each in a file of its own, in the order the agent
// takes them: the agent and its game, Discord, the handshake, the status
// file, the activity, and the kept report. doctor.cpp puts them in order.
#pragma once

#include <cstdint>

#include "agent/options.h"
#include "base/text.h"
#include "doctor/report.h"
#include "platform/platform.h"

constexpr int EXIT_SHOWN = 0;
constexpr int EXIT_USAGE = 1;
constexpr int EXIT_NO_GAME = 2;
constexpr int EXIT_NO_DISCORD = 3;
constexpr int EXIT_HANDSHAKE_REFUSED = 4;
constexpr int EXIT_ACTIVITY_REFUSED = 5;
constexpr int EXIT_NO_ANSWER = 6;
constexpr int EXIT_NO_AGENT = 7;
constexpr int EXIT_CANNOT_LOOK = 8;

struct DoctorOptions {
  char client_id[NAME_CAPACITY];  // empty: none given, so the running agents tell it
  const char* status_path;        // null: none given
  uint32_t hold_seconds;
  const char* game_pid;        // --game; null: none given
  const char* exit_code_path;  // null: none given
  const char* language;        // null: the system's
  bool from_agent;             // the agent's step has been told
  bool help;                   // --help, -h: the usage, and nothing else
  // Where the agent stands, whose view the steps take; null: the doctor's
  // own (a client id given).
  const AgentView* view;
  uint32_t agent_game;  // the agent's game, as the doctor numbers it; 0: none to check
};

// The command line. Returns false on a usage error.
bool parse_doctor_options(int argc, char** argv, DoctorOptions* options);

// 0. The agents that run for this player, each with what it serves and
// where it stands.
struct FoundAgent {
  AgentProcess* process;
  AgentView* view;
  bool readable;  // its command line could be read, and is an agent's
  AgentOptions options;
  // A Windows agent under Wine whose Linux agent runs: the Linux agent's
  // report is the game's.
  bool handed_over;
  char* argv[8];  // its command line's arguments, which options point into
};

struct RunningAgents {
  int running;                       // how many run, found or not
  int count;                         // how many were found
  int by_pid[MOST_AGENT_PROCESSES];  // indices into process, in the order of their pids
  AgentProcess process[MOST_AGENT_PROCESSES];
  FoundAgent found[MOST_AGENT_PROCESSES];  // in the order of their pids
};
void find_running_agents(RunningAgents* agents);
void forget_running_agents(RunningAgents* agents);

// Says which game the agent serves and where it stands, and takes from its
// command line what options does not give: the client id, the status file,
// the game. Returns -1 when the steps go on from there, else the exit code.
int tell_agent(const Report& report, const FoundAgent& agent, DoctorOptions* options);

// No agent runs: the causes, in the order a player checks them. Returns the exit code.
int tell_no_agent(const Report& report);

// Whether the agent can wait on the game options name, the first thing it does.
bool can_wait_on_game(const Report& report, const DoctorOptions& options);

// 1. Every place the agent looks for Discord, from where it stands, up to
// the first that takes a connection. Returns it, or NO_HANDLE.
Handle find_discord(const Report& report, const AgentView* view);

// No Discord was found: under Wine on a Linux host, the Linux doctor's
// answer; elsewhere the advice. Returns the exit code.
int discord_not_found(const Report& report, const DoctorOptions& options);

// 2. The handshake and Discord's answer. Returns an exit code, or -1 when
// READY came.
int shake_hands(const Report& report, Handle endpoint, const char* client_id);

// 3. The status file as the agent reads it, from where it stands.
void tell_status_file(const Report& report, const AgentView* view, const char* path, int64_t now);

// 4. The activity the agent would send, and Discord's answer to it. Returns
// an exit code, or -1 when Discord took it.
int publish(const Report& report, const AgentView* view, const char* status_path, Handle endpoint,
            int64_t now);

// 5. Keeps the activity shown for a while. Returns the exit code.
int hold_activity(const Report& report, uint32_t hold_seconds);

// The kept report: handed back to the Windows doctor that started this one,
// or saved where the player finds it, and the window kept open for the
// player to read it (and, on Windows, to copy it).
void hand_back_report(Handle exit_code_file, int exit_code);
void save_kept_report(const Report& report);
void keep_window_open(const Report& report, bool with_report);
