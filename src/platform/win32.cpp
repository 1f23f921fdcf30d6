// Windows implementation of the platform: kernel32 and the C runtime only.
// Discord's endpoint is the named pipe \\.\pipe\discord-ipc-N, opened for
// overlapped I/O so that every write and every wait on it can be bounded.
// Under Wine on a Linux host it also starts the Linux agent beside it.
#include <time.h>

#include "platform/platform.h"
#include "platform/win32_wine.h"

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

// An overlapped operation's record, with the event it completes on: without
// one, GetOverlappedResult would wait on the handle itself, which any other
// operation on it also signals.
bool begin_overlapped(OVERLAPPED* pending) {
  *pending = OVERLAPPED{};
  pending->hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  return pending->hEvent != nullptr;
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

// True unless the pipe is served in another session than this program's.
// Pipe names are machine-wide, so with administrator rights the agent could
// otherwise open another signed-in user's Discord. When either session
// cannot be told (Wine may not), the pipe is taken.
bool served_in_this_session(HANDLE pipe) {
  ULONG server_session = 0;
  DWORD own_session = 0;
  return !GetNamedPipeServerSessionId(pipe, &server_session) ||
         !ProcessIdToSessionId(GetCurrentProcessId(), &own_session) || server_session == own_session;
}

// Opens the pipe of index; *finding says what was there.
Handle open_pipe(int index, EndpointFinding* finding) {
  char name[sizeof PIPE_NAME];
  memcpy(name, PIPE_NAME, sizeof PIPE_NAME);
  name[sizeof name - 2] = static_cast<char>('0' + index);
  // Identification only: whoever serves the pipe may learn who the player
  // is, but can never act as the player.
  HANDLE pipe = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    *finding = error == ERROR_FILE_NOT_FOUND  ? EndpointFinding::NOTHING
               : error == ERROR_PIPE_BUSY     ? EndpointFinding::BUSY
               : error == ERROR_ACCESS_DENIED ? EndpointFinding::ACCESS_DENIED
                                              : EndpointFinding::FAILED;
    return NO_HANDLE;
  }
  if (!served_in_this_session(pipe)) {
    CloseHandle(pipe);
    *finding = EndpointFinding::OTHER_SESSION;
    return NO_HANDLE;
  }
  *finding = EndpointFinding::ACCEPTED;
  return reinterpret_cast<Handle>(pipe);
}

bool is_hang_up(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA;
}

bool starts_with(const wchar_t* text, const wchar_t* start) {
  while (*start != 0 && *text == *start) ++text, ++start;
  return *start == 0;
}

// A path of MAX_PATH units or more opens on Windows only in the \\?\ form,
// which takes the path exactly as it stands: so it is made absolute and
// normalised first, and a share (\\server\share) becomes \\?\UNC\server\share.
// Returns the long form in a block of HeapAlloc's, or null when the path
// needs none (or cannot be made one).
wchar_t* long_path_form(const wchar_t* path) {
  if (starts_with(path, L"\\\\?\\") || starts_with(path, L"\\\\.\\")) return nullptr;
  const DWORD full_units = GetFullPathNameW(path, 0, nullptr, nullptr);  // with its NUL
  if (full_units <= MAX_PATH) return nullptr;
  // Room in front for the longer prefix, which replaces a share's first backslash.
  constexpr size_t UNC_PREFIX_UNITS = 8;  // \\?\UNC\, the longer of the two
  auto* block = static_cast<wchar_t*>(
      HeapAlloc(GetProcessHeap(), 0, (UNC_PREFIX_UNITS + full_units) * sizeof(wchar_t)));
  if (block == nullptr) return nullptr;
  wchar_t* full = block + UNC_PREFIX_UNITS;
  const DWORD length = GetFullPathNameW(path, full_units, full, nullptr);
  if (length == 0 || length >= full_units) {
    HeapFree(GetProcessHeap(), 0, block);
    return nullptr;
  }
  const bool share = full[0] == L'\\' && full[1] == L'\\';
  const wchar_t* prefix = share ? L"\\\\?\\UNC" : L"\\\\?\\";
  const size_t prefix_units = share ? 7 : 4;
  // A share keeps one backslash of its two, after "UNC".
  wchar_t* start = full - prefix_units + (share ? 1 : 0);
  memcpy(start, prefix, prefix_units * sizeof(wchar_t));
  // The block is freed by its first unit, so the form is moved to the front.
  memmove(block, start, (wcslen(start) + 1) * sizeof(wchar_t));
  return block;
}

