// The SET_ACTIVITY text, byte for byte.
#include "activity/activity.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "expected_wire.h"

namespace {

// Every byte is zeroed before the texts are copied in, so fields the test does not set hold zeros
// and not leftover stack bytes. strcpy copies without bounds, so each given text must fit its
// array.
StatusSnapshot snapshot(const char* details, const char* state, int64_t start) {
  StatusSnapshot s;
  memset(&s, 0, sizeof s);
  strcpy(s.details, details);
  strcpy(s.state, state);
  s.start = start;
  return s;
}

// The message is written into a stack buffer of ACTIVITY_CAPACITY bytes and copied out up to its
// first NUL, so the test sees exactly the text format_set_activity wrote.
std::string format(const StatusSnapshot& s, uint32_t pid) {
  char output[ACTIVITY_CAPACITY];
  format_set_activity(s, pid, output);
  return output;
}

// The buttons and the closing braces come from expected_wire.h, so each case spells out only the
// part of the message that varies.
std::string buttons_and_end() { return expected_buttons_and_end(); }

}  // namespace

// Each case gives the message only up to the buttons. Empty details fall back to "In menu" and an
// empty state falls back to the fixed name. A 200-character state comes out as 128 characters, and
// the one-letter details "A" comes out as "A " with a trailing space.
TEST(SetActivity, Messages) {
  struct Case {
    const char* name;
    StatusSnapshot snapshot;
    uint32_t pid;
    std::string expected_up_to_buttons;
  } cases[] = {
      {"empty snapshot takes both fallbacks", snapshot("", "", 1700000000), 4242,
       R"({"cmd":"SET_ACTIVITY","nonce":"1","args":{"pid":4242,"activity":{"details":"In menu","state":"Brellvik","timestamps":{"start":1700000000},"assets":{"large_image":"logo","large_text":"Brellvik"},)"},
      {"details only", snapshot("Exploring", "", 5), 1,
       R"({"cmd":"SET_ACTIVITY","nonce":"1","args":{"pid":1,"activity":{"details":"Exploring","state":"Brellvik","timestamps":{"start":5},"assets":{"large_image":"logo","large_text":"Brellvik"},)"},
      {"state only", snapshot("", "Level 12", 5), 1,
       R"({"cmd":"SET_ACTIVITY","nonce":"1","args":{"pid":1,"activity":{"details":"In menu","state":"Level 12","timestamps":{"start":5},"assets":{"large_image":"logo","large_text":"Brellvik"},)"},
      {"texts fitted to what Discord takes", snapshot("A", std::string(200, 'x').c_str(), 5), 1,
       R"({"cmd":"SET_ACTIVITY","nonce":"1","args":{"pid":1,"activity":{"details":"A ","state":")" +
           std::string(128, 'x') +
           R"(","timestamps":{"start":5},"assets":{"large_image":"logo","large_text":"Brellvik"},)"},
      {"a text that fitting empties takes its fallback", snapshot("\xC5", "\xE2\x82", 5), 1,
       R"({"cmd":"SET_ACTIVITY","nonce":"1","args":{"pid":1,"activity":{"details":"In menu","state":"Brellvik","timestamps":{"start":5},"assets":{"large_image":"logo","large_text":"Brellvik"},)"},
      {"quotes escaped, negative start, largest pid", snapshot("say \"hi\"", "a\\b", -5), 4294967295u,
       R"({"cmd":"SET_ACTIVITY","nonce":"1","args":{"pid":4294967295,"activity":{"details":"say \"hi\"","state":"a\\b","timestamps":{"start":-5},"assets":{"large_image":"logo","large_text":"Brellvik"},)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The nonce counts up across calls, so it is reset before each case to make every expected
    // message carry nonce "1".
    reset_nonce();
    EXPECT_EQ(format(c.snapshot, c.pid), c.expected_up_to_buttons + buttons_and_end());
  }
}

// After a reset the first call takes nonce 1, the loop makes calls 2 to 9, and the tenth call
// takes 10. This checks that a nonce with two digits is written whole.
TEST(SetActivity, EveryCallTakesTheNextNonce) {
  reset_nonce();
  StatusSnapshot s = snapshot("d", "s", 7);
  std::string first = format(s, 9);
  for (int i = 2; i < 10; ++i) format(s, 9);
  std::string tenth = format(s, 9);
  // The trailing comma in each pattern keeps "1" from also matching the start of a longer number
  // such as "10".
  EXPECT_NE(first.find("\"nonce\":\"1\","), std::string::npos);
  EXPECT_NE(tenth.find("\"nonce\":\"10\","), std::string::npos);
}

// This is the longest input the formatter can get. Details are LINE_CAPACITY-1 control bytes and
// the state is as many quotes, both of which grow when escaped. INT64_MIN and the largest pid have
// the most digits. The message must still be shorter than ACTIVITY_CAPACITY and end with the
// buttons and closing braces, which shows it was not cut short.
TEST(SetActivity, LongestTextsStillCloseTheMessage) {
  reset_nonce();
  StatusSnapshot s;
  memset(s.details, 0x01, LINE_CAPACITY - 1);
  s.details[LINE_CAPACITY - 1] = '\0';
  memset(s.state, '"', LINE_CAPACITY - 1);
  s.state[LINE_CAPACITY - 1] = '\0';
  s.start = INT64_MIN;
  std::string message = format(s, 4294967295u);
  EXPECT_LT(message.size(), ACTIVITY_CAPACITY);
  EXPECT_EQ(message.substr(message.size() - buttons_and_end().size()), buttons_and_end());
}
