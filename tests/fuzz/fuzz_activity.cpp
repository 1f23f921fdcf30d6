// Arbitrary snapshots through the SET_ACTIVITY builder: the text stays in its
// buffer, parses as JSON with exactly the message's members, and carries the
// status texts, pid and start back out unchanged (texts up to their cut).
#include <cstdint>
#include <cstring>
#include <string>

#include "activity/activity.h"
#include "activity/texts.h"
#include "standin/agent_shape.h"
#include "standin/rules.h"
#include "fuzz_check.h"
#include "standin/json.h"
#include "platform/fake.h"

namespace {

// Takes a NUL-terminated text of at most 255 bytes from the input.
std::string take_text(const uint8_t*& data, size_t& size) {
  size_t n = 0;
  while (n < size && n < LINE_CAPACITY - 1 && data[n] != 0) n++;
  std::string text(reinterpret_cast<const char*>(data), n);
  size_t used = n < size ? n + 1 : n;
  data += used;
  size -= used;
  return text;
}

template <typename T>
T take_number(const uint8_t*& data, size_t& size) {
  T value{};
  size_t n = std::min(size, sizeof value);
  memcpy(&value, data, n);
  data += n;
  size -= n;
  return value;
}

// UTF-16 units as a JavaScript string would hold the text, counted by the
// stand-in's own decoder rather than the agent's.
size_t utf16_units(const std::string& text) { return rules_detail::utf16_units(text); }

// The text shown is the input's start (with a space after a single unit),
// empty only for the fallback, and of a length Discord accepts.
void check_text(const std::string& shown, const std::string& input, const char* fallback) {
  if (shown == fallback && input.compare(0, shown.size(), shown) != 0) {
    // Only an empty text, or one that is nothing but a character cut short
    // (at most three bytes), has nothing to show.
    FUZZ_CHECK(input.size() <= 3);
    return;
  }
  FUZZ_CHECK(!shown.empty());
  bool padded = shown.size() >= 2 && shown.back() == ' ' && utf16_units(shown) == 2 &&
                input.compare(0, shown.size() - 1, shown, 0, shown.size() - 1) == 0;
  FUZZ_CHECK(padded || input.compare(0, shown.size(), shown) == 0);
  FUZZ_CHECK(utf16_units(shown) >= 2 && utf16_units(shown) <= 128);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto pid = take_number<uint32_t>(data, size);
  auto start = take_number<int64_t>(data, size);
  StatusSnapshot snapshot;
  memset(&snapshot, 0, sizeof snapshot);
  std::string details = take_text(data, size);
  std::string state = take_text(data, size);
  memcpy(snapshot.details, details.c_str(), details.size() + 1);
  memcpy(snapshot.state, state.c_str(), state.size() + 1);
  snapshot.start = start;

  fake_reset();
  reset_nonce();
  char message[ACTIVITY_CAPACITY + 16];
  memset(message, 0x55, sizeof message);
  format_set_activity(snapshot, pid, message);
  size_t length = strnlen(message, ACTIVITY_CAPACITY);
  FUZZ_CHECK(length < ACTIVITY_CAPACITY);
  FUZZ_CHECK(static_cast<unsigned char>(message[ACTIVITY_CAPACITY]) == 0x55);

  JsonValue parsed;
  std::string why;
  std::vector<std::string> limits;
  FUZZ_CHECK(JsonReader::parse(message, &parsed, &why));
  FUZZ_CHECK(matches_agent_shape(parsed, &why, &limits));
  // Discord takes every message the agent can build.
  FUZZ_CHECK(limits.empty());
  FUZZ_CHECK(refusal_of_set_activity(parsed.find("args")).empty());
  const JsonValue& args = *parsed.find("args");
  const JsonValue& activity = *args.find("activity");
  FUZZ_CHECK(parsed.find("nonce")->text == "1");
  FUZZ_CHECK(args.find("pid")->text == std::to_string(pid));
  FUZZ_CHECK(activity.find("timestamps")->find("start")->text == std::to_string(start));
  check_text(activity.find("details")->text, details, DETAILS_FALLBACK);
  check_text(activity.find("state")->text, state, STATE_FALLBACK);
  return 0;
}
