// The presence tick, driven tick by tick through the fake platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "agent_harness.h"
#include "expected_wire.h"

namespace {

std::string activity(int nonce, const std::string& details, const std::string& state, int64_t start) {
  return expected_activity(nonce, 4242, details, state, std::to_string(start));
}

const std::string HANDSHAKE = expected_frame(0, R"({"v":1,"client_id":"42"})");

// A connection made: the handshake, and READY read as header and payload.
const std::string CONNECT = "open_endpoint(0) write receive receive ";
// One reading of the status file: its bytes, then the end of the file.
const std::string READ_STATUS = "open_file read_file read_file close_file ";

// Frames written in full, keyed by tick.
std::multimap<int, std::string> writes_by_tick() {
  std::multimap<int, std::string> out;
  for (const FakeCall& call : fake_calls(FakeOp::WRITE)) {
    if (!call.failed) out.emplace(call.tick, call.bytes);
  }
  return out;
}

// The calls of one tick, without their handles, as "op(arg)" words.
std::string tick_calls(int tick) {
  std::string out;
  for (const FakeCall& call : fake().calls) {
    if (call.tick != tick || call.op == FakeOp::WAIT) continue;
    out += fake_op_name(call.op);
    if (call.op == FakeOp::OPEN_ENDPOINT || call.op == FakeOp::SLEEP)
      out += "(" + std::to_string(call.arg) + ")";
    out += call.failed ? "! " : " ";
  }
  return out;
}

class TickTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    fake().listening[0] = true;
  }
  // Scripts an action to happen just before the given tick.
  void before_tick(int tick, std::function<void()> action) { actions_[tick] = std::move(action); }
  int run_ticks(int ticks) {
    fake().before_wait = [this](int wait) {
      auto found = actions_.find(wait);
      if (found != actions_.end()) found->second();
    };
    return run_for_ticks(ticks);
  }
  std::map<int, std::function<void()>> actions_;
};

}  // namespace

TEST_F(TickTest, PublishesOnConnectingThenOnlyDrainsUntilEveryFortiethCount) {
  write_status("Exploring\nLevel 12\n");
  EXPECT_EQ(run_ticks(80), 0);
  const std::string published = expected_frame(1, activity(1, "Exploring", "Level 12", FAKE_EPOCH_SECONDS));
  std::multimap<int, std::string> expected = {
      {1, HANDSHAKE},
      {1, published},
      {39, expected_frame(1, activity(2, "Exploring", "Level 12", FAKE_EPOCH_SECONDS))},
      {79, expected_frame(1, activity(3, "Exploring", "Level 12", FAKE_EPOCH_SECONDS))},
  };
  EXPECT_EQ(writes_by_tick(), expected);
  // READY is in, so the activity goes out at once, without a pause.
  EXPECT_EQ(tick_calls(1), CONNECT + READ_STATUS + "write sleep(200) peek ");
  for (int tick = 2; tick <= 38; ++tick) {
    SCOPED_TRACE(tick);
    EXPECT_EQ(tick_calls(tick), READ_STATUS + "peek ");
  }
  EXPECT_EQ(tick_calls(39), READ_STATUS + "write sleep(200) peek ");
}

TEST_F(TickTest, ChangeAtCount38IsSentAgainAt40) {
  write_status("do\nst\n100\n");
  before_tick(37, [this] { write_status("do\nnew\n100\n"); });
  run_ticks(40);
  std::multimap<int, std::string> expected = {
      {1, HANDSHAKE},
      {1, expected_frame(1, activity(1, "do", "st", 100))},
      {37, expected_frame(1, activity(2, "do", "new", 100))},
      {39, expected_frame(1, activity(3, "do", "new", 100))},
  };
  EXPECT_EQ(writes_by_tick(), expected);
}

TEST_F(TickTest, ChangeOfTheStartAlonePublishes) {
  write_status("do\nst\n100\n");
  before_tick(5, [this] { write_status("do\nst\n101\n"); });
  run_ticks(6);
  std::multimap<int, std::string> expected = {
      {1, HANDSHAKE},
      {1, expected_frame(1, activity(1, "do", "st", 100))},
      {5, expected_frame(1, activity(2, "do", "st", 101))},
  };
  EXPECT_EQ(writes_by_tick(), expected);
}

