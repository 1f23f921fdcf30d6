// Arbitrary bytes from the peer as its answer to the handshake: the reader
// must end (READY, refused, or no READY), never read past its bound, and the
// JSON lookups on whatever text it kept must stay inside it.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "ipc/answer.h"
#include "platform/fake.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fake_reset();
  fake().listening[0] = true;
  // The first byte splits the peer's bytes into reads of that size.
  fake().receive_limit_bytes = data[0] == 0 ? UINT32_MAX : data[0];
  Handle pipe = fake_open_endpoint(0);
  fake().inbox[pipe].push_back({0, std::string(reinterpret_cast<const char*>(data) + 1, size - 1)});
  if (size % 2 == 0) fake().hang_up_at_ms[pipe] = 0;

  AnswerFrame frame;
  memset(&frame, 0x55, sizeof frame);
  ReadyResult result = await_ready(pipe, FAKE_PROCESS, &frame);
  FUZZ_CHECK(fake().received_bytes <= ANSWER_LIMIT_BYTES);
  FUZZ_CHECK(fake().now_ms <= READY_TIMEOUT_MS);
  FUZZ_CHECK(result != ReadyResult::GAME_ENDED);
  if (result == ReadyResult::READY) FUZZ_CHECK(answer_event_is(frame, "READY"));

  // Lookups straight on the raw bytes, cut to a kept payload's size.
  std::string text(reinterpret_cast<const char*>(data) + 1, std::min<size_t>(size - 1, ANSWER_CAPACITY - 1));
  static const char* const paths[][3] = {{"evt", "", ""}, {"data", "user", "username"}, {"data", "code", ""}};
  const size_t depths[] = {1, 3, 2};
  for (size_t i = 0; i < 3; ++i) {
    char value[32];
    memset(value, 0x55, sizeof value);
    if (json_member(text.c_str(), paths[i], depths[i], value, sizeof value)) {
      FUZZ_CHECK(strnlen(value, sizeof value) < sizeof value);
    }
  }
  close_handle(pipe);
  return 0;
}
