// The stand-in's transport on Windows: the named pipe \\.\pipe\discord-ipc-N
// as Discord serves it, with any number of instances: four wait for clients
// at any time, and a new one is opened as each client connects. Every
// instance works by overlapped I/O on one completion port.
#include <time.h>
#include <windows.h>

#include <climits>
#include <map>
#include <vector>

#include "standin/transport.h"

namespace {

constexpr int WAITING_INSTANCES = 4;
// The most read from, or written to, one client in one operation.
constexpr DWORD CHUNK_BYTES = 65536;
// A client that never reads what it is sent is dropped past this.
constexpr size_t MOST_QUEUED_BYTES = size_t{64} << 20;
constexpr DWORD DEFAULT_BUFFER_BYTES = 65536;
constexpr int64_t LONGEST_SLEEP_MS = 1000;
constexpr ULONG COMPLETIONS_AT_ONCE = 64;

// One pipe instance: waiting for a client, or serving one.
struct Instance {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  int connection = 0;  // 0 while it waits for a client
  OVERLAPPED connect_op{};
  OVERLAPPED read_op{};
  OVERLAPPED write_op{};
  int pending = 0;  // operations whose completion the port has yet to report
  bool reading = false;
  std::string outgoing;  // queued
  std::string writing;   // being written
  bool paused = false;
  bool close_when_sent = false;
  bool closed = false;  // given up: released once nothing is pending
  bool failed = false;  // the client went; the handler is told in the loop
  char read_buffer[CHUNK_BYTES];
};

HANDLE port = nullptr;
std::string pipe_name;
DWORD buffer_bytes = DEFAULT_BUFFER_BYTES;
bool listening = false;
std::vector<Instance*> waiting;
std::map<int, Instance*> connections;
int next_connection = 1;
// While refusing: the only waiting instance, kept busy by a client of our own.
HANDLE blocker_server = INVALID_HANDLE_VALUE;
HANDLE blocker_client = INVALID_HANDLE_VALUE;

HANDLE completion_port() {
  if (port == nullptr) port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  return port;
}

HANDLE create_pipe() {
  return CreateNamedPipeA(pipe_name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                          PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                          buffer_bytes, buffer_bytes, 0, nullptr);
}

void release_if_done(Instance* instance) {
  if (!instance->closed || instance->pending > 0) return;
  // Closed without DisconnectNamedPipe: what was written stays readable.
  CloseHandle(instance->pipe);
  delete instance;
}

void give_up(Instance* instance) {
  if (instance->closed) return;
  instance->closed = true;
  CancelIoEx(instance->pipe, nullptr);
  release_if_done(instance);
}

// Opens a new instance that waits for a client.
bool add_waiting_instance() {
  auto* instance = new Instance;
  instance->pipe = create_pipe();
  if (instance->pipe == INVALID_HANDLE_VALUE ||
      CreateIoCompletionPort(instance->pipe, completion_port(), reinterpret_cast<ULONG_PTR>(instance), 0) ==
          nullptr) {
    if (instance->pipe != INVALID_HANDLE_VALUE) CloseHandle(instance->pipe);
    delete instance;
    return false;
  }
  waiting.push_back(instance);
  if (ConnectNamedPipe(instance->pipe, &instance->connect_op) || GetLastError() == ERROR_IO_PENDING) {
    instance->pending++;
    return true;
  }
  // A client that came between the two calls gets no completion of its own.
  if (GetLastError() == ERROR_PIPE_CONNECTED &&
      PostQueuedCompletionStatus(completion_port(), 0, reinterpret_cast<ULONG_PTR>(instance),
                                 &instance->connect_op)) {
    instance->pending++;
    return true;
  }
  waiting.pop_back();
  instance->closed = true;
  release_if_done(instance);
  return false;
}

void start_read(Instance* instance) {
  if (instance->reading || instance->paused || instance->closed || instance->failed) return;
  instance->read_op = OVERLAPPED{};
  if (ReadFile(instance->pipe, instance->read_buffer, CHUNK_BYTES, nullptr, &instance->read_op) ||
      GetLastError() == ERROR_IO_PENDING) {
    instance->reading = true;
    instance->pending++;
  } else {
    instance->failed = true;
  }
}

void start_write(Instance* instance) {
  if (!instance->writing.empty() || instance->outgoing.empty() || instance->closed || instance->failed)
    return;
  const size_t size = instance->outgoing.size() < CHUNK_BYTES ? instance->outgoing.size() : CHUNK_BYTES;
  instance->writing = instance->outgoing.substr(0, size);
  instance->outgoing.erase(0, size);
  instance->write_op = OVERLAPPED{};
  if (WriteFile(instance->pipe, instance->writing.data(), static_cast<DWORD>(size), nullptr,
                &instance->write_op) ||
      GetLastError() == ERROR_IO_PENDING) {
    instance->pending++;
  } else {
    instance->failed = true;
  }
}

void stop_waiting_instances() {
  for (Instance* instance : waiting) give_up(instance);
  waiting.clear();
  if (blocker_client != INVALID_HANDLE_VALUE) CloseHandle(blocker_client);
  if (blocker_server != INVALID_HANDLE_VALUE) CloseHandle(blocker_server);
  blocker_client = blocker_server = INVALID_HANDLE_VALUE;
}

// Calls the handler about instance, which the handler may close meanwhile.
// Returns false when it has.
template <typename Call>
bool tell_handler(Instance* instance, Call call) {
  instance->pending++;  // keeps it from being released under the call
  call();
  instance->pending--;
  if (!instance->closed) return true;
  release_if_done(instance);
  return false;
}

void completed(ConnectionHandler* handler, Instance* instance, OVERLAPPED* operation) {
  instance->pending--;
  if (instance->closed) {
    release_if_done(instance);
    return;
  }
  DWORD bytes = 0;
  const bool ok = GetOverlappedResult(instance->pipe, operation, &bytes, FALSE) != FALSE;
  const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  if (operation == &instance->connect_op) {
    for (size_t i = 0; i < waiting.size(); ++i) {
      if (waiting[i] == instance) waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (listening) add_waiting_instance();
    if (!ok && error != ERROR_PIPE_CONNECTED) {
      give_up(instance);
      return;
    }
    instance->connection = next_connection++;
    connections[instance->connection] = instance;
    if (!tell_handler(instance, [&] { handler->connected(instance->connection); })) return;
    start_read(instance);
    start_write(instance);
  } else if (operation == &instance->read_op) {
    instance->reading = false;
    if (bytes > 0 && (ok || error == ERROR_MORE_DATA || error == ERROR_OPERATION_ABORTED)) {
      // A read cancelled by a pause may still have taken bytes: they count.
      if (!instance->close_when_sent && !tell_handler(instance, [&] {
            handler->received(instance->connection, instance->read_buffer, bytes);
          })) {
        return;
      }
    } else if (error != ERROR_OPERATION_ABORTED || !instance->paused) {
      instance->failed = true;
    }
    start_read(instance);
  } else {
    instance->writing.clear();
    if (!ok) instance->failed = true;
    start_write(instance);
  }
  // A connection the handler closed goes once all it was given is written,
  // or once its client has gone.
  if (instance->close_when_sent &&
      (instance->failed || (instance->writing.empty() && instance->outgoing.empty()))) {
    give_up(instance);
  }
}

}  // namespace

bool endpoint_listen(Endpoint* endpoint) {
  endpoint->where = "\\\\.\\pipe\\discord-ipc-" + std::to_string(endpoint->index);
  pipe_name = endpoint->where;
  buffer_bytes = endpoint->buffer_bytes != 0 ? endpoint->buffer_bytes : DEFAULT_BUFFER_BYTES;
  stop_waiting_instances();
  listening = true;
  for (int i = 0; i < WAITING_INSTANCES; ++i) {
    if (!add_waiting_instance()) {
      listening = false;
      stop_waiting_instances();
      return false;
    }
  }
  return true;
}

bool endpoint_refuse(Endpoint* endpoint) {
  endpoint->where = "\\\\.\\pipe\\discord-ipc-" + std::to_string(endpoint->index);
  pipe_name = endpoint->where;
  stop_waiting_instances();
  listening = false;
  blocker_server = create_pipe();
  if (blocker_server == INVALID_HANDLE_VALUE) return false;
  blocker_client =
      CreateFileA(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  return blocker_client != INVALID_HANDLE_VALUE;
}

void endpoint_close(Endpoint* /*endpoint*/) {
  listening = false;
  stop_waiting_instances();
}

void connection_send(int connection, const std::string& bytes) {
  auto found = connections.find(connection);
  if (found == connections.end()) return;
  Instance* instance = found->second;
  instance->outgoing += bytes;
  if (instance->outgoing.size() > MOST_QUEUED_BYTES) instance->failed = true;
  start_write(instance);
}

void connection_pause(int connection, bool paused) {
  auto found = connections.find(connection);
  if (found == connections.end()) return;
  Instance* instance = found->second;
  instance->paused = paused;
  // Not even a read already asked for may take more from the client.
  if (paused && instance->reading) CancelIoEx(instance->pipe, &instance->read_op);
  if (!paused) start_read(instance);
}

void connection_close(int connection, bool after_sending) {
  auto found = connections.find(connection);
  if (found == connections.end()) return;
  Instance* instance = found->second;
  connections.erase(found);
  if (after_sending && (!instance->outgoing.empty() || !instance->writing.empty()) && !instance->failed) {
    instance->close_when_sent = true;
    instance->paused = true;
    return;
  }
  give_up(instance);
}

void run_loop(ConnectionHandler* handler) {
  for (;;) {
    // Clients that went, found while an operation was being started.
    std::vector<int> gone;
    for (const auto& [connection, instance] : connections) {
      if (instance->failed) gone.push_back(connection);
    }
    for (int connection : gone) {
      Instance* instance = connections[connection];
      connections.erase(connection);
      give_up(instance);
      handler->ended(connection);
    }
    const int64_t now_ms = monotonic_now_ms();
    const int64_t deadline_ms = handler->next_deadline_ms();
    int64_t sleep_ms = deadline_ms == INT64_MAX ? LONGEST_SLEEP_MS : deadline_ms - now_ms;
    if (sleep_ms < 0) sleep_ms = 0;
    if (sleep_ms > LONGEST_SLEEP_MS) sleep_ms = LONGEST_SLEEP_MS;
    OVERLAPPED_ENTRY entries[COMPLETIONS_AT_ONCE];
    ULONG count = 0;
    const BOOL got = GetQueuedCompletionStatusEx(completion_port(), entries, COMPLETIONS_AT_ONCE, &count,
                                                 static_cast<DWORD>(sleep_ms), FALSE);
    handler->time_passed(monotonic_now_ms());
    if (!got) continue;
    for (ULONG i = 0; i < count; ++i) {
      completed(handler, reinterpret_cast<Instance*>(entries[i].lpCompletionKey), entries[i].lpOverlapped);
    }
  }
}

int64_t monotonic_now_ms() { return static_cast<int64_t>(GetTickCount64()); }

int64_t wall_seconds() { return static_cast<int64_t>(_time64(nullptr)); }
