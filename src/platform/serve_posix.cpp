// The stand-in's serving backend on POSIX: a Unix domain stream socket named
// discord-ipc-N in Discord's runtime folder, as the Discord client makes it,
// and a poll over the listener and every connection. It never blocks but in
// poll, never spins when the system is out of descriptors, and never lets a
// client's hang-up raise SIGPIPE.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/platform.h"
#include "platform/serve.h"

namespace {

// The most read from one client in one turn: a client that sends without
// pause gets its turn like any other, and no more.
constexpr size_t READ_CHUNK_BYTES = 65536;
// Out of descriptors, accepting is left alone this long: a listener that
// stays readable would otherwise make poll return at once, for ever.
constexpr int64_t OUT_OF_DESCRIPTORS_PAUSE_MS = 250;

// A request to stop, from a signal: a flag, and a byte in a pipe that the
// wait watches, so that the wait ends at once whichever thread took it.
volatile sig_atomic_t stop_signalled = 0;
int stop_pipe[2] = {-1, -1};

// The first request asks for an orderly stop; a second one means now: the
// signal's own default action ends the program, as it would have without
// the stand-in's handler, however far the stop has got.
void on_stop_signal(int signal_number) {
  if (stop_signalled != 0) {
    signal(signal_number, SIG_DFL);
    raise(signal_number);  // delivered as this handler returns
    return;
  }
  stop_signalled = 1;
  if (stop_pipe[1] >= 0) {
    const ssize_t ignored = write(stop_pipe[1], "x", 1);
    (void)ignored;
  }
}

struct Slot {
  int fd = -1;
  unsigned generation = 0;  // changes whenever the slot is freed
  bool paused = false;
  bool want_write = false;  // the last send was not taken up whole
  bool failed = false;      // a send failed: reported ENDED at the next wait
};

}  // namespace

struct ServeBackend {
  int slot_count;
  Slot* slots;
  int listener;
  bool listening;
  int64_t accept_again_ms;
  char where[sizeof(sockaddr_un::sun_path)];
  char* buffer;
};

namespace {

int find_free_slot(const ServeBackend* backend) {
  for (int i = 0; i < backend->slot_count; ++i) {
    if (backend->slots[i].fd < 0) return i;
  }
  return -1;
}

void release_slot(ServeBackend* backend, int slot) {
  Slot& s = backend->slots[slot];
  close(s.fd);
  s = Slot{-1, s.generation + 1, false, false, false};
}

// Binds a new socket at where, readable and writable by this user
// alone whatever the umask: any local program could otherwise connect, or
// watch what games say. Returns the descriptor, or -1.
int bind_private(const char* where) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, where, strlen(where) + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const mode_t old_mask = umask(S_IRWXG | S_IRWXO);
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  umask(old_mask);
  if (!bound || chmod(where, S_IRUSR | S_IWUSR) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

enum class Occupant { NONE, DEAD_SOCKET, SERVER, OTHER };

// What is at the socket's path now: connecting tells a live server from a
// socket whose server has gone (a Discord that crashed).
Occupant occupant_of(const char* where) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, where, strlen(where) + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Occupant::OTHER;
  const int connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  const int error = errno;
  close(fd);
  if (connected == 0 || error == EAGAIN) return Occupant::SERVER;  // EAGAIN: a full queue, but alive
  struct stat about {};
  if (error == ENOENT && lstat(where, &about) != 0) return Occupant::NONE;
  // A socket that refuses connections has no server left; anything else
  // that is not a socket (a link, a file) is someone's, and stays.
  if (error == ECONNREFUSED && lstat(where, &about) == 0 && S_ISSOCK(about.st_mode))
    return Occupant::DEAD_SOCKET;
  return Occupant::OTHER;
}

}  // namespace

ServeBackend* serve_create(int slots, uint32_t /*buffer_bytes*/) {
  // A client that hangs up must never kill the stand-in through a write.
  signal(SIGPIPE, SIG_IGN);
  auto* backend = new ServeBackend{};
  backend->slot_count = slots;
  backend->slots = new Slot[slots];
  backend->listener = -1;
  backend->buffer = new char[READ_CHUNK_BYTES];
  return backend;
}

