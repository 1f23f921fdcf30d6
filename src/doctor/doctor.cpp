// brellvik-presence-doctor: tells a player, their community's support or a
// game-client developer, in one screen and in the player's language, why the
// presence shows in Discord or why not. It is built from the agent's own
// code (command line, endpoint search, handshake, answer reader, status
// reader, message builder), so what it shows is what the agent does. This
// file only puts the steps in order; each lives in a file of its own.
//
//   brellvik-presence-doctor [<client-id> [<status-file>]] [--hold <seconds>] [--game <pid>]
//                            [--language <code>]
//
// Without a client id (a player's double click) it reports on every agent
// that runs for the player, with what each one's command line gives. The
// report is saved where the player finds it. Under Wine on a Linux host,
// the Windows doctor that finds no Discord pipe runs the Linux doctor beside
// it, where the Linux agent would look, and names a file with
// --exit-code-file for it to hand its exit code and report back in.
//
// Exit codes: 0 shown, 1 usage, 2 the game cannot be waited on, 3 no
// Discord, 4 handshake refused, 5 activity refused, 6 no answer in time,
// 7 no agent runs, 8 an agent runs where the doctor cannot look.
#include <cstdio>
#include <cstdlib>

#include "doctor/steps.h"
#include "ipc/channel.h"

namespace {

// The language asked for, else the user's, else English.
const Language* choose_language(const char* asked) {
  if (asked != nullptr) return language_of(asked);
  char code[LANGUAGE_CODE_CAPACITY];
  user_language(code);
  const Language* language = language_of(code);
  return language != nullptr ? language : &ENGLISH;
}

// Steps 0 to 5 for one client id, stopping at the first that fails.
// Returns the exit code.
int diagnose(const Report& report, const DoctorOptions& options) {
  reset_channel();
  const int64_t now = now_seconds();
  if ((options.game_pid != nullptr || options.agent_game != 0) && !can_wait_on_game(report, options))
    return EXIT_NO_GAME;

  Handle endpoint = find_discord(report, options.view);
  if (endpoint == NO_HANDLE) return discord_not_found(report, options);
  int code = shake_hands(report, endpoint, options.client_id);
  if (code >= 0) {
    close_channel();
    return code;
  }
  if (options.status_path != nullptr) tell_status_file(report, options.view, options.status_path, now);
  code = publish(report, options.view, options.status_path, endpoint, now);
  if (code >= 0) {
    close_channel();
    return code;
  }
  return hold_activity(report, options.hold_seconds);
}

// Without a client id: a report for each agent that runs for the player,
// one after the other, each from where that agent stands. Returns the
// first report's exit code that is not 0, else 0.
int diagnose_running_agents(const Report& report, const DoctorOptions& given) {
  // From the heap: a Windows build would carry a static one in its file.
  auto* found = static_cast<RunningAgents*>(malloc(sizeof(RunningAgents)));
  if (found == nullptr) return tell_no_agent(report);
  RunningAgents& agents = *found;
  find_running_agents(&agents);
  // A Windows agent under Wine that handed Discord to a Linux agent has
  // that one's report.
  int reported = agents.running;
  for (int i = 0; i < agents.count; ++i) reported -= agents.found[i].handed_over;
  if (reported == 0) {
    forget_running_agents(&agents);
    free(found);
    return tell_no_agent(report);
  }
  int exit_code = EXIT_SHOWN, number = 0;
  for (int i = 0; i < agents.count; ++i) {
    if (agents.found[i].handed_over) continue;
    if (reported > 1) say(report, Say::AGENT_REPORT, ++number, reported);
    DoctorOptions options = given;
    int code = tell_agent(report, agents.found[i], &options);
    if (code < 0) code = diagnose(report, options);
    if (exit_code == EXIT_SHOWN) exit_code = code;
  }
  if (agents.running > agents.count) say(report, Say::AGENTS_LEFT_OUT, agents.running - agents.count);
  forget_running_agents(&agents);
  free(found);
  return exit_code;
}

int run_doctor(int argc, char** argv) {
  DoctorOptions options;
  const bool usable = parse_doctor_options(argc, argv, &options);
  use_utf8_console();
  const Report report{choose_language(usable ? options.language : nullptr)};
  if (!usable) {
    fputs(sentence(*report.language, Say::USAGE), stderr);
    keep_window_open(report, false);
    return EXIT_USAGE;
  }
  if (options.help) {
    fputs(sentence(*report.language, Say::USAGE), stdout);
    return EXIT_SHOWN;
  }
  // Opened first and held to the end: the Windows doctor that started this
  // one waits while it is held.
  Handle exit_code_file =
      options.exit_code_path != nullptr ? open_exit_code_file(options.exit_code_path) : NO_HANDLE;
  const int code =
      options.client_id[0] != '\0' ? diagnose(report, options) : diagnose_running_agents(report, options);
  if (exit_code_file != NO_HANDLE) {
    hand_back_report(exit_code_file, code);
    return code;
  }
  save_kept_report(report);
  keep_window_open(report, true);
  return code;
}

}  // namespace

int main(int argc, char** argv) { return run_doctor(argc, argv); }
