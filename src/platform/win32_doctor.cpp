// The doctor's own calls on Windows, linked into the doctor alone so that
// the agent imports none of them: the console's code page, and, under Wine
// on a Linux host, running the Linux doctor where the Linux agent would look
// for Discord.
#include <stdio.h>

#include "platform/platform.h"
#include "platform/win32_wine.h"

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

NativeDoctorRun run_in(LinuxCommand* command, WineUnixFileName unix_file_name, const char* client_id,
                       const char* status_path, uint32_t hold_seconds, const char* language, int* exit_code,
                       char* where) {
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
                                  const char* language, int* exit_code, char* where) {
  where[0] = '\0';
  WineUnixFileName unix_file_name = wine_on_linux();
  if (unix_file_name == nullptr) return NativeDoctorRun::UNSUPPORTED;
  auto* command = static_cast<LinuxCommand*>(HeapAlloc(GetProcessHeap(), 0, sizeof(LinuxCommand)));
  if (command == nullptr) return NativeDoctorRun::FAILED;
  NativeDoctorRun result =
      run_in(command, unix_file_name, client_id, status_path, hold_seconds, language, exit_code, where);
  HeapFree(GetProcessHeap(), 0, command);
  return result;
}

// The exit-code file, the container and its sockets are the Linux doctor's.
Handle open_exit_code_file(const char* /*path*/) { return NO_HANDLE; }

void write_exit_code(Handle /*file*/, int /*exit_code*/) {}

bool in_game_container() { return false; }

bool endpoint_bound_from_outside(const char* /*place*/) { return false; }
