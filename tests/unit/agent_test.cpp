// Start-up, exit codes, the lock and the lifetime loop.
#include <gtest/gtest.h>

#include "agent/options.h"
#include "agent_harness.h"

// Parsing follows strtoul in base 10, cut to 32 bits. Leading whitespace and a sign are accepted,
// and reading stops at the first non-digit. No digits at all gives 0, and "0x10" gives 0 because
// 'x' ends it. Negative values wrap, so "-1" gives 4294967295 and "-4294967295" gives 1. Anything
// beyond 32 bits, of either sign, gives 4294967295. Leading zeros never count toward overflow.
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

// A running agent's command line, as the doctor reads it from Windows: split
// by the C runtime's rules, as the agent's own was, then parsed as the agent
// parses its arguments.
TEST(SplitWindowsCommandLine, SplitsAsTheCRuntimeDoes) {
  struct Case {
    const char* line;
    std::vector<std::string> expected;
  } cases[] = {
      {"brellvik-presence.exe 42 4242 C:\\status.txt",
       {"brellvik-presence.exe", "42", "4242", "C:\\status.txt"}},
      {"\"C:\\Program Files\\Gra\\brellvik-presence.exe\" 42 4242 \"C:\\Users\\Zażółć gęślą\\status "
       "gry.txt\"",
       {"C:\\Program Files\\Gra\\brellvik-presence.exe", "42", "4242",
        "C:\\Users\\Zażółć gęślą\\status gry.txt"}},
      // Backslashes in the program's name never escape; its quotes only group.
      {"C:\\a\\\"b c\"\\agent.exe x", {"C:\\a\\b c\\agent.exe", "x"}},
      {"  \t agent   a\tb  ", {"agent", "a", "b"}},
      {"agent \"\" x", {"agent", "", "x"}},
      {"agent \"say \\\"hi\\\"\"", {"agent", "say \"hi\""}},
      {"agent \"a\"\"b\"", {"agent", "a\"b"}},
      {"agent a\\\\\"b c\"", {"agent", "a\\b c"}},
      {"agent a\\\\\\\"b", {"agent", "a\\\"b"}},
      {"agent a\\b\\ c\\\\", {"agent", "a\\b\\", "c\\\\"}},
      {"agent \"C:\\folder\\\\\" next", {"agent", "C:\\folder\\", "next"}},
      {"agent ab\"c d\"e f", {"agent", "abc de", "f"}},
      {"agent \"unterminated quote", {"agent", "unterminated quote"}},
      {"", {}},
      {"   ", {}},
  };
  // The splitter writes into the line it is given and leaves argv pointing into it, so each case
  // splits its own writable copy with room for 8 words.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string line = c.line;
    char* argv[8];
    const int count = split_windows_command_line(line.data(), argv, 8);
    std::vector<std::string> got(argv, argv + count);
    EXPECT_EQ(got, c.expected);
  }
  // When there is room for only 3 words, the split stops at 3 and reports 3 instead of writing
  // past argv. So the third word is "2" and the rest are dropped.
  std::string many = "agent 1 2 3 4 5";
  char* argv[3];
  ASSERT_EQ(split_windows_command_line(many.data(), argv, 3), 3);
  EXPECT_STREQ(argv[2], "2");
}

