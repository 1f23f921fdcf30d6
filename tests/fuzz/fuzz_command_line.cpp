// Arbitrary command lines: the pid converts as a 32-bit strtoul would, the
// client id is the first 63 bytes of its argument, and the path is passed on
// untouched. The same words, quoted as the game's kit quotes them for
// CreateProcess, split back out of the line exactly, and any line at all
// splits within itself.
#define BRELLVIK_PRESENCE_QUOTING
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../kit/brellvik_presence.c"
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

void check_windows_splitting(const std::vector<std::string>& words, const std::string& bytes) {
  // Quoted by the kit, every word comes back; NUL cannot be on a command
  // line, nor a double quote in a program's name.
  std::vector<char> line(8 * 4096);
  size_t length = 0;
  std::vector<std::string> expected = {"C:\\Program Files (x86)\\Brellvik\\brellvik-presence.exe"};
  FUZZ_CHECK(brellvik_put_program(line.data(), line.size(), &length, expected[0].c_str()));
  for (size_t i = 1; i < words.size(); ++i) {
    if (words[i].find('\0') != std::string::npos) continue;
    FUZZ_CHECK(brellvik_put_argument(line.data(), line.size(), &length, words[i].c_str()));
    expected.push_back(words[i]);
  }
  char* argv[8];
  const int count = split_windows_command_line(line.data(), argv, 8);
  FUZZ_CHECK(count == static_cast<int>(expected.size()));
  for (int i = 0; i < count; ++i) FUZZ_CHECK(expected[static_cast<size_t>(i)] == argv[i]);

  // Any line splits within its own bytes, each argument ended there.
  std::string raw = bytes.substr(0, bytes.find('\0'));
  const char* begin = raw.data();
  const char* end = begin + raw.size();
  char* raw_argv[4];
  const int raw_count = split_windows_command_line(raw.data(), raw_argv, 4);
  FUZZ_CHECK(raw_count >= 0 && raw_count <= 4);
  for (int i = 0; i < raw_count; ++i) {
    FUZZ_CHECK(raw_argv[i] >= begin && raw_argv[i] <= end);
    FUZZ_CHECK(raw_argv[i] + strlen(raw_argv[i]) <= end);
  }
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

  check_windows_splitting(words, bytes);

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
