// The doctor's own calls on Windows, linked into the doctor alone so that
// the agent imports none of them: the console (its code page, whether the
// doctor has one of its own, a key, the clipboard), the agents running in
// this session and their command lines, the report on the Desktop, and,
// under Wine on a Linux host, running the Linux doctor where the Linux agent
// would look for Discord.
#include <stdio.h>

#include "platform/platform.h"
#include "platform/win32_wine.h"

// After windows.h, which win32_wine.h includes for the Windows version it
// needs.
// clang-format off
#include <shlobj.h>
#include <tlhelp32.h>
#include <winternl.h>
// clang-format on

namespace {

// The byte of the exit-code file that the Linux doctor locks while it runs.
constexpr DWORD LINUX_DOCTOR_BYTE = 1;
// The Linux doctor takes its byte at once; until it has, a free byte does
// not yet mean that it has ended.
constexpr ULONGLONG START_GRACE_MS = 5000;
constexpr DWORD POLL_MS = 100;

// Reads the exit code the Linux doctor wrote: a decimal line.
bool read_exit_code(HANDLE file, int* exit_code) {
  char text[16] = {};
  OVERLAPPED from_start{};
  DWORD got = 0;
  if (!ReadFile(file, text, sizeof text - 1, &got, &from_start)) return false;
  int value = 0;
  DWORD at = 0;
  for (; at < got && text[at] >= '0' && text[at] <= '9' && at < 9; ++at)
    value = value * 10 + (text[at] - '0');
  if (at == 0 || at >= got || text[at] != '\n') return false;
  *exit_code = value;
  return true;
}

// Reads the report the Linux doctor wrote after its exit code.
void read_report(HANDLE file, char* report, size_t capacity) {
  OVERLAPPED from{};
  from.Offset = EXIT_CODE_FILE_REPORT_AT;
  DWORD got = 0;
  size_t length = 0;
  while (length < capacity - 1 &&
         ReadFile(file, report + length, static_cast<DWORD>(capacity - 1 - length), &got, &from) && got > 0) {
    length += got;
    from.Offset = static_cast<DWORD>(EXIT_CODE_FILE_REPORT_AT + length);
  }
  report[length] = '\0';
}

NativeDoctorRun run_in(LinuxCommand* command, WineUnixFileName unix_file_name, const char* client_id,
                       const char* status_path, uint32_t hold_seconds, const char* language, int* exit_code,
                       char* where, char* report, size_t capacity) {
  if (!start_command(command, L"brellvik-presence-doctor")) return NativeDoctorRun::FAILED;
  wide_to_utf8(command->program, where, NATIVE_PLACE_CAPACITY);
  if (GetFileAttributesW(command->program) == INVALID_FILE_ATTRIBUTES) return NativeDoctorRun::MISSING;

  // The file the Linux doctor writes its exit code into: under Wine, a
  // Linux program gives back no process to ask.
  if (!temporary_name(L"brellvik-presence-doctor-", L".exit", command->windows_path))
    return NativeDoctorRun::FAILED;
  HANDLE file = open_private_file(command->windows_path);
  if (file == INVALID_HANDLE_VALUE) return NativeDoctorRun::FAILED;
  // A file left behind by an earlier run may still hold its code.
  SetEndOfFile(file);

  wchar_t hold[16] = {};
  _snwprintf(hold, sizeof hold / sizeof hold[0] - 1, L"%u", hold_seconds);

  bool built = add_utf8_argument(command, client_id) && add_argument(command, L"--hold") &&
               add_argument(command, hold) && add_argument(command, L"--language") &&
               add_utf8_argument(command, language) && add_argument(command, L"--exit-code-file") &&
               add_linux_path_argument(command, unix_file_name, L"", command->windows_path);
  if (built && status_path != nullptr) {
    built = utf8_to_wide(status_path, command->windows_path, LONG_PATH_UNITS) &&
            add_linux_path_argument(command, unix_file_name, L"", command->windows_path);
  }
  NativeDoctorRun result = NativeDoctorRun::FAILED;
  Handle copy = NO_HANDLE;
  if (built && start_linux_program(command, L"brellvik-presence-doctor-", &copy)) {
    const ULONGLONG started_ms = GetTickCount64();
    for (;;) {
      Sleep(POLL_MS);
      if (read_exit_code(file, exit_code)) {
        result = NativeDoctorRun::FINISHED;
        break;
      }
      // It holds its byte from its first moment to its last: a free byte and
      // no code mean that it ended without one. The byte is not looked at
      // while it starts, since a look is a lock of a moment that its own
      // first lock could run into.
      if (GetTickCount64() - started_ms <= START_GRACE_MS) continue;
      if (!byte_locked_elsewhere(file, LINUX_DOCTOR_BYTE)) {
        if (read_exit_code(file, exit_code)) result = NativeDoctorRun::FINISHED;
        break;
      }
    }
  }
  if (result == NativeDoctorRun::FINISHED) read_report(file, report, capacity);
  if (copy != NO_HANDLE) CloseHandle(to_native(copy));
  CloseHandle(file);
  return result;
}

}  // namespace

