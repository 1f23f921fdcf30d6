// The scripted platform. It models one peer per open endpoint: bytes it
// sends back wait until read, and a broken peer fails peeks and writes.
#include "platform/fake.h"

namespace {

FakeWorld* world = nullptr;

constexpr Handle FAKE_PROCESS = 1;

// Records the call and tells whether it is scripted to fail.
bool record(FakeOp op, int64_t arg, std::string bytes = {}) {
  FakeWorld& w = fake();
  int number = ++w.counts[op];
  bool failed = w.fail_at[op].count(number) != 0;
  w.calls.push_back(FakeCall{op, arg, std::move(bytes), failed, w.counts[FakeOp::WAIT]});
  return !failed;
}

void mark_failed() { fake().calls.back().failed = true; }

}  // namespace

const char* fake_op_name(FakeOp op) {
  switch (op) {
    case FakeOp::OPEN_PROCESS: return "open_process";
    case FakeOp::WAIT: return "wait";
    case FakeOp::LOCK: return "lock";
    case FakeOp::OPEN_ENDPOINT: return "open_endpoint";
    case FakeOp::WRITE: return "write";
    case FakeOp::PEEK: return "peek";
    case FakeOp::READ: return "read";
    case FakeOp::CLOSE: return "close";
    case FakeOp::SLEEP: return "sleep";
    case FakeOp::CLOCK: return "clock";
  }
  return "?";
}

FakeWorld& fake() {
  if (world == nullptr) world = new FakeWorld();
  return *world;
}

void fake_reset() {
  delete world;
  world = new FakeWorld();
}

void fake_fail(FakeOp op, int nth) { fake().fail_at[op].insert(nth); }

void fake_break_connections() {
  for (Handle h : fake().open_endpoints) fake().broken_endpoints.insert(h);
}

void fake_send_to_agent(uint32_t bytes) {
  for (Handle h : fake().open_endpoints) fake().pending_bytes[h] += bytes;
}

std::vector<FakeCall> fake_calls(FakeOp op) {
  std::vector<FakeCall> out;
  for (const FakeCall& call : fake().calls) {
    if (call.op == op) out.push_back(call);
  }
  return out;
}

std::vector<std::string> fake_written() {
  std::vector<std::string> out;
  for (const FakeCall& call : fake_calls(FakeOp::WRITE)) {
    if (!call.failed) out.push_back(call.bytes);
  }
  return out;
}

Handle open_process(uint32_t pid) {
  FakeWorld& w = fake();
  if (!record(FakeOp::OPEN_PROCESS, pid) || pid == 0 || !w.process_exists) {
    mark_failed();
    return NO_HANDLE;
  }
  return FAKE_PROCESS;
}

bool wait_process(Handle process, uint32_t timeout_ms) {
  FakeWorld& w = fake();
  if (w.before_wait) w.before_wait(w.counts[FakeOp::WAIT] + 1);
  if (!record(FakeOp::WAIT, timeout_ms) || process != FAKE_PROCESS) return false;
  if (w.counts[FakeOp::WAIT] > w.ticks_before_end) return false;
  if (w.now_ms + timeout_ms >= w.process_ends_at_ms) {
    if (w.now_ms < w.process_ends_at_ms) w.now_ms = w.process_ends_at_ms;
    return false;
  }
  w.now_ms += timeout_ms;
  return true;
}

LockResult take_instance_lock(const char* name) {
  if (!record(FakeOp::LOCK, 0, name)) return LockResult::UNAVAILABLE;
  return fake().lock;
}

Handle open_endpoint(int index) {
  FakeWorld& w = fake();
  if (!record(FakeOp::OPEN_ENDPOINT, index) || index < 0 || index >= 10 || !w.listening[index]) {
    mark_failed();
    return NO_HANDLE;
  }
  Handle h = w.next_endpoint++;
  w.open_endpoints.insert(h);
  return h;
}

bool write_bytes(Handle endpoint, const void* data, uint32_t size, uint32_t* written) {
  FakeWorld& w = fake();
  *written = 0;
  uint32_t taken = size < w.write_accept_limit_bytes ? size : w.write_accept_limit_bytes;
  std::string bytes(static_cast<const char*>(data), taken);
  if (!record(FakeOp::WRITE, endpoint, bytes) || w.open_endpoints.count(endpoint) == 0 ||
      w.broken_endpoints.count(endpoint) != 0) {
    mark_failed();
    return false;
  }
  if (taken < size) mark_failed();
  *written = taken;
  w.pending_bytes[endpoint] += w.reply_bytes_per_write;
  return true;
}

bool peek_bytes(Handle endpoint, uint32_t* waiting) {
  FakeWorld& w = fake();
  *waiting = 0;
  if (!record(FakeOp::PEEK, endpoint) || w.open_endpoints.count(endpoint) == 0 ||
      w.broken_endpoints.count(endpoint) != 0) {
    mark_failed();
    return false;
  }
  *waiting = w.pending_bytes[endpoint];
  return true;
}

bool read_bytes(Handle endpoint, void* /*data*/, uint32_t size, uint32_t* got) {
  FakeWorld& w = fake();
  *got = 0;
  if (!record(FakeOp::READ, size) || w.open_endpoints.count(endpoint) == 0) {
    mark_failed();
    return false;
  }
  uint32_t& pending = w.pending_bytes[endpoint];
  *got = size < pending ? size : pending;
  pending -= *got;
  return true;
}

void close_handle(Handle endpoint) {
  FakeWorld& w = fake();
  record(FakeOp::CLOSE, endpoint);
  if (w.open_endpoints.erase(endpoint) == 0) w.bad_closes++;
  w.pending_bytes.erase(endpoint);
  w.broken_endpoints.erase(endpoint);
}

void sleep_ms(uint32_t ms) {
  record(FakeOp::SLEEP, ms);
  fake().now_ms += ms;
}

int64_t now_seconds() {
  record(FakeOp::CLOCK, 0);
  return fake().clock_base_seconds + fake().now_ms / 1000;
}
