// POSIX implementation of the platform (Linux; macOS kept in mind). Discord's
// endpoint is a Unix domain socket in its runtime folder. Every descriptor is
// non-blocking where a peer could otherwise stall the agent, and no write can
// raise SIGPIPE: a vanished Discord must never kill the agent.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_within.h"

#if defined(__linux__)
#include <linux/openat2.h>
#endif

#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0  // macOS: SO_NOSIGPIPE is set on the socket instead
#endif

namespace {

// The kernel's send buffer for the Discord socket (it doubles the figure, so
// 8 KiB in effect).
// Frames are small and go out one per tick, so this is ample headroom; kept
// small so that a Discord that stopped reading is found within a few frames,
// not after hundreds.
constexpr int SEND_BUFFER_BYTES = 4096;

// Where pidfd_open is missing, a process is watched by probing it, and its
// handle carries the pid itself, below NO_HANDLE: -2 - pid.
constexpr Handle PROBED_BASE = -2;
// How often a probed process is looked at while waiting on something else.
constexpr int PROBE_EVERY_MS = 100;

bool is_probed(Handle process) { return process <= PROBED_BASE - 1; }
pid_t probed_pid(Handle process) { return static_cast<pid_t>(PROBED_BASE - process); }

bool process_alive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// Waits up to timeout_ms for events on fd, or for process to end. Returns
// the poll result for fd (0: nothing yet), or -2 when the process ended.
int poll_with_process(int fd, short events, Handle process, int timeout_ms) {
  if (is_probed(process)) {
    // Looked at now and then: the fallback has no descriptor to wait on.
    for (int waited = 0;; waited += PROBE_EVERY_MS) {
      if (!process_alive(probed_pid(process))) return -2;
      int slice = timeout_ms - waited < PROBE_EVERY_MS ? timeout_ms - waited : PROBE_EVERY_MS;
      if (slice < 0) slice = 0;
      pollfd one{fd, events, 0};
      int ready = poll(&one, 1, slice);
      if (ready != 0 || slice < PROBE_EVERY_MS) return ready;
    }
  }
  pollfd watch[2] = {{fd, events, 0}, {static_cast<int>(process), POLLIN, 0}};
  int ready = poll(watch, process >= 0 ? 2 : 1, timeout_ms);
  if (ready > 0 && watch[1].revents != 0) return -2;
  return ready;
}

// True when the peer at the other end of a connected socket runs as this
// user. Anyone may create discord-ipc-0 first in a shared /tmp; such a peer
// must not be told the player's activity.
bool peer_is_this_user(int fd) {
#if defined(SO_PEERCRED)
  ucred peer{};
  socklen_t size = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
#else
  uid_t uid = 0;
  gid_t gid = 0;
  return getpeereid(fd, &uid, &gid) == 0 && uid == geteuid();
#endif
}

EndpointFinding finding_of(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return EndpointFinding::NOTHING;
    case ECONNREFUSED: return EndpointFinding::REFUSED;
    case EAGAIN: return EndpointFinding::BUSY;
    case EACCES:
    case EPERM: return EndpointFinding::ACCESS_DENIED;
    default: return EndpointFinding::FAILED;
  }
}

// Connects to the socket at path without waiting: a listener whose backlog is
// full counts as not accepting, as a busy pipe does on Windows.
int connect_socket(const char* path, EndpointFinding* finding) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  size_t length = strlen(path);
  *finding = EndpointFinding::FAILED;
  if (length >= sizeof address.sun_path) return -1;
  memcpy(address.sun_path, path, length + 1);

  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  fcntl(fd, F_SETFL, O_NONBLOCK);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &SEND_BUFFER_BYTES, sizeof SEND_BUFFER_BYTES);
#ifdef SO_NOSIGPIPE
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    *finding = finding_of(errno);
    ::close(fd);
    return -1;
  }
  if (!peer_is_this_user(fd)) {
    *finding = EndpointFinding::OTHER_USER;
    ::close(fd);
    return -1;
  }
  *finding = EndpointFinding::ACCEPTED;
  return fd;
}

}  // namespace

