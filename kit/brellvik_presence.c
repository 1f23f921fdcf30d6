/* brellvik_presence.c: starts the presence agent and keeps its status file.
   See brellvik_presence.h. It never waits for the agent, never keeps a
   descriptor or handle of the game's open in it, and never leaves half a
   status file or a temporary one behind. On Linux it needs POSIX with its
   X/Open part (posix_spawn, readlink, realpath), which it asks for below. */
#if !defined(_WIN32) && !defined(_XOPEN_SOURCE)
#define _XOPEN_SOURCE 700
#endif

#include "brellvik_presence.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

/* What the agent reads: a status line whole up to 254 bytes and its line
   end (a longer one spills into the next line), and a client id of up to
   63 bytes. What Discord takes: 2 to 128 UTF-16 units a text. */
#define BRELLVIK_LINE_BYTES 254
#define BRELLVIK_TEXT_UNITS 128
#define BRELLVIK_CLIENT_ID_BYTES 63
/* Three lines and their line ends: two texts and a signed 64-bit number. */
#define BRELLVIK_STATUS_BYTES (2 * (BRELLVIK_LINE_BYTES + 1) + 21)

#ifdef _WIN32
#define BRELLVIK_AGENT_NAME L"brellvik-presence.exe"
/* A replacement that a reader (a scanner, the agent itself) holds up is
   tried again after a moment, this many times in all. */
#define BRELLVIK_REPLACE_TRIES 8
#define BRELLVIK_RETRY_MS 5
/* The longest path Windows knows, in UTF-16 units, with its NUL. */
#define BRELLVIK_PATH_UNITS 32768
/* A command line of that many units, in UTF-8: at most three bytes a unit. */
#define BRELLVIK_COMMAND_BYTES (3 * BRELLVIK_PATH_UNITS)
#else
#define BRELLVIK_AGENT_NAME "brellvik-presence"
#define BRELLVIK_MOST_DESCRIPTORS 4096
extern char** environ;
#endif

struct BrellvikPresence {
#ifdef _WIN32
  wchar_t* status_path;    /* absolute, in the long form where it needs one */
  wchar_t* temporary_path; /* beside it */
#else
  char* status_path; /* absolute */
  char* temporary_path;
  pid_t agent; /* 0: none, or reaped */
#endif
  int written; /* a status was put in place, and the last_ fields hold it */
  char last_details[BRELLVIK_LINE_BYTES + 1];
  char last_state[BRELLVIK_LINE_BYTES + 1];
  int64_t last_start;
};

/* ------------------------------------------------------------------------
   Texts: cleaned and fitted as the agent fits them. */

typedef struct BrellvikStep {
  size_t bytes;    /* 1 to 4 */
  size_t units;    /* UTF-16 units Discord counts: 1, or 2 above U+FFFF */
  int well_formed; /* a whole, valid character */
  int cut_short;   /* a valid start that the text's end cuts off */
} BrellvikStep;

/* One character of UTF-8, or a part that is not UTF-8, as JavaScript
   decodes it: the longest start of a character there, or else one byte, is
   one unit. Reading stops at the NUL. */
static BrellvikStep brellvik_step(const unsigned char* text) {
  BrellvikStep step = {1, 1, 0, 0};
  unsigned char low = 0x80, high = 0xBF;
  size_t needed = 0, i;
  const unsigned char lead = text[0];
  if (lead < 0x80) {
    step.well_formed = 1;
    return step;
  }
  if (lead >= 0xC2 && lead <= 0xDF) needed = 2;
  if (lead >= 0xE0 && lead <= 0xEF) needed = 3;
  if (lead >= 0xF0 && lead <= 0xF4) needed = 4;
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  if (needed == 0) return step;
  for (i = 1; i < needed; ++i) {
    if (text[i] == 0) {
      step.bytes = i;
      step.cut_short = 1;
      return step;
    }
    if (text[i] < low || text[i] > high) {
      step.bytes = i;
      return step;
    }
    low = 0x80;
    high = 0xBF;
  }
  step.bytes = needed;
  step.units = needed == 4 ? 2 : 1;
  step.well_formed = 1;
  return step;
}

