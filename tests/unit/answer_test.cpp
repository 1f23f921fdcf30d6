// Discord's answer to the handshake, read on the fake platform in virtual
// time, and the JSON members the agent and the doctor look at.
#include "ipc/answer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "expected_wire.h"
#include "ipc/channel.h"
#include "ipc/connect.h"
#include "platform/fake.h"

namespace {

// A CLOSE frame, opcode 2, that refuses the client, and an unrelated dispatch event with opcode 1
// that is neither READY nor CLOSE.
const std::string CLOSE_4000 = expected_frame(2, R"({"code":4000,"message":"Invalid Client ID"})");
const std::string OTHER_EVENT =
    expected_frame(1, R"({"cmd":"DISPATCH","evt":"ACTIVITY_JOIN","data":{},"nonce":null})");

}  // namespace

// READY connects at the moment it arrives, even behind other events, split reads or a skipped
// oversized payload. Silence, or other events only, still connects, but after the 3000 ms
// time-out. An evt member that lies past the kept bytes is unseen, so that case also waits 3000
// ms. CLOSE or a hang-up refuses an endpoint, so both are opened and neither is kept. A game that
// ends stops the wait at that moment without trying the second endpoint.
TEST(AwaitReady, Answers) {
  struct Case {
    const char* name;
    std::string answer;  // to the handshake on every endpoint
    int64_t delay_ms;
    bool hang_up;
    uint32_t receive_limit_bytes;
    int64_t game_ends_at_ms;
    bool connected;
    int64_t connected_after_ms;
    size_t endpoints_opened;
  } cases[] = {
      {"READY at once", fake_ready_frame(), 0, false, UINT32_MAX, INT64_MAX, true, 0, 1},
      {"READY after 1.5 s", fake_ready_frame(), 1500, false, UINT32_MAX, INT64_MAX, true, 1500, 1},
      {"READY split over reads of 3 bytes", fake_ready_frame(), 0, false, 3, INT64_MAX, true, 0, 1},
      {"another event, then READY", OTHER_EVENT + fake_ready_frame(), 0, false, UINT32_MAX, INT64_MAX, true,
       0, 1},
      {"a payload longer than is kept is skipped",
       expected_frame(1, std::string(10000, ' ')) + fake_ready_frame(), 0, false, UINT32_MAX, INT64_MAX, true,
       0, 1},
      {"READY with its evt past the kept bytes is not taken for READY",
       expected_frame(1, R"({"data":")" + std::string(5000, 'x') + R"(","evt":"READY"})"), 0, false,
       UINT32_MAX, INT64_MAX, true, 3000, 1},
      {"CLOSE refuses: both endpoints tried, none kept", CLOSE_4000, 0, true, UINT32_MAX, INT64_MAX, false, 0,
       2},
      {"CLOSE without a hang-up refuses too", CLOSE_4000, 0, false, UINT32_MAX, INT64_MAX, false, 0, 2},
      {"a hang-up refuses", "", 0, true, UINT32_MAX, INT64_MAX, false, 0, 2},
      {"a hang-up in the middle of a frame refuses", fake_ready_frame().substr(0, 20), 0, true, UINT32_MAX,
       INT64_MAX, false, 0, 2},
      {"silence: published after the time-out", "", 0, false, UINT32_MAX, INT64_MAX, true, 3000, 1},
      {"only other events: published after the time-out", OTHER_EVENT, 0, false, UINT32_MAX, INT64_MAX, true,
       3000, 1},
      {"a length no frame has ends the wait", std::string("\x01\x00\x00\x00\xFF\xFF\xFF\xFF", 8), 0, false,
       UINT32_MAX, INT64_MAX, true, 0, 1},
      {"the game ends during the wait: no other endpoint", "", 0, false, UINT32_MAX, 1200, false, 1200, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_reset();
    reset_channel();
    fake().listening[0] = fake().listening[1] = true;
    fake().handshake_answer = c.answer;
    fake().answer_delay_ms = c.delay_ms;
    fake().hang_up_after_answer = c.hang_up;
    fake().receive_limit_bytes = c.receive_limit_bytes;
    fake().process_ends_at_ms = c.game_ends_at_ms;
    EXPECT_EQ(ipc_connect("42", FAKE_PROCESS), c.connected);
    EXPECT_EQ(is_connected(), c.connected);
    // The clock is checked only where the time is fixed by the case: on connecting, or when the
    // game ends.
    if (c.connected || c.game_ends_at_ms != INT64_MAX) EXPECT_EQ(fake().now_ms, c.connected_after_ms);
    size_t opened = 0;
    for (const FakeCall& call : fake_calls(FakeOp::OPEN_ENDPOINT)) opened += !call.failed;
    EXPECT_EQ(opened, c.endpoints_opened);
    // No SLEEP call is made; all the waiting is done by timed reads against the virtual clock.
    EXPECT_TRUE(fake_calls(FakeOp::SLEEP).empty());
    // Only a connected channel keeps an endpoint open; every refused endpoint has been closed.
    EXPECT_EQ(fake().open_endpoints.size(), c.connected ? 1u : 0u);
    close_channel();
  }
}

// Endpoint index 0 answers CLOSE, so its handle 100 is closed, and the channel keeps handle 101
// from index 1.
TEST(AwaitReady, CloseOnIndex0MovesOnToIndex1) {
  fake_reset();
  reset_channel();
  fake().listening[0] = fake().listening[1] = true;
  fake().handshake_answer_by_index[0] = CLOSE_4000;
  EXPECT_TRUE(ipc_connect("42", FAKE_PROCESS));
  ASSERT_EQ(fake_calls(FakeOp::CLOSE).size(), 1u);
  EXPECT_EQ(fake_calls(FakeOp::CLOSE)[0].arg, 100);
  EXPECT_EQ(channel_pipe(), 101);
  close_channel();
}

// The flood of other events is at least four times ANSWER_LIMIT_BYTES. await_ready gives up with
// NO_READY after reading no more than the limit, so an endless stream cannot keep it reading.
TEST(AwaitReady, AFloodIsReadOnlyUpToItsBound) {
  fake_reset();
  fake().listening[0] = true;
  Handle pipe = fake_open_endpoint(0);
  std::string flood;
  while (flood.size() < 4 * ANSWER_LIMIT_BYTES) flood += OTHER_EVENT;
  fake().inbox[pipe].push_back({0, flood});
  AnswerFrame frame;
  EXPECT_EQ(await_ready(pipe, FAKE_PROCESS, &frame), ReadyResult::NO_READY);
  EXPECT_LE(fake().received_bytes, ANSWER_LIMIT_BYTES);
  close_handle(pipe);
}

TEST(JsonMember, FindsNestedMembers) {
  const char* ready =
      R"({"cmd":"DISPATCH","data":{"v":1,"config":{"cdn_host":"cdn.discordapp.com"},"user":{"id":"7",)"
      R"("username":"pl\u0061yer \"one\"","avatar":null,"list":[1,{"a":[]}]}},"evt":"READY","nonce":null})";
  struct Case {
    std::vector<const char*> path;
    bool found;
    std::string value;
  } cases[] = {
      {{"evt"}, true, "READY"},
      {{"nonce"}, true, "null"},
      {{"data", "v"}, true, "1"},
      {{"data", "user", "username"}, true, "player \"one\""},
      {{"data", "user", "list"}, true, R"([1,{"a":[]}])"},
      {{"data", "config"}, true, R"({"cdn_host":"cdn.discordapp.com"})"},
      {{"data", "user", "missing"}, false, ""},
      {{"cmd", "inner"}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.back());
    char value[64];
    EXPECT_EQ(json_member(ready, c.path.data(), c.path.size(), value, sizeof value), c.found);
    if (c.found) EXPECT_EQ(std::string(value), c.value);
  }
}