void use_utf8_console() { SetConsoleOutputCP(CP_UTF8); }

void user_language(char* code) {
  code[0] = '\0';
  // The language of the user's Windows, as its two-letter name.
  const LCID locale = MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT);
  if (GetLocaleInfoA(locale, LOCALE_SISO639LANGNAME, code, LANGUAGE_CODE_CAPACITY) == 0) code[0] = '\0';
}

bool linux_host_under_wine() { return wine_on_linux() != nullptr; }

NativeDoctorRun run_native_doctor(const char* client_id, const char* status_path, uint32_t hold_seconds,
                                  const char* language, int* exit_code, char* where, char* report,
                                  size_t capacity) {
  where[0] = '\0';
  report[0] = '\0';
  WineUnixFileName unix_file_name = wine_on_linux();
  if (unix_file_name == nullptr) return NativeDoctorRun::UNSUPPORTED;
  auto* command = static_cast<LinuxCommand*>(HeapAlloc(GetProcessHeap(), 0, sizeof(LinuxCommand)));
  if (command == nullptr) return NativeDoctorRun::FAILED;
  NativeDoctorRun result = run_in(command, unix_file_name, client_id, status_path, hold_seconds, language,
                                  exit_code, where, report, capacity);
  HeapFree(GetProcessHeap(), 0, command);
  return result;
}

// The exit-code file, the container and its sockets are the Linux doctor's.
Handle open_exit_code_file(const char* /*path*/) { return NO_HANDLE; }

void write_exit_code(Handle /*file*/, int /*exit_code*/, const char* /*report*/, size_t /*length*/) {}

bool in_game_container(const AgentView* /*view*/) { return false; }

bool endpoint_bound_from_outside(const AgentView* /*view*/, const char* /*place*/) { return false; }

void find_sandbox(const AgentView* /*view*/, Sandbox* sandbox) {
  sandbox->kind = SandboxKind::NONE;
  sandbox->name[0] = '\0';
  sandbox->filesystems[0] = '\0';
}

// ---------------------------------------------------------------------------
// Where an agent stands: on Windows, in the doctor's own view of files and
// processes, but with a working folder of its own.

struct AgentView {
  char working_folder[AGENT_FOLDER_CAPACITY];  // UTF-8; empty: unknown
};

AgentView* open_agent_view(const AgentProcess& agent) {
  auto* view = static_cast<AgentView*>(HeapAlloc(GetProcessHeap(), 0, sizeof(AgentView)));
  if (view != nullptr) memcpy(view->working_folder, agent.working_folder, sizeof view->working_folder);
  return view;
}

void close_agent_view(AgentView* view) {
  if (view != nullptr) HeapFree(GetProcessHeap(), 0, view);
}

ViewKind view_kind(const AgentView* /*view*/) { return ViewKind::OWN; }