/* Writes text into out (BRELLVIK_LINE_BYTES + 1 bytes) on one line: every
   control character (C0, DEL, C1) a space, then the longest start of whole
   characters that is at most 128 units and 254 bytes long; a text of one
   unit gets a space, as the agent adds one. A character that the text's end
   cuts short is dropped, and bytes that are not UTF-8 are kept and counted
   as the agent counts them. */
static void brellvik_fit(const char* text, char* out) {
  const unsigned char* in = (const unsigned char*)(text != NULL ? text : "");
  size_t at = 0, length = 0, units = 0;
  while (in[at] != 0) {
    const BrellvikStep step = brellvik_step(in + at);
    const int control = (step.bytes == 1 && (in[at] < 0x20 || in[at] == 0x7F)) ||
                        (step.well_formed && step.bytes == 2 && in[at] == 0xC2 && in[at + 1] <= 0x9F);
    const size_t piece = control ? 1 : step.bytes;
    if (step.cut_short || units + step.units > BRELLVIK_TEXT_UNITS || length + piece > BRELLVIK_LINE_BYTES)
      break;
    if (control) {
      out[length] = ' ';
    } else {
      memcpy(out + length, in + at, step.bytes);
    }
    length += piece;
    units += step.units;
    at += step.bytes;
  }
  if (units == 1) out[length++] = ' ';
  out[length] = '\0';
}

/* Appends text and a line end at out + length; returns the new length. */
static size_t brellvik_put_line(char* out, size_t length, const char* text) {
  const size_t size = strlen(text);
  memcpy(out + length, text, size);
  out[length + size] = '\n';
  return length + size + 1;
}

/* The status file's bytes: details, state, start, a line each. */
static size_t brellvik_status_text(const char* details, const char* state, int64_t start, char* out) {
  char digits[24];
  int at = (int)sizeof digits;
  uint64_t value = (uint64_t)start;
  size_t length;
  digits[--at] = '\0';
  do {
    digits[--at] = (char)('0' + (int)(value % 10));
    value /= 10;
  } while (value != 0);
  length = brellvik_put_line(out, 0, details);
  length = brellvik_put_line(out, length, state);
  return brellvik_put_line(out, length, digits + at);
}

/* Whether a text is UTF-8 through and through. */
static int brellvik_is_utf8(const char* text) {
  const unsigned char* at = (const unsigned char*)text;
  while (*at != 0) {
    const BrellvikStep step = brellvik_step(at);
    if (!step.well_formed) return 0;
    at += step.bytes;
  }
  return 1;
}

static int brellvik_valid_client_id(const char* client_id) {
  size_t length = 0;
  if (client_id == NULL || client_id[0] == '\0') return 0;
  for (; client_id[length] != '\0'; ++length) {
    if (client_id[length] < '0' || client_id[length] > '9' || length >= BRELLVIK_CLIENT_ID_BYTES) return 0;
  }
  return 1;
}

/* ------------------------------------------------------------------------
   A Windows command line, quoted so that the C runtime splits it back into
   exactly these arguments; built in UTF-8, whose bytes below 0x80 are the
   only ones the rules concern. (Compiled on Windows, and wherever a test
   defines BRELLVIK_PRESENCE_QUOTING to hold it against a splitter.) */
#if defined(_WIN32) || defined(BRELLVIK_PRESENCE_QUOTING)

/* Appends one byte; returns 0 when it does not fit. */
static int brellvik_put(char* line, size_t capacity, size_t* length, char unit) {
  if (*length + 1 >= capacity) return 0;
  line[(*length)++] = unit;
  line[*length] = '\0';
  return 1;
}

/* Appends the program's name: the runtime takes it up to the first space or
   tab outside double quotes, which only group there (a Windows path holds
   no double quote). */
static int brellvik_put_program(char* line, size_t capacity, size_t* length, const char* program) {
  size_t i;
  if (strchr(program, '"') != NULL) return 0;
  if (!brellvik_put(line, capacity, length, '"')) return 0;
  for (i = 0; program[i] != '\0'; ++i) {
    if (!brellvik_put(line, capacity, length, program[i])) return 0;
  }
  return brellvik_put(line, capacity, length, '"');
}

/* Appends a space and one argument: as it is when it holds no space, tab or
   double quote and is not empty; otherwise in double quotes, where a
   double quote is a backslash and the quote, and backslashes before a
   double quote or the closing one are doubled. */
