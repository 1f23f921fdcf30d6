// Process control for the end-to-end tests on Windows.
#include <time.h>
#include <windows.h>

#include "process.h"

namespace {

// Quotes one argument so that the C runtime's start-up splits it back out
// unchanged: backslashes only need doubling before a double quote.
std::string quote_argument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  return out + "\"";
}

}  // namespace

Child spawn_process(const std::vector<std::string>& argv, const SpawnOptions& options) {
  std::string command;
  for (const std::string& a : argv) command += (command.empty() ? "" : " ") + quote_argument(a);

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  HANDLE output = INVALID_HANDLE_VALUE;
  if (!options.output_path.empty()) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    output = CreateFileA(options.output_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         &inherit, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
  }
  for (const auto& [name, value] : options.environment) SetEnvironmentVariableA(name.c_str(), value.c_str());

  PROCESS_INFORMATION info{};
  Child child;
  if (CreateProcessA(argv[0].c_str(), command.data(), nullptr, nullptr, output != INVALID_HANDLE_VALUE, 0,
                     nullptr, options.folder.empty() ? nullptr : options.folder.c_str(), &startup, &info)) {
    CloseHandle(info.hThread);
    child.handle = reinterpret_cast<intptr_t>(info.hProcess);
    child.pid = info.dwProcessId;
    child.running = true;
  }
  if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
  return child;
}

bool wait_for_exit(Child* child, int timeout_ms) {
  if (!child->running) return true;
  HANDLE process = reinterpret_cast<HANDLE>(child->handle);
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
  TerminateProcess(reinterpret_cast<HANDLE>(child->handle), 137);
  wait_for_exit(child, 10000);
}

std::string program_folder() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string full(path, n);
  return full.substr(0, full.find_last_of("\\/") + 1);
}

std::string sibling_program(const std::string& name) { return program_folder() + name + ".exe"; }

bool replace_file(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

uint32_t current_pid() { return GetCurrentProcessId(); }

void pause_ms(int ms) { Sleep(static_cast<DWORD>(ms)); }

int64_t wall_seconds() { return static_cast<int64_t>(_time64(nullptr)); }
