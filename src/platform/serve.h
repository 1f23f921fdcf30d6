// Serving Discord's endpoint to many clients from one thread, for the
// stand-in Discord: the platform's half of its event loop, one file per
// platform (serve_posix, serve_win32). The loop core above owns the
// connections' numbers and queues; a backend owns the endpoint and moves
// the bytes. Its whole contract:
//   - serve_create makes a backend for at most `slots` connections at once;
//     a slot is a connection's place, from 0, free again once it has ended;
//   - serve_take takes an endpoint that nobody serves (replacing a socket
//     that a dead server left) and never touches one that someone serves;
//   - serve_listen, serve_refuse and serve_release take connections, refuse
//     them but keep the name, or give the name up;
//   - serve_wait waits at most timeout_ms and hands what happened to
//     on_event, one event at a time; RECEIVED's bytes live until it returns;
//   - serve_send hands over what the client takes up now, without waiting;
//     serve_pause stops or resumes reading; serve_close closes at once;
//   - every connection reported CONNECTED ends exactly once: it is reported
//     ENDED (the client went, or its connection failed), or serve_close
//     closes it; never both, and nothing is reported of it after either.
#pragma once

#include <cstddef>
#include <cstdint>

struct ServeBackend;

enum class ServeEventKind {
  CONNECTED,  // a client connected in this slot
  RECEIVED,   // it sent data, size bytes
  SENT,       // it can take more: serve_send again
  ENDED,      // it went, or its connection failed; the slot is free
};

struct ServeEvent {
  ServeEventKind kind;
  int slot;
  const char* data;
  size_t size;
};

// buffer_bytes: the size of each pipe instance's buffers on Windows (0 for
// the default); sockets keep the system's.
ServeBackend* serve_create(int slots, uint32_t buffer_bytes);

enum class TakeResult {
  TAKEN,
  SERVED,  // someone serves it (a running Discord): left as it is
  FAILED,
};

// Takes endpoint number index: on POSIX the socket discord-ipc-N in folder
// (null: Discord's runtime folder), private to this user, on Windows the
// pipe. Writes where it is into where (capacity bytes) in any case.
TakeResult serve_take(ServeBackend* backend, const char* folder, int index, char* where, size_t capacity);

// Takes connections on the endpoint taken. Returns false when it cannot.
bool serve_listen(ServeBackend* backend);

// Keeps the endpoint's name but refuses every new connection, as a Discord
// that is starting up; connections already made go on.
bool serve_refuse(ServeBackend* backend);

// Gives the endpoint's name up; connections already made go on.
void serve_release(ServeBackend* backend);

void serve_wait(ServeBackend* backend, int64_t timeout_ms,
                void (*on_event)(void* context, const ServeEvent& event), void* context);

// Hands over at most size bytes. Returns how many the client took up now
// (0: none now; a SENT event says when to try again), or -1 when its
// connection has failed, which an ENDED event reports later.
int64_t serve_send(ServeBackend* backend, int slot, const char* data, size_t size);

// True while bytes that serve_send took are still on their way to the
// client (a write the system has not finished), so that a close now could
// lose them.
bool serve_sending(const ServeBackend* backend, int slot);

void serve_pause(ServeBackend* backend, int slot, bool paused);

// Closes the connection at once; what the client has not taken up of what
// was sent may be lost. What it did take stays readable, as after Discord's
// own hang-up.
void serve_close(ServeBackend* backend, int slot);

// Keeps this program's console from ever holding its output back (on
// Windows, QuickEdit's selection would), and shows UTF-8, until it exits.
void prepare_console();

// From here on, a request to stop (Ctrl-C; on POSIX SIGTERM and SIGHUP; on
// Windows Ctrl-Break and the console closing) ends serve_wait early and
// makes stop_requested true, instead of ending the program at once, so
// that it can say it stopped. A signal that the program's starter set to be
// ignored (nohup's SIGHUP, a background command's SIGINT) stays ignored. A
// second request ends the program at once, as the signal would have
// (Windows: STATUS_CONTROL_C_EXIT), without waiting for anything. After
// stop_requested, the program ends itself soon: a closing console waits
// for it only a few seconds.
void watch_for_stop(ServeBackend* backend);
bool stop_requested();

// Ends the program at once with exit_code, putting the console back as it
// was, and without waiting for output that a reader holds up.
[[noreturn]] void end_now(int exit_code);

// The stand-in's page of profile cards: files that a browser reads while
// the stand-in rewrites them, in a folder that is opened once.

constexpr size_t PAGE_PATH_CAPACITY = 4096;

// A folder the page's files are written into. On POSIX it is held open,
// and every file goes into the very folder that was opened and checked,
// whatever its path comes to name later.
struct PageFolder;

struct PagePlace {
  char path[PAGE_PATH_CAPACITY];  // the folder, absolute, in UTF-8, without a trailing separator
  // The private folder's first name, when it was someone else's (a link,
  // another user's) and a name of this user's own beside it was taken.
  char passed_by[PAGE_PATH_CAPACITY];
};

// Opens the place the page goes unless told: a folder that every browser of
// the user's opens files from and that no one else writes in. On POSIX the
// desktop's download folder (XDG_DOWNLOAD_DIR in user-dirs.dirs, unless it
// names the home folder itself, which is how a desktop turns it off; else
// ~/Downloads when it is there), since a browser installed as a Snap or a
// Flatpak has a /tmp of its own, when this user can write in it; else a
// folder of the user's own in the temporary folder (TMPDIR, else /tmp),
// made private, and never one that is a link, another user's, or open to
// others: when its name is taken, the first of a few fixed names after it
// that is the user's own or free. On Windows the user's own temporary
// folder. Returns null when there is none.
PageFolder* open_default_page_folder(PagePlace* place);

// Opens the folder at path (absolute), where the page was asked to go.
// Returns null when it cannot.
PageFolder* open_page_folder(const char* path);

enum class ReplaceResult {
  REPLACED,
  HELD,    // a reader holds the file open for a moment (Windows): try again later
  FAILED,  // trying again will not help
};

// Replaces the file name in folder with size bytes in one step: they are
// written to a new file beside it, which is then renamed over it, so that a
// reader sees the old file or the new one whole, never a part. The file is
// the user's alone. Leaves name as it was unless REPLACED.
ReplaceResult replace_page_file(PageFolder* folder, const char* name, const char* data, size_t size);

// The absolute form of path, with '/' between its names on every platform
// (C:/Users/... on Windows), in UTF-8. The file itself need not exist.
// Returns false when it cannot be made or does not fit.
bool absolute_path(const char* path, char* out, size_t capacity);

// Whether path names a regular file (or a link to one) this user can see.
bool is_file(const char* path);