namespace {

// A path that names its drive or share, or the current drive's root: not
// one relative to a working folder.
bool is_absolute_path(const char* path) {
  return path[0] == '\\' || path[0] == '/' ||
         (((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':');
}

}  // namespace

bool path_seen_by(const AgentView* view, const char* path, char* out, size_t capacity) {
  const char* folder = view == nullptr || is_absolute_path(path) ? "" : view->working_folder;
  const size_t folder_length = strlen(folder), path_length = strlen(path);
  if (view != nullptr && !is_absolute_path(path) && folder_length == 0) return false;
  const bool separator =
      folder_length > 0 && folder[folder_length - 1] != '\\' && folder[folder_length - 1] != '/';
  if (folder_length + separator + path_length >= capacity) return false;
  memcpy(out, folder, folder_length);
  if (separator) out[folder_length] = '\\';
  memcpy(out + folder_length + separator, path, path_length + 1);
  return true;
}

bool working_folder_of(const AgentView* view, const char* path, char* folder, size_t capacity) {
  if (view == nullptr || is_absolute_path(path) || view->working_folder[0] == '\0') return false;
  const size_t length = strlen(view->working_folder);
  if (length >= capacity) return false;
  memcpy(folder, view->working_folder, length + 1);
  return true;
}

bool process_seen_by(const AgentView* /*view*/, uint32_t pid, uint32_t* here) {
  *here = pid;
  return true;
}

void list_endpoint_folders_seen_by(const AgentView* /*view*/, EndpointFolders* folders) {
  list_endpoint_folders(folders);
}

Handle open_endpoint_seen_by(const AgentView* /*view*/, const EndpointFolder& folder, int index,
                             EndpointLook* look) {
  return open_endpoint(folder, index, look);
}

// Only the Linux doctor sees Wine from outside.
bool linux_path_under_wine(uint32_t /*pid*/, const char* /*windows_path*/, char* path, size_t capacity) {
  if (capacity > 0) path[0] = '\0';
  return false;
}

bool same_file(const char* a, const char* b) { return lstrcmpiA(a, b) == 0; }

bool file_there(const char* path, bool* runnable) {
  wchar_t* wide = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, LONG_PATH_UNITS * sizeof(wchar_t)));
  bool there = false;
  if (wide != nullptr && utf8_to_wide(path, wide, LONG_PATH_UNITS)) {
    const DWORD attributes = GetFileAttributesW(wide);
    there = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }
  if (wide != nullptr) HeapFree(GetProcessHeap(), 0, wide);
  *runnable = there;
  return there;
}

// ---------------------------------------------------------------------------
// The agents running in this session.

namespace {

constexpr wchar_t AGENT_PROGRAM[] = L"brellvik-presence.exe";

// NtQueryInformationProcess, looked up by name: ntdll documents it only in part.
using QueryProcess = LONG(NTAPI*)(HANDLE process, ULONG information_class, void* information, ULONG length,
                                  ULONG* returned);
constexpr ULONG PROCESS_BASIC_INFORMATION_CLASS = 0;
// Windows 8.1 and later: the command line, to a holder of only
// PROCESS_QUERY_LIMITED_INFORMATION (so also of an agent run elevated).
constexpr ULONG PROCESS_COMMAND_LINE_CLASS = 60;

// The longest command line, in UTF-16 units, with room for its NUL.
constexpr size_t COMMAND_LINE_READ_UNITS = 32768;

QueryProcess query_process() {
  return reinterpret_cast<QueryProcess>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationProcess")));
}

// Copies a UNICODE_STRING's units (never trusted to end in a NUL) into line,
// at most capacity - 1 of them. Returns how many there were.
size_t take_units(const wchar_t* units, size_t count, wchar_t* line, size_t capacity) {
  const size_t taken = count < capacity - 1 ? count : capacity - 1;
  memcpy(line, units, taken * sizeof(wchar_t));
  line[taken] = 0;
  return count;
}

// The command line through the documented class, where Windows has it.
bool read_by_class(QueryProcess query, DWORD pid, wchar_t* line, size_t capacity, size_t* units) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return false;
  const ULONG size = static_cast<ULONG>(sizeof(UNICODE_STRING) + COMMAND_LINE_READ_UNITS * sizeof(wchar_t));
  auto* answer = static_cast<UNICODE_STRING*>(HeapAlloc(GetProcessHeap(), 0, size));
  ULONG returned = 0;
  const bool read = answer != nullptr &&
                    query(process, PROCESS_COMMAND_LINE_CLASS, answer, size, &returned) >= 0 &&
                    answer->Buffer != nullptr;
  if (read) *units = take_units(answer->Buffer, answer->Length / sizeof(wchar_t), line, capacity);
  if (answer != nullptr) HeapFree(GetProcessHeap(), 0, answer);
  CloseHandle(process);
  return read;
}

