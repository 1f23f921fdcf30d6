// Arbitrary status-file bytes: the reader must stay within its slots, never
// keep a line end, and agree with a plain model of slot-wise reading.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "platform/fake.h"
#include "status/status.h"

namespace {

// Reading as fgets with a 256-byte limit does it, three times.
void model(const std::string& bytes, std::string slots[3]) {
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    if (at >= bytes.size()) break;
    size_t end = at;
    while (end < bytes.size() && end - at < 255) {
      if (bytes[end++] == '\n') break;
    }
    std::string taken = bytes.substr(at, end - at);
    at = end;
    slots[i] = taken.substr(0, std::min(taken.find('\0'), taken.find_first_of("\r\n")));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/brellvik-fuzz-status-" + std::to_string(getpid()) + ".txt";
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  fwrite(data, 1, size, file);
  fclose(file);

  // The reader opens the file through the fake platform, which keeps a log.
  fake_reset();
  const int64_t agent_start = 1700000000;
  StatusSnapshot snapshot;
  memset(&snapshot, 0x55, sizeof snapshot);
  read_status_file(path.c_str(), agent_start, &snapshot);

  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string slots[3];
  model(bytes, slots);
  for (const char* text : {snapshot.details, snapshot.state}) {
    size_t length = strnlen(text, LINE_CAPACITY);
    FUZZ_CHECK(length < LINE_CAPACITY);
    FUZZ_CHECK(strpbrk(text, "\r\n") == nullptr);
  }
  FUZZ_CHECK(slots[0] == snapshot.details);
  FUZZ_CHECK(slots[1] == snapshot.state);

  // The C library's strtoll converts the same way, saturating at the bounds.
  errno = 0;
  long long expected = slots[2].empty() ? 0 : strtoll(slots[2].c_str(), nullptr, 10);
  FUZZ_CHECK(snapshot.start == (expected != 0 ? expected : agent_start));
  return 0;
}
