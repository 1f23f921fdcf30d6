// Frames, draining and the connection procedure, on the fake platform.
#include "ipc/channel.h"

#include <gtest/gtest.h>

#include <string>

#include "agent_harness.h"
#include "ipc/connect.h"

namespace {

// Every test starts from a reset fake platform and a reset channel, so no handle or recorded call
// carries over between tests; TearDown closes whatever channel a test left open.
class ChannelTest : public testing::Test {
 protected:
  void SetUp() override {
    fake_reset();
    reset_channel();
  }
  void TearDown() override { close_channel(); }

  // Connects the channel to a fresh fake peer, as the connection procedure does.
  Handle connect_peer() {
    fake().listening[0] = true;
    Handle pipe = fake_open_endpoint(0);
    attach_channel(pipe);
    // Cleared after attaching, so each expected call string starts with the test's own sends,
    // peeks and reads.
    fake().calls.clear();
    return pipe;
  }
};

// Renders the fake's call log as one "op(arg) " per call, with "!" after a failed call: a failed
// write on handle 100 followed by its close reads "write(100)! close(100) ".
std::string ops_of(const std::vector<FakeCall>& calls) {
  std::string out;
  for (const FakeCall& call : calls) {
    out += std::string(fake_op_name(call.op)) + "(" + std::to_string(call.arg) + ")" +
           (call.failed ? "!" : "") + " ";
  }
  return out;
}

}  // namespace

TEST_F(ChannelTest, FrameOfOpcode1And300Bytes) {
  connect_peer();
  const std::string text(300, 'x');
  EXPECT_TRUE(send_frame(FAKE_PROCESS, OP_FRAME, text.c_str()));
  ASSERT_EQ(fake_written().size(), 1u);
  // Eight header bytes, opcode then length, each four bytes little-endian: 300 is 0x012C, giving
  // 2C 01 00 00, and the 300 text bytes follow with no terminator.
  EXPECT_EQ(fake_written()[0], std::string("\x01\x00\x00\x00\x2C\x01\x00\x00", 8) + text);
}

TEST_F(ChannelTest, HandshakeFrame) {
  connect_peer();
  EXPECT_TRUE(send_frame(FAKE_PROCESS, OP_HANDSHAKE, "{\"v\":1,\"client_id\":\"1\"}"));
  // Opcode 0, and the JSON is 23 bytes long, hence the length byte 0x17.
  EXPECT_EQ(fake_written()[0],
            std::string("\x00\x00\x00\x00\x17\x00\x00\x00", 8) + "{\"v\":1,\"client_id\":\"1\"}");
}