const char* discord_runtime_folder() {
  // The first of these variables that is set.
  static const char* const VARIABLES[] = {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"};
  for (const char* name : VARIABLES) {
    const char* value = getenv(name);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "/tmp";
}

Handle open_process(uint32_t pid) {
  // pid_t is signed: larger values would name process groups, or every
  // process at once, in kill().
  if (pid == 0 || pid > 0x7FFFFFFFu) return NO_HANDLE;
  auto watched = static_cast<pid_t>(pid);
#ifdef SYS_pidfd_open
  int fd = static_cast<int>(syscall(SYS_pidfd_open, watched, 0));
  if (fd >= 0) return fd;
  // Without pidfd_open (old kernel, or a sandbox that forbids it) fall back to
  // probing the process once per tick.
  if (errno != ENOSYS && errno != EPERM) return NO_HANDLE;
#endif
  return process_alive(watched) ? PROBED_BASE - watched : NO_HANDLE;
}

namespace {

// One byte of a lock file, as the hand-off's two agents use it.
struct flock lock_on_byte(short type, off_t byte) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  return lock;
}

constexpr off_t WINDOWS_AGENT_BYTE = 0;
constexpr off_t LINUX_AGENT_BYTE = 1;

// What the thread that follows a lock needs; it owns this and frees it.
struct LockWatch {
  int file;
  int ended;  // written to once the Windows agent's lock is free
};

// Blocks until no one holds a write lock on the Windows agent's byte, which
// is when the Windows agent has let go (or died), then says so through the
// pipe. A read lock is what it waits for: anyone may hold one beside it, so
// no other reader of the file can keep the agent alive.
void* wait_for_lock(void* argument) {
  auto* watch = static_cast<LockWatch*>(argument);
  struct flock windows_byte = lock_on_byte(F_RDLCK, WINDOWS_AGENT_BYTE);
  while (fcntl(watch->file, F_OFD_SETLKW, &windows_byte) != 0 && errno == EINTR) {
  }
  // Whatever ended the wait, the agent must not outlive what it follows.
  ssize_t ignored = write(watch->ended, "x", 1);
  (void)ignored;
  free(watch);
  return nullptr;
}

// Starts the thread that follows the lock on file. Returns the read end of
// the pipe it writes to when the lock is free, or -1.
int start_lock_watch(int file) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  auto* watch = static_cast<LockWatch*>(malloc(sizeof(LockWatch)));
  pthread_attr_t attributes;
  bool started = false;
  if (watch != nullptr && pthread_attr_init(&attributes) == 0) {
    *watch = LockWatch{file, ends[1]};
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // A small stack: the thread only ever waits.
    pthread_attr_setstacksize(&attributes, 64 * 1024);
    pthread_t thread;
    started = pthread_create(&thread, &attributes, wait_for_lock, watch) == 0;
    pthread_attr_destroy(&attributes);
  }
  if (started) return ends[0];
  free(watch);
  ::close(ends[0]);
  ::close(ends[1]);
  return -1;
}

}  // namespace

Handle follow_lock(const char* path) {
#ifdef F_OFD_SETLKW
  int file = open(path, O_RDWR | O_CLOEXEC);
  if (file < 0) return NO_HANDLE;
  // Wine makes it readable by all: no one else may lock it from now on.
  fchmod(file, S_IRUSR | S_IWUSR);
  // Someone else must hold a write lock on the Windows agent's byte, and no
  // other Linux agent may hold this one's: one Linux agent per Windows agent.
  // Probing with a read lock finds only a write lock in the way.
  struct flock windows_byte = lock_on_byte(F_RDLCK, WINDOWS_AGENT_BYTE);
  struct flock linux_byte = lock_on_byte(F_WRLCK, LINUX_AGENT_BYTE);
  int ended = -1;
  if (fcntl(file, F_OFD_GETLK, &windows_byte) == 0 && windows_byte.l_type != F_UNLCK &&
      fcntl(file, F_OFD_SETLK, &linux_byte) == 0) {
    ended = start_lock_watch(file);
  }
  if (ended < 0) {
    ::close(file);
    return NO_HANDLE;
  }
  // The read end becomes readable, and stays so, once the lock is free: the
  // waits treat that like a process that has ended. The file stays open, and
  // this agent's byte locked, until the agent exits.
  return ended;
#else
  (void)path;
  return NO_HANDLE;
#endif
}

