// Fails every platform call in turn, one per run, and checks that the agent
// keeps running, leaks no handle, and shows the status again once the fault
// has cleared.
#include <gtest/gtest.h>

#include <string>

#include "agent_harness.h"

namespace {

constexpr int RUN_TICKS = 60;

class FaultSweepTest : public AgentTest {
 protected:
  int run_scripted(FakeOp failing_op, int nth) {
    fake_reset();
    fake().clock_base_seconds = FAKE_EPOCH_SECONDS;
    fake().listening[0] = true;
    fake().reply_bytes_per_write = 5000;
    if (nth > 0) fake_fail(failing_op, nth);
    return run_for_ticks(RUN_TICKS);
  }
};

bool is_handshake(const std::string& frame) { return frame.size() > 8 && frame[0] == 0; }

}  // namespace

TEST_F(FaultSweepTest, EveryCallFailedInTurn) {
  write_status("Exploring\nLevel 12\n100\n");
  const FakeOp failable[] = {FakeOp::OPEN_PROCESS, FakeOp::WAIT,     FakeOp::LOCK, FakeOp::OPEN_ENDPOINT,
                             FakeOp::WRITE,        FakeOp::RECEIVE,  FakeOp::PEEK, FakeOp::READ,
                             FakeOp::OPEN_FILE,    FakeOp::READ_FILE};
  ASSERT_EQ(run_scripted(FakeOp::WAIT, 0), 0);
  const std::map<FakeOp, int> clean_counts = fake().counts;

  int runs = 0;
  for (FakeOp op : failable) {
    auto found = clean_counts.find(op);
    int count = found != clean_counts.end() ? found->second : 0;
    for (int nth = 1; nth <= count; ++nth) {
      SCOPED_TRACE(std::string(fake_op_name(op)) + " #" + std::to_string(nth));
      int code = run_scripted(op, nth);
      ++runs;
      EXPECT_EQ(code, op == FakeOp::OPEN_PROCESS ? 2 : 0);
      EXPECT_TRUE(fake().open_endpoints.empty());
      EXPECT_TRUE(fake().open_files.empty());
      EXPECT_EQ(fake().bad_closes, 0);

      int fault_tick = 0;
      for (const FakeCall& call : fake().calls) {
        if (call.failed && call.op == op) fault_tick = call.tick;
      }
      // A failed wait ends the run; a fault in the last ticks may leave no
      // time to reconnect before the game ends.
      if (op == FakeOp::OPEN_PROCESS || op == FakeOp::WAIT || fault_tick > RUN_TICKS - 6) continue;
      std::vector<FakeCall> writes = fake_calls(FakeOp::WRITE);
      int last_handshake = -1;
      for (size_t i = 0; i < writes.size(); ++i) {
        if (!writes[i].failed && is_handshake(writes[i].bytes)) last_handshake = static_cast<int>(i);
      }
      ASSERT_GE(last_handshake, 0);
      bool shown = false;
      for (size_t i = static_cast<size_t>(last_handshake) + 1; i < writes.size(); ++i) {
        shown |= !writes[i].failed &&
                 writes[i].bytes.find(R"("details":"Exploring","state":"Level 12")") != std::string::npos;
      }
      EXPECT_TRUE(shown) << call_log(fake().calls);
    }
  }
  EXPECT_GT(runs, 100);
}
