// Process control for the end-to-end tests on POSIX.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "process.h"

// Each inherited entry whose name is given in options.environment is dropped and the given pair is
// appended instead, so an option replaces a variable rather than adding a second copy of it. For
// example, an inherited PATH=/bin with the option PATH=/x leaves only PATH=/x. The test matches
// name plus "=", so the option HOME leaves HOMEDIR=... in place.
extern char** environ;

Child spawn_process(const std::vector<std::string>& argv, const SpawnOptions& options) {
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& [name, value] : options.environment) replaced |= entry.rfind(name + "=", 0) == 0;
    if (!replaced) environment.push_back(entry);
  }
  for (const auto& [name, value] : options.environment) environment.push_back(name + "=" + value);

  // The pointer arrays are built before fork, so the child only reads memory that is already laid
  // out. Their pointers stay valid until the strings go out of scope when spawn_process returns.
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  Child child;
  // If fork fails, pid is -1 and the Child is returned with running false and handle -1.
  pid_t pid = fork();
  if (pid == 0) {
    // Every program starts as from a terminal, with its signals at their
    // defaults, however this suite was started: a script's background
    // command ignores SIGINT, and that would pass on to each of them.
    for (int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) signal(signal_number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    // The blocked-signal mask is also inherited through execve, so it is emptied here.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Exit code 127 means setup or exec failed, and 126 means the user switch failed, so a test
    // can tell why a child never ran.
    if (!options.folder.empty() && chdir(options.folder.c_str()) != 0) _exit(127);
    // The group id is set first, because once setuid gives up root, setgid would no longer be
    // allowed.
    if (options.user_id >= 0 && (setgid(static_cast<gid_t>(options.user_id)) != 0 ||
                                 setuid(static_cast<uid_t>(options.user_id)) != 0)) {
      _exit(126);
    }
    if (options.no_input) {
      int fd = open("/dev/null", O_RDONLY);
      if (fd < 0 || dup2(fd, 0) < 0) _exit(127);
      close(fd);
    }
    if (!options.output_path.empty()) {
      int fd = open(options.output_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd < 0) _exit(127);
      // Output and error share one open file with O_APPEND, so their writes interleave in order
      // and do not overwrite each other.
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    // execve does no PATH search, so argv[0] must be a path to the program.
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  if (pid > 0) {
    child.handle = pid;
    child.pid = static_cast<uint32_t>(pid);
    child.running = true;
  }
  return child;
}

bool wait_for_exit(Child* child, int timeout_ms) {
  if (!child->running) return true;
  // Each step waits 10 ms. waited counts steps, not real time. At least one check is made even
  // when timeout_ms is 0. With a timeout of 25, checks run at 0, 10, 20 and 30, and then the
  // function returns false.
  for (int waited = 0;; waited += 10) {
    int status = 0;
    pid_t done = waitpid(static_cast<pid_t>(child->handle), &status, WNOHANG);
    if (done == static_cast<pid_t>(child->handle)) {
      child->running = false;
      // A child killed by a signal reports 128 plus the signal number, as a shell does. SIGKILL
      // (9) gives 137.
      child->exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }
    if (waited >= timeout_ms) return false;
    pause_ms(10);
  }
}

void kill_process(Child* child) {
  if (!child->running) return;
  kill(static_cast<pid_t>(child->handle), SIGKILL);
  // Reaping clears the zombie and fills in exit_code.
  wait_for_exit(child, 10000);
}

std::string program_folder() {
  char path[PATH_MAX];
  // readlink does not add a terminator, so one byte is kept free for it. On failure the current
  // folder "./" is used.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "./";
  path[n] = '\0';
  std::string full = path;
  return full.substr(0, full.rfind('/') + 1);
}

std::string sibling_program(const std::string& name) { return program_folder() + name; }

bool replace_file(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

FILE* open_file_utf8(const std::string& path, const char* mode) { return fopen(path.c_str(), mode); }

bool make_folder_utf8(const std::string& path) { return mkdir(path.c_str(), 0755) == 0; }

bool user_of_its_own(const std::string& folder, int* user_id) {
  if (geteuid() != 0) return false;
  // Far above every user a system hands out, and one per test process.
  *user_id = 100000 + getpid();
  // The folder is handed to that id so that the child can still write in it after setuid.
  return chown(folder.c_str(), static_cast<uid_t>(*user_id), static_cast<gid_t>(*user_id)) == 0;
}

// The lock is a socket in the abstract namespace, listed with an @ in front.
bool instance_lock_taken(uint32_t game_pid) {
  FILE* file = fopen("/proc/net/unix", "r");
  if (file == nullptr) return false;
  const std::string name = "@BrellvikPresence_" + std::to_string(game_pid);
  char line[512];
  bool found = false;
  while (!found && fgets(line, sizeof line, file) != nullptr) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // Because the whole name is matched, including the @, a pid of 12 does not match a line ending
    // in _112.
    found = text.size() >= name.size() && text.compare(text.size() - name.size(), name.size(), name) == 0;
  }
  fclose(file);
  return found;
}

uint32_t current_pid() { return static_cast<uint32_t>(getpid()); }

std::string endpoint_place(const std::string& folder, int index) {
  return folder + "/discord-ipc-" + std::to_string(index);
}

void pause_ms(int ms) {
  // For example, 1500 ms becomes {1 s, 500000000 ns}.
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}

int64_t wall_seconds() { return static_cast<int64_t>(time(nullptr)); }

int64_t wall_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The clock is monotonic, so changes to the system time do not affect intervals. For example, 2
  // s and 345678901 ns give 2345.
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

std::string unread_pipe(const std::string& folder) {
  const std::string path = folder + "/unread.fifo";
  mkfifo(path.c_str(), 0600);
  // Held open for reading, so that a writer can open it, and never read.
  open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  return path;
}
