// The doctor's own calls on POSIX, linked into the doctor alone: the exit
// code and report it hands back to the Windows doctor that started it under
// Wine, what it can tell of the container Proton runs a game in, the agents
// that run for this user, and the report it saves.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_within.h"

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

namespace {

// Copies the value of a keyfile's line, after its =, to its end.
void copy_value(const char* value, char* out, size_t capacity) {
  const size_t length = strcspn(value, "\r\n");
  snprintf(out, capacity, "%.*s", static_cast<int>(length < capacity ? length : capacity - 1), value);
}

// Reads the app id and the filesystems granted from a Flatpak's keyfile
// (flatpak-metadata(5)): name= in [Application], filesystems= in [Context].
bool read_flatpak_info(int fd, Sandbox* sandbox) {
  FILE* file = fdopen(fd, "r");
  if (file == nullptr) {
    close(fd);
    return false;
  }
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

namespace {

constexpr char AGENT_PROGRAM[] = "brellvik-presence";
// The copy a Windows agent under Wine starts the Linux agent from, when the
// installer left it without its execute bit: brellvik-presence-<letters>.exe.
constexpr char AGENT_COPY_STEM[] = "brellvik-presence-";
constexpr char AGENT_COPY_SUFFIX[] = ".exe";
constexpr char WINDOWS_AGENT_PROGRAM[] = "brellvik-presence.exe";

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

enum class AgentKind { NONE, LINUX, WINDOWS_UNDER_WINE };

// Which agent the arguments (each ended by a NUL, count bytes in all) are,
// if any: the Linux agent's program, or a Wine copy of it started the
// second way, with its three arguments; or the Windows agent, whose Windows
// command line Wine shows here, split as the program sees it.
AgentKind agent_kind_of(const char* arguments, size_t count) {
  const char* argv[4] = {};
  int argc = 0;
  for (size_t at = 0; at < count && argc < 4; at += strlen(arguments + at) + 1) argv[argc++] = arguments + at;
  if (argc < 4) return AgentKind::NONE;
  const char* program = file_name_of(argv[0]);
  if (strcmp(program, AGENT_PROGRAM) == 0) return AgentKind::LINUX;
  if (strcasecmp(program, WINDOWS_AGENT_PROGRAM) == 0) return AgentKind::WINDOWS_UNDER_WINE;
  return strncmp(program, AGENT_COPY_STEM, sizeof AGENT_COPY_STEM - 1) == 0 &&
                 ends_with(program, AGENT_COPY_SUFFIX) && strncmp(argv[2], "lock:", 5) == 0
             ? AgentKind::LINUX
             : AgentKind::NONE;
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
    const AgentKind kind = agent_kind_of(agent->command_line, static_cast<size_t>(got));
    if (kind == AgentKind::NONE) continue;
    agent->pid = static_cast<uint32_t>(pid);
    agent->form = CommandLineForm::ARGUMENTS;
    agent->cut = cut;
    agent->under_wine = kind == AgentKind::WINDOWS_UNDER_WINE;
    agent->working_folder[0] = '\0';  // its view reads it through /proc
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

namespace {

// Whether a Flatpak's grants let in the folder the report would go into:
// the home folder, or the desktop, which a launcher may be let into.
bool flatpak_lets_in_desktop(const char* filesystems) {
  for (const char* entry = filesystems; *entry != '\0';) {
    const size_t length = strcspn(entry, ";");
    const size_t name = strcspn(entry, ":;");
    static const char* const GRANTS[] = {"home", "host", "xdg-desktop"};
    for (const char* grant : GRANTS) {
      if (name == strlen(grant) && strncmp(entry, grant, name) == 0 && strncmp(entry + name, ":ro", 3) != 0)
        return true;
    }
    entry += length;
    if (*entry == ';') ++entry;
  }
  return false;
}

}  // namespace

bool report_place(const char* name, char* path, size_t capacity) {
  const char* home = getenv("HOME");
  if (home == nullptr || home[0] != '/') return false;
  char folder[4096];
  Sandbox sandbox;
  find_sandbox(nullptr, &sandbox);
  if (sandbox.kind == SandboxKind::FLATPAK && sandbox.name[0] != '\0' &&
      !flatpak_lets_in_desktop(sandbox.filesystems)) {
    // Inside a Flatpak that is not let into the home folder, files written
    // there stay inside the sandbox; the app's own folder is the same one
    // outside it, at the same path.
    snprintf(folder, sizeof folder, "%s/.var/app/%s", home, sandbox.name);
  } else if (!user_dirs_folder("XDG_DESKTOP_DIR", folder, sizeof folder)) {
    snprintf(folder, sizeof folder, "%s", home);
  }
  const size_t length = strlen(folder);
  const int written =
      snprintf(path, capacity, "%s%s%s", folder, length > 0 && folder[length - 1] == '/' ? "" : "/", name);
  return written > 0 && static_cast<size_t>(written) < capacity;
}

bool write_report(const char* path, const char* report, size_t length) {
  // Never through a link: the report lands where it says it does. It holds
  // the player's Discord name and the game's texts: the player's alone,
  // also when an earlier report was not.
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (fchmod(fd, 0600) != 0) {
    close(fd);
    return false;
  }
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

// ---------------------------------------------------------------------------
// Where an agent stands: its own view, reached through /proc.

namespace {

constexpr size_t ENVIRONMENT_CAPACITY = 65536;
// Files opened within a view for the doctor to read through /proc/self/fd.
constexpr int MOST_SEEN_FILES = 8;

}  // namespace

struct AgentView {
  uint32_t pid;
  ViewKind kind;
  bool under_wine;
  int root;                       // OWN_ROOT in the doctor's own view
  char working_folder[PATH_MAX];  // as the agent sees it; empty: unknown
  char runtime[PLACE_CAPACITY];   // the agent's runtime folder
  char flatpak_id[SANDBOX_NAME_CAPACITY];
  char wine_prefix[PATH_MAX];  // of the Windows agent under Wine, as it sees it
  int seen[MOST_SEEN_FILES];
  int seen_count;
};

namespace {

// The value of a variable in a NUL-separated environment, or null.
const char* variable_in(const char* environment, size_t length, const char* name) {
  const size_t name_length = strlen(name);
  for (size_t at = 0; at < length; at += strlen(environment + at) + 1) {
    if (strncmp(environment + at, name, name_length) == 0 && environment[at + name_length] == '=')
      return environment + at + name_length + 1;
  }
  return nullptr;
}

// Whether the process's namespace of this kind is the doctor's own.
bool same_namespace(uint32_t pid, const char* kind, bool* readable) {
  char theirs_path[64], ours_path[64];
  snprintf(theirs_path, sizeof theirs_path, "/proc/%u/ns/%s", pid, kind);
  snprintf(ours_path, sizeof ours_path, "/proc/self/ns/%s", kind);
  struct stat theirs {
  }, ours{};
  *readable = stat(theirs_path, &theirs) == 0 && stat(ours_path, &ours) == 0;
  return *readable && theirs.st_ino == ours.st_ino && theirs.st_dev == ours.st_dev;
}

// Takes from the agent's environment what tells where it stands.
void read_environment(AgentView* view) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%u/environ", view->pid);
  char* environment = static_cast<char*>(malloc(ENVIRONMENT_CAPACITY));
  bool cut = false;
  const ssize_t got =
      environment != nullptr ? read_proc_file(path, environment, ENVIRONMENT_CAPACITY, &cut) : -1;
  const size_t length = got > 0 ? static_cast<size_t>(got) : 0;
  // The runtime folder as the agent takes it: the first of these that is set.
  const char* runtime = nullptr;
  static const char* const RUNTIME_VARIABLES[] = {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"};
  for (const char* name : RUNTIME_VARIABLES) {
    const char* value = got > 0 ? variable_in(environment, length, name) : nullptr;
    if (value != nullptr && value[0] != '\0') {
      runtime = value;
      break;
    }
  }
  // Unread, it is taken to be the doctor's own.
  if (got <= 0) runtime = discord_runtime_folder();
  snprintf(view->runtime, sizeof view->runtime, "%s", runtime != nullptr ? runtime : "/tmp");
  const char* id = got > 0 ? variable_in(environment, length, "FLATPAK_ID") : nullptr;
  snprintf(view->flatpak_id, sizeof view->flatpak_id, "%s", id != nullptr ? id : "");
  const char* prefix = got > 0 ? variable_in(environment, length, "WINEPREFIX") : nullptr;
  const char* home = got > 0 ? variable_in(environment, length, "HOME") : nullptr;
  if (prefix != nullptr && prefix[0] == '/') {
    snprintf(view->wine_prefix, sizeof view->wine_prefix, "%s", prefix);
  } else if (home != nullptr && home[0] == '/') {
    snprintf(view->wine_prefix, sizeof view->wine_prefix, "%s/.wine", home);
  } else {
    view->wine_prefix[0] = '\0';
  }
  free(environment);
}

// Windows' C:\..., Z:\... and their long forms \\?\C:\... and \??\C:\..., as
// the Linux path of the prefix's drive, into out.
bool linux_path_in_prefix(const char* prefix, const char* windows_path, char* out, size_t capacity) {
  const char* path = windows_path;
  if ((strncmp(path, "\\\\?\\", 4) == 0 || strncmp(path, "\\??\\", 4) == 0) && path[4] != '\0') path += 4;
  const char drive = path[0];
  if (prefix[0] == '\0' || !((drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z')) ||
      path[1] != ':' || (path[2] != '\\' && path[2] != '/')) {
    return false;
  }
  const int written = snprintf(out, capacity, "%s/dosdevices/%c:", prefix,
                               static_cast<char>(drive >= 'A' && drive <= 'Z' ? drive - 'A' + 'a' : drive));
  if (written < 0 || static_cast<size_t>(written) >= capacity) return false;
  size_t length = static_cast<size_t>(written);
  for (const char* at = path + 2; *at != '\0'; ++at) {
    if (length + 1 >= capacity) return false;
    out[length++] = *at == '\\' ? '/' : *at;
  }
  out[length] = '\0';
  return true;
}

// Keeps a file opened within the view, and names it as the doctor reads it.
bool name_seen_file(AgentView* view, int fd, char* out, size_t capacity) {
  if (view->seen_count == MOST_SEEN_FILES) {
    close(view->seen[0]);
    memmove(view->seen, view->seen + 1, sizeof view->seen[0] * (MOST_SEEN_FILES - 1));
    view->seen_count--;
  }
  view->seen[view->seen_count++] = fd;
  return snprintf(out, capacity, "/proc/self/fd/%d", fd) < static_cast<int>(capacity);
}

int root_of(const AgentView* view) {
  return view != nullptr && view->kind == ViewKind::OTHER ? view->root : OWN_ROOT;
}

}  // namespace

AgentView* open_agent_view(const AgentProcess& agent) {
  auto* view = static_cast<AgentView*>(calloc(1, sizeof(AgentView)));
  if (view == nullptr) return nullptr;
  view->pid = agent.pid;
  view->under_wine = agent.under_wine;
  view->root = OWN_ROOT;
  read_environment(view);
  char path[64];
  snprintf(path, sizeof path, "/proc/%u/cwd", agent.pid);
  const ssize_t length = readlink(path, view->working_folder, sizeof view->working_folder - 1);
  view->working_folder[length > 0 ? length : 0] = '\0';
  bool pid_readable = false, mnt_readable = false;
  const bool same_pids = same_namespace(agent.pid, "pid", &pid_readable);
  const bool same_files = same_namespace(agent.pid, "mnt", &mnt_readable);
  if (same_pids && same_files) {
    view->kind = ViewKind::OWN;
    return view;
  }
  snprintf(path, sizeof path, "/proc/%u/root", agent.pid);
  view->root = pid_readable && mnt_readable ? open(path, O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
  view->kind = view->root >= 0 ? ViewKind::OTHER : ViewKind::REFUSED;
  return view;
}

void close_agent_view(AgentView* view) {
  if (view == nullptr) return;
  for (int i = 0; i < view->seen_count; ++i) close(view->seen[i]);
  if (view->root >= 0) close(view->root);
  free(view);
}

ViewKind view_kind(const AgentView* view) { return view != nullptr ? view->kind : ViewKind::OWN; }

bool path_seen_by(const AgentView* view, const char* path, char* out, size_t capacity) {
  if (view == nullptr) return snprintf(out, capacity, "%s", path) < static_cast<int>(capacity);
  if (view->kind == ViewKind::REFUSED) return false;
  char inside[PATH_MAX];
  if (view->under_wine) {
    // A Windows path of the Wine prefix the agent runs in.
    if (!linux_path_in_prefix(view->wine_prefix, path, inside, sizeof inside)) return false;
  } else if (path[0] == '/') {
    snprintf(inside, sizeof inside, "%s", path);
  } else if (view->kind == ViewKind::OWN) {
    // Relative to the agent's working folder, which its /proc entry leads to.
    return snprintf(out, capacity, "/proc/%u/cwd/%s", view->pid, path) < static_cast<int>(capacity);
  } else if (view->working_folder[0] != '/' || snprintf(inside, sizeof inside, "%s/%s", view->working_folder,
                                                        path) >= static_cast<int>(sizeof inside)) {
    return false;
  }
  if (view->kind == ViewKind::OWN) return snprintf(out, capacity, "%s", inside) < static_cast<int>(capacity);
  const int fd = open_within(view->root, inside, O_PATH | O_CLOEXEC);
  if (fd < 0) return false;
  return name_seen_file(const_cast<AgentView*>(view), fd, out, capacity);
}

bool working_folder_of(const AgentView* view, const char* path, char* folder, size_t capacity) {
  if (view == nullptr || view->under_wine || path[0] == '/' || view->working_folder[0] == '\0') return false;
  return snprintf(folder, capacity, "%s", view->working_folder) < static_cast<int>(capacity);
}

bool process_seen_by(const AgentView* view, uint32_t pid, uint32_t* here) {
  if (view == nullptr || view->kind == ViewKind::OWN) {
    *here = pid;
    return view == nullptr || !view->under_wine;
  }
  if (view->kind == ViewKind::REFUSED) return false;
  // The process in the agent's own namespace of processes whose number
  // there is pid: the last of the numbers its NSpid line gives.
  char path[64];
  snprintf(path, sizeof path, "/proc/%u/ns/pid", view->pid);
  struct stat agent_ns {};
  if (stat(path, &agent_ns) != 0) return false;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (!found) {
    const dirent* entry = readdir(proc);
    if (entry == nullptr) break;
    const char* name = entry->d_name;
    if (name[0] < '1' || name[0] > '9' || strspn(name, "0123456789") != strlen(name)) continue;
    struct stat ns {};
    snprintf(path, sizeof path, "/proc/%s/ns/pid", name);
    if (stat(path, &ns) != 0 || ns.st_ino != agent_ns.st_ino || ns.st_dev != agent_ns.st_dev) continue;
    char status[4096];
    bool cut = false;
    snprintf(path, sizeof path, "/proc/%s/status", name);
    if (read_proc_file(path, status, sizeof status, &cut) <= 0) continue;
    const char* line = strstr(status, "\nNSpid:");
    if (line == nullptr) continue;
    const char* end = strchr(line + 1, '\n');
    const char* last = end != nullptr ? end : line + strlen(line);
    while (last > line && (last[-1] == ' ' || last[-1] == '\t')) --last;
    const char* number = last;
    while (number > line && number[-1] >= '0' && number[-1] <= '9') --number;
    if (number == last || strtoul(number, nullptr, 10) != pid) continue;
    *here = static_cast<uint32_t>(strtoul(name, nullptr, 10));
    found = true;
  }
  closedir(proc);
  return found;
}

void list_endpoint_folders_seen_by(const AgentView* view, EndpointFolders* folders) {
  if (view == nullptr) {
    list_endpoint_folders(folders);
    return;
  }
  if (view->kind == ViewKind::REFUSED) {
    folders->count = folders->opened = folders->left_out = 0;
    return;
  }
  list_endpoint_folders_within(root_of(view), view->runtime, folders);
}

Handle open_endpoint_seen_by(const AgentView* view, const EndpointFolder& folder, int index,
                             EndpointLook* look) {
  return open_endpoint_within(root_of(view), folder, index, look);
}

bool in_game_container(const AgentView* view) {
  const int root = root_of(view);
  // pressure-vessel, the Steam Linux Runtime's container tool, leaves these.
  const int marker = open_within(root, "/run/pressure-vessel", O_PATH | O_CLOEXEC);
  if (marker >= 0) {
    close(marker);
    return true;
  }
  const int fd = open_within(root, "/run/host/container-manager", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char manager[32] = {};
  const ssize_t got = read(fd, manager, sizeof manager - 1);
  close(fd);
  return got > 0 && strncmp(manager, "pressure-vessel", 15) == 0;
}

bool endpoint_bound_from_outside(const AgentView* view, const char* place) {
  char path[64];
  if (view != nullptr) {
    snprintf(path, sizeof path, "/proc/%u/mountinfo", view->pid);
  } else {
    snprintf(path, sizeof path, "/proc/self/mountinfo");
  }
  FILE* mounts = fopen(path, "re");
  if (mounts == nullptr) return false;
  // Each line: id, parent, device, root, mount point (as the process sees
  // it), options, ...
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

void find_sandbox(const AgentView* view, Sandbox* sandbox) {
  sandbox->kind = SandboxKind::NONE;
  sandbox->name[0] = '\0';
  sandbox->filesystems[0] = '\0';
  if (view != nullptr && view->kind == ViewKind::REFUSED) return;
  const int info = open_within(root_of(view), "/.flatpak-info", O_RDONLY | O_CLOEXEC);
  if (info >= 0 && read_flatpak_info(info, sandbox)) {
    sandbox->kind = SandboxKind::FLATPAK;
    const char* id = view != nullptr ? view->flatpak_id : getenv("FLATPAK_ID");
    if (sandbox->name[0] == '\0' && id != nullptr) snprintf(sandbox->name, sizeof sandbox->name, "%s", id);
    return;
  }
  // A strictly confined Snap's programs run with a runtime folder of their
  // own, snap.<name>, which no Discord's socket is in; a Snap without one
  // reaches Discord as any program does.
  const char* runtime = view != nullptr ? view->runtime : discord_runtime_folder();
  size_t length = strlen(runtime);
  while (length > 1 && runtime[length - 1] == '/') --length;
  size_t last = length;
  while (last > 0 && runtime[last - 1] != '/') --last;
  if (length - last <= 5 || strncmp(runtime + last, "snap.", 5) != 0) return;
  sandbox->kind = SandboxKind::SNAP;
  snprintf(sandbox->name, sizeof sandbox->name, "%.*s", static_cast<int>(length - last - 5),
           runtime + last + 5);
}

bool linux_path_under_wine(uint32_t pid, const char* windows_path, char* path, size_t capacity) {
  AgentProcess agent{};
  agent.pid = pid;
  agent.under_wine = true;
  AgentView* view = open_agent_view(agent);
  if (view == nullptr) return false;
  const bool mapped = linux_path_in_prefix(view->wine_prefix, windows_path, path, capacity);
  close_agent_view(view);
  return mapped;
}

bool same_file(const char* a, const char* b) {
  struct stat first {
  }, second{};
  if (stat(a, &first) == 0 && stat(b, &second) == 0)
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  // Not there (yet): the same name in the same folder.
  char folder_a[PATH_MAX], folder_b[PATH_MAX], resolved_a[PATH_MAX], resolved_b[PATH_MAX];
  const char* name_a = file_name_of(a);
  const char* name_b = file_name_of(b);
  if (strcmp(name_a, name_b) != 0) return false;
  snprintf(folder_a, sizeof folder_a, "%.*s", static_cast<int>(name_a - a), a);
  snprintf(folder_b, sizeof folder_b, "%.*s", static_cast<int>(name_b - b), b);
  return realpath(folder_a[0] != '\0' ? folder_a : ".", resolved_a) != nullptr &&
         realpath(folder_b[0] != '\0' ? folder_b : ".", resolved_b) != nullptr &&
         strcmp(resolved_a, resolved_b) == 0;
}

bool file_there(const char* path, bool* runnable) {
  struct stat about {};
  const bool there = stat(path, &about) == 0 && S_ISREG(about.st_mode);
  *runnable = there && access(path, X_OK) == 0;
  return there;
}
