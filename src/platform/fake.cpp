// The scripted platform. It models one peer per open endpoint: bytes it
// sends arrive at a moment of virtual time and wait until read, a broken peer
// fails peeks and writes, and one that hung up ends every read.
#include "platform/fake.h"

#include <cstdio>

namespace {

// Created on first use by fake(); fake_reset() deletes it and puts a fresh one in its place.
FakeWorld* world = nullptr;

// Records the call and tells whether it is scripted to fail.
bool record(FakeOp op, int64_t arg, std::string bytes = {}) {
  // Call numbers are 1-based and kept per kind, matching fail_at: after fake_fail(FakeOp::WRITE,
  // 2), the second write is the one that fails. The tick stored is the count of waits so far.
  FakeWorld& w = fake();
  int number = ++w.counts[op];
  bool failed = w.fail_at[op].count(number) != 0;
  w.calls.push_back(FakeCall{op, arg, std::move(bytes), failed, w.counts[FakeOp::WAIT], w.now_ms});
  return !failed;
}

// Marks the call just recorded as failed, for a call that record() let through but the world
// refused; it must come straight after record().
void mark_failed() { fake().calls.back().failed = true; }

// The same 8-byte header the agent writes: opcode, then payload length, each little-endian. A
// 300-byte payload under opcode 1 starts 01 00 00 00 2C 01 00 00.
std::string frame(uint32_t opcode, const std::string& payload) {
  std::string out(8, '\0');
  auto length = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<char>(opcode >> (8 * i));
    out[4 + i] = static_cast<char>(length >> (8 * i));
  }
  return out + payload;
}

// Bytes on the connection that have arrived by now.
uint32_t arrived_bytes(Handle endpoint) {
  // Stops at the first arrival not yet due, so bytes queued behind it count as not arrived even if
  // their own time has passed.
  FakeWorld& w = fake();
  uint32_t total = 0;
  for (const FakeArrival& arrival : w.inbox[endpoint]) {
    if (arrival.at_ms > w.now_ms) break;
    total += static_cast<uint32_t>(arrival.bytes.size());
  }
  return total;
}

// Takes up to size arrived bytes off the connection.
uint32_t take_bytes(Handle endpoint, void* data, uint32_t size) {
  // Takes from the front of the queue, leaving the unread rest of an arrival for the next call; a
  // null data discards the bytes but still counts them in received_bytes.
  FakeWorld& w = fake();
  std::deque<FakeArrival>& queue = w.inbox[endpoint];
  uint32_t taken = 0;
  while (taken < size && !queue.empty() && queue.front().at_ms <= w.now_ms) {
    std::string& bytes = queue.front().bytes;
    size_t n = std::min<size_t>(size - taken, bytes.size());
    if (data != nullptr) bytes.copy(static_cast<char*>(data) + taken, n);
    bytes.erase(0, n);
    taken += static_cast<uint32_t>(n);
    if (bytes.empty()) queue.pop_front();
  }
  w.received_bytes += taken;
  return taken;
}

// Writes and peeks need a usable endpoint; read_within and read_bytes only need an open one.
bool usable(Handle endpoint) {
  return fake().open_endpoints.count(endpoint) != 0 && fake().broken_endpoints.count(endpoint) == 0;
}

}  // namespace

// Opcode 1 with "evt":"READY" at the top level; fake_reset() makes it the default answer to every
// handshake.
std::string fake_ready_frame() {
  return frame(
      1,
      R"({"cmd":"DISPATCH","data":{"v":1,"config":{"cdn_host":"cdn.discordapp.com","api_endpoint":)"
      R"("//discord.com/api","environment":"production"},"user":{"id":"1","username":"player",)"
      R"("discriminator":"0","global_name":"Player","avatar":null,"bot":false}},"evt":"READY","nonce":null})");
}

const char* fake_op_name(FakeOp op) {
  switch (op) {
    case FakeOp::OPEN_PROCESS: return "open_process";
    case FakeOp::WAIT: return "wait";
    case FakeOp::LOCK: return "lock";
    case FakeOp::OPEN_ENDPOINT: return "open_endpoint";
    case FakeOp::WRITE: return "write";
    case FakeOp::RECEIVE: return "receive";
    case FakeOp::PEEK: return "peek";
    case FakeOp::READ: return "read";
    case FakeOp::CLOSE: return "close";
    case FakeOp::OPEN_FILE: return "open_file";
    case FakeOp::READ_FILE: return "read_file";
    case FakeOp::CLOSE_FILE: return "close_file";
    case FakeOp::SLEEP: return "sleep";
    case FakeOp::CLOCK: return "clock";
    case FakeOp::FOLLOW_LOCK: return "follow_lock";
    case FakeOp::HAND_OFF: return "hand_off";
    case FakeOp::PROBE_NATIVE: return "probe_native";
  }
  return "?";
}

