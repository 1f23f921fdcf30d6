// The stand-in's serving backend on Windows: the named pipe
// \\.\pipe\discord-ipc-N as Discord serves it, with an instance for every
// client: four wait for clients at any time, and a new one is opened as
// each client connects. Every instance works by overlapped I/O on one
// completion port. Instances are the user's alone and take no remote
// clients; the first is created only where no one serves the name.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601  // CancelIoEx, GetQueuedCompletionStatusEx
#endif
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <vector>

#include "platform/platform.h"
#include "platform/serve.h"
#include "platform/win32_wine.h"

namespace {

constexpr int WAITING_INSTANCES = 4;
// The most read from, or written to, one client in one operation.
constexpr DWORD CHUNK_BYTES = 65536;
constexpr DWORD DEFAULT_BUFFER_BYTES = 65536;
constexpr ULONG COMPLETIONS_AT_ONCE = 64;

// One pipe instance: waiting for a client, or serving one.
struct Instance {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  int slot = -1;  // -1 while it waits for a client
  OVERLAPPED connect_op{};
  OVERLAPPED read_op{};
  OVERLAPPED write_op{};
  int pending = 0;  // operations whose completion the port has yet to report
  bool reading = false;
  bool writing = false;
  bool paused = false;
  bool closed = false;  // given up: released once nothing is pending
  bool failed = false;  // its client went: reported ENDED at the next wait
  char read_buffer[CHUNK_BYTES];
  char write_buffer[CHUNK_BYTES];
};

}  // namespace

struct ServeBackend {
  int slot_count;
  Instance** slots;
  HANDLE port;
  char name[64];
  DWORD buffer_bytes;
  bool listening;
  int instances;  // of this pipe, alive: while there is one, the name is this program's
  std::vector<Instance*> waiting;
  std::vector<Instance*> connected_at_once;  // a client came between creation and ConnectNamedPipe
  // An instance of the pipe connected to a client of this program's own,
  // made with the name and kept until the name is given up: it holds the
  // name, and while no instance waits, every client finds the pipe busy.
  HANDLE blocker_server;
  HANDLE blocker_client;
  SECURITY_ATTRIBUTES security;
};

namespace {

// A descriptor whose list grants everything to this user and nothing to
// anyone else: without one, a pipe lets every local user read from it.
// Left to the process's end, as the pipes that use it are.
bool make_owner_only(SECURITY_ATTRIBUTES* security) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  auto* user = static_cast<TOKEN_USER*>(malloc(size));
  const bool got = user != nullptr && GetTokenInformation(token, TokenUser, user, size, &size);
  CloseHandle(token);
  if (!got) return false;
  const DWORD acl_bytes = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user->User.Sid);
  auto* acl = static_cast<ACL*>(malloc(acl_bytes));
  auto* descriptor = static_cast<SECURITY_DESCRIPTOR*>(malloc(sizeof(SECURITY_DESCRIPTOR)));
  if (acl == nullptr || descriptor == nullptr || !InitializeAcl(acl, acl_bytes, ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, user->User.Sid) ||
      !InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(descriptor, TRUE, acl, FALSE)) {
    return false;
  }
  *security = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  return true;
}

// A new instance of the pipe; the first one of this program's only where
// no one else has one. INVALID_HANDLE_VALUE when it cannot be made.
HANDLE create_pipe(ServeBackend* backend, DWORD open_mode) {
  const DWORD first = backend->instances == 0 ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0;
  HANDLE pipe = CreateNamedPipeA(backend->name, PIPE_ACCESS_DUPLEX | open_mode | first,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                 PIPE_UNLIMITED_INSTANCES, backend->buffer_bytes, backend->buffer_bytes, 0,
                                 &backend->security);
  if (pipe != INVALID_HANDLE_VALUE) backend->instances++;
  return pipe;
}

