// brellvik-presence-doctor: tells a player, their community's support or a
// game-client developer, in one screen, why the presence shows in Discord or
// why not. It is built from the agent's own code (endpoint search,
// handshake, answer reader, status reader, message builder), so what it shows
// is what the agent does.
//
//   brellvik-presence-doctor <client-id> [<status-file>] [--hold <seconds>] [--game <pid>]
//
// Under Wine on a Linux host, the Windows doctor that finds no Discord pipe
// runs the Linux doctor beside it, where the Linux agent would look, and
// names a file with --exit-code-file for it to hand its exit code back in.
//
// Exit codes: 0 shown, 1 usage, 2 the game cannot be waited on, 3 no
// Discord, 4 handshake refused, 5 activity refused, 6 no answer in time.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "activity/activity.h"
#include "activity/fit.h"
#include "activity/texts.h"
#include "agent/options.h"
#include "base/utf8.h"
#include "ipc/answer.h"
#include "ipc/channel.h"
#include "ipc/connect.h"
#include "platform/platform.h"
#include "status/status.h"

namespace {

constexpr int EXIT_SHOWN = 0;
constexpr int EXIT_USAGE = 1;
constexpr int EXIT_NO_GAME = 2;
constexpr int EXIT_NO_DISCORD = 3;
constexpr int EXIT_HANDSHAKE_REFUSED = 4;
constexpr int EXIT_ACTIVITY_REFUSED = 5;
constexpr int EXIT_NO_ANSWER = 6;

constexpr uint32_t DEFAULT_HOLD_SECONDS = 15;
constexpr uint32_t LONGEST_HOLD_SECONDS = 24 * 3600;
constexpr uint32_t ANSWER_TIMEOUT_MS = 3000;

const char USAGE[] =
    "usage: brellvik-presence-doctor <client-id> [<status-file>] [--hold <seconds>] [--game <pid>]\n";

struct DoctorOptions {
  char client_id[NAME_CAPACITY];
  const char* status_path;  // null: none given
  uint32_t hold_seconds;
  const char* game_pid;        // null: none given
  const char* exit_code_path;  // null: none given
};

void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  fflush(stdout);
}

// Prints a text between quotes as it is, but with control bytes and bytes
// that are not UTF-8 written as \xNN, so that a terminal shows them plainly.
void say_text(const char* text) {
  putchar('"');
  for (size_t at = 0; text[at] != '\0';) {
    Utf8Step step = utf8_step(text + at);
    auto byte = static_cast<unsigned char>(text[at]);
    if (step.well_formed && byte >= 0x20 && byte != 0x7F) {
      fwrite(text + at, 1, step.bytes, stdout);
      at += step.bytes;
    } else {
      printf("\\x%02X", byte);
      at++;
    }
  }
  putchar('"');
}

bool parse_seconds(const char* text, uint32_t* seconds) {
  if (*text == '\0') return false;
  uint32_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<uint32_t>(*p - '0');
    if (value > LONGEST_HOLD_SECONDS) return false;
  }
  *seconds = value;
  return true;
}

bool parse_options(int argc, char** argv, DoctorOptions* options) {
  options->status_path = nullptr;
  options->hold_seconds = DEFAULT_HOLD_SECONDS;
  options->exit_code_path = nullptr;
  options->game_pid = nullptr;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--hold") == 0) {
      if (i + 1 >= argc || !parse_seconds(argv[i + 1], &options->hold_seconds)) return false;
      ++i;
    } else if (strcmp(argv[i], "--game") == 0) {
      if (i + 1 >= argc) return false;
      options->game_pid = argv[++i];
    } else if (strcmp(argv[i], "--exit-code-file") == 0) {
      if (i + 1 >= argc) return false;
      options->exit_code_path = argv[++i];
    } else if (strncmp(argv[i], "--", 2) == 0) {
      return false;
    } else if (positional == 0 && argv[i][0] != '\0') {
      BoundedText id = text_out(options->client_id, NAME_CAPACITY);
      put_text(id, argv[i]);
      ++positional;
    } else if (positional == 1) {
      options->status_path = path_argument(argc, argv, i);
      ++positional;
    } else {
      return false;
    }
  }
  return positional >= 1;
}