static int brellvik_put_argument(char* line, size_t capacity, size_t* length, const char* argument) {
  size_t i, backslashes = 0;
  const int plain = argument[0] != '\0' && strpbrk(argument, " \t\"") == NULL;
  if (!brellvik_put(line, capacity, length, ' ')) return 0;
  if (plain) {
    for (i = 0; argument[i] != '\0'; ++i) {
      if (!brellvik_put(line, capacity, length, argument[i])) return 0;
    }
    return 1;
  }
  if (!brellvik_put(line, capacity, length, '"')) return 0;
  for (i = 0;; ++i) {
    const char unit = argument[i];
    if (unit == '\\') {
      ++backslashes;
      continue;
    }
    /* Before a double quote, each backslash is doubled, and the quote's
       own one comes on top; before the end too, since a quote follows. */
    if (unit == '"' || unit == '\0') backslashes = backslashes * 2 + (unit == '"' ? 1 : 0);
    for (; backslashes > 0; --backslashes) {
      if (!brellvik_put(line, capacity, length, '\\')) return 0;
    }
    if (unit == '\0') break;
    if (!brellvik_put(line, capacity, length, unit)) return 0;
  }
  return brellvik_put(line, capacity, length, '"');
}

#endif

/* ------------------------------------------------------------------------
   Windows. */
#ifdef _WIN32

static wchar_t* brellvik_wide(const char* text) {
  wchar_t* wide;
  const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, NULL, 0);
  if (units <= 0) return NULL;
  wide = (wchar_t*)malloc((size_t)units * sizeof(wchar_t));
  if (wide != NULL && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, units) != units) {
    free(wide);
    wide = NULL;
  }
  return wide;
}

static char* brellvik_narrow(const wchar_t* text) {
  char* narrow;
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
  if (bytes <= 0) return NULL;
  narrow = (char*)malloc((size_t)bytes);
  if (narrow != NULL && WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, bytes, NULL, NULL) != bytes) {
    free(narrow);
    narrow = NULL;
  }
  return narrow;
}

/* The path in the form Windows opens whatever its length: \\?\C:\... and
   \\?\UNC\server\share\... where the plain form would be too long. */
static wchar_t* brellvik_long_form(const wchar_t* full) {
  const size_t units = wcslen(full);
  const int share = full[0] == L'\\' && full[1] == L'\\';
  wchar_t* path;
  if (units < MAX_PATH - 12 || (full[0] == L'\\' && full[1] == L'\\' && full[2] == L'?')) {
    path = (wchar_t*)malloc((units + 1) * sizeof(wchar_t));
    if (path != NULL) memcpy(path, full, (units + 1) * sizeof(wchar_t));
    return path;
  }
  path = (wchar_t*)malloc((units + 8 + 1) * sizeof(wchar_t));
  if (path == NULL) return NULL;
  wcscpy(path, share ? L"\\\\?\\UNC" : L"\\\\?\\");
  wcscat(path, share ? full + 1 : full);
  return path;
}

/* The status path made absolute, into *full, once its folder is there. */
static BrellvikResult brellvik_absolute(const char* status_path, wchar_t** full) {
  wchar_t *wide = brellvik_wide(status_path), *whole, *name;
  DWORD units, attributes;
  BrellvikResult result = BRELLVIK_INVALID_ARGUMENT;
  *full = NULL;
  if (wide == NULL) return BRELLVIK_INVALID_ARGUMENT;
  whole = (wchar_t*)malloc(BRELLVIK_PATH_UNITS * sizeof(wchar_t));
  if (whole == NULL) {
    free(wide);
    return BRELLVIK_OUT_OF_MEMORY;
  }
  units = GetFullPathNameW(wide, BRELLVIK_PATH_UNITS, whole, &name);
  if (units > 0 && units < BRELLVIK_PATH_UNITS && name != NULL && name[0] != L'\0') {
    const wchar_t kept = *name;
    *name = L'\0';
    attributes = GetFileAttributesW(whole);
    *name = kept;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      *full = whole;
      whole = NULL;
      result = BRELLVIK_OK;
    }
  }
  free(whole);
  free(wide);
  return result;
}

