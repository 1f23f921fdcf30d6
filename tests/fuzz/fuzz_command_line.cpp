// Arbitrary command lines: the pid converts as a 32-bit strtoul would, the
// client id is the first 63 bytes of its argument, and the path is passed on
// untouched.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/options.h"
#include "fuzz_check.h"

namespace {

// A 32-bit strtoul from the C library's 64-bit one: out of the 32-bit range
// whatever the sign gives the largest value; otherwise the sign negates.
uint32_t reference_pid(const char* text) {
  errno = 0;
  unsigned long long value = strtoull(text, nullptr, 10);
  if (errno == ERANGE) return UINT32_MAX;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  unsigned long long magnitude = *p == '-' ? 0 - value : value;
  return magnitude > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Arguments are separated by NUL bytes, as the runtime hands them over.
  std::vector<std::string> words = {"brellvik-presence"};
  std::string bytes(reinterpret_cast<const char*>(data), size);
  for (size_t at = 0; at <= bytes.size() && words.size() < 6;) {
    size_t end = bytes.find('\0', at);
    if (end == std::string::npos) end = bytes.size();
    words.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  AgentOptions options;
  memset(&options, 0x55, sizeof options);
  bool parsed = parse_arguments(argc, argv.data(), &options);
  FUZZ_CHECK(parsed == (argc >= 4));
  if (!parsed) return 0;
  FUZZ_CHECK(strnlen(options.client_id, NAME_CAPACITY) < NAME_CAPACITY);
  FUZZ_CHECK(words[1].compare(0, strlen(options.client_id), options.client_id) == 0);
  FUZZ_CHECK(strlen(options.client_id) == std::min(words[1].size(), NAME_CAPACITY - 1));
  FUZZ_CHECK(options.status_path == argv[3]);
  FUZZ_CHECK(options.watched_pid == reference_pid(argv[2]));
  return 0;
}