const char* explain(const EndpointLook& look) {
  const bool pipe = strncmp(look.place, "\\\\.\\pipe\\", 9) == 0;
  switch (look.finding) {
    case EndpointFinding::NOTHING: return "nothing there";
    case EndpointFinding::REFUSED:
      // Proton binds Discord's sockets into the game's container when the
      // game starts; a Discord started since has a new socket outside it.
      if (endpoint_bound_from_outside(look.place)) {
        return "a socket that takes no connections, bound into this container when the game started:\n"
               "   Discord was restarted after the game started, and the game still sees the old socket;\n"
               "   restart the game";
      }
      return "a socket that takes no connections (left by a Discord that has quit)";
    case EndpointFinding::BUSY: return "busy: every connection is in use";
    case EndpointFinding::ACCESS_DENIED:
      return pipe
                 ? "access denied: Discord runs with other rights than this program, e.g. as administrator;\n"
                   "   start both the same way"
                 : "access denied: the socket or its folder belongs to another user";
    case EndpointFinding::OTHER_USER: return "a socket of another user: the agent never talks to it";
    case EndpointFinding::OTHER_SESSION:
      return "a pipe served in another Windows session (another signed-in user's Discord): the agent never\n"
             "   talks to it";
    case EndpointFinding::ACCEPTED: return "Discord is here and takes connections";
    case EndpointFinding::FAILED: return "cannot be opened";
  }
  return "?";
}

void tell_look(const EndpointLook& look, void* /*context*/) { say("   %s: %s\n", look.place, explain(look)); }

const char PROTON_ADVICE[] =
    "   Proton runs the game in a container (the Steam Linux Runtime), which sees only the Discord\n"
    "   sockets that existed when the game started. So: start Discord before the game; after restarting\n"
    "   Discord, restart the game too; a Flatpak Discord is seen through the link\n"
    "   $XDG_RUNTIME_DIR/discord-ipc-0 -> app/com.discordapp.Discord/discord-ipc-0 that Flatpak suggests.\n";

// Step 1: the endpoints the agent looks at, in its order, up to the first
// that takes a connection.
Handle find_discord() {
  say("1. Discord\n");
  if (in_game_container()) say("%s", PROTON_ADVICE);
  for (int index = 0; index < PIPE_INDEX_COUNT; ++index) {
    Handle endpoint = open_endpoint_telling(index, tell_look, nullptr);
    if (endpoint != NO_HANDLE) return endpoint;
  }
  return NO_HANDLE;
}

int no_discord_found() {
  say("   No Discord found. Is the Discord desktop app running, signed in, on this machine and for this\n"
      "   user? Discord in a web browser has no local connection that a game can reach.\n");
  if (in_game_container())
    say("   Started after the game, Discord stays out of its container: restart the game.\n");
  return EXIT_NO_DISCORD;
}

// Under Wine on a Linux host, the agent that finds no pipe hands Discord to
// the Linux agent beside it, which looks for Discord on the Linux side: the
// Linux doctor looks there the same way, and its answer is this one's.
int ask_the_linux_doctor(const DoctorOptions& options) {
  say("   No Discord pipe here. This is Wine on a Linux host: the agent then hands Discord to the Linux\n"
      "   agent beside it, which looks for Discord on the Linux side. The Linux doctor looks there too:\n\n");
  int exit_code = EXIT_NO_DISCORD;
  char where[NATIVE_PLACE_CAPACITY];
  switch (
      run_native_doctor(options.client_id, options.status_path, options.hold_seconds, &exit_code, where)) {
    case NativeDoctorRun::FINISHED: return exit_code;
    case NativeDoctorRun::MISSING:
      say("   The Linux doctor is missing: it belongs at %s\n"
          "   (brellvik-presence-doctor from the release zip, beside this program). The Linux agent\n"
          "   brellvik-presence belongs beside brellvik-presence.exe the same way: without it, nothing\n"
          "   reaches a Discord on the Linux side.\n",
          where);
      return EXIT_NO_DISCORD;
    case NativeDoctorRun::FAILED:
      say("   The Linux doctor at %s could not be run, or ended without a result.\n", where);
      return EXIT_NO_DISCORD;
    case NativeDoctorRun::UNSUPPORTED: break;
  }
  return no_discord_found();
}

