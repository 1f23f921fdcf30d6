// brellvik-presence-doctor: tells a player, their community's support or a
// game-client developer, in one screen and in the player's language, why the
// presence shows in Discord or why not. It is built from the agent's own
// code (endpoint search, handshake, answer reader, status reader, message
// builder), so what it shows is what the agent does.
//
//   brellvik-presence-doctor <client-id> [<status-file>] [--hold <seconds>] [--game <pid>]
//                            [--language <code>]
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
#include "base/visible.h"
#include "doctor/sentences.h"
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

struct DoctorOptions {
  char client_id[NAME_CAPACITY];
  const char* status_path;  // null: none given
  uint32_t hold_seconds;
  const char* game_pid;        // null: none given
  const char* exit_code_path;  // null: none given
  const char* language;        // null: the system's
};

// Where the report goes, and in what words.
struct Report {
  const Language* language;
};

void say(const Report& report, Say name, ...) {
  va_list args;
  va_start(args, name);
  vprintf(sentence(*report.language, name), args);
  va_end(args);
  fflush(stdout);
}

// A text from outside (the player's status file and what is made of it,
// Discord's words, a name in a folder) as a terminal shows it harmlessly, in
// buffer, for a sentence's %s: as it is, or between quotes.
constexpr size_t SHOWN_CAPACITY = 4 * ANSWER_CAPACITY + 3;  // every byte as \xNN, and the quotes
static_assert(ANSWER_CAPACITY >= ACTIVITY_CAPACITY && ANSWER_CAPACITY >= PLACE_CAPACITY);

const char* visible(char* buffer, const char* text) {
  BoundedText out = text_out(buffer, SHOWN_CAPACITY);
  put_visible(out, text, strlen(text), 0);
  return buffer;
}