// The command line from the process's parameters, through its PEB: where
// the class is refused (before Windows 8.1; Wine).
bool read_from_parameters(QueryProcess query, DWORD pid, wchar_t* line, size_t capacity, size_t* units) {
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (process == nullptr) return false;
  PROCESS_BASIC_INFORMATION basic{};
  ULONG returned = 0;
  const char* peb = nullptr;
  const char* parameters = nullptr;
  UNICODE_STRING command_line{};
  SIZE_T got = 0;
  bool read = query(process, PROCESS_BASIC_INFORMATION_CLASS, &basic, sizeof basic, &returned) >= 0;
  peb = static_cast<const char*>(static_cast<void*>(basic.PebBaseAddress));
  read = read && peb != nullptr &&
         ReadProcessMemory(process, peb + offsetof(PEB, ProcessParameters), &parameters, sizeof parameters,
                           &got) &&
         got == sizeof parameters && parameters != nullptr &&
         ReadProcessMemory(process, parameters + offsetof(RTL_USER_PROCESS_PARAMETERS, CommandLine),
                           &command_line, sizeof command_line, &got) &&
         got == sizeof command_line;
  if (read) {
    const size_t count = command_line.Length / sizeof(wchar_t);
    const size_t taken = count < capacity - 1 ? count : capacity - 1;
    read =
        taken == 0 || (ReadProcessMemory(process, command_line.Buffer, line, taken * sizeof(wchar_t), &got) &&
                       got == taken * sizeof(wchar_t));
    line[read ? taken : 0] = 0;
    *units = count;
  }
  CloseHandle(process);
  return read;
}

// Where the current directory is kept in a 64-bit process's parameters:
// RTL_USER_PROCESS_PARAMETERS.CurrentDirectory.DosPath, which the SDK's
// declaration leaves among its reserved fields.
constexpr size_t CURRENT_DIRECTORY_OFFSET = 0x38;
static_assert(sizeof(void*) == 8, "the offset above is that of 64-bit processes");

// The working folder from the process's parameters, through its PEB, into
// folder as UTF-8; empty when it cannot be read.
void read_working_folder(QueryProcess query, DWORD pid, wchar_t* line, char* folder, size_t capacity) {
  folder[0] = '\0';
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (process == nullptr) return;
  PROCESS_BASIC_INFORMATION basic{};
  ULONG returned = 0;
  const char* parameters = nullptr;
  UNICODE_STRING directory{};
  SIZE_T got = 0;
  const char* peb = nullptr;
  bool read = query(process, PROCESS_BASIC_INFORMATION_CLASS, &basic, sizeof basic, &returned) >= 0;
  peb = static_cast<const char*>(static_cast<void*>(basic.PebBaseAddress));
  read =
      read && peb != nullptr &&
      ReadProcessMemory(process, peb + offsetof(PEB, ProcessParameters), &parameters, sizeof parameters,
                        &got) &&
      got == sizeof parameters && parameters != nullptr &&
      ReadProcessMemory(process, parameters + CURRENT_DIRECTORY_OFFSET, &directory, sizeof directory, &got) &&
      got == sizeof directory;
  const size_t units = read ? directory.Length / sizeof(wchar_t) : 0;
  if (units > 0 && units < COMMAND_LINE_READ_UNITS &&
      ReadProcessMemory(process, directory.Buffer, line, units * sizeof(wchar_t), &got) &&
      got == units * sizeof(wchar_t)) {
    line[units] = 0;
    if (!wide_to_utf8(line, folder, capacity)) folder[0] = '\0';
  }
  CloseHandle(process);
}

// Reads pid's command line into agent, as UTF-8.
void read_command_line(QueryProcess query, DWORD pid, wchar_t* line, AgentProcess* agent) {
  agent->pid = pid;
  agent->form = CommandLineForm::UNREADABLE;
  agent->cut = false;
  agent->under_wine = false;
  agent->command_line[0] = '\0';
  agent->working_folder[0] = '\0';
  if (query != nullptr)
    read_working_folder(query, pid, line, agent->working_folder, sizeof agent->working_folder);
  size_t units = 0;
  if (query == nullptr || (!read_by_class(query, pid, line, COMMAND_LINE_READ_UNITS, &units) &&
                           !read_from_parameters(query, pid, line, COMMAND_LINE_READ_UNITS, &units))) {
    return;
  }
  agent->form = CommandLineForm::WINDOWS_LINE;
  // A line that does not fit keeps its whole characters that do.
  agent->cut = units >= COMMAND_LINE_READ_UNITS ||
               !wide_to_utf8(line, agent->command_line, sizeof agent->command_line);
}

