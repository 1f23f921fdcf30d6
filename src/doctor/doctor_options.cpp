// The doctor's command line: everything optional, so that a player can
// double-click it.
#include <cstring>

#include "agent/options.h"
#include "doctor/steps.h"

namespace {

// Used when no --hold is given; parse_doctor_options sets it before it reads the arguments, so a
// later --hold replaces it.
constexpr uint32_t DEFAULT_HOLD_SECONDS = 15;
constexpr uint32_t LONGEST_HOLD_SECONDS = 24 * 3600;

// Accepts only a non-empty run of decimal digits no greater than LONGEST_HOLD_SECONDS (86400). The
// bound is checked after each digit, so value is at most 86400 before the next multiply and cannot
// overflow. For example, "90000" fails at its fifth digit. On any failure *seconds is left as it
// was.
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

}  // namespace

// Every field gets its default first, so options is fully set even when this returns false. False
// means one of these: a "--" word it does not know, a flag with no value after it, an unknown
// --language code, an empty first positional, or a third positional. --help and -h only set a
// flag, and parsing goes on.
bool parse_doctor_options(int argc, char** argv, DoctorOptions* options) {
  options->client_id[0] = '\0';
  options->status_path = nullptr;
  options->hold_seconds = DEFAULT_HOLD_SECONDS;
  options->exit_code_path = nullptr;
  options->game_pid = nullptr;
  options->language = nullptr;
  options->from_agent = false;
  options->help = false;
  options->view = nullptr;
  options->agent_game = 0;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      options->help = true;
    } else if (strcmp(argv[i], "--hold") == 0) {
      if (i + 1 >= argc || !parse_seconds(argv[i + 1], &options->hold_seconds)) return false;
      ++i;
    } else if (strcmp(argv[i], "--game") == 0) {
      if (i + 1 >= argc) return false;
      options->game_pid = argv[++i];
    } else if (strcmp(argv[i], "--language") == 0) {
      // The code is checked here, so a usable options.language always names a known language when
      // choose_language gets it.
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
  return true;
}