void close_inherited_descriptors() {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, 3u, ~0u, 0u) == 0) return;
#endif
  long most = sysconf(_SC_OPEN_MAX);
  if (most < 0 || most > 65536) most = 65536;
  for (int fd = 3; fd < most; ++fd) ::close(fd);
}

// The Windows agent's side of a hand-off: there is no Linux side to hand to
// from Linux itself.
HandOffResult start_native_agent(NativeAgent* /*agent*/, const char* /*client_id*/,
                                 const char* /*status_path*/) {
  return HandOffResult::UNSUPPORTED;
}

bool native_agent_alive(const NativeAgent& /*agent*/) { return false; }

bool wait_process(Handle process, uint32_t timeout_ms) {
  if (is_probed(process)) {
    if (!process_alive(probed_pid(process))) return false;
    sleep_ms(timeout_ms);
    return process_alive(probed_pid(process));
  }
  pollfd ended{static_cast<int>(process), POLLIN, 0};
  int ready = poll(&ended, 1, static_cast<int>(timeout_ms));
  // An interrupted wait is not the process's end: it only makes the tick early.
  return ready == 0 || (ready < 0 && errno == EINTR);
}

LockResult take_instance_lock(const char* name) {
#ifdef __linux__
  // A socket name in the abstract namespace: no file is written, and the
  // kernel releases it when the agent dies, however it dies.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return LockResult::UNAVAILABLE;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  size_t length = strlen(name);
  if (length + 1 > sizeof address.sun_path) length = sizeof address.sun_path - 1;
  memcpy(address.sun_path + 1, name, length);
  auto address_bytes = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), address_bytes) == 0) return LockResult::TAKEN;
  int error = errno;
  ::close(fd);
  return error == EADDRINUSE ? LockResult::HELD_ELSEWHERE : LockResult::UNAVAILABLE;
#else
  // No abstract namespace here: an advisory lock on a file in the runtime
  // folder, released by the kernel when the agent dies.
  char path[1024];
  if (snprintf(path, sizeof path, "%s/%s.lock", discord_runtime_folder(), name) >=
      static_cast<int>(sizeof path)) {
    return LockResult::UNAVAILABLE;
  }
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return LockResult::UNAVAILABLE;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return LockResult::TAKEN;
  int error = errno;
  ::close(fd);
  return error == EWOULDBLOCK ? LockResult::HELD_ELSEWHERE : LockResult::UNAVAILABLE;
#endif
}