TEST_F(ChannelTest, FailedOrShortWriteClosesTheChannel) {
  struct Case {
    const char* name;
    bool fail;
    uint32_t accept_limit;
  } cases[] = {{"failed", true, UINT32_MAX}, {"short", false, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_reset();
    Handle pipe = connect_peer();
    if (c.fail) fake_fail(FakeOp::WRITE, 1);
    fake().write_accept_limit_bytes = c.accept_limit;
    EXPECT_FALSE(send_frame(FAKE_PROCESS, OP_FRAME, "{}"));
    EXPECT_FALSE(is_connected());
    const std::string h = std::to_string(pipe);
    // Both cases log the write as failed and then exactly one close of the same pipe; nothing else
    // is tried.
    EXPECT_EQ(ops_of(fake().calls), "write(" + h + ")! close(" + h + ") ");
  }
}

TEST_F(ChannelTest, DrainReadsWhatWaitsInChunks) {
  connect_peer();
  fake_send_to_agent(10000);
  drain();
  EXPECT_TRUE(is_connected());
  // 10000 waiting bytes come in chunks of at most 4096, that is 4096 + 4096 + 1808; a peek
  // precedes each read, and the last peek, finding nothing, ends the drain.
  EXPECT_EQ(ops_of(fake().calls),
            "peek(100) read(4096) peek(100) read(4096) peek(100) read(1808) peek(100) ");
}

TEST_F(ChannelTest, FailedPeekClosesAndLaterSendsTouchNothing) {
  connect_peer();
  fake_break_connections();
  drain();
  EXPECT_FALSE(is_connected());
  fake().calls.clear();
  EXPECT_FALSE(send_frame(FAKE_PROCESS, OP_FRAME, "{}"));
  drain();
  close_channel();
  // After a failed peek has closed the channel, the send, the drain and the close make no platform
  // call at all.
  EXPECT_TRUE(fake().calls.empty());
}

TEST_F(ChannelTest, FailedReadEndsTheDrainOnly) {
  connect_peer();
  fake_send_to_agent(100);
  fake_fail(FakeOp::READ, 1);
  drain();
  EXPECT_TRUE(is_connected());
  // Unlike a failed peek, a failed read ends only this drain; the channel stays connected.
  EXPECT_EQ(ops_of(fake().calls), "peek(100) read(100)! ");
}

TEST_F(ChannelTest, DrainOfAnEndlessPeerStops) {
  connect_peer();
  fake_send_to_agent(4 * DRAIN_LIMIT_BYTES);
  drain();
  EXPECT_TRUE(is_connected());
  // With four times the limit waiting, the drain stops after DRAIN_LIMIT_BYTES / DRAIN_CHUNK
  // reads, so a peer that never stops sending cannot hold it.
  EXPECT_EQ(fake_calls(FakeOp::READ).size(), DRAIN_LIMIT_BYTES / DRAIN_CHUNK);
}

TEST(Handshake, ClientIdIsEscaped) {
  struct Case {
    const char* name;
    std::string client_id;
    std::string expected;
  } cases[] = {
      {"digits", "1234567890123456789", R"({"v":1,"client_id":"1234567890123456789"})"},
      {"quote and backslash", "1\"},\"x\":\"\\", R"({"v":1,"client_id":"1\"},\"x\":\"\\"})"},
      {"63 control bytes fit whole", std::string(63, '\x1f'),
       "{\"v\":1,\"client_id\":\"" +
           [] {
             std::string s;
             for (int i = 0; i < 63; ++i) s += "\\u001f";
             return s;
           }() +
           "\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char output[HANDSHAKE_CAPACITY];
    format_handshake(c.client_id.c_str(), output);
    EXPECT_EQ(output, c.expected);
  }
}

// ipc_connect tries indices from 0 up to 9 and stops at the first whose open and handshake write
// succeed; the fake numbers successful opens from 100, and a success is followed by two
// receive(3000) calls.
TEST_F(ChannelTest, ConnectTriesIndicesInOrder) {
  struct Case {
    const char* name;
    std::vector<int> listening;
    int failing_write;  // 0: none
    bool expected;
    std::string expected_calls;
  } cases[] = {
      {"only index 1",
       {1},
       0,
       true,
       "open_endpoint(0)! open_endpoint(1) write(100) receive(3000) receive(3000) "},
      {"indices 0 and 1: 0 is used",
       {0, 1},
       0,
       true,
       "open_endpoint(0) write(100) receive(3000) receive(3000) "},
      {"handshake fails on 0: 1 in the same call",
       {0, 1},
       1,
       true,
       "open_endpoint(0) write(100)! close(100) open_endpoint(1) write(101) receive(3000) receive(3000) "},
      {"nothing listens",
       {},
       0,
       false,
       "open_endpoint(0)! open_endpoint(1)! open_endpoint(2)! open_endpoint(3)! open_endpoint(4)! "
       "open_endpoint(5)! open_endpoint(6)! open_endpoint(7)! open_endpoint(8)! open_endpoint(9)! "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_reset();
    reset_channel();
    for (int index : c.listening) fake().listening[index] = true;
    // With the first write failing, the pipe to index 0 is closed and index 1 is opened within the
    // same ipc_connect call.
    if (c.failing_write != 0) fake_fail(FakeOp::WRITE, c.failing_write);
    EXPECT_EQ(ipc_connect("42", FAKE_PROCESS), c.expected);
    EXPECT_EQ(is_connected(), c.expected);
    EXPECT_EQ(ops_of(fake().calls), c.expected_calls);
    close_channel();
  }
}

// Pipe names are machine-wide: a pipe that another session's Discord serves
// fails like an empty index, and the next one is used.
TEST_F(ChannelTest, EndpointOfAnotherSessionIsPassedOver) {
  fake().listening[0] = fake().listening[1] = true;
  fake().other_session[0] = true;
  EXPECT_TRUE(ipc_connect("42", FAKE_PROCESS));
  EXPECT_EQ(ops_of(fake().calls),
            "open_endpoint(0)! open_endpoint(1) write(100) receive(3000) receive(3000) ");
  close_channel();
}