TEST_F(TickTest, DiscordRestartIsFoundByADrainAndRepublishedOnTheNextFifthCount) {
  write_status("do\nst\n100\n");
  fake().reply_bytes_per_write = 120;
  before_tick(3, [] { fake_break_connections(); });
  run_ticks(12);
  std::multimap<int, std::string> expected = {
      {1, HANDSHAKE},
      {1, expected_frame(1, activity(1, "do", "st", 100))},
      {5, HANDSHAKE},
      {5, expected_frame(1, activity(2, "do", "st", 100))},
  };
  EXPECT_EQ(writes_by_tick(), expected);
  EXPECT_EQ(tick_calls(3), READ_STATUS + "peek! close ");
  EXPECT_EQ(tick_calls(4), "");
  EXPECT_EQ(tick_calls(5), CONNECT + READ_STATUS + "write sleep(200) peek read peek ");
}

TEST_F(TickTest, FailedSendKeepsThePublishedRecordAndIsNotRetried) {
  write_status("do\nst\n100\n");
  // Details that begin with the marker byte show whether the failed snapshot
  // was taken for published: had it been, the new connection would not send it.
  before_tick(2, [this] {
    write_status("\x01x\nchanged\n100\n");
    fake_fail(FakeOp::WRITE, 3);
  });
  run_ticks(6);
  EXPECT_EQ(tick_calls(2), READ_STATUS + "write! close sleep(200) ");
  std::multimap<int, std::string> expected = {
      {1, HANDSHAKE},
      {1, expected_frame(1, activity(1, "do", "st", 100))},
      {5, HANDSHAKE},
      {5, expected_frame(1, activity(3, "\\u0001x", "changed", 100))},
  };
  EXPECT_EQ(writes_by_tick(), expected);
}

TEST_F(TickTest, RefusedHandshakeIsTriedAgainOnTheNextFifthCountWithoutReadingTheFile) {
  write_status("do\nst\n100\n");
  fake().handshake_answer = expected_frame(2, R"({"code":4000,"message":"Invalid Client ID"})");
  before_tick(6, [] { fake().handshake_answer = fake_ready_frame(); });
  run_ticks(7);
  EXPECT_EQ(tick_calls(1),
            "open_endpoint(0) write receive receive close "
            "open_endpoint(1)! open_endpoint(2)! open_endpoint(3)! open_endpoint(4)! "
            "open_endpoint(5)! open_endpoint(6)! open_endpoint(7)! open_endpoint(8)! "
            "open_endpoint(9)! ");
  for (int tick = 2; tick <= 5; ++tick) EXPECT_EQ(tick_calls(tick), "");
  std::multimap<int, std::string> expected = {
      {1, HANDSHAKE},
      {6, HANDSHAKE},
      {6, expected_frame(1, activity(1, "do", "st", 100))},
  };
  EXPECT_EQ(writes_by_tick(), expected);
}

TEST_F(TickTest, PeerThatNeverAnswersGetsTheActivityAfterTheReadyTimeOut) {
  write_status("do\nst\n100\n");
  fake().handshake_answer.clear();
  run_ticks(1);
  EXPECT_EQ(tick_calls(1), "open_endpoint(0) write receive " + READ_STATUS + "write sleep(200) peek ");
  // The first wait, then the whole READY time-out, then the publication.
  const std::vector<FakeCall> writes = fake_calls(FakeOp::WRITE);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(fake().now_ms, 3000 + 3000 + 200);
}

TEST_F(TickTest, StatusFileThatDisappearsPublishesTheFallbacksThenOnlyOnRefresh) {
  write_status("do\nst\n100\n");
  before_tick(3, [this] { std::remove(status_path_.c_str()); });
  run_ticks(45);
  std::multimap<int, std::string> expected = {
      {1, HANDSHAKE},
      {1, expected_frame(1, activity(1, "do", "st", 100))},
      {3, expected_frame(1, activity(2, "In menu", "Brellvik", FAKE_EPOCH_SECONDS))},
      {39, expected_frame(1, activity(3, "In menu", "Brellvik", FAKE_EPOCH_SECONDS))},
  };
  EXPECT_EQ(writes_by_tick(), expected);
}

