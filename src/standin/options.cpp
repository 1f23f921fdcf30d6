// The stand-in's options, read once at start.
#include "standin/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

// Names five of the flags; the others parsed below are not listed.
const char STAND_IN_USAGE[] =
    "usage: brellvik-discord-stand-in [--index N] [--folder DIR] [--page FILE] [--assets DIR] [--quiet]\n"
    "A Discord of its own for trying a game's presence: it serves Discord's local connection\n"
    "(discord-ipc-N), shows what each client's profile would show, and draws the profile cards\n"
    "on a page for your browser, whose address it prints. Ctrl-C stops it.\n"
    "  --index N     serve discord-ipc-N (0 to 9); otherwise the first that nobody serves\n"
    "  --folder DIR  where the socket goes (Linux); otherwise Discord's runtime folder\n"
    "  --page FILE   where the page of profile cards goes; otherwise your download folder\n"
    "                (Linux) or your temporary folder (Windows)\n"
    "  --assets DIR  image files that stand for the application's art assets, by key\n"
    "  --quiet       print only where the page is\n";

namespace {

// Rejects empty text, trailing bytes and anything outside least to most: "12x" stops at 'x' and
// fails. strtol also takes leading spaces and a sign, and clamps an overflow to LONG_MAX, which
// fails any range below it.
bool parse_count(const char* text, long least, long most, long* value) {
  char* end = nullptr;
  const long parsed = strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || parsed < least || parsed > most) return false;
  *value = parsed;
  return true;
}

}  // namespace

// Flags are read in order, and a repeated one overrides the earlier, except --refuse-client, which
// adds to a list. The first bad or unknown word prints why to stderr and returns false; --help
// only sets a flag, so parsing goes on.
bool parse_stand_in_options(int argc, char** argv, StandInOptions* options) {
  for (int i = 1; i < argc; ++i) {
    const char* flag = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    long number = 0;
    // Options that take a value take the next word, whatever it is.
    auto takes = [&](bool ok) {
      // A missing word is reported as "needs a value", a word that failed the check as "needs a
      // valid value"; only success consumes the word by moving i on.
      if (value == nullptr || !ok) {
        fprintf(stderr, "brellvik-discord-stand-in: %s needs a %s\n", flag,
                value == nullptr ? "value" : "valid value");
        return false;
      }
      ++i;
      return true;
    };
    // A number from least to most, in `number`.
    auto counts = [&](long least, long most) {
      // Checks for null first, so parse_count never reads a missing word, and takes still reports
      // it as missing.
      return takes(value != nullptr && parse_count(value, least, most, &number));
    };
    if (strcmp(flag, "--help") == 0 || strcmp(flag, "-h") == 0) {
      options->help = true;
    } else if (strcmp(flag, "--index") == 0) {
      if (!counts(0, 9)) return false;
      options->index = static_cast<int>(number);
    } else if (strcmp(flag, "--folder") == 0) {
      if (!takes(true)) return false;
      options->folder = value;
    } else if (strcmp(flag, "--page") == 0) {
      if (!takes(true)) return false;
      // takes() has moved i onto the value, so path_argument gets the index of the path word.
      options->page_path = path_argument(argc, argv, i);
    } else if (strcmp(flag, "--assets") == 0) {
      if (!takes(true)) return false;
      options->assets_folder = path_argument(argc, argv, i);
    } else if (strcmp(flag, "--quiet") == 0) {
      options->show = false;
    } else if (strcmp(flag, "--show") == 0) {
      options->show = true;
    } else if (strcmp(flag, "--buffer") == 0) {
      // Up to 1 << 30, so the value fits the uint32_t field.
      if (!counts(0, 1L << 30)) return false;
      options->buffer_bytes = static_cast<uint32_t>(number);
    } else if (strcmp(flag, "--events") == 0) {
      if (!takes(true)) return false;
      options->events_path = value;
    } else if (strcmp(flag, "--record") == 0) {
      if (!takes(true)) return false;
      options->record_prefix = value;
    } else if (strcmp(flag, "--connection") == 0) {
      // Starts at 1, because plan_for reads 0 as every connection.
      if (!counts(1, 1L << 30)) return false;
      options->only_connection = static_cast<int>(number);
    } else if (strcmp(flag, "--refuse") == 0) {
      options->refuse = true;
    } else if (strcmp(flag, "--close-after-handshake") == 0) {
      options->close_after_handshake = true;
    } else if (strcmp(flag, "--stop-reading-after") == 0) {
      if (!counts(0, 1L << 30)) return false;
      options->stop_reading_after = static_cast<int>(number);
    } else if (strcmp(flag, "--flood") == 0) {
      if (!counts(0, 1L << 30)) return false;
      options->flood_bytes = static_cast<uint32_t>(number);
    } else if (strcmp(flag, "--ready-delay") == 0) {
      if (!counts(0, 1L << 30)) return false;
      options->ready_delay_ms = static_cast<int>(number);
    } else if (strcmp(flag, "--refuse-activity") == 0) {
      if (!takes(true)) return false;
      options->refuse_activity = value;
    } else if (strcmp(flag, "--agent-shape") == 0) {
      options->agent_shape = true;
    } else if (strcmp(flag, "--no-answer") == 0) {
      options->no_answer = true;
    } else if (strcmp(flag, "--hang-up-at-handshake") == 0) {
      options->hang_up_at_handshake = true;
    } else if (strcmp(flag, "--refuse-client") == 0) {
      if (!takes(true)) return false;
      options->refused_clients.push_back(value);
    } else if (strcmp(flag, "--chaos") == 0) {
      // The seed may be 0; its range keeps it within int and unsigned alike.
      if (!counts(0, 0x7FFFFFFF)) return false;
      options->chaos = true;
      options->chaos_seed = static_cast<unsigned>(number);
    } else {
      // Any word that is no flag, a stray value included, ends parsing here.
      fprintf(stderr, "brellvik-discord-stand-in: unknown option %s\n", flag);
      return false;
    }
  }
  return true;
}