TakeResult serve_take(ServeBackend* backend, const char* folder, int index, char* where, size_t capacity) {
  const int length = snprintf(backend->where, sizeof backend->where, "%s/discord-ipc-%d",
                              folder != nullptr ? folder : discord_runtime_folder(), index);
  snprintf(where, capacity, "%s", backend->where);
  if (length < 0 || static_cast<size_t>(length) >= sizeof backend->where) return TakeResult::FAILED;
  switch (occupant_of(backend->where)) {
    case Occupant::SERVER: return TakeResult::SERVED;
    case Occupant::OTHER: return TakeResult::FAILED;
    case Occupant::DEAD_SOCKET: unlink(backend->where); break;
    case Occupant::NONE: break;
  }
  backend->listener = bind_private(backend->where);
  return backend->listener >= 0 ? TakeResult::TAKEN : TakeResult::FAILED;
}

bool serve_listen(ServeBackend* backend) {
  backend->listening = backend->listener >= 0 && listen(backend->listener, SOMAXCONN) == 0;
  return backend->listening;
}

bool serve_refuse(ServeBackend* backend) {
  // A socket that listens cannot stop: a fresh one, bound but not
  // listening, refuses every connection in its place.
  if (backend->listening) {
    close(backend->listener);
    unlink(backend->where);
    backend->listener = bind_private(backend->where);
    backend->listening = false;
  }
  return backend->listener >= 0;
}

void serve_release(ServeBackend* backend) {
  if (backend->listener < 0) return;
  close(backend->listener);
  unlink(backend->where);
  backend->listener = -1;
  backend->listening = false;
}

void serve_wait(ServeBackend* backend, int64_t timeout_ms,
                void (*on_event)(void* context, const ServeEvent& event), void* context) {
  // Sends that failed since the last wait end their connections first.
  for (int i = 0; i < backend->slot_count; ++i) {
    if (backend->slots[i].fd < 0 || !backend->slots[i].failed) continue;
    release_slot(backend, i);
    on_event(context, ServeEvent{ServeEventKind::ENDED, i, nullptr, 0});
  }
  struct Watched {
    int slot;  // -1: the listener; -2: the stop pipe
    unsigned generation;
  };
  std::vector<pollfd> fds;
  std::vector<Watched> watched;
  const int64_t now_ms = monotonic_ms();
  const bool accepting =
      backend->listening && now_ms >= backend->accept_again_ms && find_free_slot(backend) >= 0;
  if (accepting) {
    fds.push_back({backend->listener, POLLIN, 0});
    watched.push_back({-1, 0});
  }
  for (int i = 0; i < backend->slot_count; ++i) {
    const Slot& s = backend->slots[i];
    if (s.fd < 0) continue;
    fds.push_back({s.fd, static_cast<short>((s.paused ? 0 : POLLIN) | (s.want_write ? POLLOUT : 0)), 0});
    watched.push_back({i, s.generation});
  }
  if (!accepting && backend->listening && now_ms < backend->accept_again_ms) {
    timeout_ms = std::min<int64_t>(timeout_ms, backend->accept_again_ms - now_ms);
  }
  if (stop_pipe[0] >= 0) {
    fds.push_back({stop_pipe[0], POLLIN, 0});
    watched.push_back({-2, 0});
  }
  if (poll(fds.data(), fds.size(), static_cast<int>(timeout_ms)) <= 0 || stop_signalled) return;

  for (size_t k = 0; k < fds.size(); ++k) {
    if (fds[k].revents == 0) continue;
    if (watched[k].slot == -2) continue;
    if (watched[k].slot < 0) {
      for (int slot; (slot = find_free_slot(backend)) >= 0;) {
        const int fd = accept4(backend->listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0 && (errno == EINTR || errno == ECONNABORTED)) continue;
        if (fd < 0 && (errno == EMFILE || errno == ENFILE))
          backend->accept_again_ms = now_ms + OUT_OF_DESCRIPTORS_PAUSE_MS;
        if (fd < 0) break;
        backend->slots[slot].fd = fd;
        on_event(context, ServeEvent{ServeEventKind::CONNECTED, slot, nullptr, 0});
      }
      continue;
    }
    const int slot = watched[k].slot;
    Slot* s = &backend->slots[slot];
    // Closed, or closed and taken again, by an earlier event of this turn.
    if (s->fd < 0 || s->generation != watched[k].generation) continue;
    if ((fds[k].revents & POLLOUT) != 0 && s->want_write) {
      s->want_write = false;
      on_event(context, ServeEvent{ServeEventKind::SENT, slot, nullptr, 0});
      if (s->fd < 0 || s->generation != watched[k].generation) continue;
    }
    const bool hung_up = (fds[k].revents & (POLLHUP | POLLERR)) != 0;
    if ((fds[k].revents & POLLIN) == 0 && !hung_up) continue;
    if (s->paused && !hung_up) continue;
    const ssize_t n = s->paused ? 0 : recv(s->fd, backend->buffer, READ_CHUNK_BYTES, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) {
      // A client that went while it was not read from is gone all the same.
      release_slot(backend, slot);
      on_event(context, ServeEvent{ServeEventKind::ENDED, slot, nullptr, 0});
      continue;
    }
    on_event(context, ServeEvent{ServeEventKind::RECEIVED, slot, backend->buffer, static_cast<size_t>(n)});
  }
}

