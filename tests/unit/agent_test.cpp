// Start-up, exit codes, the lock and the lifetime loop.
#include <gtest/gtest.h>

#include "agent/options.h"
#include "agent_harness.h"

TEST(ParsePid, ConvertsLikeA32BitStrtoul) {
  struct Case {
    const char* text;
    uint32_t expected;
  } cases[] = {
      {"4242", 4242},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"0x10", 0},
      {"  +42", 42},
      {"\t\n7", 7},
      {"-1", 4294967295u},
      {"-4294967295", 1},
      {"4294967295", 4294967295u},
      {"4294967296", 4294967295u},
      {"99999999999", 4294967295u},
      {"-99999999999", 4294967295u},
      {"000000000000000000012", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_pid(c.text), c.expected);
  }
}

TEST_F(AgentTest, ExitCodes) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool process_exists;
    LockResult lock;
    int expected_code;
    std::vector<FakeOp> expected_calls;
  } cases[] = {
      {"no arguments", {}, true, LockResult::TAKEN, 1, {}},
      {"one argument", {"42"}, true, LockResult::TAKEN, 1, {}},
      {"two arguments", {"42", "4242"}, true, LockResult::TAKEN, 1, {}},
      {"pid of letters is 0", {"42", "abc", "s"}, true, LockResult::TAKEN, 2, {FakeOp::OPEN_PROCESS}},
      {"no such process", {"42", "4242", "s"}, false, LockResult::TAKEN, 2, {FakeOp::OPEN_PROCESS}},
      {"another agent serves the pid",
       {"42", "4242", "s"},
       true,
       LockResult::HELD_ELSEWHERE,
       0,
       {FakeOp::OPEN_PROCESS, FakeOp::LOCK}},
      {"no lock to be had: runs on",
       {"42", "4242", "s"},
       true,
       LockResult::UNAVAILABLE,
       0,
       {FakeOp::OPEN_PROCESS, FakeOp::LOCK, FakeOp::CLOCK, FakeOp::WAIT}},
      {"game already gone",
       {"42", "4242", "s", "extra"},
       true,
       LockResult::TAKEN,
       0,
       {FakeOp::OPEN_PROCESS, FakeOp::LOCK, FakeOp::CLOCK, FakeOp::WAIT}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_reset();
    fake().process_exists = c.process_exists;
    fake().lock = c.lock;
    fake().ticks_before_end = 0;
    EXPECT_EQ(run(c.arguments), c.expected_code);
    std::vector<FakeOp> ops;
    for (const FakeCall& call : fake().calls) ops.push_back(call.op);
    EXPECT_EQ(ops, c.expected_calls) << call_log(fake().calls);
  }
}

TEST_F(AgentTest, LockIsNamedAfterThePidAndTheClientIdIsCut) {
  fake().listening[0] = true;
  const std::string long_id(100, '7');
  fake().ticks_before_end = 1;
  EXPECT_EQ(run({long_id, " 0004242xyz", status_path_}), 0);
  EXPECT_EQ(fake_calls(FakeOp::OPEN_PROCESS)[0].arg, 4242);
  EXPECT_EQ(fake_calls(FakeOp::LOCK)[0].bytes, "BrellvikPresence_4242");
  ASSERT_FALSE(fake_written().empty());
  std::string handshake = fake_written()[0].substr(8);
  EXPECT_EQ(handshake, "{\"v\":1,\"client_id\":\"" + std::string(63, '7') + "\"}");
}

TEST_F(AgentTest, FirstTickComesAfterAFullWaitAndTheRunEndsAtTheNextWait) {
  fake().listening[0] = true;
  EXPECT_EQ(run_for_ticks(1), 0);
  const std::vector<FakeCall>& calls = fake().calls;
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[3].op, FakeOp::WAIT);
  EXPECT_EQ(calls[3].arg, 3000);
  EXPECT_EQ(calls[4].op, FakeOp::OPEN_ENDPOINT);
  EXPECT_EQ(fake_calls(FakeOp::WAIT).size(), 2u);
  // The run ends by closing the pipe, with nothing sent after the last wait.
  EXPECT_EQ(calls.back().op, FakeOp::CLOSE);
  EXPECT_EQ(calls[calls.size() - 2].op, FakeOp::WAIT);
  EXPECT_TRUE(fake().open_endpoints.empty());
}

TEST_F(AgentTest, GameEndingDuringAWaitEndsTheRunAtOnce) {
  fake().listening[0] = true;
  fake().process_ends_at_ms = 4000;
  EXPECT_EQ(run({"42", "4242", status_path_}), 0);
  EXPECT_EQ(fake().now_ms, 4000);
  EXPECT_EQ(fake_calls(FakeOp::WAIT).size(), 2u);
}

TEST_F(AgentTest, GameGoneBeforeTheFirstWaitGivesNoTick) {
  fake().listening[0] = true;
  fake().process_ends_at_ms = 0;
  EXPECT_EQ(run({"42", "4242", status_path_}), 0);
  EXPECT_TRUE(fake_calls(FakeOp::OPEN_ENDPOINT).empty());
  EXPECT_EQ(fake().now_ms, 0);
}

// The second way of starting: the agent follows a lock file instead of a
// game, publishes with its own pid at once (the Windows agent that started
// it has waited its first tick already), takes no instance lock, and leaves
// the file, which is not its own, where it is.
TEST_F(AgentTest, FollowingALockFile) {
  struct Case {
    const char* name;
    bool held;
    int expected_code;
    std::vector<FakeOp> first_calls;
  } cases[] = {
      {"held by someone else: the first tick before any wait",
       true,
       0,
       {FakeOp::FOLLOW_LOCK, FakeOp::CLOCK, FakeOp::OPEN_ENDPOINT}},
      {"missing or not locked: ends at once", false, 2, {FakeOp::FOLLOW_LOCK}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_reset();
    fake().listening[0] = true;
    fake().lock_file_held = c.held;
    fake().ticks_before_end = 1;
    write_status("Exploring\nLevel 12\n100\n");
    EXPECT_EQ(run({"42", "lock:/tmp/brellvik.lock", status_path_}), c.expected_code);
    std::vector<FakeOp> ops;
    for (const FakeCall& call : fake().calls) ops.push_back(call.op);
    ops.resize(std::min(ops.size(), c.first_calls.size()));
    EXPECT_EQ(ops, c.first_calls) << call_log(fake().calls);
    EXPECT_EQ(fake_calls(FakeOp::FOLLOW_LOCK)[0].bytes, "/tmp/brellvik.lock");
    EXPECT_TRUE(fake_calls(FakeOp::LOCK).empty());
    if (!c.held) continue;
    ASSERT_EQ(fake_written().size(), 2u);
    EXPECT_EQ(fake_calls(FakeOp::WRITE)[1].tick, 0) << "published only after a wait";
    EXPECT_NE(fake_written()[1].find(R"("pid":4343,)"), std::string::npos) << fake_written()[1];
  }
}