// Tests that never call fake_reset() still get a fresh world on first use.
FakeWorld& fake() {
  if (world == nullptr) fake_reset();
  return *world;
}

// Closes the FILE objects still open, since deleting the world would otherwise lose them.
void fake_reset() {
  if (world != nullptr) {
    for (auto& [handle, file] : world->open_files) fclose(file);
  }
  delete world;
  world = new FakeWorld();
  world->handshake_answer = fake_ready_frame();
}

void fake_fail(FakeOp op, int nth) { fake().fail_at[op].insert(nth); }

void fake_break_connections() {
  // Affects only the endpoints open now; an endpoint opened later is sound, and close_handle drops
  // the mark.
  for (Handle h : fake().open_endpoints) fake().broken_endpoints.insert(h);
}

void fake_send_to_agent(uint32_t bytes) {
  // Queued at the current virtual time, so a peek or read sees the bytes at once.
  for (Handle h : fake().open_endpoints) fake().inbox[h].push_back({fake().now_ms, std::string(bytes, 'x')});
}

std::vector<FakeCall> fake_calls(FakeOp op) {
  std::vector<FakeCall> out;
  for (const FakeCall& call : fake().calls) {
    if (call.op == op) out.push_back(call);
  }
  return out;
}

// A short write is marked failed too, so only writes that took their whole frame, header included,
// come back.
std::vector<std::string> fake_written() {
  std::vector<std::string> out;
  for (const FakeCall& call : fake_calls(FakeOp::WRITE)) {
    if (!call.failed) out.push_back(call.bytes);
  }
  return out;
}

Handle open_process(uint32_t pid) {
  FakeWorld& w = fake();
  // Recorded before pid is checked, so a call with pid 0 still counts for fake_fail.
  if (!record(FakeOp::OPEN_PROCESS, pid) || pid == 0 || !w.process_exists) {
    mark_failed();
    return NO_HANDLE;
  }
  return FAKE_PROCESS;
}

Handle follow_lock(const char* path) {
  if (!record(FakeOp::FOLLOW_LOCK, 0, path) || !fake().lock_file_held) {
    mark_failed();
    return NO_HANDLE;
  }
  return FAKE_PROCESS;
}

void close_inherited_descriptors() {}

HandOffResult start_native_agent(NativeAgent* agent, const char* /*client_id*/, const char* status_path) {
  FakeWorld& w = fake();
  bool scripted_ok = record(FakeOp::HAND_OFF, 0, status_path);
  // Checked before the scripted failure: outside Wine the result is UNSUPPORTED even when this
  // call was scripted to fail.
  if (!w.wine_on_linux) {
    mark_failed();
    return HandOffResult::UNSUPPORTED;
  }
  if (!scripted_ok || !w.native_agent_beside) {
    mark_failed();
    return HandOffResult::FAILED;
  }
  // The lock file is made once and kept for the run.
  if (agent->lock_file == NO_HANDLE) agent->lock_file = w.next_handle++;
  // With native_agent_deaths_at_once = 2, the first two starts leave the agent dead (the count
  // goes to 1, then 0) and the third leaves it alive.
  w.native_agent_alive = w.native_agent_deaths_at_once <= 0;
  w.native_agent_deaths_at_once--;
  return HandOffResult::STARTED;
}

bool native_agent_alive(const NativeAgent& agent) {
  if (record(FakeOp::PROBE_NATIVE, agent.lock_file) && fake().native_agent_alive) return true;
  mark_failed();
  return false;
}

bool wait_process(Handle process, uint32_t timeout_ms) {
  FakeWorld& w = fake();
  // Given the number this wait is about to receive, so the script can change the world before the
  // wait looks at it.
  if (w.before_wait) w.before_wait(w.counts[FakeOp::WAIT] + 1);
  if (!record(FakeOp::WAIT, timeout_ms) || process != FAKE_PROCESS) return false;
  if (w.counts[FakeOp::WAIT] > w.ticks_before_end) return false;
  // An end that falls exactly at the end of the timeout counts as ended. With the end at 2500 and
  // waits of 1000, waits 1 and 2 reach 2000; wait 3 moves time to 2500 and returns false.
  if (w.now_ms + timeout_ms >= w.process_ends_at_ms) {
    if (w.now_ms < w.process_ends_at_ms) w.now_ms = w.process_ends_at_ms;
    return false;
  }
  w.now_ms += timeout_ms;
  return true;
}