// In the first case quotes and backslashes are unescaped inside a Windows path. In the second, an
// unquoted lock path splits at its space, leaving "lock:/tmp/a" as the lock and "b.lock" as the
// status path. In the third, a quoted lock path keeps its space and the extra trailing word is
// ignored.
TEST(ParseArguments, ReadsARunningAgentsCommandLine) {
  struct Case {
    const char* line;
    const char* client_id;
    uint32_t pid;
    const char* lock_path;  // null: follows a game's pid
    const char* status_path;
  } cases[] = {
      {"\"C:\\Gry\\Brellvik (ł)\\brellvik-presence.exe\" 123456789012345678 4242 \"C:\\Users\\Gracz "
       "\\\"Ł\\\"\\status.txt\"",
       "123456789012345678", 4242, nullptr, "C:\\Users\\Gracz \"Ł\"\\status.txt"},
      {"/opt/brellvik/brellvik-presence 42 lock:/tmp/a b.lock /home/gracz/status.txt", "42", 0, "/tmp/a",
       "b.lock"},
      {"brellvik-presence 42 \"lock:/tmp/a b.lock\" \"/home/gracz/stan gry.txt\" extra", "42", 0,
       "/tmp/a b.lock", "/home/gracz/stan gry.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string line = c.line;
    char* argv[8];
    const int count = split_windows_command_line(line.data(), argv, 8);
    AgentOptions options;
    ASSERT_TRUE(parse_arguments(count, argv, &options));
    EXPECT_STREQ(options.client_id, c.client_id);
    EXPECT_EQ(options.watched_pid, c.pid);
    // A game pid is kept as text in pid_argument with no lock path. A "lock:" argument sets
    // lock_path instead, leaves pid_argument null and gives watched_pid 0.
    if (c.lock_path == nullptr) {
      EXPECT_EQ(options.lock_path, nullptr);
      EXPECT_EQ(parse_pid(options.pid_argument), c.pid);
    } else {
      EXPECT_STREQ(options.lock_path, c.lock_path);
      EXPECT_EQ(options.pid_argument, nullptr);
    }
    EXPECT_STREQ(options.status_path, c.status_path);
  }
  // Three words, with no status path, are refused.
  std::string short_line = "brellvik-presence 42 4242";
  char* argv[8];
  AgentOptions options;
  EXPECT_FALSE(parse_arguments(split_windows_command_line(short_line.data(), argv, 8), argv, &options));
}

// Too few arguments give 1 before any platform call. A pid with no process, including pid 0 parsed
// from "abc", gives 2 after OPEN_PROCESS alone. Another agent holding the lock gives 0 right after
// LOCK. An UNAVAILABLE lock does not stop the run, which goes on to the clock and the wait just as
// when the lock is taken. A fourth argument is accepted.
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
    // With no ticks left the game ends at the first wait, so the runs that start stop after one
    // CLOCK and one WAIT and never open an endpoint.
    fake().ticks_before_end = 0;
    EXPECT_EQ(run(c.arguments), c.expected_code);
    std::vector<FakeOp> ops;
    for (const FakeCall& call : fake().calls) ops.push_back(call.op);
    EXPECT_EQ(ops, c.expected_calls) << call_log(fake().calls);
  }
}

// The pid text " 0004242xyz" parses to 4242, and both the process and the lock name use that
// number, not the text. A 100-character client id reaches the handshake as its first 63
// characters.
TEST_F(AgentTest, LockIsNamedAfterThePidAndTheClientIdIsCut) {
  fake().listening[0] = true;
  const std::string long_id(100, '7');
  fake().ticks_before_end = 1;
  EXPECT_EQ(run({long_id, " 0004242xyz", status_path_}), 0);
  EXPECT_EQ(fake_calls(FakeOp::OPEN_PROCESS)[0].arg, 4242);
  EXPECT_EQ(fake_calls(FakeOp::LOCK)[0].bytes, "BrellvikPresence_4242");
  ASSERT_FALSE(fake_written().empty());
  // Skipping the first 8 bytes, the frame header, leaves the handshake JSON.
  std::string handshake = fake_written()[0].substr(8);
  EXPECT_EQ(handshake, "{\"v\":1,\"client_id\":\"" + std::string(63, '7') + "\"}");
}

// The first three calls are OPEN_PROCESS, LOCK and CLOCK. The fourth is a 3000 ms wait, and only
// after it is an endpoint opened, so the first publish waits a full period. With one tick the run
// ends at the second wait.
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

// The game ends 1000 ms into the second 3000 ms wait. The clock stops at 4000 and not 6000, so a
// wait returns as soon as the process ends.
TEST_F(AgentTest, GameEndingDuringAWaitEndsTheRunAtOnce) {
  fake().listening[0] = true;
  fake().process_ends_at_ms = 4000;
  EXPECT_EQ(run({"42", "4242", status_path_}), 0);
  EXPECT_EQ(fake().now_ms, 4000);
  EXPECT_EQ(fake_calls(FakeOp::WAIT).size(), 2u);
}

// With the game ending at 0 ms, the first wait returns at once and no endpoint is ever opened.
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
  // A held lock file gives FOLLOW_LOCK, CLOCK and then OPEN_ENDPOINT with no WAIT between them. A
  // missing or unlocked file gives exit 2 after FOLLOW_LOCK alone.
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
    // Only the leading calls are compared, since the later ones differ between the cases.
    ops.resize(std::min(ops.size(), c.first_calls.size()));
    EXPECT_EQ(ops, c.first_calls) << call_log(fake().calls);
    EXPECT_EQ(fake_calls(FakeOp::FOLLOW_LOCK)[0].bytes, "/tmp/brellvik.lock");
    EXPECT_TRUE(fake_calls(FakeOp::LOCK).empty());
    if (!c.held) continue;
    // Two writes are expected, the handshake and one activity. The activity is written on tick 0
    // and carries pid 4343, the agent's own pid, not a game's.
    ASSERT_EQ(fake_written().size(), 2u);
    EXPECT_EQ(fake_calls(FakeOp::WRITE)[1].tick, 0) << "published only after a wait";
    EXPECT_NE(fake_written()[1].find(R"("pid":4343,)"), std::string::npos) << fake_written()[1];
  }
}
