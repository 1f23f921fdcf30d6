// The stand-in peer's transport on Windows: the named pipe
// \\.\pipe\discord-ipc-N with a single instance, as the Discord client serves it.
#include <time.h>
#include <windows.h>

#include "peer_io.h"
#include "windows_text.h"

namespace {

HANDLE pipe = INVALID_HANDLE_VALUE;
HANDLE blocker = INVALID_HANDLE_VALUE;

HANDLE create_instance(const PeerEndpoint& endpoint) {
  DWORD buffer = endpoint.buffer_bytes != 0 ? endpoint.buffer_bytes : 65536;
  return CreateNamedPipeA(endpoint.where.c_str(), PIPE_ACCESS_DUPLEX,
                          PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, buffer, buffer, 0, nullptr);
}

}  // namespace

bool peer_listen(PeerEndpoint* endpoint) {
  endpoint->where = "\\\\.\\pipe\\discord-ipc-" + std::to_string(endpoint->index);
  pipe = create_instance(*endpoint);
  return pipe != INVALID_HANDLE_VALUE;
}

// The only instance is kept busy by a client of our own: every other open
// then fails, as with a Discord that takes no connections.
bool peer_refuse(PeerEndpoint* endpoint) {
  if (!peer_listen(endpoint)) return false;
  blocker = CreateFileA(endpoint->where.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                        nullptr);
  return blocker != INVALID_HANDLE_VALUE;
}

void peer_unlisten(PeerEndpoint*) {
  if (blocker != INVALID_HANDLE_VALUE) CloseHandle(blocker);
  if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
  blocker = pipe = INVALID_HANDLE_VALUE;
}

bool peer_accept(PeerEndpoint* endpoint) {
  if (pipe == INVALID_HANDLE_VALUE) pipe = create_instance(*endpoint);
  if (pipe == INVALID_HANDLE_VALUE) return false;
  return ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
}

long peer_read(void* data, size_t size) {
  DWORD got = 0;
  if (ReadFile(pipe, data, static_cast<DWORD>(size), &got, nullptr)) return static_cast<long>(got);
  DWORD error = GetLastError();
  return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED ? 0 : -1;
}

uint32_t peer_waiting_bytes() {
  DWORD available = 0;
  return PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) ? available : 0;
}

bool peer_write(const void* data, size_t size) {
  DWORD written = 0;
  return WriteFile(pipe, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
}

// Closes the server's end only: DisconnectNamedPipe would also throw away what
// the client has not read yet, such as a CLOSE frame, which Discord's own
// hang-up leaves readable.
void peer_disconnect(PeerEndpoint*) {
  CloseHandle(pipe);
  pipe = INVALID_HANDLE_VALUE;
}

// Starts the program as a game would: the flags and the quoting that the
// README asks of a game client.
bool peer_start(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const std::string& argument : argv)
    line += (line.empty() ? L"" : L" ") + quote_argument(utf8_to_utf16(argument));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_FORCEOFFFEEDBACK;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(utf8_to_utf16(argv[0]).c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &info)) {
    return false;
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
}

uint32_t peer_own_pid() { return GetCurrentProcessId(); }

void peer_sleep_ms(int ms) { Sleep(static_cast<DWORD>(ms)); }

void peer_sleep_forever() {
  for (;;) Sleep(INFINITE);
}

int64_t peer_now_seconds() { return static_cast<int64_t>(_time64(nullptr)); }
