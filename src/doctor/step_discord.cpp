// Step 1: Discord, looked for everywhere the agent looks, in its order and
// from where it stands (inside a launcher's sandbox, only what the sandbox
// lets in), and what each place held. Under Wine on a Linux host with no
// Discord pipe, the Linux doctor looks where the Linux agent would, and its
// answer is this one's.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "doctor/sandbox.h"
#include "doctor/steps.h"

namespace {

// What one place held, in a line of its own. Anyone may name things in a
// shared /tmp, so even a place is shown harmlessly.
void tell_look(const Report& report, const AgentView* view, const EndpointLook& look) {
  char place[SHOWN_CAPACITY], leads_to[SHOWN_CAPACITY];
  visible(place, look.place);
  const bool pipe = strncmp(look.place, "\\\\.\\pipe\\", 9) == 0;
  switch (look.finding) {
    case EndpointFinding::NOTHING: say(report, Say::FOUND_NOTHING, place); return;
    case EndpointFinding::DANGLING_LINK:
      say(report, Say::FOUND_DANGLING_LINK, place, visible(leads_to, look.leads_to));
      return;
    case EndpointFinding::REFUSED:
      // Proton binds Discord's sockets into the game's container when the
      // game starts; a Discord started since has a new socket outside it.
      say(report,
          endpoint_bound_from_outside(view, look.place) ? Say::FOUND_REFUSED_BOUND_INTO_CONTAINER
                                                        : Say::FOUND_REFUSED,
          place);
      return;
    case EndpointFinding::BUSY: say(report, Say::FOUND_BUSY, place); return;
    case EndpointFinding::ACCESS_DENIED:
      say(report, pipe ? Say::FOUND_ACCESS_DENIED_PIPE : Say::FOUND_ACCESS_DENIED_SOCKET, place);
      return;
    case EndpointFinding::OTHER_USER: say(report, Say::FOUND_OTHER_USER, place); return;
    case EndpointFinding::OTHER_SESSION: say(report, Say::FOUND_OTHER_SESSION, place); return;
    case EndpointFinding::ACCEPTED: say(report, Say::FOUND_DISCORD, place); return;
    case EndpointFinding::FAILED: say(report, Say::FOUND_FAILED, place); return;
  }
}

constexpr Say PLACE_NAMES[DISCORD_PLACE_COUNT] = {Say::PLACE_NATIVE, Say::PLACE_FLATPAK, Say::PLACE_VESKTOP};

// A launcher's Flatpak sandbox, and which of Discord's places it lets in:
// an agent inside it sees no other Discord, however it is installed.
void tell_sandbox(const Report& report, const AgentView* view) {
  Sandbox sandbox;
  find_sandbox(view, &sandbox);
  if (sandbox.kind != SandboxKind::FLATPAK) return;
  char name[SHOWN_CAPACITY];
  visible(name, sandbox.name);
  char launcher[SHOWN_CAPACITY + SANDBOX_NAME_CAPACITY];
  const char* known = launcher_of(sandbox.name);
  if (known != nullptr) snprintf(launcher, sizeof launcher, "%s (%s)", known, name);
  say(report, Say::SANDBOX_FLATPAK,
      known != nullptr          ? launcher
      : sandbox.name[0] != '\0' ? name
                                : sentence(*report.language, Say::AN_APP));
  bool let_in[DISCORD_PLACE_COUNT];
  places_let_in(sandbox.filesystems, let_in);
  bool any = false;
  for (int place = 0; place < DISCORD_PLACE_COUNT; ++place) {
    if (!let_in[place]) continue;
    say(report, Say::SANDBOX_LETS_IN, sentence(*report.language, PLACE_NAMES[place]));
    any = true;
  }
  if (!any) say(report, Say::SANDBOX_LETS_IN_NONE);
}

// What a player runs to let in each of Discord's places that the sandbox
// does not let in yet: never what it already does, and never without the
// app's id, without which the command would change every app's. Inside a
// strictly confined Snap, that nothing can.
void tell_what_to_let_in(const Report& report, const AgentView* view) {
  Sandbox sandbox;
  find_sandbox(view, &sandbox);
  char name[SHOWN_CAPACITY], command[SHOWN_CAPACITY + 128];
  visible(name, sandbox.name);
  if (sandbox.kind == SandboxKind::SNAP) {
    say(report, Say::SANDBOX_SNAP, name);
    return;
  }
  if (sandbox.kind != SandboxKind::FLATPAK) return;
  if (sandbox.name[0] == '\0') {
    say(report, Say::SANDBOX_NO_APP_ID);
    return;
  }
  bool let_in[DISCORD_PLACE_COUNT];
  places_let_in(sandbox.filesystems, let_in);
  for (int place = 0; place < DISCORD_PLACE_COUNT; ++place) {
    if (let_in[place]) continue;
    override_command(static_cast<DiscordPlace>(place), name, command, sizeof command);
    // The one socket is let in as it is when the launcher starts: a
    // Discord started later has made a new one.
    say(report,
        place == static_cast<int>(DiscordPlace::NATIVE) ? Say::SANDBOX_TO_LET_IN_SOCKET
                                                        : Say::SANDBOX_TO_LET_IN,
        sentence(*report.language, PLACE_NAMES[place]), command);
  }
}

int no_discord_found(const Report& report, const AgentView* view) {
  say(report, Say::NO_DISCORD);
  if (in_game_container(view)) say(report, Say::NO_DISCORD_IN_CONTAINER);
  tell_what_to_let_in(report, view);
  return EXIT_NO_DISCORD;
}

// Under Wine on a Linux host, the agent that finds no pipe hands Discord to
// the Linux agent beside it, which looks for Discord on the Linux side: the
// Linux doctor looks there the same way, in this console, and hands its
// report back to be kept with this one's.
int ask_the_linux_doctor(const Report& report, const DoctorOptions& options) {
  say(report, Say::WINE_ASKS_LINUX_DOCTOR);
  int exit_code = EXIT_NO_DISCORD;
  char where[NATIVE_PLACE_CAPACITY];
  // From the heap: a Windows build would carry a static one in its file.
  constexpr size_t LINUX_REPORT_CAPACITY = 128 * 1024;
  char* linux_report = static_cast<char*>(malloc(LINUX_REPORT_CAPACITY));
  if (linux_report == nullptr) return no_discord_found(report, options.view);
  // A status path from the agent's working folder is made whole first:
  // the Linux doctor's working folder is another.
  char status_path[NATIVE_PLACE_CAPACITY];
  const bool status_seen = options.status_path != nullptr &&
                           path_seen_by(options.view, options.status_path, status_path, sizeof status_path);
  const NativeDoctorRun run = run_native_doctor(
      options.client_id, status_seen ? status_path : options.status_path, options.hold_seconds,
      report.language->code, &exit_code, where, linux_report, LINUX_REPORT_CAPACITY);
  if (run == NativeDoctorRun::FINISHED) keep_shown(linux_report);
  free(linux_report);
  switch (run) {
    case NativeDoctorRun::FINISHED: return exit_code;
    case NativeDoctorRun::MISSING: say(report, Say::LINUX_DOCTOR_MISSING, where); return EXIT_NO_DISCORD;
    case NativeDoctorRun::FAILED: say(report, Say::LINUX_DOCTOR_FAILED, where); return EXIT_NO_DISCORD;
    case NativeDoctorRun::UNSUPPORTED: break;
  }
  return no_discord_found(report, options.view);
}

}  // namespace

Handle find_discord(const Report& report, const AgentView* view) {
  say(report, Say::STEP_DISCORD);
  if (in_game_container(view)) say(report, Say::PROTON_CONTAINER);
  tell_sandbox(report, view);
  EndpointFolders folders;
  list_endpoint_folders_seen_by(view, &folders);
  for (int f = 0; f < folders.count; ++f) {
    const EndpointFolder& folder = folders.folder[f];
    char path[SHOWN_CAPACITY];
    if (folder.names == 0) say(report, Say::FOLDER_EMPTY, visible(path, folder.path));
    for (int index = 0; index < ENDPOINT_INDEX_COUNT; ++index) {
      if ((folder.names & 1u << index) == 0) continue;
      EndpointLook look;
      Handle endpoint = open_endpoint_seen_by(view, folder, index, &look);
      tell_look(report, view, look);
      if (endpoint != NO_HANDLE) return endpoint;
    }
  }
  if (folders.left_out > 0) say(report, Say::FOLDERS_LEFT_OUT, folders.left_out);
  return NO_HANDLE;
}

int discord_not_found(const Report& report, const DoctorOptions& options) {
  return linux_host_under_wine() ? ask_the_linux_doctor(report, options)
                                 : no_discord_found(report, options.view);
}