// The file name in a path, after its last backslash.
const wchar_t* file_name_of(const wchar_t* path) {
  const wchar_t* name = path;
  for (const wchar_t* p = path; *p != 0; ++p) {
    if (*p == L'\\' || *p == L'/') name = p + 1;
  }
  return name;
}

}  // namespace

int find_agent_processes(AgentProcess* found, int most) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  auto* line =
      static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, COMMAND_LINE_READ_UNITS * sizeof(wchar_t)));
  const QueryProcess query = query_process();
  DWORD own_session = 0;
  const bool session_known = ProcessIdToSessionId(GetCurrentProcessId(), &own_session) != FALSE;
  int running = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (lstrcmpiW(entry.szExeFile, AGENT_PROGRAM) != 0) continue;
    // Only this player's own: pipe names and processes are machine-wide,
    // but another signed-in user's agent is none of this doctor's business.
    DWORD session = 0;
    if (!session_known || !ProcessIdToSessionId(entry.th32ProcessID, &session) || session != own_session)
      continue;
    if (running < most && line != nullptr)
      read_command_line(query, entry.th32ProcessID, line, &found[running]);
    ++running;
  }
  if (line != nullptr) HeapFree(GetProcessHeap(), 0, line);
  CloseHandle(snapshot);
  return running;
}

bool process_program_name(uint32_t pid, char* name, size_t capacity) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return false;
  auto* path = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, LONG_PATH_UNITS * sizeof(wchar_t)));
  DWORD units = LONG_PATH_UNITS;
  const bool known = path != nullptr && QueryFullProcessImageNameW(process, 0, path, &units);
  if (known) wide_to_utf8(file_name_of(path), name, capacity);
  if (path != nullptr) HeapFree(GetProcessHeap(), 0, path);
  CloseHandle(process);
  return known;
}

bool agent_program_beside(char* path, size_t capacity) {
  path[0] = '\0';
  auto* own = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, LONG_PATH_UNITS * sizeof(wchar_t)));
  if (own == nullptr) return false;
  const DWORD length = GetModuleFileNameW(nullptr, own, LONG_PATH_UNITS);
  const size_t folder = static_cast<size_t>(file_name_of(own) - own);
  bool there = false;
  if (length > 0 && length < LONG_PATH_UNITS && folder + wcslen(AGENT_PROGRAM) < LONG_PATH_UNITS) {
    memcpy(own + folder, AGENT_PROGRAM, sizeof AGENT_PROGRAM);
    wide_to_utf8(own, path, capacity);
    const DWORD attributes = GetFileAttributesW(own);
    there = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }
  HeapFree(GetProcessHeap(), 0, own);
  return there;
}

// ---------------------------------------------------------------------------
// The report on the Desktop, and the console it was shown in.

namespace {

// Writes the UTF-8 text with CR LF where it has LF, as a text file on
// Windows, and as the console showed it.
bool write_with_crlf(HANDLE file, const char* text, size_t length) {
  DWORD written = 0;
  for (size_t at = 0; at < length;) {
    const char* end = static_cast<const char*>(memchr(text + at, '\n', length - at));
    const size_t line = end != nullptr ? static_cast<size_t>(end - (text + at)) : length - at;
    if (line > 0 &&
        (!WriteFile(file, text + at, static_cast<DWORD>(line), &written, nullptr) || written != line))
      return false;
    at += line;
    if (end != nullptr) {
      if (!WriteFile(file, "\r\n", 2, &written, nullptr) || written != 2) return false;
      ++at;
    }
  }
  return true;
}

}  // namespace