/* Where the agent lies: as given, or beside the game's own program. */
static wchar_t* brellvik_agent_path(const char* agent_path) {
  wchar_t *path, *slash;
  DWORD units;
  if (agent_path != NULL) return brellvik_wide(agent_path);
  path = (wchar_t*)malloc(BRELLVIK_PATH_UNITS * sizeof(wchar_t));
  if (path == NULL) return NULL;
  units = GetModuleFileNameW(NULL, path, BRELLVIK_PATH_UNITS);
  slash = units > 0 && units < BRELLVIK_PATH_UNITS ? wcsrchr(path, L'\\') : NULL;
  if (slash == NULL || (size_t)(slash + 1 - path) + wcslen(BRELLVIK_AGENT_NAME) >= BRELLVIK_PATH_UNITS) {
    free(path);
    return NULL;
  }
  wcscpy(slash + 1, BRELLVIK_AGENT_NAME);
  return path;
}

/* Starts the agent: the program named as the application, a command line
   that the C runtime splits back exactly, no handle of the game's
   inherited, and no busy cursor while it starts, since it opens no window. */
static BrellvikResult brellvik_start_agent(BrellvikPresence* presence, const char* client_id,
                                           char* status_path, const char* agent_path) {
  wchar_t *agent = brellvik_agent_path(agent_path), *command_wide = NULL;
  char *agent_narrow = NULL, *command = NULL, pid[16];
  size_t length = 0;
  DWORD attributes;
  STARTUPINFOW startup;
  PROCESS_INFORMATION process;
  BrellvikResult result = BRELLVIK_AGENT_NOT_STARTED;
  if (agent == NULL) return agent_path != NULL ? BRELLVIK_INVALID_ARGUMENT : BRELLVIK_AGENT_MISSING;
  attributes = GetFileAttributesW(agent);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    free(agent);
    return BRELLVIK_AGENT_MISSING;
  }
  (void)presence;
  snprintf(pid, sizeof pid, "%lu", (unsigned long)GetCurrentProcessId());
  agent_narrow = brellvik_narrow(agent);
  command = (char*)malloc(BRELLVIK_COMMAND_BYTES);
  if (agent_narrow != NULL && command != NULL &&
      brellvik_put_program(command, BRELLVIK_COMMAND_BYTES, &length, agent_narrow) &&
      brellvik_put_argument(command, BRELLVIK_COMMAND_BYTES, &length, client_id) &&
      brellvik_put_argument(command, BRELLVIK_COMMAND_BYTES, &length, pid) &&
      brellvik_put_argument(command, BRELLVIK_COMMAND_BYTES, &length, status_path)) {
    command_wide = brellvik_wide(command);
  }
  if (command_wide != NULL && wcslen(command_wide) < 32767) {
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_FORCEOFFFEEDBACK;
    if (CreateProcessW(agent, command_wide, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
      result = BRELLVIK_OK;
    }
  }
  free(command_wide);
  free(command);
  free(agent_narrow);
  free(agent);
  return result;
}

/* The status file's paths, and the absolute one the agent is given (in
 *for_agent, which the caller frees): the agent makes its own long form. */
static BrellvikResult brellvik_prepare(BrellvikPresence* presence, const char* status_path,
                                       char** for_agent) {
  wchar_t *full = NULL, digits[16];
  const BrellvikResult result = brellvik_absolute(status_path, &full);
  unsigned long pid = (unsigned long)GetCurrentProcessId();
  int at = 15;
  *for_agent = NULL;
  if (result != BRELLVIK_OK) return result;
  presence->status_path = brellvik_long_form(full);
  *for_agent = brellvik_narrow(full);
  free(full);
  if (presence->status_path == NULL || *for_agent == NULL) return BRELLVIK_OUT_OF_MEMORY;
  presence->temporary_path = (wchar_t*)malloc((wcslen(presence->status_path) + 32) * sizeof(wchar_t));
  if (presence->temporary_path == NULL) return BRELLVIK_OUT_OF_MEMORY;
  /* Beside it, named by this process: "status.txt.1234.tmp". */
  digits[at] = L'\0';
  do {
    digits[--at] = (wchar_t)(L'0' + pid % 10);
    pid /= 10;
  } while (pid != 0);
  wcscpy(presence->temporary_path, presence->status_path);
  wcscat(presence->temporary_path, L".");
  wcscat(presence->temporary_path, digits + at);
  wcscat(presence->temporary_path, L".tmp");
  return BRELLVIK_OK;
}