// The hand-off's lock file, named after this process so that two games
// never share one; locked on the Windows agent's byte for the whole run.
constexpr DWORD WINDOWS_AGENT_BYTE = 0;
constexpr DWORD LINUX_AGENT_BYTE = 1;

bool open_lock_file(NativeAgent* agent, const wchar_t* path) {
  if (agent->lock_file != NO_HANDLE) return true;
  HANDLE lock = open_private_file(path);
  if (lock == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED at{};
  at.Offset = WINDOWS_AGENT_BYTE;
  // Someone holding the byte already is a live Windows agent of the same
  // name: this one keeps out of its way.
  if (!LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    CloseHandle(lock);
    return false;
  }
  agent->lock_file = reinterpret_cast<Handle>(lock);
  return true;
}

// The Linux agent's arguments: client id, "lock:" and the lock file (whose
// Windows path command->windows_path holds), and the status file, both as
// Linux paths.
bool add_agent_arguments(LinuxCommand* command, WineUnixFileName unix_file_name, const char* client_id,
                         const char* status_path) {
  return add_utf8_argument(command, client_id) &&
         add_linux_path_argument(command, unix_file_name, L"lock:", command->windows_path) &&
         utf8_to_wide(status_path, command->windows_path, LONG_PATH_UNITS) &&
         add_linux_path_argument(command, unix_file_name, L"", command->windows_path);
}

}  // namespace

// ---------------------------------------------------------------------------
// UTF-8 and UTF-16.

