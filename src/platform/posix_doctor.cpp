// The doctor's own calls on POSIX, linked into the doctor alone: the exit
// code and report it hands back to the Windows doctor that started it under
// Wine, what it can tell of the container Proton runs a game in, the agents
// that run for this user, and the report it saves.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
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
                                  char* where, char* report, size_t /*capacity*/) {
  where[0] = '\0';
  report[0] = '\0';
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

void write_exit_code(Handle file, int exit_code, const char* report, size_t length) {
  const int fd = static_cast<int>(file);
  for (size_t written = 0; written < length;) {
    const ssize_t n = pwrite(fd, report + written, length - written,
                             static_cast<off_t>(EXIT_CODE_FILE_REPORT_AT + written));
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  char line[EXIT_CODE_FILE_REPORT_AT];
  int line_length = snprintf(line, sizeof line, "%d\n", exit_code);
  ssize_t ignored = pwrite(fd, line, static_cast<size_t>(line_length), 0);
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

namespace {

// Copies the value of a keyfile's line, after its =, to its end.
void copy_value(const char* value, char* out, size_t capacity) {
  const size_t length = strcspn(value, "\r\n");
  snprintf(out, capacity, "%.*s", static_cast<int>(length < capacity ? length : capacity - 1), value);
}

// Reads the app id and the filesystems granted from a Flatpak's keyfile
// (flatpak-metadata(5)): name= in [Application], filesystems= in [Context].
bool read_flatpak_info(const char* path, Sandbox* sandbox) {
  FILE* file = fopen(path, "re");
  if (file == nullptr) return false;
  char line[SANDBOX_FILESYSTEMS_CAPACITY + 64];
  char section[64] = "";
  while (fgets(line, sizeof line, file) != nullptr) {
    if (line[0] == '[') {
      copy_value(line, section, sizeof section);
      continue;
    }
    if (strcmp(section, "[Application]") == 0 && strncmp(line, "name=", 5) == 0) {
      copy_value(line + 5, sandbox->name, sizeof sandbox->name);
    } else if (strcmp(section, "[Context]") == 0 && strncmp(line, "filesystems=", 12) == 0) {
      copy_value(line + 12, sandbox->filesystems, sizeof sandbox->filesystems);
    }
  }
  fclose(file);
  return true;
}

}  // namespace

void find_sandbox(Sandbox* sandbox) {
  sandbox->kind = SandboxKind::NONE;
  sandbox->name[0] = '\0';
  sandbox->filesystems[0] = '\0';
  if (read_flatpak_info("/.flatpak-info", sandbox)) {
    sandbox->kind = SandboxKind::FLATPAK;
    const char* id = getenv("FLATPAK_ID");
    if (sandbox->name[0] == '\0' && id != nullptr) snprintf(sandbox->name, sizeof sandbox->name, "%s", id);
    return;
  }
  // A Snap's programs run with their runtime folder in snap.<name>.
  const char* snap = getenv("SNAP_NAME");
  const char* runtime = discord_runtime_folder();
  const char* last = strrchr(runtime, '/');
  if ((snap == nullptr || snap[0] == '\0') && last != nullptr && strncmp(last + 1, "snap.", 5) == 0)
    snap = last + 6;
  if (snap == nullptr || snap[0] == '\0') return;
  sandbox->kind = SandboxKind::SNAP;
  snprintf(sandbox->name, sizeof sandbox->name, "%s", snap);
}

namespace {

constexpr char AGENT_PROGRAM[] = "brellvik-presence";
// The copy a Windows agent under Wine starts the Linux agent from, when the
// installer left it without its execute bit: brellvik-presence-<letters>.exe.
constexpr char AGENT_COPY_STEM[] = "brellvik-presence-";
constexpr char AGENT_COPY_SUFFIX[] = ".exe";

// The file name in a path, after its last / (or \, as Wine names the
// programs it starts).
const char* file_name_of(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

bool ends_with(const char* text, const char* end) {
  const size_t length = strlen(text), end_length = strlen(end);
  return length >= end_length && strcmp(text + length - end_length, end) == 0;
}

// Reads a whole small file of /proc into buffer (capacity bytes, the last
// kept for a NUL). Returns the count read, or -1; *cut is set when more was
// there than fits.
ssize_t read_proc_file(const char* path, char* buffer, size_t capacity, bool* cut) {
  *cut = false;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t got = 0;
  while (got < capacity - 1) {
    const ssize_t n = read(fd, buffer + got, capacity - 1 - got);
    if (n < 0) {
      close(fd);
      return -1;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  char more;
  if (got == capacity - 1 && read(fd, &more, 1) == 1) *cut = true;
  close(fd);
  buffer[got] = '\0';
  return static_cast<ssize_t>(got);
}

// True when the arguments (each ended by a NUL, count bytes in all) are the
// Linux agent's: its program, or a Wine copy of it started the second way,
// with its three arguments. A Windows agent under Wine shows its Windows
// command line here too; its program, brellvik-presence.exe, is not this one.
bool is_agent_command_line(const char* arguments, size_t count) {
  const char* argv[4] = {};
  int argc = 0;
  for (size_t at = 0; at < count && argc < 4; at += strlen(arguments + at) + 1) argv[argc++] = arguments + at;
  if (argc < 4) return false;
  const char* program = file_name_of(argv[0]);
  if (strcmp(program, AGENT_PROGRAM) == 0) return true;
  return strncmp(program, AGENT_COPY_STEM, sizeof AGENT_COPY_STEM - 1) == 0 &&
         ends_with(program, AGENT_COPY_SUFFIX) && strncmp(argv[2], "lock:", 5) == 0;
}

}  // namespace

int find_agent_processes(AgentProcess* found, int most) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  const uid_t user = geteuid();
  const pid_t self = getpid();
  int running = 0;
  while (const dirent* entry = readdir(proc)) {
    const char* name = entry->d_name;
    if (name[0] < '1' || name[0] > '9' || strspn(name, "0123456789") != strlen(name)) continue;
    const long pid = strtol(name, nullptr, 10);
    if (pid == self) continue;
    // Only this user's own processes: another's command line is none of
    // this doctor's business.
    struct stat about {};
    if (fstatat(dirfd(proc), name, &about, 0) != 0 || about.st_uid != user) continue;
    char path[64];
    snprintf(path, sizeof path, "/proc/%s/cmdline", name);
    // Read into the next free slot, or a scratch one once the slots are full.
    static AgentProcess scratch;
    AgentProcess* agent = running < most ? &found[running] : &scratch;
    bool cut = false;
    const ssize_t got = read_proc_file(path, agent->command_line, sizeof agent->command_line - 1, &cut);
    // A zombie or a kernel thread has none.
    if (got <= 0) continue;
    // Kept ended by two NULs: a process may have rewritten its own.
    agent->command_line[got] = '\0';
    agent->command_line[got + 1] = '\0';
    if (!is_agent_command_line(agent->command_line, static_cast<size_t>(got))) continue;
    agent->pid = static_cast<uint32_t>(pid);
    agent->form = CommandLineForm::ARGUMENTS;
    agent->cut = cut;
    ++running;
  }
  closedir(proc);
  return running;
}

bool process_program_name(uint32_t pid, char* name, size_t capacity) {
  char path[64], target[4096];
  snprintf(path, sizeof path, "/proc/%u/exe", pid);
  const ssize_t length = readlink(path, target, sizeof target - 1);
  if (length > 0) {
    target[length] = '\0';
    snprintf(name, capacity, "%s", file_name_of(target));
    return true;
  }
  // Another user's program may not be looked at; its short name may.
  snprintf(path, sizeof path, "/proc/%u/comm", pid);
  bool cut = false;
  const ssize_t got = read_proc_file(path, target, sizeof target, &cut);
  if (got <= 0) return false;
  target[strcspn(target, "\n")] = '\0';
  snprintf(name, capacity, "%s", target);
  return true;
}

bool agent_program_beside(char* path, size_t capacity) {
  char own[4096];
  const ssize_t length = readlink("/proc/self/exe", own, sizeof own - 1);
  if (length <= 0) {
    snprintf(path, capacity, "%s", AGENT_PROGRAM);
    return false;
  }
  own[length] = '\0';
  const size_t folder = static_cast<size_t>(file_name_of(own) - own);
  snprintf(path, capacity, "%.*s%s", static_cast<int>(folder), own, AGENT_PROGRAM);
  struct stat about {};
  return stat(path, &about) == 0 && S_ISREG(about.st_mode);
}

bool report_place(const char* name, char* path, size_t capacity) {
  const char* home = getenv("HOME");
  if (home == nullptr || home[0] != '/') return false;
  char folder[4096];
  if (!user_dirs_folder("XDG_DESKTOP_DIR", folder, sizeof folder))
    snprintf(folder, sizeof folder, "%s", home);
  const size_t length = strlen(folder);
  const int written =
      snprintf(path, capacity, "%s%s%s", folder, length > 0 && folder[length - 1] == '/' ? "" : "/", name);
  return written > 0 && static_cast<size_t>(written) < capacity;
}

bool write_report(const char* path, const char* report, size_t length) {
  // Never through a link: the report lands where it says it does.
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool whole = true;
  for (size_t at = 0; whole && at < length;) {
    const ssize_t n = write(fd, report + at, length - at);
    whole = n > 0;
    if (whole) at += static_cast<size_t>(n);
  }
  return close(fd) == 0 && whole;
}

bool console_of_its_own() { return false; }

KeyPressed wait_for_close_or_copy() { return KeyPressed::CLOSE; }

bool copy_to_clipboard(const char* /*report*/, size_t /*length*/) { return false; }