// Step 2: the handshake and Discord's answer. Returns an exit code, or -1
// when READY came.
int shake_hands(Handle endpoint, const char* client_id) {
  say("2. Handshake as application %s\n", client_id);
  char handshake[HANDSHAKE_CAPACITY];
  format_handshake(client_id, handshake);
  attach_channel(endpoint);
  if (!send_frame(NO_HANDLE, OP_HANDSHAKE, handshake)) {
    say("   Discord did not take the handshake: the connection broke at once.\n");
    return EXIT_HANDSHAKE_REFUSED;
  }
  AnswerFrame frame;
  static const char* const USERNAME[] = {"data", "user", "username"};
  static const char* const GLOBAL_NAME[] = {"data", "user", "global_name"};
  static const char* const CODE[] = {"code"};
  static const char* const MESSAGE[] = {"message"};
  char value[NAME_CAPACITY];
  switch (await_ready(endpoint, NO_HANDLE, &frame)) {
    case ReadyResult::READY:
      if (json_member(frame.text, USERNAME, 3, value, sizeof value)) {
        say("   READY: Discord answers, signed in as ");
        say_text(value);
        if (json_member(frame.text, GLOBAL_NAME, 3, value, sizeof value) && strcmp(value, "null") != 0) {
          say(" (shown as ");
          say_text(value);
          say(")");
        }
        say("\n");
      } else {
        say("   READY: Discord answers.\n");
      }
      return -1;
    case ReadyResult::REFUSED:
      if (frame.opcode == OP_CLOSE && json_member(frame.text, CODE, 1, value, sizeof value)) {
        say("   Discord closed the connection: CLOSE %s ", value);
        if (json_member(frame.text, MESSAGE, 1, value, sizeof value)) say_text(value);
        json_member(frame.text, CODE, 1, value, sizeof value);
        if (strcmp(value, "4000") == 0) {
          say("\n   Discord does not know this client id: check the application id in the Discord developer "
              "portal");
        }
        say("\n");
      } else {
        say("   Discord hung up without answering.\n");
      }
      return EXIT_HANDSHAKE_REFUSED;
    case ReadyResult::NO_READY:
      say("   No READY within %u s: Discord is there but does not answer (it may still be starting).\n",
          READY_TIMEOUT_MS / 1000);
      return EXIT_NO_ANSWER;
    case ReadyResult::GAME_ENDED: break;
  }
  return EXIT_NO_ANSWER;
}

// What the agent will make of one status text.
void tell_text(const char* name, const char* text, const char* fallback) {
  say("   %-8s", name);
  say_text(text);
  char fitted[LINE_CAPACITY];
  size_t units = fit_status_text(text, fitted);
  if (text[0] == '\0') {
    say(": empty, so Discord shows \"%s\"\n", fallback);
    return;
  }
  if (fitted[0] == '\0') {
    say(": only a character cut short, so Discord shows \"%s\"\n", fallback);
    return;
  }
  say(": %zu character%s", units, units == 1 ? "" : "s");
  for (size_t at = 0; text[at] != '\0';) {
    Utf8Step step = utf8_step(text + at);
    if (!step.well_formed && !step.cut_short) {
      say("; bytes that are not UTF-8 from byte %zu on (Discord shows them as \xEF\xBF\xBD)", at + 1);
      break;
    }
    at += step.bytes;
  }
  if (units > DISCORD_TEXT_MAX_UNITS) {
    say("; Discord takes at most %zu, so it is cut to ", DISCORD_TEXT_MAX_UNITS);
    say_text(fitted);
  } else if (units == 1) {
    say("; Discord needs at least 2, so a space is added");
  } else if (strlen(fitted) < strlen(text)) {
    say("; it ends in a character cut short, which is dropped");
  } else {
    say(", shown as it is");
  }
  say("\n");
}

// Step 3: the status file as the agent reads it.
void tell_status_file(const char* path, int64_t now) {
  say("3. Status file %s\n", path);
  char slots[STATUS_SLOT_COUNT][LINE_CAPACITY];
  uint32_t spilled_line = 0;
  if (!read_status_slots(path, slots, &spilled_line)) {
    say("   Cannot be opened (missing, or no access): the agent shows \"%s\" and \"%s\" from the time it\n"
        "   started. Is this the path the game writes, and does the game write it?\n",
        DETAILS_FALLBACK, STATE_FALLBACK);
    return;
  }
  if (spilled_line != 0) {
    say("   line %u is longer than 254 bytes with its line end: what does not fit spills into the next "
        "line,\n"
        "   and the lines after it move down\n",
        spilled_line);
  }
  tell_text("details", slots[0], DETAILS_FALLBACK);
  tell_text("state", slots[1], STATE_FALLBACK);
  say("   %-8s", "start");
  say_text(slots[2]);
  int64_t start = parse_start_seconds(slots[2]);
  if (slots[2][0] == '\0') {
    say(": none, so the agent uses the time it started\n");
  } else if (start == 0) {
    say(": not a number (or 0), so the agent uses the time it started\n");
  } else if (start > now) {
    say(": %lld s in the future; Discord shows no time until then\n", static_cast<long long>(start - now));
  } else {
    long long ago = static_cast<long long>(now - start);
    say(": Discord shows %lld:%02lld:%02lld elapsed\n", ago / 3600, ago / 60 % 60, ago % 60);
  }
}