// Closed without DisconnectNamedPipe: what was written stays readable.
void close_pipe(ServeBackend* backend, Instance* instance) {
  if (instance->pipe == INVALID_HANDLE_VALUE) return;
  CloseHandle(instance->pipe);
  instance->pipe = INVALID_HANDLE_VALUE;
  backend->instances--;
}

// The record goes once the port has reported every operation on it; its
// pipe may have been closed before.
void release_if_done(ServeBackend* backend, Instance* instance) {
  if (!instance->closed || instance->pending > 0) return;
  close_pipe(backend, instance);
  delete instance;
}

void give_up(ServeBackend* backend, Instance* instance) {
  if (instance->closed) return;
  instance->closed = true;
  if (instance->slot >= 0) backend->slots[instance->slot] = nullptr;
  CancelIoEx(instance->pipe, nullptr);
  // One that has no client of this program's yet is closed at once: open
  // until its cancelled wait is reported, it would still take a client,
  // who would then hear nothing instead of finding the pipe busy.
  if (instance->slot < 0) close_pipe(backend, instance);
  release_if_done(backend, instance);
}

int find_free_slot(const ServeBackend* backend) {
  for (int i = 0; i < backend->slot_count; ++i) {
    if (backend->slots[i] == nullptr) return i;
  }
  return -1;
}

// Opens a new instance that waits for a client. Returns false when none
// can be opened now; the pool is topped up again at the next wait.
bool add_waiting_instance(ServeBackend* backend) {
  auto* instance = new Instance;
  instance->pipe = create_pipe(backend, FILE_FLAG_OVERLAPPED);
  if (instance->pipe == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();  // the caller tells a name in use by it
    delete instance;
    SetLastError(error);
    return false;
  }
  if (CreateIoCompletionPort(instance->pipe, backend->port, reinterpret_cast<ULONG_PTR>(instance), 0) ==
      nullptr) {
    instance->closed = true;
    release_if_done(backend, instance);
    return false;
  }
  if (ConnectNamedPipe(instance->pipe, &instance->connect_op) || GetLastError() == ERROR_IO_PENDING) {
    instance->pending++;
    backend->waiting.push_back(instance);
    return true;
  }
  // A client that came between the two calls is connected already, and no
  // completion will say so: it is a connection all the same.
  if (GetLastError() == ERROR_PIPE_CONNECTED) {
    backend->connected_at_once.push_back(instance);
    return true;
  }
  instance->closed = true;
  release_if_done(backend, instance);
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

void stop_waiting(ServeBackend* backend) {
  for (Instance* instance : backend->waiting) give_up(backend, instance);
  backend->waiting.clear();
  for (Instance* instance : backend->connected_at_once) give_up(backend, instance);
  backend->connected_at_once.clear();
}

void close_blocker(ServeBackend* backend) {
  if (backend->blocker_client != INVALID_HANDLE_VALUE) CloseHandle(backend->blocker_client);
  if (backend->blocker_server != INVALID_HANDLE_VALUE) {
    CloseHandle(backend->blocker_server);
    backend->instances--;
  }
  backend->blocker_client = backend->blocker_server = INVALID_HANDLE_VALUE;
}

// A connected instance gets a slot, and its client is reported; without a
// free slot its client is let go at once.
void connect(ServeBackend* backend, Instance* instance, void (*on_event)(void*, const ServeEvent&),
             void* context) {
  const int slot = find_free_slot(backend);
  if (slot < 0) {
    give_up(backend, instance);
    return;
  }
  instance->slot = slot;
  backend->slots[slot] = instance;
  on_event(context, ServeEvent{ServeEventKind::CONNECTED, slot, nullptr, 0});
  if (!instance->closed) start_read(instance);
}

void report_ended(ServeBackend* backend, Instance* instance, void (*on_event)(void*, const ServeEvent&),
                  void* context) {
  const int slot = instance->slot;
  give_up(backend, instance);
  on_event(context, ServeEvent{ServeEventKind::ENDED, slot, nullptr, 0});
}

void completed(ServeBackend* backend, Instance* instance, OVERLAPPED* operation,
               void (*on_event)(void*, const ServeEvent&), void* context) {
  instance->pending--;
  if (instance->closed) {
    release_if_done(backend, instance);
    return;
  }
  DWORD bytes = 0;
  const bool ok = GetOverlappedResult(instance->pipe, operation, &bytes, FALSE) != FALSE;
  const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  if (operation == &instance->connect_op) {
    for (size_t i = 0; i < backend->waiting.size(); ++i) {
      if (backend->waiting[i] == instance)
        backend->waiting.erase(backend->waiting.begin() + static_cast<ptrdiff_t>(i));
    }
    if (ok || error == ERROR_PIPE_CONNECTED) {
      connect(backend, instance, on_event, context);
    } else {
      give_up(backend, instance);
    }
    return;
  }
  if (operation == &instance->read_op) {
    instance->reading = false;
    // A read cancelled by a pause may still have taken bytes: they count.
    if (bytes > 0 && (ok || error == ERROR_MORE_DATA || error == ERROR_OPERATION_ABORTED)) {
      instance->pending++;  // kept alive through the call, which may close it
      on_event(context, ServeEvent{ServeEventKind::RECEIVED, instance->slot, instance->read_buffer, bytes});
      instance->pending--;
      if (instance->closed) {
        release_if_done(backend, instance);
        return;
      }
      start_read(instance);
    } else if (error != ERROR_OPERATION_ABORTED || !instance->paused) {
      instance->failed = true;
    }
  } else {
    instance->writing = false;
    if (ok) {
      instance->pending++;
      on_event(context, ServeEvent{ServeEventKind::SENT, instance->slot, nullptr, 0});
      instance->pending--;
      if (instance->closed) {
        release_if_done(backend, instance);
        return;
      }
    } else {
      instance->failed = true;
    }
  }
  if (instance->failed) report_ended(backend, instance, on_event, context);
}

}  // namespace

