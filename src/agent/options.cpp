// Command-line conversion. Done by hand rather than with strtoul, whose
// unsigned long is 64 bits wide on Linux but 32 on Windows: the pid must
// convert the same way on every platform.
#include "agent/options.h"

#include <cstring>

#include "platform/platform.h"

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
  if (argc < 4) return false;
  BoundedText client_id = text_out(options->client_id, NAME_CAPACITY);
  put_text(client_id, argv[1]);
  // A game always passes digits here; "lock:" marks the second way of
  // starting, which only the Windows agent uses under Wine.
  const bool follows_lock = strncmp(argv[2], LOCK_ARGUMENT_PREFIX, sizeof LOCK_ARGUMENT_PREFIX - 1) == 0;
  options->lock_path = follows_lock ? argv[2] + sizeof LOCK_ARGUMENT_PREFIX - 1 : nullptr;
  options->watched_pid = follows_lock ? 0 : parse_pid(argv[2]);
  options->status_path = path_argument(argc, argv, 3);
  return true;
}