LockResult take_instance_lock(const char* name) {
  // A scripted failure gives UNAVAILABLE whatever lock says.
  if (!record(FakeOp::LOCK, 0, name)) return LockResult::UNAVAILABLE;
  return fake().lock;
}

void list_endpoint_folders(EndpointFolders* folders) {
  snprintf(folders->folder[0].path, sizeof folders->folder[0].path, "fake/");
  // All ten name bits set, (1 << 10) - 1 = 1023, so every endpoint index is tried.
  folders->folder[0].names = (1u << ENDPOINT_INDEX_COUNT) - 1;
  folders->count = 1;
  folders->opened = 0;
  folders->left_out = 0;
}

Handle fake_open_endpoint(int index) {
  EndpointFolders folders;
  list_endpoint_folders(&folders);
  return open_endpoint(folders.folder[0], index, nullptr);
}

Handle open_endpoint(const EndpointFolder& folder, int index, EndpointLook* look) {
  FakeWorld& w = fake();
  if (look != nullptr) {
    // The look is filled before the scripted failure is checked, so it shows what the world holds
    // even when the open itself is made to fail; another session outranks listening.
    snprintf(look->place, sizeof look->place, "%sdiscord-ipc-%d", folder.path, index);
    const bool valid = index >= 0 && index < 10;
    look->finding = valid && w.other_session[index] ? EndpointFinding::OTHER_SESSION
                    : valid && w.listening[index]   ? EndpointFinding::ACCEPTED
                                                    : EndpointFinding::NOTHING;
    look->leads_to[0] = '\0';
  }
  // An endpoint in another session is refused even when it also listens.
  if (!record(FakeOp::OPEN_ENDPOINT, index) || index < 0 || index >= 10 || !w.listening[index] ||
      w.other_session[index]) {
    mark_failed();
    return NO_HANDLE;
  }
  Handle h = w.next_handle++;
  w.open_endpoints.insert(h);
  w.endpoint_index[h] = index;
  return h;
}

bool write_bytes(Handle endpoint, Handle process, const void* data, uint32_t size, uint32_t* written) {
  FakeWorld& w = fake();
  *written = 0;
  // The recorded bytes are only those taken up, so a cut frame is visible in the call log.
  uint32_t taken = size < w.write_accept_limit_bytes ? size : w.write_accept_limit_bytes;
  std::string bytes(static_cast<const char*>(data), taken);
  if (!record(FakeOp::WRITE, endpoint, bytes) || !usable(endpoint) || process != FAKE_PROCESS) {
    mark_failed();
    return false;
  }
  // Still returns true with *written below size, as a real short write may; the call is marked
  // failed for fake_written().
  if (taken < size) mark_failed();
  *written = taken;
  // Four zero bytes are opcode 0, OP_HANDSHAKE. Its answer, per endpoint index if one is scripted,
  // arrives answer_delay_ms later, and a scripted hang-up is set for the same moment.
  bool handshake = size >= 4 && bytes.compare(0, 4, std::string(4, '\0')) == 0;
  if (handshake) {
    auto special = w.handshake_answer_by_index.find(w.endpoint_index[endpoint]);
    const std::string& answer =
        special != w.handshake_answer_by_index.end() ? special->second : w.handshake_answer;
    if (!answer.empty()) w.inbox[endpoint].push_back({w.now_ms + w.answer_delay_ms, answer});
    if (w.hang_up_after_answer) w.hang_up_at_ms[endpoint] = w.now_ms + w.answer_delay_ms;
  } else if (w.reply_bytes_per_write != 0) {
    w.inbox[endpoint].push_back({w.now_ms, std::string(w.reply_bytes_per_write, 'x')});
  }
  return true;
}

