// Process control for the end-to-end tests on Windows. Everything goes
// through the wide calls, so that arguments and paths arrive exactly.
#include <time.h>
#include <windows.h>

#include "process.h"
#include "windows_text.h"

namespace {

std::wstring wide(const std::string& text) { return utf8_to_utf16(text); }

// The first call measures the UTF-8 size in bytes and the second fills the buffer. Empty text
// returns early, because the measuring call would report 0 for it.
std::string narrow(const std::wstring& text) {
  if (text.empty()) return std::string();
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                  nullptr);
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), bytes, nullptr,
                      nullptr);
  return out;
}

}  // namespace

Child spawn_process(const std::vector<std::string>& argv, const SpawnOptions& options) {
  std::wstring command;
  // Windows gives a child one command string, which the child splits again. Each argument is
  // therefore quoted and joined with single spaces.
  for (const std::string& a : argv) command += (command.empty() ? L"" : L" ") + quote_argument(wide(a));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  HANDLE output = INVALID_HANDLE_VALUE, input = INVALID_HANDLE_VALUE;
  // These handles are made inheritable so that the child can use NUL and the output file as its
  // standard handles.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  if (options.no_input) {
    input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  // STARTF_USESTDHANDLES takes all three handles, so any handle not overridden is filled with this
  // program's own.
  if (!options.output_path.empty() || options.no_input) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = options.no_input ? input : GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  if (!options.output_path.empty()) {
    // A pipe's name is opened for writing: for a pipe, the right to append
    // is the right to make an instance.
    const bool pipe = options.output_path.rfind("\\\\.\\pipe\\", 0) == 0;
    // A file is opened with OPEN_ALWAYS and append access, so output builds up across runs. A pipe
    // must already exist, so it uses OPEN_EXISTING.
    output = CreateFileW(wide(options.output_path).c_str(), pipe ? GENERIC_WRITE : FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, pipe ? OPEN_EXISTING : OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    startup.hStdOutput = output;
    startup.hStdError = output;
  }
  // The child takes this program's environment: changed for the start, and
  // put back afterwards, so that no later child inherits a test's variables.
  std::vector<std::pair<std::wstring, std::wstring>> previous;
  for (const auto& [name, value] : options.environment) {
    wchar_t old_value[4096];
    // A missing value returns 0, and a value of 4096 characters or more returns the size it needs.
    // Both cases are recorded as empty, so the variable is later deleted rather than restored.
    DWORD length = GetEnvironmentVariableW(wide(name).c_str(), old_value, 4096);
    previous.emplace_back(wide(name), length > 0 && length < 4096 ? std::wstring(old_value, length) : L"");
    SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
  }

  PROCESS_INFORMATION info{};
  Child child;
  std::wstring folder = wide(options.folder);
  // A null environment makes the child copy this process's block as it was just changed. Handles
  // are inherited only when standard handles were set. The command is passed as writable memory,
  // because CreateProcessW may modify it.
  if (CreateProcessW(wide(argv[0]).c_str(), command.data(), nullptr, nullptr,
                     (startup.dwFlags & STARTF_USESTDHANDLES) != 0, 0, nullptr,
                     folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
    // The thread handle is not needed. The process handle stays in child.handle until
    // wait_for_exit closes it.
    CloseHandle(info.hThread);
    child.handle = reinterpret_cast<intptr_t>(info.hProcess);
    child.pid = info.dwProcessId;
    child.running = true;
  } else {
    // Said, for a test that fails for it to tell why.
    fprintf(stderr, "CreateProcessW of %s failed: error %lu\n", argv[0].c_str(), GetLastError());
  }
  // The child holds its own inherited copies, so this program's handles can be closed as soon as
  // the child is created.
  if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  for (const auto& [name, value] : previous) {
    // An empty saved value deletes the variable by passing nullptr.
    SetEnvironmentVariableW(name.c_str(), value.empty() ? nullptr : value.c_str());
  }
  return child;
}

bool wait_for_exit(Child* child, int timeout_ms) {
  if (!child->running) return true;
  HANDLE process = reinterpret_cast<HANDLE>(child->handle);
  // A timeout of -1 becomes INFINITE as a DWORD. On a timeout the handle stays open, so the child
  // can be waited on again.
  if (WaitForSingleObject(process, static_cast<DWORD>(timeout_ms)) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  child->running = false;
  child->exit_code = static_cast<int>(code);
  return true;
}

void kill_process(Child* child) {
  if (!child->running) return;
  // Exit code 137 matches the 128 plus SIGKILL that the POSIX side reports for a killed child.
  TerminateProcess(reinterpret_cast<HANDLE>(child->handle), 137);
  wait_for_exit(child, 10000);
}

std::string program_folder() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::string full = narrow(std::wstring(path, n));
  // Either kind of separator ends the folder part of the path.
  return full.substr(0, full.find_last_of("\\/") + 1);
}

std::string sibling_program(const std::string& name) { return program_folder() + name + ".exe"; }

bool replace_file(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING, the move would fail whenever the target file already
  // exists.
  return MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

FILE* open_file_utf8(const std::string& path, const char* mode) {
  return _wfopen(wide(path).c_str(), wide(mode).c_str());
}

bool make_folder_utf8(const std::string& path) {
  return CreateDirectoryW(wide(path).c_str(), nullptr) != FALSE;
}

bool instance_lock_taken(uint32_t game_pid) {
  const std::string name = "BrellvikPresence_" + std::to_string(game_pid);
  // Opening a named mutex succeeds only while some process holds a handle to it. SYNCHRONIZE is
  // enough access to open it.
  HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
  if (mutex == nullptr) return false;
  CloseHandle(mutex);
  return true;
}

bool user_of_its_own(const std::string& /*folder*/, int* user_id) {
  *user_id = -1;
  return true;
}

uint32_t current_pid() { return GetCurrentProcessId(); }

std::string endpoint_place(const std::string& /*folder*/, int index) {
  // Named pipes live in one namespace for the whole system, so folder plays no part here.
  return "\\\\.\\pipe\\discord-ipc-" + std::to_string(index);
}

void pause_ms(int ms) { Sleep(static_cast<DWORD>(ms)); }

int64_t wall_seconds() { return static_cast<int64_t>(_time64(nullptr)); }

// Counts milliseconds since boot and never goes backwards.
int64_t wall_ms() { return static_cast<int64_t>(GetTickCount64()); }

std::string unread_pipe(const std::string& /*folder*/) {
  static int serial = 0;
  // The process id and the serial number keep each name distinct between calls and between test
  // processes.
  const std::string name = "\\\\.\\pipe\\brellvik-unread-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(++serial);
  // A small buffer, held open and never read.
  CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  return name;
}
