// The scripted platform that unit tests link instead of a real one. Time is
// virtual: it moves only through waits and sleeps. Every call is recorded with
// its arguments, and any call of a kind can be made to fail.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

enum class FakeOp {
  OPEN_PROCESS,
  WAIT,
  LOCK,
  OPEN_ENDPOINT,
  WRITE,
  RECEIVE,  // read_within: a read that may wait
  PEEK,
  READ,
  CLOSE,
  OPEN_FILE,
  READ_FILE,
  CLOSE_FILE,
  SLEEP,
  CLOCK,
  FOLLOW_LOCK,
  HAND_OFF,      // start_native_agent
  PROBE_NATIVE,  // native_agent_alive
};

const char* fake_op_name(FakeOp op);

// The handle open_process gives for the watched game.
constexpr Handle FAKE_PROCESS = 1;

struct FakeCall {
  FakeOp op;
  int64_t arg;        // pid, timeout, index, handle, byte count or sleep, by kind
  std::string bytes;  // what a write handed over, or a lock's name
  bool failed;
  int tick;       // waits that came before this call: 0 during start-up, then the tick's number
  int64_t at_ms;  // the virtual time when the call began
};

// Bytes the peer sends, readable from a moment of virtual time on.
struct FakeArrival {
  int64_t at_ms;
  std::string bytes;
};

struct FakeWorld {
  // The watched process: open_process fails when it does not exist or pid is 0.
  bool process_exists = true;
  int64_t process_ends_at_ms = INT64_MAX;
  // Waits after this many time out report that the process has ended.
  int ticks_before_end = INT32_MAX;
  LockResult lock = LockResult::TAKEN;
  // follow_lock finds the file locked by someone else.
  bool lock_file_held = true;
  // The world is Wine on a Linux host, where a hand-off can be tried at all,
  // and the Linux agent lies beside the exe, so that it can be started.
  bool wine_on_linux = false;
  bool native_agent_beside = false;
  // A started Linux agent lives until a test ends it; this many starts die
  // at once first.
  bool native_agent_alive = false;
  int native_agent_deaths_at_once = 0;
  // Endpoints that accept a connection.
  bool listening[10] = {};
  // Endpoints served in another Windows session: there, but never opened.
  bool other_session[10] = {};
  // What the peer answers to a handshake, and how long after it: by default
  // Discord's READY at once. An empty answer is silence.
  std::string handshake_answer;
  std::map<int, std::string> handshake_answer_by_index;  // overrides it for one endpoint
  int64_t answer_delay_ms = 0;
  // The peer hangs up once its answer has been read.
  bool hang_up_after_answer = false;
  // A read takes at most this many bytes, to split what the peer sends.
  uint32_t receive_limit_bytes = UINT32_MAX;
  // Bytes the peer sends back after each other frame it takes up.
  uint32_t reply_bytes_per_write = 0;
  // A write takes up at most this many bytes and still reports success.
  uint32_t write_accept_limit_bytes = UINT32_MAX;
  int64_t clock_base_seconds = 1700000000;
  // Called at the start of every wait with its 1-based number, to script
  // what happens between ticks.
  std::function<void(int)> before_wait;

  int64_t now_ms = 0;
  std::vector<FakeCall> calls;
  std::set<Handle> open_endpoints;
  std::map<Handle, int> endpoint_index;
  std::set<Handle> broken_endpoints;
  std::map<Handle, std::deque<FakeArrival>> inbox;
  std::map<Handle, int64_t> hang_up_at_ms;
  std::map<Handle, FILE*> open_files;
  std::map<FakeOp, std::set<int>> fail_at;  // 1-based call numbers per kind
  std::map<FakeOp, int> counts;
  Handle next_handle = 100;
  int bad_closes = 0;  // closes of handles that were not open
  uint64_t received_bytes = 0;
};

// Discord's READY as one frame.
std::string fake_ready_frame();

// The world the fake platform acts on; fake_reset() starts a fresh one.
FakeWorld& fake();
void fake_reset();

// Makes the nth call (from 1) of op fail.
void fake_fail(FakeOp op, int nth);

// The peer behind every open connection goes away: peeks and writes fail.
void fake_break_connections();

// Makes bytes wait for the agent on every open connection.
void fake_send_to_agent(uint32_t bytes);

// The calls of one kind, in order.
std::vector<FakeCall> fake_calls(FakeOp op);

// Opens endpoint index of the one folder the fake lists.
Handle fake_open_endpoint(int index);

// Payloads of the frames written in full, in order.
std::vector<std::string> fake_written();
