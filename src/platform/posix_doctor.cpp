// The doctor's own calls on POSIX, linked into the doctor alone: the exit
// code it hands back to the Windows doctor that started it under Wine, and
// what it can tell of the container Proton runs a game in.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {

// The byte of the exit-code file that says the Linux doctor still runs, as
// the Linux agent's byte of a hand-off's lock file does.
constexpr off_t LINUX_DOCTOR_BYTE = 1;
constexpr int LOCK_TRIES = 100;
constexpr useconds_t LOCK_RETRY_US = 10000;

// Undoes the octal escapes (\040 for a space) of a path in mountinfo, in place.
void unescape_mount_path(char* path) {
  char* out = path;
  for (const char* in = path; *in != '\0'; ++in) {
    if (in[0] == '\\' && in[1] >= '0' && in[1] <= '3' && in[2] >= '0' && in[2] <= '7' && in[3] >= '0' &&
        in[3] <= '7') {
      *out++ = static_cast<char>((in[1] - '0') * 64 + (in[2] - '0') * 8 + (in[3] - '0'));
      in += 3;
    } else {
      *out++ = *in;
    }
  }
  *out = '\0';
}

}  // namespace

void use_utf8_console() {}

void user_language(char* code) {
  code[0] = '\0';
  // The first of these that is set and not empty names the language of
  // messages, as setlocale would take it.
  static const char* const VARIABLES[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (const char* name : VARIABLES) {
    const char* value = getenv(name);
    if (value == nullptr || value[0] == '\0') continue;
    snprintf(code, LANGUAGE_CODE_CAPACITY, "%s", value);
    return;
  }
}

bool linux_host_under_wine() { return false; }

NativeDoctorRun run_native_doctor(const char* /*client_id*/, const char* /*status_path*/,
                                  uint32_t /*hold_seconds*/, const char* /*language*/, int* /*exit_code*/,
                                  char* where) {
  where[0] = '\0';
  return NativeDoctorRun::UNSUPPORTED;
}

Handle open_exit_code_file(const char* path) {
  int file = open(path, O_RDWR | O_CLOEXEC);
  if (file < 0) return NO_HANDLE;
#ifdef F_OFD_SETLK
  struct flock running {};
  running.l_type = F_WRLCK;
  running.l_whence = SEEK_SET;
  running.l_start = LINUX_DOCTOR_BYTE;
  running.l_len = 1;
  // The Windows doctor's look at the byte is a lock of a moment: one that
  // runs into it is tried again.
  for (int tries = 0; tries < LOCK_TRIES && fcntl(file, F_OFD_SETLK, &running) != 0; ++tries) {
    usleep(LOCK_RETRY_US);
  }
#endif
  // Without its lock the Windows doctor may stop waiting early, but the code
  // is written all the same, for it to find if it still looks.
  return file;
}

void write_exit_code(Handle file, int exit_code) {
  char line[16];
  int length = snprintf(line, sizeof line, "%d\n", exit_code);
  ssize_t ignored = pwrite(static_cast<int>(file), line, static_cast<size_t>(length), 0);
  (void)ignored;
}

bool in_game_container() {
  // pressure-vessel, the Steam Linux Runtime's container tool, leaves these.
  if (access("/run/pressure-vessel", F_OK) == 0) return true;
  char manager[32] = {};
  FILE* file = fopen("/run/host/container-manager", "r");
  if (file == nullptr) return false;
  size_t got = fread(manager, 1, sizeof manager - 1, file);
  fclose(file);
  manager[got] = '\0';
  return strncmp(manager, "pressure-vessel", 15) == 0;
}

bool endpoint_bound_from_outside(const char* place) {
  FILE* mounts = fopen("/proc/self/mountinfo", "r");
  if (mounts == nullptr) return false;
  // Each line: id, parent, device, root, mount point, options, ...
  char line[4096];
  bool bound = false;
  while (!bound && fgets(line, sizeof line, mounts) != nullptr) {
    char mount_point[4096];
    if (sscanf(line, "%*s %*s %*s %*s %4095s", mount_point) != 1) continue;
    unescape_mount_path(mount_point);
    bound = strcmp(mount_point, place) == 0;
  }
  fclose(mounts);
  return bound;
}