ServeBackend* serve_create(int slots, uint32_t buffer_bytes) {
  auto* backend = new ServeBackend{};
  backend->slot_count = slots;
  backend->slots = new Instance*[slots]();
  backend->port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  backend->buffer_bytes = buffer_bytes != 0 ? buffer_bytes : DEFAULT_BUFFER_BYTES;
  backend->blocker_server = backend->blocker_client = INVALID_HANDLE_VALUE;
  if (backend->port == nullptr || !make_owner_only(&backend->security)) {
    fprintf(stderr, "brellvik-discord-stand-in: cannot set up its pipes (error %lu)\n", GetLastError());
    exit(1);
  }
  return backend;
}

namespace {

// Makes the name's first instance and connects a client of this program's
// own to it, before any other client can be sure to: one that comes in
// between is hung up on (as by a Discord that is starting up), and the
// instance waits again. Returns false when the instance cannot be made.
bool make_blocker(ServeBackend* backend) {
  constexpr int ATTEMPTS = 64;
  HANDLE server = create_pipe(backend, FILE_FLAG_OVERLAPPED);
  if (server == INVALID_HANDLE_VALUE) return false;
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (int attempt = 0; event != nullptr && attempt < ATTEMPTS; ++attempt) {
    OVERLAPPED connect_op{};
    connect_op.hEvent = event;
    ResetEvent(event);
    const bool waiting = !ConnectNamedPipe(server, &connect_op) && GetLastError() == ERROR_IO_PENDING;
    const bool taken = !waiting && GetLastError() == ERROR_PIPE_CONNECTED;  // by someone else, just now
    if (!waiting && !taken) break;
    HANDLE client = waiting ? CreateFileA(backend->name, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                          OPEN_EXISTING, 0, nullptr)
                            : INVALID_HANDLE_VALUE;
    const DWORD error = GetLastError();
    // The wait for a client ends at once: with this program's, or with the
    // one that took the instance first. Any other failure ends the attempts.
    const bool connected = !waiting || WaitForSingleObject(event, 1000) == WAIT_OBJECT_0;
    if (client != INVALID_HANDLE_VALUE && connected) {
      CloseHandle(event);
      backend->blocker_server = server;
      backend->blocker_client = client;
      return true;
    }
    if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
    if (!connected) {
      CancelIoEx(server, &connect_op);
      DWORD ignored = 0;
      GetOverlappedResult(server, &connect_op, &ignored, TRUE);
    }
    if (!connected || (waiting && error != ERROR_PIPE_BUSY)) break;
    DisconnectNamedPipe(server);
  }
  if (event != nullptr) CloseHandle(event);
  CloseHandle(server);
  backend->instances--;
  return false;
}

}  // namespace

