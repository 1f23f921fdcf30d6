// The raw client over a Windows named pipe, overlapped, so that every wait
// on it can be bounded.
#include <windows.h>

#include "raw_client.h"

namespace {

HANDLE native(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Runs one overlapped operation to its end or to the time-out (then
// cancelled). Returns the bytes it moved; *ok tells whether it succeeded.
DWORD settle(HANDLE pipe, OVERLAPPED* operation, BOOL started, int timeout_ms, bool* ok) {
  DWORD done = 0;
  if (!started && GetLastError() != ERROR_IO_PENDING) {
    *ok = false;
    return 0;
  }
  if (WaitForSingleObject(operation->hEvent, static_cast<DWORD>(timeout_ms)) != WAIT_OBJECT_0) {
    CancelIoEx(pipe, operation);
  }
  *ok = GetOverlappedResult(pipe, operation, &done, TRUE) != FALSE;
  return done;
}

}  // namespace

bool RawClient::connect_to(const std::string& where) {
  disconnect();
  // As Discord's clients do: while every instance is busy, wait for one, a
  // while; the server opens a new one as each client connects.
  HANDLE pipe = INVALID_HANDLE_VALUE;
  for (int tries = 0; tries < 20; ++tries) {
    pipe = CreateFileA(where.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
    if (pipe != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY) break;
    WaitNamedPipeA(where.c_str(), 100);
  }
  if (pipe == INVALID_HANDLE_VALUE) return false;
  handle = reinterpret_cast<intptr_t>(pipe);
  return true;
}

void RawClient::disconnect() {
  if (handle != -1) CloseHandle(native(handle));
  handle = -1;
  pending_.clear();
}

size_t RawClient::send_some(const char* data, size_t size, int timeout_ms) {
  size_t sent = 0;
  while (sent < size) {
    OVERLAPPED operation{};
    operation.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const DWORD chunk = size - sent < 65536 ? static_cast<DWORD>(size - sent) : 65536;
    bool ok = false;
    const DWORD done =
        settle(native(handle), &operation, WriteFile(native(handle), data + sent, chunk, nullptr, &operation),
               timeout_ms, &ok);
    CloseHandle(operation.hEvent);
    sent += done;
    if (!ok || done == 0) break;
  }
  return sent;
}

bool RawClient::send_bytes(const std::string& bytes) {
  return send_some(bytes.data(), bytes.size(), 30000) == bytes.size();
}

bool RawClient::read_some(int timeout_ms, std::string* error) {
  char buffer[65536];
  OVERLAPPED operation{};
  operation.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  bool ok = false;
  const DWORD done =
      settle(native(handle), &operation, ReadFile(native(handle), buffer, sizeof buffer, nullptr, &operation),
             timeout_ms, &ok);
  const DWORD error_code = ok ? ERROR_SUCCESS : GetLastError();
  CloseHandle(operation.hEvent);
  pending_.append(buffer, done);
  if (done > 0) return true;
  *error = error_code == ERROR_OPERATION_ABORTED ? "timeout" : "eof";
  return false;
}

void RawClient::discard_waiting() {
  DWORD waiting = 0;
  std::string error;
  while (PeekNamedPipe(native(handle), nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0 &&
         read_some(0, &error)) {
    pending_.clear();
  }
  pending_.clear();
}
