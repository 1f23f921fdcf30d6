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
  // Believed gone after two more looks, a moment apart; once believed, no
  // more looks until it is back.
  EXPECT_EQ(tick_calls(3), "open_file! sleep(20) open_file! sleep(20) open_file! write sleep(200) peek ");
  EXPECT_EQ(tick_calls(4), "open_file! peek ");
}

// A game that replaces its status file with ReplaceFileW, as Wine carries
// it out, leaves the name missing for a moment: a tick that lands in it
// looks again, finds the new file, and shows no fallback texts.
TEST_F(TickTest, StatusFileMissingForAMomentIsLookedAtAgain) {
  write_status("do\nst\n100\n");
  fake_fail(FakeOp::OPEN_FILE, 3);  // the first look of tick 3
  run_ticks(6);
  std::multimap<int, std::string> expected = {
      {1, HANDSHAKE},
      {1, expected_frame(1, activity(1, "do", "st", 100))},
  };
  EXPECT_EQ(writes_by_tick(), expected);
  EXPECT_EQ(tick_calls(3), "open_file! sleep(20) " + READ_STATUS + "peek ");
}

// Discord drops activity updates beyond 5 in 20 s without a word, and the
// profile then keeps a stale one: the agent never sends more, counting every
// publication on every connection, and the newest status goes out on the
// first tick the window allows.
TEST_F(TickTest, KeepsWithinDiscordsRate) {
  struct Case {
    const char* name;
    int first_change;       // the tick before which the status first changes
    int change_every;       // ticks between changes
    int changes;            // how many changes
    int break_before_tick;  // the connection is lost before this tick; 0: never
    bool reaches_limit;     // some window holds the whole five; if not, every status is sent
    int last_sent_on_tick;  // the tick the last change goes out on; 0: not checked
  } cases[] = {
      {"a change every tick for a minute", 2, 1, 20, 0, true, 0},
      {"a change every second tick: within the rate", 2, 2, 12, 0, false, 0},
      {"a burst, then quiet", 2, 1, 8, 0, true, 0},
      {"a reconnection in the middle of a burst", 2, 1, 10, 4, true, 0},
      {"one change after a quiet spell goes out at once", 12, 1, 1, 0, false, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_reset();
    actions_.clear();
    fake().listening[0] = true;
    write_status("do\nLevel 0\n100\n");
    std::string last_state = "Level 0";
    for (int n = 1; n <= c.changes; ++n) {
      const std::string state = "Level " + std::to_string(n);
      before_tick(c.first_change + (n - 1) * c.change_every,
                  [this, state] { write_status("do\n" + state + "\n100\n"); });
      last_state = state;
    }
    if (c.break_before_tick != 0) {
      std::function<void()> change = actions_[c.break_before_tick];
      before_tick(c.break_before_tick, [change] {
        if (change) change();
        fake_break_connections();
      });
    }
    run_ticks(60);

    std::vector<FakeCall> activities;
    for (const FakeCall& call : fake_calls(FakeOp::WRITE)) {
      if (!call.failed && call.bytes[0] == 1) activities.push_back(call);
    }
    ASSERT_FALSE(activities.empty());
    size_t fullest = 0;
    for (const FakeCall& from : activities) {
      size_t in_window = 0;
      for (const FakeCall& other : activities)
        in_window += other.at_ms >= from.at_ms && other.at_ms < from.at_ms + 20000;
      EXPECT_LE(in_window, 5u) << "more than five within 20 s from " << from.at_ms << " ms";
      fullest = std::max(fullest, in_window);
    }
    EXPECT_EQ(fullest == 5, c.reaches_limit) << fullest << " at most in a window";
    for (int n = 1; n <= c.changes && !c.reaches_limit; ++n) {
      const std::string state = "\"state\":\"Level " + std::to_string(n) + "\"";
      EXPECT_TRUE(
          std::any_of(activities.begin(), activities.end(),
                      [&](const FakeCall& call) { return call.bytes.find(state) != std::string::npos; }))
          << state << " was never sent";
    }
    EXPECT_NE(activities.back().bytes.find("\"state\":\"" + last_state + "\""), std::string::npos)
        << "the last status written was not the last sent";
    if (c.last_sent_on_tick != 0) {
      auto first_of_last = std::find_if(activities.begin(), activities.end(), [&](const FakeCall& call) {
        return call.bytes.find(last_state) != std::string::npos;
      });
      EXPECT_EQ(first_of_last->tick, c.last_sent_on_tick);
    }
    if (c.break_before_tick != 0)
      EXPECT_EQ(fake_calls(FakeOp::OPEN_ENDPOINT).size(), 2u) << "no reconnection";
  }
}

// A refresh that the window holds back is not lost: it goes out on the
// first tick allowed, although the status has not changed since.
TEST_F(TickTest, RefreshHeldBackGoesOutWhenTheWindowAllows) {
  write_status("do\nLevel 0\n100\n");
  for (int tick = 34; tick <= 38; ++tick) {
    before_tick(tick, [this, tick] { write_status("do\nLevel " + std::to_string(tick) + "\n100\n"); });
  }
  run_ticks(50);
  std::vector<int> ticks;
  for (const FakeCall& call : fake_calls(FakeOp::WRITE)) {
    if (call.bytes[0] == 1) ticks.push_back(call.tick);
  }
  // Tick 39 is the refresh (count 40), held back by the five before it.
  EXPECT_EQ(ticks, (std::vector<int>{1, 34, 35, 36, 37, 38, 41}));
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

// The ticks from first to last, both included, then those of more.
std::vector<int> ticks_from(int first, int last, std::vector<int> more = {}) {
  std::vector<int> ticks;
  for (int tick = first; tick <= last; ++tick) ticks.push_back(tick);
  ticks.insert(ticks.end(), more.begin(), more.end());
  return ticks;
}

}  // namespace

// Under Wine with Discord on the Linux side only: the Linux agent is started
// on the first attempt that finds no pipe; while it lives, only its lock is
// looked at, on every tick of its first minute and then every fifth tick;
// once it has gone, the agent looks for Discord itself on its next attempt,
// and starts another one a minute (20 ticks) after the last start at the
// soonest. Each one gone by the first look after its start, or not started
// at all, doubles that wait; one that lived a minute brings it back to a
// minute.
TEST_F(TickTest, HandOffToTheLinuxAgentAndBack) {
  struct Case {
    const char* name;
    bool beside;
    int deaths_at_once;      // starts that die at once before one lives
    int killed_before_tick;  // the one that lives is killed; 0: never
    int ticks;
    std::vector<int> starts, probes;
  } cases[] = {
      {"it lives: only its lock is looked at", true, 0, 0, 45, {1}, ticks_from(2, 21, {26, 31, 36, 41})},
      {"killed within a minute: searched on the next attempt, started again a minute after the last start",
       true,
       0,
       8,
       45,
       {1, 21},
       ticks_from(2, 8, ticks_from(22, 41))},
      {"it always dies at once: 2, then 4 minutes", true, 1000, 0, 130, {1, 41, 121}, {2, 42, 122}},
      {"no Linux agent beside the exe: 2, then 4 minutes", false, 0, 0, 130, {1, 41, 121}, {}},
      {"dies at once twice, then lives two minutes: back to a minute, which has passed",
       true,
       2,
       158,
       170,
       {1, 41, 121, 161},
       {2,   42,  122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137,
        138, 139, 140, 141, 146, 151, 156, 161, 162, 163, 164, 165, 166, 167, 168, 169, 170}},
      {"lived past the first look but not a minute: the wait stays",
       true,
       1,
       50,
       90,
       {1, 41, 81},
       ticks_from(2, 2, ticks_from(42, 50, ticks_from(82, 90)))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_reset();
    actions_.clear();
    fake().listening[0] = false;
    fake().wine_on_linux = true;
    fake().native_agent_beside = c.beside;
    fake().native_agent_deaths_at_once = c.deaths_at_once;
    if (c.killed_before_tick != 0)
      before_tick(c.killed_before_tick, [] { fake().native_agent_alive = false; });
    write_status("do\nst\n100\n");
    EXPECT_EQ(run_ticks(c.ticks), 0);
    EXPECT_EQ(ticks_of(FakeOp::HAND_OFF), c.starts);
    EXPECT_EQ(ticks_of(FakeOp::PROBE_NATIVE), c.probes);
    // Every fifth tick either finds the Linux agent alive or searches for
    // Discord itself.
    std::vector<int> alive, searches;
    for (const FakeCall& call : fake_calls(FakeOp::PROBE_NATIVE)) {
      if (!call.failed) alive.push_back(call.tick);
    }
    for (int tick : ticks_of(FakeOp::OPEN_ENDPOINT)) {
      if (searches.empty() || searches.back() != tick) searches.push_back(tick);
    }
    for (int tick = 1; tick <= c.ticks; tick += 5) {
      SCOPED_TRACE(tick);
      const bool found_alive = std::count(alive.begin(), alive.end(), tick) != 0;
      EXPECT_NE(found_alive, std::count(searches.begin(), searches.end(), tick) != 0);
    }
    EXPECT_TRUE(fake_calls(FakeOp::OPEN_FILE).empty());
    if (!c.starts.empty() && c.beside) EXPECT_EQ(fake_calls(FakeOp::HAND_OFF)[0].bytes, status_path_);
  }
}

// A Linux agent is judged by what it did, not by when it was first looked
// at: only one gone within its first seconds (before the look a tick after
// its start) doubles the wait; one that lived and was then killed, however
// soon, gets a new one on the usual rule, a minute after its start.
TEST_F(TickTest, HandOffJudgesALinuxAgentByWhatItDid) {
  struct Case {
    int lived_ms;         // from its start, in the first tick
    int next_start_tick;  // ticks are 3 s apart, the first start in tick 1
  } cases[] = {
      {1000, 41},   // gone at once: two minutes
      {14000, 21},  // killed before the fifth tick's look: a minute
      {16000, 21},
      {70000, 26},  // lived a minute: at once on the next attempt, a minute having passed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lived_ms);
    fake_reset();
    actions_.clear();
    fake().listening[0] = false;
    fake().wine_on_linux = true;
    fake().native_agent_beside = true;
    // Tick n comes 3 s after tick n - 1, tick 1 (the start) 3 s after the agent's.
    before_tick(1 + (c.lived_ms + static_cast<int>(TICK_WAIT_MS) - 1) / static_cast<int>(TICK_WAIT_MS),
                [] { fake().native_agent_alive = false; });
    write_status("do\nst\n100\n");
    EXPECT_EQ(run_ticks(c.next_start_tick + 1), 0);
    EXPECT_EQ(ticks_of(FakeOp::HAND_OFF), (std::vector<int>{1, c.next_start_tick}));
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