const char* quoted(char* buffer, const char* text) {
  BoundedText out = text_out(buffer, SHOWN_CAPACITY);
  put_byte(out, '"');
  put_visible(out, text, strlen(text), 0);
  put_byte(out, '"');
  return buffer;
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
  options->language = nullptr;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--hold") == 0) {
      if (i + 1 >= argc || !parse_seconds(argv[i + 1], &options->hold_seconds)) return false;
      ++i;
    } else if (strcmp(argv[i], "--game") == 0) {
      if (i + 1 >= argc) return false;
      options->game_pid = argv[++i];
    } else if (strcmp(argv[i], "--language") == 0) {
      if (i + 1 >= argc || language_of(argv[i + 1]) == nullptr) return false;
      options->language = argv[++i];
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

// The language asked for, else the user's, else English.
const Language* choose_language(const char* asked) {
  if (asked != nullptr) return language_of(asked);
  char code[LANGUAGE_CODE_CAPACITY];
  user_language(code);
  const Language* language = language_of(code);
  return language != nullptr ? language : &ENGLISH;
}

// What one place held, in a line of its own. Anyone may name things in a
// shared /tmp, so even a place is shown harmlessly.
void tell_look(const Report& report, const EndpointLook& look) {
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
          endpoint_bound_from_outside(look.place) ? Say::FOUND_REFUSED_BOUND_INTO_CONTAINER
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

// Step 1: every place the agent looks at, in its order, up to the first
// that takes a connection.
Handle find_discord(const Report& report) {
  say(report, Say::STEP_DISCORD);
  if (in_game_container()) say(report, Say::PROTON_CONTAINER);
  EndpointFolders folders;
  list_endpoint_folders(&folders);
  for (int f = 0; f < folders.count; ++f) {
    const EndpointFolder& folder = folders.folder[f];
    char path[SHOWN_CAPACITY];
    if (folder.names == 0) say(report, Say::FOLDER_EMPTY, visible(path, folder.path));
    for (int index = 0; index < ENDPOINT_INDEX_COUNT; ++index) {
      if ((folder.names & 1u << index) == 0) continue;
      EndpointLook look;
      Handle endpoint = open_endpoint(folder, index, &look);
      tell_look(report, look);
      if (endpoint != NO_HANDLE) return endpoint;
    }
  }
  if (folders.left_out > 0) say(report, Say::FOLDERS_LEFT_OUT, folders.left_out);
  return NO_HANDLE;
}

int no_discord_found(const Report& report) {
  say(report, Say::NO_DISCORD);
  if (in_game_container()) say(report, Say::NO_DISCORD_IN_CONTAINER);
  return EXIT_NO_DISCORD;
}

// Under Wine on a Linux host, the agent that finds no pipe hands Discord to
// the Linux agent beside it, which looks for Discord on the Linux side: the
// Linux doctor looks there the same way, and its answer is this one's.
int ask_the_linux_doctor(const Report& report, const DoctorOptions& options) {
  say(report, Say::WINE_ASKS_LINUX_DOCTOR);
  int exit_code = EXIT_NO_DISCORD;
  char where[NATIVE_PLACE_CAPACITY];
  switch (run_native_doctor(options.client_id, options.status_path, options.hold_seconds,
                            report.language->code, &exit_code, where)) {
    case NativeDoctorRun::FINISHED: return exit_code;
    case NativeDoctorRun::MISSING: say(report, Say::LINUX_DOCTOR_MISSING, where); return EXIT_NO_DISCORD;
    case NativeDoctorRun::FAILED: say(report, Say::LINUX_DOCTOR_FAILED, where); return EXIT_NO_DISCORD;
    case NativeDoctorRun::UNSUPPORTED: break;
  }
  return no_discord_found(report);
}

// Step 2: the handshake and Discord's answer. Returns an exit code, or -1
// when READY came.
int shake_hands(const Report& report, Handle endpoint, const char* client_id) {
  say(report, Say::STEP_HANDSHAKE, client_id);
  char handshake[HANDSHAKE_CAPACITY];
  format_handshake(client_id, handshake);
  attach_channel(endpoint);
  if (!send_frame(NO_HANDLE, OP_HANDSHAKE, handshake)) {
    say(report, Say::HANDSHAKE_BROKE);
    return EXIT_HANDSHAKE_REFUSED;
  }
  AnswerFrame frame;
  static const char* const USERNAME[] = {"data", "user", "username"};
  static const char* const GLOBAL_NAME[] = {"data", "user", "global_name"};
  static const char* const CODE[] = {"code"};
  static const char* const MESSAGE[] = {"message"};
  char value[NAME_CAPACITY], other[NAME_CAPACITY];
  char shown[SHOWN_CAPACITY], shown_other[SHOWN_CAPACITY];
  switch (await_ready(endpoint, NO_HANDLE, &frame)) {
    case ReadyResult::READY:
      if (!json_member(frame.text, USERNAME, 3, value, sizeof value)) {
        say(report, Say::READY_NO_NAME);
      } else if (json_member(frame.text, GLOBAL_NAME, 3, other, sizeof other) && strcmp(other, "null") != 0) {
        say(report, Say::READY_SIGNED_IN_SHOWN_AS, quoted(shown, value), quoted(shown_other, other));
      } else {
        say(report, Say::READY_SIGNED_IN, quoted(shown, value));
      }
      return -1;
    case ReadyResult::REFUSED:
      if (frame.opcode == OP_CLOSE && json_member(frame.text, CODE, 1, value, sizeof value)) {
        char message[ANSWER_CAPACITY] = "";
        json_member(frame.text, MESSAGE, 1, message, sizeof message);
        say(report, Say::CLOSED_BY_DISCORD, visible(shown_other, value), quoted(shown, message));
        if (strcmp(value, "4000") == 0) say(report, Say::CLIENT_ID_UNKNOWN);
      } else {
        say(report, Say::HUNG_UP);
      }
      return EXIT_HANDSHAKE_REFUSED;
    case ReadyResult::NO_READY: say(report, Say::NO_READY, READY_TIMEOUT_MS / 1000); return EXIT_NO_ANSWER;
    case ReadyResult::GAME_ENDED: break;
  }
  return EXIT_NO_ANSWER;
}

// What the agent will make of one status text.
void tell_text(const Report& report, Say label, const char* text, const char* fallback) {
  char shown[SHOWN_CAPACITY];
  printf("   %s%s", sentence(*report.language, label), quoted(shown, text));
  char fitted[LINE_CAPACITY];
  size_t units = fit_status_text(text, fitted);
  if (text[0] == '\0') {
    say(report, Say::TEXT_EMPTY, fallback);
    return;
  }
  if (fitted[0] == '\0') {
    say(report, Say::TEXT_ONLY_A_CUT_CHARACTER, fallback);
    return;
  }
  switch (report.language->plural(units)) {
    case PluralForm::ONE: say(report, Say::TEXT_LENGTH_ONE, units); break;
    case PluralForm::FEW: say(report, Say::TEXT_LENGTH_FEW, units); break;
    case PluralForm::MANY: say(report, Say::TEXT_LENGTH_MANY, units); break;
  }
  for (size_t at = 0; text[at] != '\0';) {
    Utf8Step step = utf8_step(text + at);
    if (!step.well_formed && !step.cut_short) {
      say(report, Say::TEXT_NOT_UTF8, at + 1);
      break;
    }
    at += step.bytes;
  }
  if (units > DISCORD_TEXT_MAX_UNITS) {
    say(report, Say::TEXT_CUT, DISCORD_TEXT_MAX_UNITS, quoted(shown, fitted));
  } else if (units == 1) {
    say(report, Say::TEXT_SPACE_ADDED);
  } else if (strlen(fitted) < strlen(text)) {
    say(report, Say::TEXT_CUT_CHARACTER_DROPPED);
  } else {
    say(report, Say::TEXT_AS_IS);
  }
  printf("\n");
}

// Step 3: the status file as the agent reads it.
void tell_status_file(const Report& report, const char* path, int64_t now) {
  char shown[SHOWN_CAPACITY];
  say(report, Say::STEP_STATUS_FILE, visible(shown, path));
  char slots[STATUS_SLOT_COUNT][LINE_CAPACITY];
  uint32_t spilled_line = 0;
  if (!read_status_slots(path, slots, &spilled_line)) {
    say(report, Say::STATUS_FILE_UNREADABLE, DETAILS_FALLBACK, STATE_FALLBACK);
    return;
  }
  if (spilled_line != 0) say(report, Say::LINE_SPILLS, spilled_line);
  tell_text(report, Say::LABEL_DETAILS, slots[0], DETAILS_FALLBACK);
  tell_text(report, Say::LABEL_STATE, slots[1], STATE_FALLBACK);
  printf("   %s%s", sentence(*report.language, Say::LABEL_START), quoted(shown, slots[2]));
  int64_t start = parse_start_seconds(slots[2]);
  if (slots[2][0] == '\0') {
    say(report, Say::START_NONE);
  } else if (start == 0) {
    say(report, Say::START_NOT_A_NUMBER);
  } else if (start > now) {
    say(report, Say::START_IN_THE_FUTURE, static_cast<long long>(start - now));
  } else {
    long long ago = static_cast<long long>(now - start);
    say(report, Say::START_ELAPSED, ago / 3600, ago / 60 % 60, ago % 60);
  }
}

// Step 4: the activity the agent would send, and Discord's answer to it.
// Returns an exit code, or -1 when Discord took it.
int publish(const Report& report, const char* status_path, Handle endpoint, int64_t now) {
  say(report, Say::STEP_ACTIVITY);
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
  // The status texts are escaped for JSON, which leaves DEL and C1 as they are.
  char shown[SHOWN_CAPACITY];
  say(report, Say::ACTIVITY_SENT, visible(shown, message));
  if (!send_frame(NO_HANDLE, OP_FRAME, message)) {
    say(report, Say::ACTIVITY_CONNECTION_CLOSED);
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
      say(report, Say::ACTIVITY_TAKEN);
      say(report, Say::BUTTONS_HIDDEN_FROM_YOU);
      say(report, Say::PROFILE_SHOWS_NOTHING, LARGE_IMAGE_KEY);
      return -1;
    }
    char code[NAME_CAPACITY] = "", shown_code[SHOWN_CAPACITY];
    json_member(frame.text, CODE, 2, code, sizeof code);
    value[0] = '\0';
    json_member(frame.text, MESSAGE, 2, value, sizeof value);
    say(report, Say::ACTIVITY_REFUSED, visible(shown_code, code), quoted(shown, value));
    say(report, Say::ACTIVITY_REFUSED_ADVICE);
    return EXIT_ACTIVITY_REFUSED;
  }
  say(report, Say::ACTIVITY_NO_ANSWER, ANSWER_TIMEOUT_MS / 1000);
  return EXIT_NO_ANSWER;
}

// Before anything else, the agent opens the game's process to wait on it,
// and ends with exit code 2 when it cannot. Returns false then.
bool can_wait_on_game(const Report& report, const char* pid_text) {
  const uint32_t pid = parse_pid(pid_text);
  if (open_process(pid) != NO_HANDLE) {
    say(report, Say::GAME_WAITABLE, pid);
    return true;
  }
  say(report, Say::GAME_NOT_WAITABLE, pid);
  return false;
}

// Steps 1 to 5, stopping at the first that fails. Returns the exit code.
int diagnose(const Report& report, const DoctorOptions& options) {
  reset_channel();
  const int64_t now = now_seconds();
  if (options.game_pid != nullptr && !can_wait_on_game(report, options.game_pid)) return EXIT_NO_GAME;

  Handle endpoint = find_discord(report);
  if (endpoint == NO_HANDLE)
    return linux_host_under_wine() ? ask_the_linux_doctor(report, options) : no_discord_found(report);
  int code = shake_hands(report, endpoint, options.client_id);
  if (code >= 0) {
    close_channel();
    return code;
  }
  if (options.status_path != nullptr) tell_status_file(report, options.status_path, now);
  code = publish(report, options.status_path, endpoint, now);
  if (code >= 0) {
    close_channel();
    return code;
  }

  say(report, Say::STEP_HOLD, options.hold_seconds);
  for (uint32_t second = 0; second < options.hold_seconds && is_connected(); ++second) {
    sleep_ms(1000);
    drain();
  }
  if (!is_connected()) {
    say(report, Say::HOLD_CONNECTION_CLOSED);
    return EXIT_NO_ANSWER;
  }
  close_channel();
  say(report, Say::HOLD_DONE);
  return EXIT_SHOWN;
}

int run_doctor(int argc, char** argv) {
  DoctorOptions options;
  const bool usable = parse_options(argc, argv, &options);
  use_utf8_console();
  const Report report{choose_language(usable ? options.language : nullptr)};
  if (!usable) {
    fputs(sentence(*report.language, Say::USAGE), stderr);
    return EXIT_USAGE;
  }
  // Opened first and held to the end: the Windows doctor that started this
  // one waits while it is held.
  Handle exit_code_file =
      options.exit_code_path != nullptr ? open_exit_code_file(options.exit_code_path) : NO_HANDLE;
  const int code = diagnose(report, options);
  if (exit_code_file != NO_HANDLE) write_exit_code(exit_code_file, code);
  return code;
}

}  // namespace

int main(int argc, char** argv) { return run_doctor(argc, argv); }