bool report_place(const char* name, char* path, size_t capacity) {
  path[0] = '\0';
  // The Desktop wherever Windows keeps it: moved, or in OneDrive.
  wchar_t* desktop = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &desktop))) desktop = nullptr;
  auto* place = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, LONG_PATH_UNITS * sizeof(wchar_t)));
  bool found = false;
  if (place != nullptr) {
    DWORD folder_units = 0;
    if (desktop != nullptr && wcslen(desktop) < LONG_PATH_UNITS / 2) {
      folder_units = static_cast<DWORD>(wcslen(desktop));
      memcpy(place, desktop, folder_units * sizeof(wchar_t));
    } else {
      // No Desktop: the user's own folder.
      folder_units = GetEnvironmentVariableW(L"USERPROFILE", place, LONG_PATH_UNITS / 2);
      if (folder_units >= LONG_PATH_UNITS / 2) folder_units = 0;
    }
    if (folder_units > 0) {
      place[folder_units++] = L'\\';
      found = utf8_to_wide(name, place + folder_units, LONG_PATH_UNITS - folder_units) &&
              wide_to_utf8(place, path, capacity);
    }
    HeapFree(GetProcessHeap(), 0, place);
  }
  if (desktop != nullptr) CoTaskMemFree(desktop);
  return found;
}

bool write_report(const char* path, const char* report, size_t length) {
  const size_t capacity = strlen(path) + 1;
  auto* wide = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, capacity * sizeof(wchar_t)));
  if (wide == nullptr) return false;
  bool written = false;
  if (utf8_to_wide(path, wide, capacity)) {
    HANDLE file = CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      written = write_with_crlf(file, report, length);
      written = CloseHandle(file) && written;
    }
  }
  HeapFree(GetProcessHeap(), 0, wide);
  return written;
}

bool console_of_its_own() {
  // A console started for this program alone holds no other process: one
  // that a player runs the doctor from holds their shell too.
  DWORD processes[2];
  if (GetConsoleProcessList(processes, 2) != 1) return false;
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != FALSE;
}

KeyPressed wait_for_close_or_copy() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  // Keys pressed while the report was made do not count.
  FlushConsoleInputBuffer(input);
  for (;;) {
    INPUT_RECORD record{};
    DWORD got = 0;
    if (!ReadConsoleInputW(input, &record, 1, &got) || got == 0) return KeyPressed::CLOSE;
    if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
    const WORD key = record.Event.KeyEvent.wVirtualKeyCode;
    if (key == VK_RETURN || key == VK_ESCAPE) return KeyPressed::CLOSE;
    if (key == 'C') return KeyPressed::COPY;
  }
}

bool copy_to_clipboard(const char* report, size_t length) {
  if (length > 0x7FFFFFFF / 2) return false;
  const int units = MultiByteToWideChar(CP_UTF8, 0, report, static_cast<int>(length), nullptr, 0);
  size_t lines = 0;
  for (size_t i = 0; i < length; ++i) lines += report[i] == '\n';
  // Every LF becomes CR LF; the text ends in a NUL.
  const size_t total = static_cast<size_t>(units) + lines + 1;
  auto* wide = static_cast<wchar_t*>(
      HeapAlloc(GetProcessHeap(), 0, (static_cast<size_t>(units) + 1) * sizeof(wchar_t)));
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, total * sizeof(wchar_t));
  auto* text = memory != nullptr ? static_cast<wchar_t*>(GlobalLock(memory)) : nullptr;
  bool filled = false;
  if (wide != nullptr && text != nullptr &&
      MultiByteToWideChar(CP_UTF8, 0, report, static_cast<int>(length), wide, units) == units) {
    size_t n = 0;
    for (int i = 0; i < units; ++i) {
      if (wide[i] == L'\n') text[n++] = L'\r';
      text[n++] = wide[i];
    }
    text[n] = 0;
    filled = true;
  }
  if (text != nullptr) GlobalUnlock(memory);
  if (wide != nullptr) HeapFree(GetProcessHeap(), 0, wide);
  // The clipboard takes data only from an owner: opened without a window,
  // EmptyClipboard leaves it without one, and SetClipboardData fails. A
  // message-only window of the doctor's own owns it.
  HWND owner =
      filled ? CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr)
             : nullptr;
  // Another program may hold the clipboard for a moment.
  bool opened = false;
  for (int tries = 0; owner != nullptr && !opened && tries < 10; ++tries) {
    opened = OpenClipboard(owner) != FALSE;
    if (!opened) Sleep(20);
  }
  bool copied = false;
  if (opened) {
    // Once set, the memory is the clipboard's.
    copied = EmptyClipboard() && SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    CloseClipboard();
  }
  if (owner != nullptr) DestroyWindow(owner);
  if (!copied && memory != nullptr) GlobalFree(memory);
  return copied;
}