// Step 4: the activity the agent would send, and Discord's answer to it.
// Returns an exit code, or -1 when Discord took it.
int publish(const char* status_path, Handle endpoint, int64_t now) {
  say("4. Activity\n");
  StatusSnapshot snapshot;
  if (status_path != nullptr) {
    read_status_file(status_path, now, &snapshot);
  } else {
    memset(&snapshot, 0, sizeof snapshot);
    snapshot.start = now;
  }
  char message[ACTIVITY_CAPACITY];
  reset_nonce();
  format_set_activity(snapshot, own_process_id(), message);
  say("   sent: %s\n", message);
  if (!send_frame(NO_HANDLE, OP_FRAME, message)) {
    say("   Discord closed the connection before it took the activity.\n");
    return EXIT_ACTIVITY_REFUSED;
  }
  static const char* const NONCE[] = {"nonce"};
  static const char* const CODE[] = {"data", "code"};
  static const char* const MESSAGE[] = {"data", "message"};
  AnswerWait wait = answer_wait(endpoint, NO_HANDLE, ANSWER_TIMEOUT_MS);
  AnswerFrame frame;
  char value[ANSWER_CAPACITY];
  while (read_answer(&wait, &frame) == AnswerResult::FRAME) {
    if (!json_member(frame.text, NONCE, 1, value, sizeof value) || strcmp(value, "1") != 0) continue;
    if (!answer_event_is(frame, "ERROR")) {
      say("   Discord took it: your Discord profile shows it now.\n");
      return -1;
    }
    say("   Discord refused it: ERROR ");
    if (json_member(frame.text, CODE, 2, value, sizeof value)) say("%s ", value);
    if (json_member(frame.text, MESSAGE, 2, value, sizeof value)) say_text(value);
    say("\n   Discord shows nothing for an activity it refuses. Its message names the field; the texts\n"
        "   come from the status file, the rest from the agent's build (src/activity/texts.h and the\n"
        "   button addresses).\n");
    return EXIT_ACTIVITY_REFUSED;
  }
  say("   No answer to it within %u s.\n", ANSWER_TIMEOUT_MS / 1000);
  return EXIT_NO_ANSWER;
}

// Before anything else, the agent opens the game's process to wait on it,
// and ends with exit code 2 when it cannot. Returns false then.
bool can_wait_on_game(const char* pid_text) {
  const uint32_t pid = parse_pid(pid_text);
  if (open_process(pid) != NO_HANDLE) {
    say("The game: the agent can wait on process %u.\n", pid);
    return true;
  }
  say("The game: the agent cannot wait on process %u (no such process, or no access), so it ends at\n"
      "   once with exit code 2. Is it the game's pid? On Windows, an anti-cheat that protects the game can\n"
      "   strip the rights another program needs to wait on it; the agent then cannot run beside it.\n",
      pid);
  return false;
}

// Steps 1 to 5, stopping at the first that fails. Returns the exit code.
int diagnose(const DoctorOptions& options) {
  reset_channel();
  const int64_t now = now_seconds();
  if (options.game_pid != nullptr && !can_wait_on_game(options.game_pid)) return EXIT_NO_GAME;

  Handle endpoint = find_discord();
  if (endpoint == NO_HANDLE)
    return linux_host_under_wine() ? ask_the_linux_doctor(options) : no_discord_found();
  int code = shake_hands(endpoint, options.client_id);
  if (code >= 0) {
    close_channel();
    return code;
  }
  if (options.status_path != nullptr) tell_status_file(options.status_path, now);
  code = publish(options.status_path, endpoint, now);
  if (code >= 0) {
    close_channel();
    return code;
  }

  say("5. Keeping it shown for %u s: look at your Discord profile now.\n", options.hold_seconds);
  for (uint32_t second = 0; second < options.hold_seconds && is_connected(); ++second) {
    sleep_ms(1000);
    drain();
  }
  if (!is_connected()) {
    say("   Discord closed the connection meanwhile.\n");
    return EXIT_NO_ANSWER;
  }
  close_channel();
  say("   Closed the connection: Discord clears the activity.\n");
  return EXIT_SHOWN;
}

int run_doctor(int argc, char** argv) {
  DoctorOptions options;
  if (!parse_options(argc, argv, &options)) {
    fputs(USAGE, stderr);
    return EXIT_USAGE;
  }
  use_utf8_console();
  // Opened first and held to the end: the Windows doctor that started this
  // one waits while it is held.
  Handle exit_code_file =
      options.exit_code_path != nullptr ? open_exit_code_file(options.exit_code_path) : NO_HANDLE;
  const int code = diagnose(options);
  if (exit_code_file != NO_HANDLE) write_exit_code(exit_code_file, code);
  return code;
}

}  // namespace

int main(int argc, char** argv) { return run_doctor(argc, argv); }