static int brellvik_write_temporary(BrellvikPresence* presence, const char* bytes, size_t size) {
  DWORD written = 0;
  int whole;
  HANDLE file = CreateFileW(presence->temporary_path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 0;
  whole = WriteFile(file, bytes, (DWORD)size, &written, NULL) && written == size;
  return CloseHandle(file) && whole;
}

/* Puts the new file in place in one step: ReplaceFileW, whose documented
   failures each say what is left and where; MoveFileExW for the first
   write, which it refuses, and after a failure that left the new file
   under its own name and the old one gone. A reader (a scanner, the agent
   itself) may hold the file for a moment: tried again a few times. */
static int brellvik_put_in_place(BrellvikPresence* presence) {
  int tries;
  for (tries = 0; tries < BRELLVIK_REPLACE_TRIES; ++tries) {
    DWORD error;
    if (tries > 0) Sleep(BRELLVIK_RETRY_MS);
    if (ReplaceFileW(presence->status_path, presence->temporary_path, NULL, REPLACEFILE_IGNORE_MERGE_ERRORS,
                     NULL, NULL))
      return 1;
    error = GetLastError();
    /* ERROR_UNABLE_TO_REMOVE_REPLACED: both files kept their names; a
       sharing violation or a refused access: held by a reader. Again. */
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_UNABLE_TO_MOVE_REPLACEMENT &&
        error != ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
      continue;
    /* No file to replace (the first write), or the old one gone and the new
       one still under its own name: moved into place. */
    if (MoveFileExW(presence->temporary_path, presence->status_path, MOVEFILE_REPLACE_EXISTING)) return 1;
  }
  return 0;
}

static void brellvik_forget_temporary(BrellvikPresence* presence) { DeleteFileW(presence->temporary_path); }

static void brellvik_reap(BrellvikPresence* presence) { (void)presence; }

/* ------------------------------------------------------------------------
   Linux, and POSIX systems like it. */
#else

/* The status path made absolute, into *full: its folder resolved (it must
   be there), and its name after it. */
static BrellvikResult brellvik_absolute(const char* status_path, char** full) {
  const char* slash = strrchr(status_path, '/');
  const char* name = slash != NULL ? slash + 1 : status_path;
  char *folder, *resolved;
  size_t folder_length;
  *full = NULL;
  if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return BRELLVIK_INVALID_ARGUMENT;
  folder_length = slash == NULL ? 1 : slash == status_path ? 1 : (size_t)(slash - status_path);
  folder = (char*)malloc(folder_length + 1);
  resolved = (char*)malloc(PATH_MAX);
  if (folder == NULL || resolved == NULL) {
    free(folder);
    free(resolved);
    return BRELLVIK_OUT_OF_MEMORY;
  }
  memcpy(folder, slash == NULL ? "." : status_path, folder_length);
  folder[folder_length] = '\0';
  if (realpath(folder, resolved) != NULL) {
    const size_t length = strlen(resolved);
    const size_t size = length + 1 + strlen(name) + 1;
    *full = (char*)malloc(size);
    if (*full != NULL) snprintf(*full, size, "%s%s%s", resolved, length > 1 ? "/" : "", name);
  }
  free(folder);
  free(resolved);
  if (*full != NULL) return BRELLVIK_OK;
  return errno == ENOMEM ? BRELLVIK_OUT_OF_MEMORY : BRELLVIK_INVALID_ARGUMENT;
}

/* Where the agent lies: as given, or beside the game's own program. */
static char* brellvik_agent_path(const char* agent_path) {
  char* path;
  ssize_t length;
  const char* slash;
  if (agent_path != NULL) {
    path = (char*)malloc(strlen(agent_path) + 1);
    if (path != NULL) strcpy(path, agent_path);
    return path;
  }
  path = (char*)malloc(PATH_MAX + sizeof BRELLVIK_AGENT_NAME);
  if (path == NULL) return NULL;
  length = readlink("/proc/self/exe", path, PATH_MAX - 1);
  if (length <= 0) {
    free(path);
    return NULL;
  }
  path[length] = '\0';
  slash = strrchr(path, '/');
  if (slash == NULL) {
    free(path);
    return NULL;
  }
  strcpy(path + (slash + 1 - path), BRELLVIK_AGENT_NAME);
  return path;
}

/* The descriptors the game has open beyond the standard three, as file
   actions that close them in the agent. Returns 0 when they cannot be
   listed. */
static int brellvik_close_the_games(posix_spawn_file_actions_t* actions) {
  DIR* listing = opendir("/proc/self/fd");
  struct dirent* entry;
  int fds[BRELLVIK_MOST_DESCRIPTORS];
  int count = 0, i, own;
  if (listing == NULL) return 0;
  own = dirfd(listing);
  while ((entry = readdir(listing)) != NULL && count < BRELLVIK_MOST_DESCRIPTORS) {
    char* end;
    const long fd = strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == own || fd > INT_MAX) continue;
    fds[count++] = (int)fd;
  }
  closedir(listing);
  for (i = 0; i < count; ++i) posix_spawn_file_actions_addclose(actions, fds[i]);
  return 1;
}