bool wide_to_utf8(const wchar_t* in, char* out, size_t capacity) {
  size_t n = 0;
  for (; *in != 0; ++in) {
    uint32_t code = static_cast<uint16_t>(*in);
    if (code >= 0xD800 && code < 0xDC00 && in[1] >= 0xDC00 && in[1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<uint16_t>(in[1]) - 0xDC00);
      ++in;
    }
    size_t need = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    if (n + need >= capacity) {
      // What fits is kept, and terminated: a caller may still show it.
      out[n] = '\0';
      return false;
    }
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

// ---------------------------------------------------------------------------
// Starting Linux programs under Wine.

WineUnixFileName wine_on_linux() {
  using WineHostVersion = void(__cdecl*)(const char** sysname, const char** release);
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  auto host_version = reinterpret_cast<WineHostVersion>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_host_version")));
  auto unix_file_name = reinterpret_cast<WineUnixFileName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (GetProcAddress(ntdll, "wine_get_version") == nullptr || host_version == nullptr ||
      unix_file_name == nullptr) {
    return nullptr;
  }
  const char* sysname = nullptr;
  const char* release = nullptr;
  host_version(&sysname, &release);
  return sysname != nullptr && strcmp(sysname, "Linux") == 0 ? unix_file_name : nullptr;
}

bool start_command(LinuxCommand* command, const wchar_t* name) {
  command->arguments[0] = 0;
  command->arguments_units = 0;
  // The program by its full path: a bare name would find this exe first.
  const DWORD length = GetModuleFileNameW(nullptr, command->program, LONG_PATH_UNITS);
  if (length == 0 || length >= LONG_PATH_UNITS) return false;
  size_t folder_units = length;
  while (folder_units > 0 && command->program[folder_units - 1] != L'\\' &&
         command->program[folder_units - 1] != L'/') {
    --folder_units;
  }
  const size_t name_units = wcslen(name);
  if (folder_units + name_units >= LONG_PATH_UNITS) return false;
  memcpy(command->program + folder_units, name, (name_units + 1) * sizeof(wchar_t));
  return true;
}

// Quotes argument onto line at *n: backslashes count double only before a
// quote (an escaped one within the argument, or the closing one).
bool put_quoted(wchar_t* line, size_t* n, size_t capacity, const wchar_t* argument) {
  // Quoting at most doubles each unit, and adds two quotes and a space.
  constexpr size_t QUOTES_AND_SPACE = 3;
  if (*n + 2 * wcslen(argument) + QUOTES_AND_SPACE >= capacity) return false;
  line[(*n)++] = L'"';
  size_t backslashes = 0;
  for (const wchar_t* p = argument;; ++p) {
    if (*p == L'\\') {
      ++backslashes;
      continue;
    }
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
  return true;
}

bool add_argument(LinuxCommand* command, const wchar_t* argument) {
  return put_quoted(command->arguments, &command->arguments_units, COMMAND_LINE_UNITS, argument);
}

bool add_utf8_argument(LinuxCommand* command, const char* argument) {
  return utf8_to_wide(argument, command->scratch, LONG_PATH_UNITS) && add_argument(command, command->scratch);
}

bool add_linux_path_argument(LinuxCommand* command, WineUnixFileName unix_file_name, const wchar_t* prefix,
                             const wchar_t* windows_path) {
  const DWORD length = GetFullPathNameW(windows_path, LONG_PATH_UNITS, command->scratch, nullptr);
  if (length == 0 || length >= LONG_PATH_UNITS) return false;
  char* linux_path = unix_file_name(command->scratch);
  if (linux_path == nullptr) return false;
  // Linux paths are bytes, passed on as they are: Wine hands the arguments
  // over in UTF-8.
  const size_t prefix_units = wcslen(prefix);
  memcpy(command->scratch, prefix, prefix_units * sizeof(wchar_t));
  bool ok = utf8_to_wide(linux_path, command->scratch + prefix_units, LONG_PATH_UNITS - prefix_units) &&
            add_argument(command, command->scratch);
  HeapFree(GetProcessHeap(), 0, linux_path);
  return ok;
}

namespace {

// Wine starts a Linux program without a Windows process to give back, and
// leaves the file it started it from open in the starter, a handle a start.
// Such handles are found by their values, among the first few hundred.
constexpr size_t HANDLE_VALUES_LOOKED_AT = 256;

struct HandleValues {
  uint64_t open[HANDLE_VALUES_LOOKED_AT / 64];
};

HANDLE handle_value(size_t i) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(4 * (i + 1))); }

bool is_open(HANDLE handle) {
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) != FALSE;
}

void note_open_handles(HandleValues* values) {
  *values = HandleValues{};
  for (size_t i = 0; i < HANDLE_VALUES_LOOKED_AT; ++i) {
    if (is_open(handle_value(i))) values->open[i / 64] |= uint64_t{1} << (i % 64);
  }
}

bool same_file(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  return GetFileInformationByHandle(a, &first) && GetFileInformationByHandle(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

// Closes what the start left open: handles that were not open before it
// and name the very file the program was started from. This program has no
// other thread that could have opened them meanwhile.
void close_left_open(const HandleValues& before, HANDLE started_file) {
  for (size_t i = 0; i < HANDLE_VALUES_LOOKED_AT; ++i) {
    const HANDLE handle = handle_value(i);
    if ((before.open[i / 64] >> (i % 64) & 1) != 0 || handle == started_file || !is_open(handle)) continue;
    if (same_file(handle, started_file)) CloseHandle(handle);
  }
}

// Starts program with the command's arguments. program_file, open for its
// attributes, names the same file.
bool start_from(LinuxCommand* command, const wchar_t* program, HANDLE program_file) {
  size_t n = 0;
  if (!put_quoted(command->line, &n, COMMAND_LINE_UNITS, program) ||
      n + command->arguments_units >= COMMAND_LINE_UNITS) {
    return false;
  }
  memcpy(command->line + n, command->arguments, (command->arguments_units + 1) * sizeof(wchar_t));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  HandleValues before;
  note_open_handles(&before);
  // By the time it returns, the program has been executed or has failed to be.
  if (!CreateProcessW(program, command->line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
    return false;
  if (info.hProcess != nullptr) {
    // A Windows process after all (a Windows program in the Linux
    // program's place, or a Wine that gives one): its handles are ours.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  } else if (program_file != INVALID_HANDLE_VALUE) {
    // Wine's Linux start fills in nothing that may be closed, not even the
    // thread handle it seems to give.
    close_left_open(before, program_file);
  }
  return true;
}

// Opens a file for its attributes alone, sharing everything; one opened to
// be deleted when closed needs the right to delete it too.
HANDLE open_for_attributes(const wchar_t* path, bool delete_on_close) {
  return CreateFileW(path, FILE_READ_ATTRIBUTES | (delete_on_close ? DELETE : 0),
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     delete_on_close ? FILE_FLAG_DELETE_ON_CLOSE : 0, nullptr);
}

}  // namespace

bool temporary_name(const wchar_t* stem, const wchar_t* suffix, wchar_t* out) {
  constexpr size_t PID_UNITS = 2 * sizeof(uint32_t);  // a letter a hexadecimal digit
  const DWORD folder_units = GetTempPathW(LONG_PATH_UNITS, out);
  const size_t stem_units = wcslen(stem), suffix_units = wcslen(suffix);
  if (folder_units == 0 || folder_units + stem_units + PID_UNITS + suffix_units >= LONG_PATH_UNITS)
    return false;
  wchar_t* end = out + folder_units;
  memcpy(end, stem, stem_units * sizeof(wchar_t));
  end += stem_units;
  // The process id as the letters a to p, one per hexadecimal digit, lowest first.
  for (uint32_t value = GetCurrentProcessId(); value != 0; value >>= 4)
    *end++ = static_cast<wchar_t>(L'a' + (value & 15));
  memcpy(end, suffix, (suffix_units + 1) * sizeof(wchar_t));
  return true;
}

bool start_linux_program(LinuxCommand* command, const wchar_t* copy_stem, Handle* copy) {
  if (*copy == NO_HANDLE) {
    HANDLE program_file = open_for_attributes(command->program, false);
    const bool started = start_from(command, command->program, program_file);
    if (program_file != INVALID_HANDLE_VALUE) CloseHandle(program_file);
    if (started) return true;
    // Most often the execute bit is missing: a Windows installer, or a zip
    // made on Windows, never sets it. Wine gives it to a file it writes
    // under a name that ends in .exe, so a copy of that name can be
    // started. It is made once and kept for every later start; the handle
    // kept on it deletes it when it closes, however this program ends.
    if (!temporary_name(copy_stem, L".exe", command->copy) ||
        !CopyFileW(command->program, command->copy, FALSE))
      return false;
    HANDLE kept = open_for_attributes(command->copy, true);
    if (kept == INVALID_HANDLE_VALUE) {
      DeleteFileW(command->copy);
      return false;
    }
    *copy = reinterpret_cast<Handle>(kept);
  } else if (!temporary_name(copy_stem, L".exe", command->copy)) {
    return false;
  }
  return start_from(command, command->copy, to_native(*copy));
}

HANDLE open_private_file(const wchar_t* path) {
  // Opened whether it exists or not: a Wine killed hard leaves its files
  // behind, and pids come round again. A live holder is kept out by the
  // lock that the caller takes, not by the name.
  return CreateFileW(path, GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                     FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

bool byte_locked_elsewhere(HANDLE file, DWORD offset) {
  OVERLAPPED at{};
  at.Offset = offset;
  // A shared lock is refused only by an exclusive one, which is what a
  // running Linux program holds: a mere reader of the file never passes
  // for one.
  if (LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    UnlockFileEx(file, 0, 1, 0, &at);
    return false;
  }
  return GetLastError() == ERROR_LOCK_VIOLATION;
}

// ---------------------------------------------------------------------------
// The agent's lifetime.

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
  const DWORD error = GetLastError();
  if (mutex != nullptr && error == ERROR_ALREADY_EXISTS) return LockResult::HELD_ELSEWHERE;
  // An agent started with administrator rights holds a mutex that one
  // started without them may not open: that too is another agent for the
  // same game.
  if (mutex == nullptr && error == ERROR_ACCESS_DENIED) return LockResult::HELD_ELSEWHERE;
  return mutex != nullptr ? LockResult::TAKEN : LockResult::UNAVAILABLE;
}

// ---------------------------------------------------------------------------
// Discord's endpoint.

const char* discord_runtime_folder() { return ""; }

void list_endpoint_folders(EndpointFolders* folders) {
  // Pipes cannot be listed cheaply: every name may be there.
  memcpy(folders->folder[0].path, PIPE_NAME, sizeof PIPE_NAME - sizeof "discord-ipc-0" + 1);
  folders->folder[0].path[sizeof PIPE_NAME - sizeof "discord-ipc-0" + 1] = '\0';
  folders->folder[0].names = (1u << ENDPOINT_INDEX_COUNT) - 1;
  folders->count = 1;
  folders->opened = 0;
  folders->left_out = 0;
}

Handle open_endpoint(const EndpointFolder& /*folder*/, int index, EndpointLook* look) {
  EndpointFinding finding = EndpointFinding::FAILED;
  Handle pipe = open_pipe(index, &finding);
  if (look != nullptr) {
    memcpy(look->place, PIPE_NAME, sizeof PIPE_NAME);
    look->place[sizeof PIPE_NAME - 2] = static_cast<char>('0' + index);
    look->finding = finding;
    look->leads_to[0] = '\0';
  }
  return pipe;
}

bool write_bytes(Handle endpoint, Handle process, const void* data, uint32_t size, uint32_t* written) {
  HANDLE pipe = to_native(endpoint);
  *written = 0;
  OVERLAPPED pending;
  if (!begin_overlapped(&pending)) return false;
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
  OVERLAPPED pending;
  if (!begin_overlapped(&pending)) return ReadResult::FAILED;
  DWORD done = 0;
  DWORD waited = WAIT_OBJECT_0;
  BOOL ok = ReadFile(pipe, data, size, nullptr, &pending);
  DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  if (ok || error == ERROR_IO_PENDING || error == ERROR_MORE_DATA) {
    waited = settle(pipe, &pending, process, ok ? 0 : timeout_ms, &done, &ok);
    error = ok ? ERROR_SUCCESS : GetLastError();
  }
  CloseHandle(pending.hEvent);
  // Bytes that arrived as the wait ended are taken all the same; in a
  // message-mode pipe, so is the first part of a longer message.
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
  *got = 0;
  OVERLAPPED pending;
  if (!begin_overlapped(&pending)) return false;
  // Only bytes that a peek has reported are read, so this completes at once;
  // the pipe is overlapped, hence the wait for the result.
  DWORD done = 0;
  BOOL ok = ReadFile(pipe, data, size, nullptr, &pending);
  DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  if (ok || error == ERROR_IO_PENDING || error == ERROR_MORE_DATA) {
    ok = GetOverlappedResult(pipe, &pending, &done, TRUE);
    error = ok ? ERROR_SUCCESS : GetLastError();
  }
  CloseHandle(pending.hEvent);
  // The start of a longer message in a message-mode pipe is a good read too.
  const bool read = ok || error == ERROR_MORE_DATA;
  *got = read ? done : 0;
  return read;
}

void close_handle(Handle endpoint) { CloseHandle(to_native(endpoint)); }

// ---------------------------------------------------------------------------
// The status file.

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
  const size_t capacity = strlen(path) + 1;
  auto* wide = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, capacity * sizeof(wchar_t)));
  if (wide == nullptr) return NO_HANDLE;
  HANDLE file = INVALID_HANDLE_VALUE;
  if (utf8_to_wide(path, wide, capacity)) {
    wchar_t* long_form = long_path_form(wide);
    // Shared for delete too: the game replaces the file with ReplaceFileW,
    // which fails while any handle on it refuses deletion.
    file = CreateFileW(long_form != nullptr ? long_form : wide, GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (long_form != nullptr) HeapFree(GetProcessHeap(), 0, long_form);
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

// ---------------------------------------------------------------------------
// Time and identity.

void sleep_ms(uint32_t ms) { Sleep(ms); }

int64_t now_seconds() { return static_cast<int64_t>(_time64(nullptr)); }

int64_t monotonic_ms() { return static_cast<int64_t>(GetTickCount64()); }

uint32_t own_process_id() { return GetCurrentProcessId(); }

// ---------------------------------------------------------------------------
// The hand-off to the Linux agent under Wine.

HandOffResult start_native_agent(NativeAgent* agent, const char* client_id, const char* status_path) {
  WineUnixFileName unix_file_name = wine_on_linux();
  if (unix_file_name == nullptr) return HandOffResult::UNSUPPORTED;
  auto* command = static_cast<LinuxCommand*>(HeapAlloc(GetProcessHeap(), 0, sizeof(LinuxCommand)));
  // No lock file is made where there is no Linux agent to follow it.
  bool started = command != nullptr && start_command(command, L"brellvik-presence") &&
                 GetFileAttributesW(command->program) != INVALID_FILE_ATTRIBUTES &&
                 temporary_name(L"brellvik-presence-", L".lock", command->windows_path) &&
                 open_lock_file(agent, command->windows_path) &&
                 add_agent_arguments(command, unix_file_name, client_id, status_path) &&
                 start_linux_program(command, L"brellvik-presence-", &agent->copy);
  if (command != nullptr) HeapFree(GetProcessHeap(), 0, command);
  return started ? HandOffResult::STARTED : HandOffResult::FAILED;
}

bool native_agent_alive(const NativeAgent& agent) {
  return agent.lock_file != NO_HANDLE && byte_locked_elsewhere(to_native(agent.lock_file), LINUX_AGENT_BYTE);
}

// Lock files are the Linux agent's way of watching; the Windows agent
// watches its game directly.
Handle follow_lock(const char* /*path*/) { return NO_HANDLE; }

void close_inherited_descriptors() {}

bool user_dirs_folder(const char* /*key*/, char* folder, size_t capacity) {
  if (capacity > 0) folder[0] = '\0';
  return false;
}
