// POSIX implementation of the platform (Linux; macOS kept in mind). Discord's
// endpoint is a Unix domain socket in its runtime folder. Every descriptor is
// non-blocking where a peer could otherwise stall the agent, and no write can
// raise SIGPIPE: a vanished Discord must never kill the agent.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "platform/platform.h"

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

// A stand-in handle for a process watched by probing, where pidfd_open is missing.
constexpr Handle PROBED_PROCESS = -2;

// The watched process, for the waits and for giving up a write when it ends.
pid_t watched_pid = 0;
int watched_pidfd = -1;

// Where Discord is installed as a Flatpak or a Snap, its socket lies in a
// subfolder of the runtime folder instead of in the folder itself.
const char* const ENDPOINT_SUBFOLDERS[] = {"", "app/com.discordapp.Discord/", "snap.discord/"};

bool process_alive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

int64_t monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// Discord's runtime folder: the first of these variables that is set.
const char* const RUNTIME_FOLDER_VARIABLES[] = {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"};

const char* runtime_folder() {
  for (const char* name : RUNTIME_FOLDER_VARIABLES) {
    const char* value = getenv(name);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "/tmp";
}

// Connects to the socket at path without waiting: a listener whose backlog is
// full counts as not accepting, as a busy pipe does on Windows.
int connect_socket(const char* path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  size_t length = strlen(path);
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
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

Handle open_process(uint32_t pid) {
  // pid_t is signed: larger values would name process groups, or every
  // process at once, in kill().
  if (pid == 0 || pid > 0x7FFFFFFFu) return NO_HANDLE;
  watched_pid = static_cast<pid_t>(pid);
#ifdef SYS_pidfd_open
  int fd = static_cast<int>(syscall(SYS_pidfd_open, watched_pid, 0));
  if (fd >= 0) {
    watched_pidfd = fd;
    return fd;
  }
  // Without pidfd_open (old kernel, or a sandbox that forbids it) fall back to
  // probing the process once per tick.
  if (errno != ENOSYS && errno != EPERM) return NO_HANDLE;
#endif
  return process_alive(watched_pid) ? PROBED_PROCESS : NO_HANDLE;
}

bool wait_process(Handle process, uint32_t timeout_ms) {
  if (process == PROBED_PROCESS) {
    if (!process_alive(watched_pid)) return false;
    sleep_ms(timeout_ms);
    return process_alive(watched_pid);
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
  if (snprintf(path, sizeof path, "%s/%s.lock", runtime_folder(), name) >= static_cast<int>(sizeof path)) {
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

Handle open_endpoint(int index) {
  const char* folder = runtime_folder();
  size_t folder_length = strlen(folder);
  // A trailing slash (macOS's TMPDIR has one) would double in the path.
  if (folder_length > 1 && folder[folder_length - 1] == '/') folder_length--;
  for (const char* subfolder : ENDPOINT_SUBFOLDERS) {
    char path[sizeof(sockaddr_un::sun_path)];
    int length = snprintf(path, sizeof path, "%.*s/%sdiscord-ipc-%d", static_cast<int>(folder_length), folder,
                          subfolder, index);
    if (length < 0 || length >= static_cast<int>(sizeof path)) continue;
    int fd = connect_socket(path);
    if (fd >= 0) return fd;
  }
  return NO_HANDLE;
}

bool write_bytes(Handle endpoint, const void* data, uint32_t size, uint32_t* written) {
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
    pollfd watch[2] = {{fd, POLLOUT, 0}, {watched_pidfd, POLLIN, 0}};
    int ready = poll(watch, 2, static_cast<int>(left_ms));
    if (ready < 0 && errno != EINTR) return false;
    if (watch[1].revents != 0) return false;
  }
  return true;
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

void sleep_ms(uint32_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

int64_t now_seconds() { return static_cast<int64_t>(time(nullptr)); }