TakeResult serve_take(ServeBackend* backend, const char* /*folder*/, int index, char* where,
                      size_t capacity) {
  snprintf(backend->name, sizeof backend->name, "\\\\.\\pipe\\discord-ipc-%d", index);
  snprintf(where, capacity, "%s", backend->name);
  // A pipe of that name that is there at all has a server. Waiting on it a
  // moment tells so without connecting (where the first instance's flag is
  // not kept, Wine, it is the only way to tell).
  if (WaitNamedPipeA(backend->name, 1) || GetLastError() != ERROR_FILE_NOT_FOUND) return TakeResult::SERVED;
  // The name is taken by creating its first instance, which fails where
  // someone has made one meanwhile.
  if (!make_blocker(backend)) {
    return GetLastError() == ERROR_ACCESS_DENIED ? TakeResult::SERVED : TakeResult::FAILED;
  }
  return TakeResult::TAKEN;
}

bool serve_listen(ServeBackend* backend) {
  backend->listening = true;
  while (static_cast<int>(backend->waiting.size()) < WAITING_INSTANCES) {
    if (!add_waiting_instance(backend)) break;
  }
  return !backend->waiting.empty();
}

bool serve_refuse(ServeBackend* backend) {
  // The name's own instance is connected already: with no instance waiting,
  // every client finds the pipe busy. No instance is made, so no client can
  // come in between.
  backend->listening = false;
  stop_waiting(backend);
  return backend->blocker_server != INVALID_HANDLE_VALUE;
}

void serve_release(ServeBackend* backend) {
  backend->listening = false;
  stop_waiting(backend);
  close_blocker(backend);
}

void serve_wait(ServeBackend* backend, int64_t timeout_ms,
                void (*on_event)(void* context, const ServeEvent& event), void* context) {
  // What happened outside a wait: clients that connected at once, and
  // clients found gone while an operation was being started.
  std::vector<Instance*> at_once;
  at_once.swap(backend->connected_at_once);
  for (Instance* instance : at_once) connect(backend, instance, on_event, context);
  for (int i = 0; i < backend->slot_count; ++i) {
    Instance* instance = backend->slots[i];
    if (instance != nullptr && instance->failed) report_ended(backend, instance, on_event, context);
  }
  // An instance that failed to be made, or one that connected, is replaced.
  if (backend->listening) {
    while (static_cast<int>(backend->waiting.size()) < WAITING_INSTANCES && add_waiting_instance(backend)) {
    }
    if (!backend->connected_at_once.empty()) timeout_ms = 0;
  }
  OVERLAPPED_ENTRY entries[COMPLETIONS_AT_ONCE];
  ULONG count = 0;
  if (!GetQueuedCompletionStatusEx(backend->port, entries, COMPLETIONS_AT_ONCE, &count,
                                   static_cast<DWORD>(timeout_ms), FALSE)) {
    return;
  }
  for (ULONG i = 0; i < count; ++i) {
    // A packet of no instance's only wakes the wait: a request to stop.
    if (entries[i].lpCompletionKey == 0) continue;
    completed(backend, reinterpret_cast<Instance*>(entries[i].lpCompletionKey), entries[i].lpOverlapped,
              on_event, context);
  }
}