TEST_F(TickTest, WithoutDiscordOnlyEveryFifthTickTriesTheEndpoints) {
  fake().listening[0] = false;
  write_status("do\nst\n100\n");
  run_ticks(12);
  const std::string all_indices =
      "open_endpoint(0)! open_endpoint(1)! open_endpoint(2)! open_endpoint(3)! open_endpoint(4)! "
      "open_endpoint(5)! open_endpoint(6)! open_endpoint(7)! open_endpoint(8)! open_endpoint(9)! ";
  // The first attempt that finds no pipe at all also tries the hand-off to
  // the Linux agent, which anywhere but under Wine is never tried again.
  EXPECT_EQ(tick_calls(1), all_indices + "hand_off! ");
  for (int tick = 2; tick <= 12; ++tick) {
    SCOPED_TRACE(tick);
    EXPECT_EQ(tick_calls(tick), tick % 5 == 1 ? all_indices : "");
  }
}

namespace {

// The ticks in which a call of op was made.
std::vector<int> ticks_of(FakeOp op) {
  std::vector<int> ticks;
  for (const FakeCall& call : fake_calls(op)) ticks.push_back(call.tick);
  return ticks;
}

}  // namespace

// Under Wine with Discord on the Linux side only: the Linux agent is started
// on the first attempt that finds no pipe; while it lives, every fifth tick
// only looks at its lock; once it has gone, the agent looks for Discord
// itself at once, and starts another one at most once a minute (20 ticks)
// counted from the last start.
TEST_F(TickTest, HandOffToTheLinuxAgentAndBack) {
  struct Case {
    const char* name;
    bool beside;
    bool dies_at_once;
    int killed_before_tick;  // 0: never
    std::vector<int> starts, probes, searches;
  } cases[] = {
      {"it lives: only its lock is looked at", true, false, 0, {1}, {6, 11, 16, 21, 26, 31, 36, 41}, {1}},
      {"killed: searched at once, started again a minute after the last start",
       true,
       false,
       8,
       {1, 21},
       {6, 11, 26, 31, 36, 41},
       {1, 11, 16, 21}},
      {"it always dies at once: started once a minute, never more often",
       true,
       true,
       0,
       {1, 21, 41},
       {6, 26},
       {1, 6, 11, 16, 21, 26, 31, 36, 41}},
      {"no Linux agent beside the exe: tried once a minute",
       false,
       false,
       0,
       {1, 21, 41},
       {},
       {1, 6, 11, 16, 21, 26, 31, 36, 41}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_reset();
    actions_.clear();
    fake().listening[0] = false;
    fake().wine_on_linux = true;
    fake().native_agent_beside = c.beside;
    fake().native_agent_dies_at_once = c.dies_at_once;
    if (c.killed_before_tick != 0)
      before_tick(c.killed_before_tick, [] { fake().native_agent_alive = false; });
    write_status("do\nst\n100\n");
    EXPECT_EQ(run_ticks(45), 0);
    EXPECT_EQ(ticks_of(FakeOp::HAND_OFF), c.starts);
    EXPECT_EQ(ticks_of(FakeOp::PROBE_NATIVE), c.probes);
    std::vector<int> searches = ticks_of(FakeOp::OPEN_ENDPOINT);
    searches.erase(std::unique(searches.begin(), searches.end()), searches.end());
    EXPECT_EQ(searches, c.searches);
    EXPECT_TRUE(fake_calls(FakeOp::OPEN_FILE).empty());
    if (!c.starts.empty() && c.beside) EXPECT_EQ(fake_calls(FakeOp::HAND_OFF)[0].bytes, status_path_);
  }
}

TEST_F(TickTest, NoHandOffWhenAPipeWasThereButRefused) {
  fake().handshake_answer = expected_frame(2, R"({"code":4000,"message":"Invalid Client ID"})");
  fake().wine_on_linux = true;
  fake().native_agent_beside = true;
  run_ticks(12);
  EXPECT_TRUE(fake_calls(FakeOp::HAND_OFF).empty());
}

TEST_F(TickTest, EndOfRunClosesThePipeWithoutSendingAnything) {
  write_status("do\nst\n100\n");
  run_ticks(2);
  EXPECT_EQ(tick_calls(3), "close ");
  EXPECT_TRUE(fake().open_endpoints.empty());
}