TEST(JsonMember, BrokenTextsFindNothing) {
  const char* const evt[] = {"evt"};
  for (const char* text :
       {"", "{", R"({"evt")", R"({"evt":)", R"({"evt":"REA)", R"({"a":[1,2,"evt":"READY"})", R"({"a":"\u12)",
        R"(["evt","READY"])", R"({"a":}"evt":"READY"})"}) {
    SCOPED_TRACE(text);
    char value[16];
    EXPECT_FALSE(json_member(text, evt, 1, value, sizeof value));
  }
}

// Whatever came of a frame that broke off, or of none at all, is not taken
// for a frame: the caller that shows the answer finds nothing to show.
TEST(AwaitReady, AnswerThatBreaksOffLeavesNoFrame) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"a hang-up before any byte", ""},
      {"a hang-up within a CLOSE frame's payload", CLOSE_4000.substr(0, CLOSE_4000.size() - 5)},
      {"a hang-up within a header", CLOSE_4000.substr(0, 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_reset();
    fake().listening[0] = true;
    Handle pipe = fake_open_endpoint(0);
    fake().inbox[pipe].push_back({0, c.bytes});
    fake().hang_up_at_ms[pipe] = 0;
    AnswerFrame frame;
    // The frame is filled with 0x55 bytes first, so the checks show that a refusal clears every
    // field rather than leaving what was there.
    memset(&frame, 0x55, sizeof frame);
    EXPECT_EQ(await_ready(pipe, FAKE_PROCESS, &frame), ReadyResult::REFUSED);
    EXPECT_EQ(frame.opcode, NO_OPCODE);
    EXPECT_EQ(frame.length_bytes, 0u);
    EXPECT_STREQ(frame.text, "");
    close_handle(pipe);
  }
}