/* Starts the agent: its standard input and output lead nowhere, no other
   descriptor of the game's stays open in it, and its signals are as a new
   program's, whatever the game set for its own. */
static BrellvikResult brellvik_start_agent(BrellvikPresence* presence, const char* client_id,
                                           char* status_path, const char* agent_path) {
  char* agent = brellvik_agent_path(agent_path);
  char pid[24], id[BRELLVIK_CLIENT_ID_BYTES + 1];
  char* argv[5];
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  sigset_t signals;
  BrellvikResult result = BRELLVIK_AGENT_NOT_STARTED;
  if (agent == NULL) return agent_path != NULL ? BRELLVIK_OUT_OF_MEMORY : BRELLVIK_AGENT_MISSING;
  if (access(agent, F_OK) != 0) {
    free(agent);
    return BRELLVIK_AGENT_MISSING;
  }
  snprintf(pid, sizeof pid, "%ld", (long)getpid());
  strcpy(id, client_id);
  argv[0] = agent;
  argv[1] = id;
  argv[2] = pid;
  argv[3] = status_path;
  argv[4] = NULL;
  if (posix_spawn_file_actions_init(&actions) == 0) {
    if (posix_spawnattr_init(&attributes) == 0) {
      sigemptyset(&signals);
      posix_spawnattr_setsigmask(&attributes, &signals);
      sigfillset(&signals);
      sigdelset(&signals, SIGKILL);
      sigdelset(&signals, SIGSTOP);
      posix_spawnattr_setsigdefault(&attributes, &signals);
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
      if (posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
          posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
          posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0 &&
          brellvik_close_the_games(&actions) &&
          posix_spawn(&presence->agent, agent, &actions, &attributes, argv, environ) == 0) {
        result = BRELLVIK_OK;
      } else {
        presence->agent = 0;
      }
      posix_spawnattr_destroy(&attributes);
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  free(agent);
  return result;
}

/* The status file's paths, and the one the agent is given (in *for_agent,
   which the caller frees). */
static BrellvikResult brellvik_prepare(BrellvikPresence* presence, const char* status_path,
                                       char** for_agent) {
  char* full = NULL;
  const BrellvikResult result = brellvik_absolute(status_path, &full);
  size_t size;
  *for_agent = NULL;
  if (result != BRELLVIK_OK) return result;
  presence->status_path = full;
  size = strlen(full) + 32;
  presence->temporary_path = (char*)malloc(size);
  *for_agent = (char*)malloc(strlen(full) + 1);
  if (presence->temporary_path == NULL || *for_agent == NULL) return BRELLVIK_OUT_OF_MEMORY;
  strcpy(*for_agent, full);
  snprintf(presence->temporary_path, size, "%s.%ld.tmp", full, (long)getpid());
  return BRELLVIK_OK;
}

static int brellvik_write_temporary(BrellvikPresence* presence, const char* bytes, size_t size) {
  size_t done = 0;
  int fd = open(presence->temporary_path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
  if (fd < 0) return 0;
  while (done < size) {
    const ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += (size_t)n;
  }
  return close(fd) == 0 && done == size;
}

/* rename puts it in place in one step; no reader ever holds it up. */
static int brellvik_put_in_place(BrellvikPresence* presence) {
  return rename(presence->temporary_path, presence->status_path) == 0;
}

static void brellvik_forget_temporary(BrellvikPresence* presence) { unlink(presence->temporary_path); }

/* An agent that ended (another already served the game, say) is reaped
   here, without waiting, so that it leaves nothing behind in the game. */
static void brellvik_reap(BrellvikPresence* presence) {
  int status;
  if (presence->agent > 0 && waitpid(presence->agent, &status, WNOHANG) != 0) presence->agent = 0;
}

#endif

/* ------------------------------------------------------------------------
   The interface. */

BrellvikResult brellvik_presence_start(const char* client_id, const char* status_path, const char* agent_path,
                                       BrellvikPresence** presence) {
  BrellvikPresence* made;
  BrellvikResult result;
  char* for_agent = NULL;
  if (presence == NULL) return BRELLVIK_INVALID_ARGUMENT;
  *presence = NULL;
  if (!brellvik_valid_client_id(client_id) || status_path == NULL || status_path[0] == '\0' ||
      !brellvik_is_utf8(status_path) ||
      (agent_path != NULL && (agent_path[0] == '\0' || !brellvik_is_utf8(agent_path)))) {
    return BRELLVIK_INVALID_ARGUMENT;
  }
  made = (BrellvikPresence*)calloc(1, sizeof(BrellvikPresence));
  if (made == NULL) return BRELLVIK_OUT_OF_MEMORY;
  result = brellvik_prepare(made, status_path, &for_agent);
  if (result == BRELLVIK_OK) result = brellvik_start_agent(made, client_id, for_agent, agent_path);
  free(for_agent);
  if (result == BRELLVIK_INVALID_ARGUMENT || result == BRELLVIK_OUT_OF_MEMORY) {
    brellvik_presence_free(made);
    return result;
  }
  *presence = made;
  return result;
}

BrellvikResult brellvik_presence_set(BrellvikPresence* presence, const char* details, const char* state,
                                     int64_t start) {
  char fitted_details[BRELLVIK_LINE_BYTES + 1], fitted_state[BRELLVIK_LINE_BYTES + 1];
  char bytes[BRELLVIK_STATUS_BYTES];
  size_t size;
  if (presence == NULL || start < 0) return BRELLVIK_INVALID_ARGUMENT;
  brellvik_reap(presence);
  brellvik_fit(details, fitted_details);
  brellvik_fit(state, fitted_state);
  if (presence->written && presence->last_start == start &&
      strcmp(presence->last_details, fitted_details) == 0 &&
      strcmp(presence->last_state, fitted_state) == 0) {
    return BRELLVIK_UNCHANGED;
  }
  size = brellvik_status_text(fitted_details, fitted_state, start, bytes);
  if (!brellvik_write_temporary(presence, bytes, size) || !brellvik_put_in_place(presence)) {
    brellvik_forget_temporary(presence);
    return BRELLVIK_STATUS_NOT_WRITTEN;
  }
  strcpy(presence->last_details, fitted_details);
  strcpy(presence->last_state, fitted_state);
  presence->last_start = start;
  presence->written = 1;
  return BRELLVIK_OK;
}

void brellvik_presence_free(BrellvikPresence* presence) {
  if (presence == NULL) return;
  brellvik_reap(presence);
  free(presence->status_path);
  free(presence->temporary_path);
  free(presence);
}

const char* brellvik_result_text(BrellvikResult result) {
  switch (result) {
    case BRELLVIK_OK: return "done";
    case BRELLVIK_UNCHANGED: return "the same status as last time: nothing written";
    case BRELLVIK_INVALID_ARGUMENT:
      return "an argument is missing or not usable (a client id of digits, a status file in a folder that is "
             "there, UTF-8 texts and paths)";
    case BRELLVIK_AGENT_MISSING:
      return "the agent program is not there (an antivirus program may have quarantined it): the presence "
             "will not show";
    case BRELLVIK_AGENT_NOT_STARTED:
      return "the system refused to start the agent: the presence will not show";
    case BRELLVIK_STATUS_NOT_WRITTEN: return "the status file could not be put in place, even after retries";
    case BRELLVIK_OUT_OF_MEMORY: return "out of memory";
  }
  return "an unknown result";
}