ReadResult read_within(Handle endpoint, Handle process, void* data, uint32_t size, uint32_t timeout_ms,
                       uint32_t* got) {
  FakeWorld& w = fake();
  *got = 0;
  if (!record(FakeOp::RECEIVE, timeout_ms) || w.open_endpoints.count(endpoint) == 0 ||
      process != FAKE_PROCESS) {
    mark_failed();
    return ReadResult::FAILED;
  }
  // Advances virtual time from event to event until bytes, a hang-up, the process's end or the
  // deadline. With a 3000 ms timeout and an answer due at 500, time moves to 500 and the bytes are
  // returned; with silence, time moves to 3000 and the result is TIMED_OUT.
  const int64_t deadline_ms = w.now_ms + timeout_ms;
  std::deque<FakeArrival>& queue = w.inbox[endpoint];
  for (;;) {
    while (!queue.empty() && queue.front().bytes.empty()) queue.pop_front();
    // A broken peer ends the read even with bytes waiting, whereas peek_bytes fails instead.
    if (w.broken_endpoints.count(endpoint) != 0) return ReadResult::END_OF_STREAM;
    if (arrived_bytes(endpoint) > 0) {
      *got = take_bytes(endpoint, data, std::min(size, w.receive_limit_bytes));
      return ReadResult::GOT_BYTES;
    }
    auto hang_up = w.hang_up_at_ms.find(endpoint);
    // The hang-up waits until every queued byte is gone, including bytes not yet due.
    if (hang_up != w.hang_up_at_ms.end() && hang_up->second <= w.now_ms && queue.empty()) {
      return ReadResult::END_OF_STREAM;
    }
    int64_t next_ms = queue.empty() ? INT64_MAX : queue.front().at_ms;
    if (hang_up != w.hang_up_at_ms.end()) next_ms = std::min(next_ms, std::max(hang_up->second, w.now_ms));
    // The process's end wins a tie with both the next event and the deadline.
    if (w.process_ends_at_ms <= std::min(next_ms, deadline_ms)) {
      w.now_ms = std::max(w.now_ms, w.process_ends_at_ms);
      return ReadResult::PROCESS_ENDED;
    }
    if (next_ms > deadline_ms) {
      w.now_ms = deadline_ms;
      return ReadResult::TIMED_OUT;
    }
    w.now_ms = next_ms;
  }
}

bool peek_bytes(Handle endpoint, uint32_t* waiting) {
  *waiting = 0;
  // A failed peek is what drain() takes as the peer gone.
  if (!record(FakeOp::PEEK, endpoint) || !usable(endpoint)) {
    mark_failed();
    return false;
  }
  *waiting = arrived_bytes(endpoint);
  return true;
}

bool read_bytes(Handle endpoint, void* data, uint32_t size, uint32_t* got) {
  *got = 0;
  if (!record(FakeOp::READ, size) || fake().open_endpoints.count(endpoint) == 0) {
    mark_failed();
    return false;
  }
  *got = take_bytes(endpoint, data, size);
  return true;
}

// Closing a handle that is not an open endpoint counts as a bad close; its pending bytes and any
// hang-up or broken mark are dropped with it.
void close_handle(Handle endpoint) {
  FakeWorld& w = fake();
  record(FakeOp::CLOSE, endpoint);
  if (w.open_endpoints.erase(endpoint) == 0) w.bad_closes++;
  w.inbox.erase(endpoint);
  w.hang_up_at_ms.erase(endpoint);
  w.broken_endpoints.erase(endpoint);
}

const char* path_argument(int /*argc*/, char** argv, int index) { return argv[index]; }

Handle open_file(const char* path) {
  FakeWorld& w = fake();
  FILE* file = nullptr;
  // Opens a real file on disk, so status-file tests read actual files.
  if (!record(FakeOp::OPEN_FILE, 0) || (file = fopen(path, "rb")) == nullptr) {
    mark_failed();
    return NO_HANDLE;
  }
  Handle h = w.next_handle++;
  w.open_files[h] = file;
  return h;
}

bool read_file(Handle file, void* data, uint32_t size, uint32_t* got) {
  FakeWorld& w = fake();
  *got = 0;
  auto found = w.open_files.find(file);
  if (!record(FakeOp::READ_FILE, size) || found == w.open_files.end()) {
    mark_failed();
    return false;
  }
  *got = static_cast<uint32_t>(fread(data, 1, size, found->second));
  return true;
}

void close_file(Handle file) {
  FakeWorld& w = fake();
  record(FakeOp::CLOSE_FILE, file);
  auto found = w.open_files.find(file);
  if (found == w.open_files.end()) {
    w.bad_closes++;
    return;
  }
  fclose(found->second);
  w.open_files.erase(found);
}

// Moves virtual time without looking at the process's end.
void sleep_ms(uint32_t ms) {
  record(FakeOp::SLEEP, ms);
  fake().now_ms += ms;
}

int64_t now_seconds() {
  record(FakeOp::CLOCK, 0);
  // clock_base_seconds plus whole virtual seconds: at now_ms 2500 that is the base plus 2.
  return fake().clock_base_seconds + fake().now_ms / 1000;
}

// Not recorded, unlike now_seconds.
int64_t monotonic_ms() { return fake().now_ms; }

uint32_t own_process_id() { return 4343; }

// Finds no folder, so doctor code under the fake always falls back.
bool user_dirs_folder(const char* /*key*/, char* folder, size_t capacity) {
  if (capacity > 0) folder[0] = '\0';
  return false;
}