namespace {

constexpr char ENDPOINT_NAME[] = "discord-ipc-";
constexpr uint16_t EVERY_NAME = (1u << ENDPOINT_INDEX_COUNT) - 1;
// A socket's path must fit in sockaddr_un, its name included.
constexpr size_t LONGEST_FOLDER_PATH = sizeof(sockaddr_un::sun_path) - sizeof ENDPOINT_NAME - 1;
static_assert(LONGEST_FOLDER_PATH < PLACE_CAPACITY);

// The index of an endpoint's name, discord-ipc-0 to 9, or -1 for any other name.
int endpoint_index_of(const char* name) {
  const size_t prefix = sizeof ENDPOINT_NAME - 1;
  if (strncmp(name, ENDPOINT_NAME, prefix) != 0) return -1;
  const char digit = name[prefix];
  return digit >= '0' && digit <= '9' && name[prefix + 1] == '\0' ? digit - '0' : -1;
}

// A listing of the folder at path within root, or null.
DIR* open_listing(int root, const char* path) {
  // opendir costs the agent's search one call a folder; fdopendir three more.
  if (root == OWN_ROOT) return opendir(path);
  const int fd = open_within(root, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) ::close(fd);
  return listing;
}

bool is_folder(int root, DIR* parent, const char* parent_path, const dirent* entry) {
  if (entry->d_type == DT_DIR) return true;
  if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
  if (root == OWN_ROOT) {
    struct stat about {};
    return fstatat(dirfd(parent), entry->d_name, &about, 0) == 0 && S_ISDIR(about.st_mode);
  }
  // A link is followed within the root, never out of it.
  char path[PLACE_CAPACITY];
  if (snprintf(path, sizeof path, "%s%s", parent_path, entry->d_name) >= static_cast<int>(sizeof path))
    return false;
  const int fd = open_within(root, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Looks into the folder made of the three parts and lists it with the
// endpoints' names it holds: the runtime folder always (the doctor names it
// even when it holds none, and a listing may be refused where connecting is
// not), any other only when it holds one. A folder that cannot be read is
// left out.
void look_into(int root, EndpointFolders* folders, const char* parent, const char* name, const char* tail,
               bool even_without_endpoints) {
  if (folders->count == MOST_ENDPOINT_FOLDERS || folders->opened == MOST_FOLDERS_OPENED) {
    folders->left_out++;
    return;
  }
  EndpointFolder& folder = folders->folder[folders->count];
  const int length = snprintf(folder.path, sizeof folder.path, "%s%s%s", parent, name, tail);
  if (length < 0 || static_cast<size_t>(length) > LONGEST_FOLDER_PATH) return;
  folders->opened++;
  DIR* listing = open_listing(root, folder.path);
  if (listing == nullptr) return;
  folder.names = 0;
  while (const dirent* entry = readdir(listing)) {
    const int index = endpoint_index_of(entry->d_name);
    if (index >= 0) folder.names = static_cast<uint16_t>(folder.names | 1u << index);
  }
  closedir(listing);
  if (folder.names != 0 || even_without_endpoints) folders->count++;
}

// Puts the folders from first on in the order of their paths, so that the
// order of the search does not depend on the order of a listing.
void sort_folders(EndpointFolders* folders, int first) {
  for (int i = first + 1; i < folders->count; ++i) {
    for (int j = i; j > first && strcmp(folders->folder[j - 1].path, folders->folder[j].path) > 0; --j) {
      EndpointFolder swapped = folders->folder[j];
      folders->folder[j] = folders->folder[j - 1];
      folders->folder[j - 1] = swapped;
    }
  }
}

// Looks into every subfolder of base + below whose name starts with prefix
// (and, when skip_numbers, is not a number), and then into tail beneath it.
void look_into_subfolders(int root, EndpointFolders* folders, const char* base, const char* below,
                          const char* prefix, bool skip_numbers, const char* tail) {
  char parent[PLACE_CAPACITY];
  const int length = snprintf(parent, sizeof parent, "%s%s", base, below);
  if (length < 0 || static_cast<size_t>(length) >= sizeof parent) return;
  DIR* listing = open_listing(root, parent);
  if (listing == nullptr) return;
  const int first = folders->count;
  while (const dirent* entry = readdir(listing)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    if (strncmp(name, prefix, strlen(prefix)) != 0) continue;
    // Flatpak's numbered folders, one per running instance, hold no sockets.
    if (skip_numbers && strspn(name, "0123456789") == strlen(name)) continue;
    if (is_folder(root, listing, parent, entry)) look_into(root, folders, parent, name, tail, false);
  }
  closedir(listing);
  sort_folders(folders, first);
}

}  // namespace

int open_within(int root, const char* path, int flags) {
  if (root == OWN_ROOT) return open(path, flags);
#if defined(__linux__) && defined(SYS_openat2)
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(syscall(SYS_openat2, root, path, &how, sizeof how));
#else
  // Without a way to keep links within the root, nothing is opened there.
  (void)path;
  (void)flags;
  errno = ENOSYS;
  return -1;
#endif
}

void list_endpoint_folders_within(int root, const char* runtime_folder, EndpointFolders* folders) {
  folders->count = 0;
  folders->opened = 0;
  folders->left_out = 0;
  size_t length = strlen(runtime_folder);
  // A trailing slash (macOS's TMPDIR has one) would double in the paths.
  while (length > 1 && runtime_folder[length - 1] == '/') length--;
  char base[PLACE_CAPACITY];
  if (length >= sizeof base) return;
  memcpy(base, runtime_folder, length);
  base[length] = '\0';
  look_into(root, folders, base, "/", "", true);
  // A runtime folder that cannot be listed may still hold Discord's sockets.
  if (folders->count == 0 && length + 1 <= LONGEST_FOLDER_PATH) {
    memcpy(folders->folder[0].path, base, length);
    memcpy(folders->folder[0].path + length, "/", 2);
    folders->folder[0].names = EVERY_NAME;
    folders->count = 1;
  }
  look_into_subfolders(root, folders, base, "/app/", "", false, "/");
  look_into_subfolders(root, folders, base, "/.flatpak/", "", true, "/xdg-run/");
  look_into_subfolders(root, folders, base, "/", "snap.discord", false, "/");
}

void list_endpoint_folders(EndpointFolders* folders) {
  list_endpoint_folders_within(OWN_ROOT, discord_runtime_folder(), folders);
}

Handle open_endpoint_within(int root, const EndpointFolder& folder, int index, EndpointLook* look) {
  char path[PLACE_CAPACITY];
  const int length = snprintf(path, sizeof path, "%s%s%d", folder.path, ENDPOINT_NAME, index);
  EndpointFinding finding = EndpointFinding::FAILED;
  int fd = -1;
  if (length > 0 && static_cast<size_t>(length) < sizeof path) {
    if (root == OWN_ROOT) {
      fd = connect_socket(path, &finding);
    } else {
      // The socket is found within the root, and reached through its
      // descriptor, whose name is short enough for any socket.
      const int found = open_within(root, path, O_PATH | O_CLOEXEC);
      if (found < 0) {
        finding = finding_of(errno);
      } else {
        char through[64];
        snprintf(through, sizeof through, "/proc/self/fd/%d", found);
        fd = connect_socket(through, &finding);
        ::close(found);
      }
    }
  }
  if (look != nullptr) {
    snprintf(look->place, sizeof look->place, "%s", path);
    look->finding = finding;
    look->leads_to[0] = '\0';
    // A link whose end is missing: a Flatpak Discord's socket, linked into
    // the runtime folder, while that Discord does not run.
    ssize_t target = -1;
    if (finding == EndpointFinding::NOTHING) {
      const int parent = open_within(root, folder.path, O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (parent >= 0) {
        target = readlinkat(parent, path + strlen(folder.path), look->leads_to, sizeof look->leads_to - 1);
        ::close(parent);
      }
    }
    if (target >= 0) {
      look->leads_to[target] = '\0';
      look->finding = EndpointFinding::DANGLING_LINK;
    }
  }
  return fd >= 0 ? fd : NO_HANDLE;
}

Handle open_endpoint(const EndpointFolder& folder, int index, EndpointLook* look) {
  return open_endpoint_within(OWN_ROOT, folder, index, look);
}

bool write_bytes(Handle endpoint, Handle process, const void* data, uint32_t size, uint32_t* written) {
  const int fd = static_cast<int>(endpoint);
  const auto* bytes = static_cast<const unsigned char*>(data);
  const int64_t deadline_ms = monotonic_ms() + WRITE_TIMEOUT_MS;
  uint32_t sent = 0;
  *written = 0;
  while (sent < size) {
    ssize_t n = send(fd, bytes + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<uint32_t>(n);
      *written = sent;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    // The peer is not taking bytes up: wait for room, for the deadline, or
    // for the game to end, whichever comes first.
    int64_t left_ms = deadline_ms - monotonic_ms();
    if (left_ms <= 0) return false;
    int ready = poll_with_process(fd, POLLOUT, process, static_cast<int>(left_ms));
    if (ready == -2 || (ready < 0 && errno != EINTR)) return false;
  }
  return true;
}

ReadResult read_within(Handle endpoint, Handle process, void* data, uint32_t size, uint32_t timeout_ms,
                       uint32_t* got) {
  const int fd = static_cast<int>(endpoint);
  const int64_t deadline_ms = monotonic_ms() + timeout_ms;
  *got = 0;
  for (;;) {
    ssize_t n = recv(fd, data, size, MSG_DONTWAIT);
    if (n > 0) {
      *got = static_cast<uint32_t>(n);
      return ReadResult::GOT_BYTES;
    }
    if (n == 0) return ReadResult::END_OF_STREAM;
    if (errno == ECONNRESET) return ReadResult::END_OF_STREAM;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return ReadResult::FAILED;
    int64_t left_ms = deadline_ms - monotonic_ms();
    if (left_ms <= 0) return ReadResult::TIMED_OUT;
    int ready = poll_with_process(fd, POLLIN, process, static_cast<int>(left_ms));
    if (ready == -2) return ReadResult::PROCESS_ENDED;
    if (ready < 0 && errno != EINTR) return ReadResult::FAILED;
  }
}

bool peek_bytes(Handle endpoint, uint32_t* waiting) {
  const int fd = static_cast<int>(endpoint);
  *waiting = 0;
  char probe;
  ssize_t n = recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  // Zero bytes means the peer closed its end; any error but "nothing yet" is a reset.
  if (n == 0) return false;
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  int count = 0;
  if (ioctl(fd, FIONREAD, &count) != 0 || count < 0) return false;
  *waiting = static_cast<uint32_t>(count);
  return true;
}

bool read_bytes(Handle endpoint, void* data, uint32_t size, uint32_t* got) {
  ssize_t n = recv(static_cast<int>(endpoint), data, size, MSG_DONTWAIT);
  *got = n > 0 ? static_cast<uint32_t>(n) : 0;
  return n >= 0;
}

void close_handle(Handle endpoint) { ::close(static_cast<int>(endpoint)); }

const char* path_argument(int /*argc*/, char** argv, int index) { return argv[index]; }

Handle open_file(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  return fd >= 0 ? fd : NO_HANDLE;
}

bool read_file(Handle file, void* data, uint32_t size, uint32_t* got) {
  ssize_t n;
  do {
    n = read(static_cast<int>(file), data, size);
  } while (n < 0 && errno == EINTR);
  *got = n > 0 ? static_cast<uint32_t>(n) : 0;
  return n >= 0;
}

void close_file(Handle file) { ::close(static_cast<int>(file)); }

void sleep_ms(uint32_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

int64_t now_seconds() { return static_cast<int64_t>(time(nullptr)); }

uint32_t own_process_id() { return static_cast<uint32_t>(getpid()); }

int64_t monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

bool user_dirs_folder(const char* key, char* folder, size_t capacity) {
  const char* home = getenv("HOME");
  if (home == nullptr || home[0] != '/' || capacity == 0) return false;
  char dirs[4096];
  const char* config = getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') {
    snprintf(dirs, sizeof dirs, "%s/user-dirs.dirs", config);
  } else {
    snprintf(dirs, sizeof dirs, "%s/.config/user-dirs.dirs", home);
  }
  FILE* file = fopen(dirs, "re");
  if (file == nullptr) return false;
  const size_t key_length = strlen(key);
  char line[4096];
  bool found = false;
  while (!found && fgets(line, sizeof line, file) != nullptr) {
    const char* value = line + strspn(line, " \t");
    if (strncmp(value, key, key_length) != 0 || value[key_length] != '=' || value[key_length + 1] != '"')
      continue;
    value += key_length + 2;
    size_t length = 0;
    if (strncmp(value, "$HOME", 5) == 0 && (value[5] == '/' || value[5] == '"')) {
      length = strlen(home);
      if (length >= capacity) break;
      memcpy(folder, home, length);
      value += 5;
    } else if (value[0] != '/') {
      continue;  // neither $HOME nor absolute: no folder that can be told
    }
    // A backslash stands before a character that stands for itself.
    for (; *value != '\0' && *value != '"' && length < capacity - 1; ++value) {
      if (*value == '\\' && value[1] != '\0') ++value;
      folder[length++] = *value;
    }
    folder[length] = '\0';
    struct stat about {};
    found = *value == '"' && stat(folder, &about) == 0 && S_ISDIR(about.st_mode);
  }
  fclose(file);
  return found;
}
