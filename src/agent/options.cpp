// Command-line conversion. Done by hand rather than with strtoul, whose
// unsigned long is 64 bits wide on Linux but 32 on Windows: the pid must
// convert the same way on every platform.
#include "agent/options.h"

#include <cstring>

uint32_t parse_pid(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  uint64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + static_cast<unsigned>(*p - '0');
    // An out-of-range value is UINT32_MAX whatever its sign.
    if (value > UINT32_MAX) return UINT32_MAX;
  }
  auto result = static_cast<uint32_t>(value);
  return negative ? 0u - result : result;
}

bool parse_arguments(int argc, char** argv, AgentOptions* options) {
  if (argc <= STATUS_PATH_ARGUMENT) return false;
  BoundedText client_id = text_out(options->client_id, NAME_CAPACITY);
  put_text(client_id, argv[1]);
  // A game always passes digits here; "lock:" marks the second way of
  // starting, which only the Windows agent uses under Wine.
  const bool follows_lock = strncmp(argv[2], LOCK_ARGUMENT_PREFIX, sizeof LOCK_ARGUMENT_PREFIX - 1) == 0;
  options->lock_path = follows_lock ? argv[2] + sizeof LOCK_ARGUMENT_PREFIX - 1 : nullptr;
  options->pid_argument = follows_lock ? nullptr : argv[2];
  options->watched_pid = follows_lock ? 0 : parse_pid(argv[2]);
  options->status_path = argv[STATUS_PATH_ARGUMENT];
  return true;
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

int split_windows_command_line(char* line, char** argv, int most_arguments) {
  // Every argument is at most as long as its text in the line, so each is
  // written over the line behind the point being read.
  const char* in = line;
  char* out = line;
  int count = 0;
  while (is_blank(*in)) ++in;
  if (*in == '\0' || most_arguments <= 0) return 0;

  // The program's name: quotes group, nothing escapes.
  argv[count++] = out;
  for (bool quoted = false; *in != '\0' && (quoted || !is_blank(*in)); ++in) {
    if (*in == '"') {
      quoted = !quoted;
    } else {
      *out++ = *in;
    }
  }
  char ended_at = *in;
  *out++ = '\0';

  while (ended_at != '\0' && count < most_arguments) {
    ++in;  // past the blank that ended the last argument
    while (is_blank(*in)) ++in;
    if (*in == '\0') break;
    argv[count++] = out;
    bool quoted = false;
    while (*in != '\0' && (quoted || !is_blank(*in))) {
      if (*in == '\\') {
        size_t backslashes = 0;
        while (in[backslashes] == '\\') ++backslashes;
        const bool before_quote = in[backslashes] == '"';
        for (size_t i = 0; i < (before_quote ? backslashes / 2 : backslashes); ++i) *out++ = '\\';
        in += backslashes;
        if (before_quote && backslashes % 2 == 1) *out++ = *in++;  // an escaped, literal quote
      } else if (*in == '"') {
        if (quoted && in[1] == '"') {
          *out++ = '"';
          in += 2;
        } else {
          quoted = !quoted;
          ++in;
        }
      } else {
        *out++ = *in++;
      }
    }
    ended_at = *in;
    *out++ = '\0';
  }
  return count;
}
