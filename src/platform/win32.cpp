// Windows implementation of the platform: kernel32 and the C runtime only.
// Discord's endpoint is the named pipe \\.\pipe\discord-ipc-N, opened for
// overlapped I/O so that a write the peer does not take up can be bounded.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601  // CancelIoEx
#endif
#include <time.h>
#include <windows.h>

#include "platform/platform.h"

// The C runtime's start-up must not expand * and ? in the arguments: a status
// path or client id holding them has to arrive exactly as given.
extern "C" {
int _dowildcard = 0;
}

namespace {

// The watched process: a frame write also gives up when it ends.
HANDLE watched_process = nullptr;

HANDLE to_native(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

Handle open_process(uint32_t pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return NO_HANDLE;
  watched_process = process;
  return reinterpret_cast<Handle>(process);
}

bool wait_process(Handle process, uint32_t timeout_ms) {
  return WaitForSingleObject(to_native(process), timeout_ms) == WAIT_TIMEOUT;
}

LockResult take_instance_lock(const char* name) {
  // The handle stays open until the agent exits: it is the lock.
  HANDLE mutex = CreateMutexA(nullptr, TRUE, name);
  if (GetLastError() == ERROR_ALREADY_EXISTS) return LockResult::HELD_ELSEWHERE;
  return mutex != nullptr ? LockResult::TAKEN : LockResult::UNAVAILABLE;
}

Handle open_endpoint(int index) {
  char name[] = "\\\\.\\pipe\\discord-ipc-0";
  name[sizeof name - 2] = static_cast<char>('0' + index);
  HANDLE pipe = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
  return pipe == INVALID_HANDLE_VALUE ? NO_HANDLE : reinterpret_cast<Handle>(pipe);
}

bool write_bytes(Handle endpoint, const void* data, uint32_t size, uint32_t* written) {
  HANDLE pipe = to_native(endpoint);
  *written = 0;
  OVERLAPPED pending{};
  pending.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (pending.hEvent == nullptr) return false;

  DWORD done = 0;
  BOOL ok = WriteFile(pipe, data, size, nullptr, &pending);
  if (ok || GetLastError() == ERROR_IO_PENDING) {
    // Wait for the write together with the game: a Discord that stopped
    // reading must not keep the agent alive after the game has ended.
    HANDLE events[2] = {pending.hEvent, watched_process};
    DWORD count = watched_process != nullptr ? 2 : 1;
    if (!ok && WaitForMultipleObjects(count, events, FALSE, WRITE_TIMEOUT_MS) != WAIT_OBJECT_0) {
      CancelIoEx(pipe, &pending);
    }
    // Waits for a cancelled write to settle, so that the buffer and the
    // OVERLAPPED are no longer in use when this function returns.
    ok = GetOverlappedResult(pipe, &pending, &done, TRUE);
  }
  CloseHandle(pending.hEvent);
  *written = done;
  return ok != FALSE;
}

bool peek_bytes(Handle endpoint, uint32_t* waiting) {
  DWORD available = 0;
  BOOL ok = PeekNamedPipe(to_native(endpoint), nullptr, 0, nullptr, &available, nullptr);
  *waiting = ok ? available : 0;
  return ok != FALSE;
}

bool read_bytes(Handle endpoint, void* data, uint32_t size, uint32_t* got) {
  HANDLE pipe = to_native(endpoint);
  // Only bytes that a peek has reported are read, so this completes at once;
  // the pipe is overlapped, hence the wait for the result.
  OVERLAPPED pending{};
  DWORD done = 0;
  BOOL ok = ReadFile(pipe, data, size, nullptr, &pending);
  if (ok || GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(pipe, &pending, &done, TRUE);
  *got = ok ? done : 0;
  return ok != FALSE;
}

void close_handle(Handle endpoint) { CloseHandle(to_native(endpoint)); }

void sleep_ms(uint32_t ms) { Sleep(ms); }

int64_t now_seconds() { return static_cast<int64_t>(_time64(nullptr)); }