int64_t serve_send(ServeBackend* backend, int slot, const char* data, size_t size) {
  Instance* instance = backend->slots[slot];
  if (instance == nullptr || instance->failed) return -1;
  if (instance->writing) return 0;
  const DWORD chunk = size < CHUNK_BYTES ? static_cast<DWORD>(size) : CHUNK_BYTES;
  memcpy(instance->write_buffer, data, chunk);
  instance->write_op = OVERLAPPED{};
  if (WriteFile(instance->pipe, instance->write_buffer, chunk, nullptr, &instance->write_op) ||
      GetLastError() == ERROR_IO_PENDING) {
    instance->writing = true;
    instance->pending++;
    return chunk;
  }
  instance->failed = true;
  return -1;
}

bool serve_sending(const ServeBackend* backend, int slot) {
  const Instance* instance = backend->slots[slot];
  return instance != nullptr && instance->writing;
}

void serve_pause(ServeBackend* backend, int slot, bool paused) {
  Instance* instance = backend->slots[slot];
  if (instance == nullptr) return;
  instance->paused = paused;
  // Not even a read already asked for may take more from the client.
  if (paused && instance->reading) CancelIoEx(instance->pipe, &instance->read_op);
  if (!paused) start_read(instance);
}

void serve_close(ServeBackend* backend, int slot) {
  Instance* instance = backend->slots[slot];
  if (instance != nullptr) give_up(backend, instance);
}

namespace {

DWORD saved_input_mode = 0;
bool input_mode_saved = false;
UINT saved_output_code_page = 0;

void restore_console() {
  if (input_mode_saved) SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), saved_input_mode);
  if (saved_output_code_page != 0) SetConsoleOutputCP(saved_output_code_page);
}

BOOL WINAPI restore_console_on_close(DWORD /*signal*/) {
  restore_console();
  return FALSE;  // and end as the system ends a program
}

volatile LONG stop_asked = 0;
HANDLE stop_port = nullptr;  // the wait's completion port, woken by a request to stop

BOOL WINAPI on_stop(DWORD kind) {
  const bool again = InterlockedExchange(&stop_asked, 1) != 0;
  // A second Ctrl-C or Ctrl-Break means now, whatever the first one's stop
  // is waiting for: the program ends as Ctrl-C ends a program that does
  // not handle it.
  if (again && (kind == CTRL_C_EVENT || kind == CTRL_BREAK_EVENT)) {
    restore_console();
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  }
  if (stop_port != nullptr) PostQueuedCompletionStatus(stop_port, 0, 0, nullptr);
  if (kind == CTRL_C_EVENT || kind == CTRL_BREAK_EVENT) return TRUE;
  // The console is closing, or the user signs out: the program is ended
  // as soon as this returns, so it gives the program a moment to end
  // itself first.
  Sleep(4000);
  return TRUE;
}

}  // namespace

void watch_for_stop(ServeBackend* backend) {
  stop_port = backend->port;
  SetConsoleCtrlHandler(on_stop, TRUE);
}

bool stop_requested() { return InterlockedCompareExchange(&stop_asked, 0, 0) != 0; }

void end_now(int exit_code) {
  // Not exit(): it would flush the C runtime's streams, and wait on a
  // console or pipe that holds its writes up.
  restore_console();
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exit_code));
  ExitProcess(static_cast<UINT>(exit_code));
}

void prepare_console() {
  // With QuickEdit, one click in the window selects text and holds every
  // write to the console until the selection ends.
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (GetConsoleMode(input, &saved_input_mode)) {
    input_mode_saved = true;
    SetConsoleMode(input, (saved_input_mode & ~ENABLE_QUICK_EDIT_MODE) | ENABLE_EXTENDED_FLAGS);
  }
  saved_output_code_page = GetConsoleOutputCP();
  if (saved_output_code_page != 0) SetConsoleOutputCP(CP_UTF8);
  SetConsoleCtrlHandler(restore_console_on_close, TRUE);
  atexit(restore_console);
}