int64_t serve_send(ServeBackend* backend, int slot, const char* data, size_t size) {
  Slot& s = backend->slots[slot];
  if (s.fd < 0 || s.failed) return -1;
  const ssize_t n = send(s.fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    s.want_write = true;
    return 0;
  }
  if (n < 0) {
    s.failed = true;
    return -1;
  }
  s.want_write = static_cast<size_t>(n) < size;
  return n;
}

bool serve_sending(const ServeBackend* /*backend*/, int /*slot*/) { return false; }

void serve_pause(ServeBackend* backend, int slot, bool paused) { backend->slots[slot].paused = paused; }

void serve_close(ServeBackend* backend, int slot) {
  if (backend->slots[slot].fd >= 0) release_slot(backend, slot);
}

void prepare_console() {}

void watch_for_stop(ServeBackend* /*backend*/) {
  if (pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) stop_pipe[0] = stop_pipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal the starter set to be ignored stays so: nohup's SIGHUP, and
    // the SIGINT that a script's background command must not take from the
    // command in the foreground.
    struct sigaction before {};
    if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
}

bool stop_requested() { return stop_signalled != 0; }

void end_now(int exit_code) { _exit(exit_code); }

struct PageFolder {
  int fd;
};

namespace {

// How many names the private folder may take, the first and those after it.
constexpr int PRIVATE_FOLDER_NAMES = 8;

bool is_folder(const char* path) {
  struct stat about {};
  return stat(path, &about) == 0 && S_ISDIR(about.st_mode);
}

bool same_folder(const char* a, const char* b) {
  struct stat first {
  }, second{};
  return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// A folder of the desktop's that this user can write in.
bool writable_folder(const char* path) { return is_folder(path) && access(path, W_OK | X_OK) == 0; }

enum class Private { OPENED, SOMEONE_ELSES, FAILED };

// A folder in a shared temporary folder that is this user's alone: made
// so, or found so, and checked through the descriptor it is then written
// through, so that no one can swap it for another meanwhile. One that is a
// link, not a folder, or another user's is never taken; this user's own is
// made private again.
Private open_private_folder(const char* path, PageFolder** folder) {
  if (mkdir(path, 0700) != 0 && errno != EEXIST) return Private::FAILED;
  struct stat seen {};
  if (lstat(path, &seen) != 0) return Private::FAILED;
  if (!S_ISDIR(seen.st_mode) || seen.st_uid != geteuid()) return Private::SOMEONE_ELSES;
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP || errno == ENOTDIR ? Private::SOMEONE_ELSES : Private::FAILED;
  struct stat about {};
  if (fstat(fd, &about) != 0 || about.st_uid != geteuid()) {
    close(fd);
    return Private::SOMEONE_ELSES;
  }
  if ((about.st_mode & 077) != 0 && fchmod(fd, 0700) != 0) {
    close(fd);
    return Private::FAILED;
  }
  *folder = new PageFolder{fd};
  return Private::OPENED;
}

}  // namespace

PageFolder* open_default_page_folder(PagePlace* place) {
  place->path[0] = place->passed_by[0] = '\0';
  const char* home = getenv("HOME");
  const bool has_home = home != nullptr && home[0] == '/';
  char folder[PATH_MAX];
  // A download folder that is the home folder itself is the desktop's way
  // of saying that there is none.
  if (user_dirs_folder("XDG_DOWNLOAD_DIR", folder, sizeof folder) &&
      !(has_home && same_folder(folder, home)) && writable_folder(folder) &&
      snprintf(place->path, sizeof place->path, "%s", folder) < static_cast<int>(sizeof place->path)) {
    if (PageFolder* opened = open_page_folder(folder)) return opened;
  }
  if (has_home && snprintf(folder, sizeof folder, "%s/Downloads", home) < static_cast<int>(sizeof folder) &&
      writable_folder(folder) &&
      snprintf(place->path, sizeof place->path, "%s", folder) < static_cast<int>(sizeof place->path)) {
    if (PageFolder* opened = open_page_folder(folder)) return opened;
  }
  const char* temporary = getenv("TMPDIR");
  if (temporary == nullptr || temporary[0] != '/') temporary = "/tmp";
  size_t length = strlen(temporary);
  while (length > 1 && temporary[length - 1] == '/') --length;
  const unsigned user = static_cast<unsigned>(geteuid());
  // The same names every run, so that the page's address stays the same:
  // when someone else took the first, the first of the others that is free
  // or this user's own.
  for (int name = 1; name <= PRIVATE_FOLDER_NAMES; ++name) {
    const int written =
        name == 1 ? snprintf(place->path, sizeof place->path, "%.*s/brellvik-discord-stand-in-%u",
                             static_cast<int>(length), temporary, user)
                  : snprintf(place->path, sizeof place->path, "%.*s/brellvik-discord-stand-in-%u-%d",
                             static_cast<int>(length), temporary, user, name);
    if (written >= static_cast<int>(sizeof place->path)) return nullptr;
    PageFolder* opened = nullptr;
    switch (open_private_folder(place->path, &opened)) {
      case Private::OPENED: return opened;
      case Private::FAILED: return nullptr;
      case Private::SOMEONE_ELSES:
        if (name == 1) snprintf(place->passed_by, sizeof place->passed_by, "%s", place->path);
        break;
    }
  }
  return nullptr;
}

PageFolder* open_page_folder(const char* path) {
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd < 0 ? nullptr : new PageFolder{fd};
}

ReplaceResult replace_page_file(PageFolder* folder, const char* name, const char* data, size_t size) {
  // A name of this process's own beside it; one that is already there (a
  // run of the same pid that was killed mid-write, or anyone else's file)
  // is never opened, only passed by.
  char aside[PATH_MAX];
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    if (snprintf(aside, sizeof aside, "%s.%d-%d.tmp", name, static_cast<int>(getpid()), attempt) >=
        static_cast<int>(sizeof aside)) {
      return ReplaceResult::FAILED;
    }
    fd = openat(folder->fd, aside, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return ReplaceResult::FAILED;
  }
  if (fd < 0) return ReplaceResult::FAILED;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool written = close(fd) == 0 && done == size;
  // No reader ever keeps a rename from taking place here: what fails now
  // fails for good.
  if (!written || renameat(folder->fd, aside, folder->fd, name) != 0) {
    unlinkat(folder->fd, aside, 0);
    return ReplaceResult::FAILED;
  }
  return ReplaceResult::REPLACED;
}

bool absolute_path(const char* path, char* out, size_t capacity) {
  char resolved[PATH_MAX];
  if (realpath(path, resolved) != nullptr) {
    return snprintf(out, capacity, "%s", resolved) < static_cast<int>(capacity);
  }
  // Not there yet: its folder resolved, and its own name after it.
  const char* slash = strrchr(path, '/');
  const char* name = slash != nullptr ? slash + 1 : path;
  char folder[PATH_MAX];
  if (slash == path) {
    snprintf(folder, sizeof folder, "/");
  } else if (slash != nullptr) {
    if (static_cast<size_t>(slash - path) >= sizeof folder) return false;
    memcpy(folder, path, static_cast<size_t>(slash - path));
    folder[slash - path] = '\0';
  } else {
    snprintf(folder, sizeof folder, ".");
  }
  if (name[0] == '\0' || realpath(folder, resolved) == nullptr) return false;
  const bool root = resolved[0] == '/' && resolved[1] == '\0';
  return snprintf(out, capacity, "%s/%s", root ? "" : resolved, name) < static_cast<int>(capacity);
}

bool is_file(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}
