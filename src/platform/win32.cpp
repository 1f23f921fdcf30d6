// Windows implementation of the platform: kernel32 and the C runtime only.
// Discord's endpoint is the named pipe \\.\pipe\discord-ipc-N, opened for
// overlapped I/O so that every write and every wait on it can be bounded.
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

// msvcrt's own splitting of the wide command line, by the same rules as the
// narrow argument vector.
struct WideArgsStartup {
  int new_mode;
};
int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand_wildcards,
                   WideArgsStartup* startup);
}

namespace {

HANDLE to_native(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

// UTF-16 to UTF-8, keeping an unpaired surrogate as its own three bytes, so
// that every file name Windows allows comes back unchanged from utf8_to_wide.
bool wide_to_utf8(const wchar_t* in, char* out, size_t capacity) {
  size_t n = 0;
  for (; *in != 0; ++in) {
    uint32_t code = static_cast<uint16_t>(*in);
    if (code >= 0xD800 && code < 0xDC00 && in[1] >= 0xDC00 && in[1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<uint16_t>(in[1]) - 0xDC00);
      ++in;
    }
    size_t need = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    if (n + need >= capacity) return false;
    if (code < 0x80) {
      out[n++] = static_cast<char>(code);
    } else if (code < 0x800) {
      out[n++] = static_cast<char>(0xC0 | (code >> 6));
      out[n++] = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out[n++] = static_cast<char>(0xE0 | (code >> 12));
      out[n++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out[n++] = static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out[n++] = static_cast<char>(0xF0 | (code >> 18));
      out[n++] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out[n++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out[n++] = static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  out[n] = '\0';
  return true;
}

// The reverse of wide_to_utf8. Returns false for bytes that are not UTF-8.
bool utf8_to_wide(const char* in, wchar_t* out, size_t capacity) {
  const auto* p = reinterpret_cast<const unsigned char*>(in);
  size_t n = 0;
  while (*p != 0) {
    uint32_t code = *p++;
    int more = code < 0x80 ? 0 : code >= 0xF0 ? 3 : code >= 0xE0 ? 2 : code >= 0xC0 ? 1 : -1;
    if (more < 0) return false;
    if (more > 0) code &= 0x3Fu >> more;
    for (int i = 0; i < more; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return false;
      code = (code << 6) | (*p & 0x3Fu);
    }
    if (n + (code >= 0x10000 ? 2 : 1) >= capacity || code > 0x10FFFF) return false;
    if (code >= 0x10000) {
      out[n++] = static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
      out[n++] = static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      out[n++] = static_cast<wchar_t>(code);
    }
  }
  out[n] = 0;
  return true;
}

// Waits for an overlapped operation on file together with process, for at
// most timeout_ms; cancels it when either comes first. Returns the wait's
// result, and leaves the operation settled, so that its buffer and
// OVERLAPPED are no longer in use.
DWORD settle(HANDLE file, OVERLAPPED* pending, Handle process, DWORD timeout_ms, DWORD* done, BOOL* ok) {
  HANDLE events[2] = {pending->hEvent, to_native(process)};
  DWORD count = process != NO_HANDLE ? 2 : 1;
  DWORD waited = WaitForMultipleObjects(count, events, FALSE, timeout_ms);
  if (waited != WAIT_OBJECT_0) CancelIoEx(file, pending);
  *ok = GetOverlappedResult(file, pending, done, TRUE);
  return waited;
}

const char PIPE_NAME[] = "\\\\.\\pipe\\discord-ipc-0";

// Opens the pipe of index; *error holds why not when it returns NO_HANDLE.
Handle open_pipe(int index, DWORD* error) {
  char name[sizeof PIPE_NAME];
  memcpy(name, PIPE_NAME, sizeof PIPE_NAME);
  name[sizeof name - 2] = static_cast<char>('0' + index);
  // Identification only: whoever serves the pipe may learn who the player
  // is, but can never act as the player.
  HANDLE pipe = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (pipe != INVALID_HANDLE_VALUE) return reinterpret_cast<Handle>(pipe);
  *error = GetLastError();
  return NO_HANDLE;
}

// Wine's own exports, looked up by name so that the exe imports nothing
// Windows lacks.
using WineHostVersion = void(__cdecl*)(const char** sysname, const char** release);
using WineUnixFileName = char*(__cdecl*)(const wchar_t* dos_path);

// Appends one argument to a command line, quoted so that the far side's
// splitting (the C runtime's rules, which Wine also applies when it starts a
// Linux program) gives it back unchanged.
void put_argument(wchar_t* line, size_t* n, const wchar_t* argument) {
  line[(*n)++] = L'"';
  size_t backslashes = 0;
  for (const wchar_t* p = argument;; ++p) {
    if (*p == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count double only before a quote: an escaped one within
    // the argument, or the closing one.
    size_t repeat = *p == L'"' || *p == 0 ? 2 * backslashes : backslashes;
    while (repeat-- > 0) line[(*n)++] = L'\\';
    backslashes = 0;
    if (*p == 0) break;
    if (*p == L'"') line[(*n)++] = L'\\';
    line[(*n)++] = *p;
  }
  line[(*n)++] = L'"';
  line[(*n)++] = L' ';
  line[*n] = 0;
}

// The Unix path of a Windows path, in a heap block of HeapAlloc's; null when
// Wine cannot tell.
char* unix_path_of(WineUnixFileName unix_file_name, const wchar_t* path) {
  wchar_t full[MAX_PATH];
  DWORD length = GetFullPathNameW(path, MAX_PATH, full, nullptr);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  return unix_file_name(full);
}

bool is_hang_up(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA;
}

}  // namespace

Handle open_process(uint32_t pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  return process == nullptr ? NO_HANDLE : reinterpret_cast<Handle>(process);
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
  DWORD error = ERROR_SUCCESS;
  return open_pipe(index, &error);
}

Handle open_endpoint_telling(int index, void (*tell)(const EndpointLook& look, void* context),
                             void* context) {
  DWORD error = ERROR_SUCCESS;
  Handle pipe = open_pipe(index, &error);
  EndpointLook look{};
  memcpy(look.place, PIPE_NAME, sizeof PIPE_NAME);
  look.place[sizeof PIPE_NAME - 2] = static_cast<char>('0' + index);
  look.finding = pipe != NO_HANDLE               ? EndpointFinding::ACCEPTED
                 : error == ERROR_FILE_NOT_FOUND ? EndpointFinding::NOTHING
                 : error == ERROR_PIPE_BUSY      ? EndpointFinding::BUSY
                 : error == ERROR_ACCESS_DENIED  ? EndpointFinding::ACCESS_DENIED
                                                 : EndpointFinding::FAILED;
  tell(look, context);
  return pipe;
}

bool write_bytes(Handle endpoint, Handle process, const void* data, uint32_t size, uint32_t* written) {
  HANDLE pipe = to_native(endpoint);
  *written = 0;
  OVERLAPPED pending{};
  pending.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (pending.hEvent == nullptr) return false;

  DWORD done = 0;
  BOOL ok = WriteFile(pipe, data, size, nullptr, &pending);
  if (ok || GetLastError() == ERROR_IO_PENDING) {
    // Waits for the write together with the game: a Discord that stopped
    // reading must not keep the agent alive after the game has ended.
    settle(pipe, &pending, process, ok ? 0 : WRITE_TIMEOUT_MS, &done, &ok);
  }
  CloseHandle(pending.hEvent);
  *written = done;
  return ok != FALSE;
}

ReadResult read_within(Handle endpoint, Handle process, void* data, uint32_t size, uint32_t timeout_ms,
                       uint32_t* got) {
  HANDLE pipe = to_native(endpoint);
  *got = 0;
  OVERLAPPED pending{};
  pending.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (pending.hEvent == nullptr) return ReadResult::FAILED;

  DWORD done = 0;
  DWORD waited = WAIT_OBJECT_0;
  BOOL ok = ReadFile(pipe, data, size, nullptr, &pending);
  DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  if (ok || error == ERROR_IO_PENDING) {
    waited = settle(pipe, &pending, process, ok ? 0 : timeout_ms, &done, &ok);
    error = ok ? ERROR_SUCCESS : GetLastError();
  }
  CloseHandle(pending.hEvent);
  // Bytes that arrived as the wait ended are taken all the same.
  *got = done;
  if (done > 0 && (ok || error == ERROR_MORE_DATA)) return ReadResult::GOT_BYTES;
  if (waited == WAIT_OBJECT_0 + 1) return ReadResult::PROCESS_ENDED;
  if (waited == WAIT_TIMEOUT) return ReadResult::TIMED_OUT;
  if (is_hang_up(error)) return ReadResult::END_OF_STREAM;
  return ReadResult::FAILED;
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

const char* path_argument(int argc, char** argv, int index) {
  int wide_count = 0;
  wchar_t** wide_argv = nullptr;
  wchar_t** wide_env = nullptr;
  WideArgsStartup startup{0};
  if (__wgetmainargs(&wide_count, &wide_argv, &wide_env, 0, &startup) < 0 || wide_count != argc ||
      index >= wide_count) {
    return argv[index];
  }
  // Each UTF-16 unit takes at most three bytes. Kept for the whole run.
  size_t capacity = 3 * wcslen(wide_argv[index]) + 1;
  auto* path = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, capacity));
  if (path == nullptr || !wide_to_utf8(wide_argv[index], path, capacity)) return argv[index];
  return path;
}

Handle open_file(const char* path) {
  // A UTF-8 text never has fewer bytes than its UTF-16 form has units.
  size_t capacity = strlen(path) + 1;
  auto* wide = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, capacity * sizeof(wchar_t)));
  if (wide == nullptr) return NO_HANDLE;
  HANDLE file = INVALID_HANDLE_VALUE;
  if (utf8_to_wide(path, wide, capacity)) {
    // Shared for delete too: the game replaces the file with ReplaceFileW,
    // which fails while any handle on it refuses deletion.
    file = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  HeapFree(GetProcessHeap(), 0, wide);
  return file == INVALID_HANDLE_VALUE ? NO_HANDLE : reinterpret_cast<Handle>(file);
}

bool read_file(Handle file, void* data, uint32_t size, uint32_t* got) {
  DWORD done = 0;
  BOOL ok = ReadFile(to_native(file), data, size, &done, nullptr);
  *got = ok ? done : 0;
  return ok != FALSE;
}

void close_file(Handle file) { CloseHandle(to_native(file)); }

// Lock files are a Linux agent's way of watching; the Windows agent watches
// its game directly.
Handle follow_lock(const char* /*path*/) { return NO_HANDLE; }

void close_inherited_descriptors() {}

void remove_file(const char* /*path*/) {}

bool hand_off_to_native_agent(const char* client_id, const char* status_path) {
  // Only Wine has these, and only a Linux host runs the Linux agent.
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  auto host_version = reinterpret_cast<WineHostVersion>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_host_version")));
  auto unix_file_name = reinterpret_cast<WineUnixFileName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (GetProcAddress(ntdll, "wine_get_version") == nullptr || host_version == nullptr ||
      unix_file_name == nullptr) {
    return false;
  }
  const char* sysname = nullptr;
  const char* release = nullptr;
  host_version(&sysname, &release);
  if (sysname == nullptr || strcmp(sysname, "Linux") != 0) return false;

  // The Linux agent beside this exe, by its full path: a bare name would
  // find the exe itself first. When it is not there, starting it fails.
  const wchar_t NATIVE_NAME[] = L"brellvik-presence";
  wchar_t program[MAX_PATH + sizeof NATIVE_NAME / sizeof(wchar_t)];
  DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  wchar_t* name = program + length;
  while (name > program && name[-1] != L'\\' && name[-1] != L'/') --name;
  memcpy(name, NATIVE_NAME, sizeof NATIVE_NAME);

  // The lock file, named after this process: deleted when this program
  // ends, however it ends, and locked whole; Wine shows the lock to Linux
  // as a POSIX lock.
  wchar_t lock_path[MAX_PATH + 32];
  DWORD folder_length = GetTempPathW(MAX_PATH, lock_path);
  if (folder_length == 0 || folder_length >= MAX_PATH) return false;
  wchar_t* end = lock_path + folder_length;
  memcpy(end, NATIVE_NAME, sizeof NATIVE_NAME);
  end += sizeof NATIVE_NAME / sizeof(wchar_t) - 1;
  *end++ = L'-';
  // The pid as letters a to p, lowest digit first: unique is all it needs be.
  for (DWORD pid = GetCurrentProcessId(); pid != 0; pid >>= 4) *end++ = static_cast<wchar_t>(L'a' + (pid & 15));
  memcpy(end, L".lock", sizeof L".lock");
  HANDLE lock = CreateFileW(lock_path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (lock == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED whole{};
  bool started = false;
  char* unix_lock = nullptr;
  char* unix_status = nullptr;
  size_t status_units = strlen(status_path) + 1;
  auto* status_wide = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, status_units * sizeof(wchar_t)));
  if (status_wide != nullptr && utf8_to_wide(status_path, status_wide, status_units) &&
      LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole) &&
      (unix_lock = unix_path_of(unix_file_name, lock_path)) != nullptr &&
      (unix_status = unix_path_of(unix_file_name, status_wide)) != nullptr) {
    // Arguments arrive on the Linux side as UTF-8; Unix paths are bytes, so
    // they are handed over as the same bytes.
    HANDLE heap = GetProcessHeap();
    const wchar_t LOCK_PREFIX[] = L"lock:";
    size_t capacity = strlen(client_id) + 8 + strlen(unix_lock) + strlen(unix_status);
    // Quoting at most doubles an argument, and adds three units.
    size_t line_units = 2 * (MAX_PATH + capacity) + 16;
    auto* wide = static_cast<wchar_t*>(HeapAlloc(heap, 0, capacity * sizeof(wchar_t)));
    auto* line = static_cast<wchar_t*>(HeapAlloc(heap, 0, line_units * sizeof(wchar_t)));
    if (wide != nullptr && line != nullptr) {
      size_t n = 0;
      put_argument(line, &n, program);
      bool ok = utf8_to_wide(client_id, wide, capacity);
      if (ok) put_argument(line, &n, wide);
      memcpy(wide, LOCK_PREFIX, sizeof LOCK_PREFIX);
      ok = ok && utf8_to_wide(unix_lock, wide + 5, capacity - 5);
      if (ok) put_argument(line, &n, wide);
      ok = ok && utf8_to_wide(unix_status, wide, capacity);
      if (ok) put_argument(line, &n, wide);
      STARTUPINFOW startup{};
      startup.cb = sizeof startup;
      PROCESS_INFORMATION info{};
      // Wine starts a Linux program without a process of its own to give
      // back: nothing it returns may be closed.
      started = ok && CreateProcessW(program, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
    }
    HeapFree(heap, 0, wide);
    HeapFree(heap, 0, line);
  }
  if (unix_lock != nullptr) HeapFree(GetProcessHeap(), 0, unix_lock);
  if (unix_status != nullptr) HeapFree(GetProcessHeap(), 0, unix_status);
  if (status_wide != nullptr) HeapFree(GetProcessHeap(), 0, status_wide);
  // Held until this program ends; that is the Linux agent's lifetime.
  if (!started) CloseHandle(lock);
  return started;
}

void sleep_ms(uint32_t ms) { Sleep(ms); }

int64_t now_seconds() { return static_cast<int64_t>(_time64(nullptr)); }

int64_t monotonic_ms() { return static_cast<int64_t>(GetTickCount64()); }

uint32_t own_process_id() { return GetCurrentProcessId(); }

void use_utf8_console() { SetConsoleOutputCP(CP_UTF8); }