namespace {

// A path in UTF-8 as the system takes it; empty when it cannot be.
std::vector<wchar_t> wide_path(const char* path) {
  std::vector<wchar_t> wide(LONG_PATH_UNITS);
  if (!utf8_to_wide(path, wide.data(), wide.size())) wide.clear();
  return wide;
}

}  // namespace

struct PageFolder {
  std::vector<wchar_t> path;  // without a trailing separator
};

PageFolder* open_default_page_folder(PagePlace* place) {
  place->path[0] = place->passed_by[0] = '\0';
  // The user's own temporary folder: no one else writes there.
  wchar_t folder[MAX_PATH + 2];
  const DWORD units = GetTempPathW(MAX_PATH + 2, folder);
  if (units == 0 || units > MAX_PATH + 1) return nullptr;
  if (folder[units - 1] == L'\\' && units > 3) folder[units - 1] = L'\0';
  if (!wide_to_utf8(folder, place->path, sizeof place->path)) return nullptr;
  return open_page_folder(place->path);
}

PageFolder* open_page_folder(const char* path) {
  std::vector<wchar_t> wide = wide_path(path);
  if (wide.empty()) return nullptr;
  const DWORD attributes = GetFileAttributesW(wide.data());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return nullptr;
  return new PageFolder{wide};
}

ReplaceResult replace_page_file(PageFolder* folder, const char* name, const char* data, size_t size) {
  const std::vector<wchar_t> leaf = wide_path(name);
  if (leaf.empty()) return ReplaceResult::FAILED;
  std::vector<wchar_t> target(LONG_PATH_UNITS), aside(LONG_PATH_UNITS);
  const int target_units =
      _snwprintf(target.data(), target.size(), L"%ls\\%ls", folder->path.data(), leaf.data());
  if (target_units < 0 || static_cast<size_t>(target_units) >= target.size()) return ReplaceResult::FAILED;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 8 && file == INVALID_HANDLE_VALUE; ++attempt) {
    const int units = _snwprintf(aside.data(), aside.size(), L"%ls.%lu-%d.tmp", target.data(),
                                 static_cast<unsigned long>(GetCurrentProcessId()), attempt);
    if (units < 0 || static_cast<size_t>(units) >= aside.size()) return ReplaceResult::FAILED;
    file = CreateFileW(aside.data(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return ReplaceResult::FAILED;
  }
  if (file == INVALID_HANDLE_VALUE) return ReplaceResult::FAILED;
  size_t done = 0;
  while (done < size) {
    const DWORD chunk = size - done > CHUNK_BYTES ? CHUNK_BYTES : static_cast<DWORD>(size - done);
    DWORD wrote = 0;
    if (!WriteFile(file, data + done, chunk, &wrote, nullptr) || wrote == 0) break;
    done += wrote;
  }
  const bool written = CloseHandle(file) && done == size;
  if (written && MoveFileExW(aside.data(), target.data(), MOVEFILE_REPLACE_EXISTING))
    return ReplaceResult::REPLACED;
  // A browser reading the old file at this moment keeps the rename from
  // taking place: that passes.
  const DWORD error = GetLastError();
  DeleteFileW(aside.data());
  return written && (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
             ? ReplaceResult::HELD
             : ReplaceResult::FAILED;
}

bool absolute_path(const char* path, char* out, size_t capacity) {
  const std::vector<wchar_t> wide = wide_path(path);
  if (wide.empty()) return false;
  std::vector<wchar_t> full(LONG_PATH_UNITS);
  const DWORD units = GetFullPathNameW(wide.data(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (units == 0 || units >= full.size()) return false;
  for (wchar_t& unit : full) {
    if (unit == L'\\') unit = L'/';
  }
  return wide_to_utf8(full.data(), out, capacity);
}

bool is_file(const char* path) {
  const std::vector<wchar_t> wide = wide_path(path);
  if (wide.empty()) return false;
  const DWORD attributes = GetFileAttributesW(wide.data());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}
