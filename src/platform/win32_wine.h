// What the Windows platform's two files (the agent's win32.cpp and the
// doctor's win32_doctor.cpp) share: UTF-8 and UTF-16, and starting a Linux
// program shipped beside this one under Wine. Private to the platform.
#pragma once

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601  // CancelIoEx, GetNamedPipeServerSessionId
#endif
#include <windows.h>

#include <cstddef>
#include <cstdint>

// The longest path Windows knows, in UTF-16 units, with its NUL.
constexpr size_t LONG_PATH_UNITS = 32768;
// The longest command line CreateProcessW takes, with its NUL.
constexpr size_t COMMAND_LINE_UNITS = 32767;

inline HANDLE to_native(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// UTF-16 to UTF-8 into capacity bytes, keeping an unpaired surrogate as its
// own three bytes, so that every file name Windows allows comes back
// unchanged from utf8_to_wide. Returns false when it does not fit; out then
// holds the whole characters that fit, terminated.
bool wide_to_utf8(const wchar_t* in, char* out, size_t capacity);

// The reverse of wide_to_utf8, into capacity units. Returns false for bytes
// that are not UTF-8 and when the text does not fit.
bool utf8_to_wide(const char* in, wchar_t* out, size_t capacity);

// Wine's own export that turns a Windows path into its Linux one, looked up
// by name so that the exe imports nothing Windows lacks.
using WineUnixFileName = char*(__cdecl*)(const wchar_t* dos_path);

// Finds Wine's exports when this runs under Wine on a Linux host, where
// Linux programs can be started. Returns null anywhere else.
WineUnixFileName wine_on_linux();

// Where a Linux program is started from, and its command line. Paths reach
// the far side as Linux paths, in UTF-8 bytes, through a command line that
// Wine splits by the C runtime's rules.
struct LinuxCommand {
  wchar_t program[LONG_PATH_UNITS];       // the program beside this exe
  wchar_t copy[LONG_PATH_UNITS];          // its copy, when it must be started from one
  wchar_t windows_path[LONG_PATH_UNITS];  // a Windows path, before it goes into an argument
  wchar_t scratch[LONG_PATH_UNITS];       // that path made absolute, then made a Linux one
  wchar_t arguments[COMMAND_LINE_UNITS];  // everything after the program's own name
  wchar_t line[COMMAND_LINE_UNITS];       // the program's name and the arguments
  size_t arguments_units;
};

// Fills command->program with the path of the file name beside this
// program's own exe, and clears the arguments. Returns false when the path
// does not fit.
bool start_command(LinuxCommand* command, const wchar_t* name);

// Appends one argument, quoted so that the far side's splitting gives it
// back unchanged. Returns false when the command line would be too long.
bool add_argument(LinuxCommand* command, const wchar_t* argument);

// Appends a UTF-8 text as one argument.
bool add_utf8_argument(LinuxCommand* command, const char* argument);

// Appends prefix followed by the Linux path of a Windows path.
bool add_linux_path_argument(LinuxCommand* command, WineUnixFileName unix_file_name, const wchar_t* prefix,
                             const wchar_t* windows_path);

// Starts the program with its arguments, and gives back no handle: Wine has
// no Windows process for a Linux one. A program without its execute bit
// (written by a Windows installer, or unpacked from a zip) is started from
// a copy in the temporary folder named copy_stem, the process id and ".exe"
// (Wine makes such files executable), made at the first start that needs
// it and kept open in *copy, which deletes it when it closes; every later
// start takes that copy. Whatever Wine leaves open of a start is closed.
// Returns false when the program could not be started either way.
bool start_linux_program(LinuxCommand* command, const wchar_t* copy_stem, Handle* copy);

// Writes into path (LONG_PATH_UNITS) the name in the temporary folder made
// of stem, this process's id and suffix: unique to this program while it
// runs. Returns false when it does not fit.
bool temporary_name(const wchar_t* stem, const wchar_t* suffix, wchar_t* path);

// Opens a new or left-behind file for this program alone: it is deleted
// when its handle closes, however this program ends. Returns
// INVALID_HANDLE_VALUE when it cannot.
HANDLE open_private_file(const wchar_t* path);

// True while another program holds an exclusive lock on the given byte of
// file (on Linux, a write lock).
bool byte_locked_elsewhere(HANDLE file, DWORD offset);
