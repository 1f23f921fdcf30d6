// The agent's only window on the operating system, as free functions,
// grouped by who calls them: the agent's lifetime, Discord's endpoint, the
// status file and the clock (agent and doctor); the hand-off between the
// Windows and the Linux agent under Wine; and what only the doctor asks.
// One implementation is linked per build (win32, posix, or the scripted fake
// of the unit tests); the doctor's own calls live in a file of their own
// (win32_doctor, posix_doctor), so that the agent imports none of them.
// Nothing above this header includes an OS header.
#pragma once

#include <cstddef>
#include <cstdint>

// A test-only build of the soak run shrinks every duration by this factor so
// that thousands of ticks fit into a minute; shipped builds keep 1.
#ifndef BRELLVIK_TIME_DIVISOR
#define BRELLVIK_TIME_DIVISOR 1
#endif

constexpr uint32_t scaled_ms(uint32_t ms) { return ms / BRELLVIK_TIME_DIVISOR; }

// An open process, lock, file or endpoint: a Windows HANDLE or a POSIX descriptor.
using Handle = intptr_t;
constexpr Handle NO_HANDLE = -1;

// ---------------------------------------------------------------------------
// The agent's lifetime: the watched game and the one-agent-per-game lock.

// Opens the watched process for waiting only. Returns NO_HANDLE when there is
// no such process, no access, or pid is 0. The handle is never closed: the
// operating system releases it when the agent exits.
Handle open_process(uint32_t pid);

// Waits at most timeout_ms for the process to end. Returns true when it still
// runs after the whole time; false when it ended or the wait itself failed.
bool wait_process(Handle process, uint32_t timeout_ms);

enum class LockResult {
  TAKEN,           // this agent now serves the pid
  HELD_ELSEWHERE,  // another agent already serves it
  UNAVAILABLE,     // the lock could not be made; the agent runs without it
};

// Takes the machine-wide lock of this name, held until the agent exits.
LockResult take_instance_lock(const char* name);

// ---------------------------------------------------------------------------
// Discord's IPC endpoint.

// A frame write that the peer does not take up within this time fails, so a
// Discord that stopped reading can never hold the agent past the game's end.
constexpr uint32_t WRITE_TIMEOUT_MS = scaled_ms(1000);

// Discord's endpoints are numbered 0 to 9 in each place it may listen.
constexpr int ENDPOINT_INDEX_COUNT = 10;
constexpr size_t PLACE_CAPACITY = 128;

// One place where Discord's endpoints may be: on POSIX a folder that may hold
// the sockets discord-ipc-0 to 9, on Windows the namespace of the pipes
// \\.\pipe\discord-ipc-0 to 9.
struct EndpointFolder {
  char path[PLACE_CAPACITY];  // ends in a separator: the endpoint's name follows it
  uint16_t names;             // bit i: discord-ipc-i is there, or may be
};

// An attempt lists at most this many folders that hold an endpoint (more
// Discords than any desktop runs), and opens at most MOST_FOLDERS_OPENED
// folders to find them: a few system calls each, and a desktop has a
// couple of folders for every Flatpak app it ever ran, which hold none.
constexpr int MOST_ENDPOINT_FOLDERS = 32;
constexpr int MOST_FOLDERS_OPENED = 1024;

struct EndpointFolders {
  int count;
  int opened;    // folders opened to look for endpoints
  int left_out;  // folders that might have held Discord, not looked into for either limit
  EndpointFolder folder[MOST_ENDPOINT_FOLDERS];
};

// The folder Discord's sockets live in on POSIX: $XDG_RUNTIME_DIR, else
// $TMPDIR, $TMP, $TEMP, else /tmp. Empty on Windows, whose pipes live in no
// folder.
const char* discord_runtime_folder();

// Lists where Discord may listen, in the order to try them. On POSIX: the
// runtime folder ($XDG_RUNTIME_DIR, else $TMPDIR, $TMP, $TEMP, /tmp),
// always; then, of the folders below it that hold a discord-ipc-N, the
// folder of every Flatpak app in its app/ subfolder; then the private
// runtime folder, .flatpak/<app-id>/xdg-run/, of every Flatpak app; then
// every snap.discord* folder of a Snap. On Windows: the pipe namespace.
void list_endpoint_folders(EndpointFolders* folders);

// What one place where an endpoint may live held, for a report.
enum class EndpointFinding {
  NOTHING,        // no pipe or socket of that name
  REFUSED,        // a socket that takes no connections (a Discord that quit)
  BUSY,           // all instances in use, or the listener's queue full
  ACCESS_DENIED,  // the listener runs with other rights than this program
  OTHER_USER,     // a socket whose listener runs as another user
  OTHER_SESSION,  // a pipe served by a program in another Windows session
  DANGLING_LINK,  // a symbolic link that leads nowhere (a Flatpak Discord that does not run)
  ACCEPTED,
  FAILED,  // anything else
};

struct EndpointLook {
  char place[PLACE_CAPACITY];  // the pipe name or socket path, cut to fit
  EndpointFinding finding;
  char leads_to[PLACE_CAPACITY];  // where a DANGLING_LINK leads, cut to fit
};

// Opens endpoint number index (0 to 9) in folder for reading and writing.
// Returns NO_HANDLE when nothing listening there accepts the connection, and
// when the listener is not the player's own: another user's socket, or a
// pipe served in another Windows session (it could be anyone's on a shared
// machine, and would then read the player's activity). When look is given,
// it receives the place and what was found there.
Handle open_endpoint(const EndpointFolder& folder, int index, EndpointLook* look);

// How a wait on the Discord endpoint ended.
enum class ReadResult {
  GOT_BYTES,      // at least one byte was read
  END_OF_STREAM,  // the peer closed or reset the connection
  TIMED_OUT,
  PROCESS_ENDED,  // the watched process ended first
  FAILED,
};

// Writes size bytes, giving up after WRITE_TIMEOUT_MS or when process ends
// (NO_HANDLE: watch nothing). Stores the number of bytes taken up in
// *written. Returns false when the write failed; a true result may still
// have taken fewer bytes.
bool write_bytes(Handle endpoint, Handle process, const void* data, uint32_t size, uint32_t* written);

// Reads at most size bytes, waiting up to timeout_ms for the first of them,
// and no longer once process has ended. *got holds the count read.
ReadResult read_within(Handle endpoint, Handle process, void* data, uint32_t size, uint32_t timeout_ms,
                       uint32_t* got);

// Stores the number of bytes waiting to be read in *waiting, without waiting
// for any. Returns false when the peer has closed or reset the connection.
bool peek_bytes(Handle endpoint, uint32_t* waiting);

// Reads at most size bytes that peek_bytes reported as waiting. Returns false
// on failure; *got holds the count read (0 at end of stream).
bool read_bytes(Handle endpoint, void* data, uint32_t size, uint32_t* got);

void close_handle(Handle endpoint);

// ---------------------------------------------------------------------------
// The status file.

// The command-line argument at index (below argc) as a path for open_file.
// On Windows that is the wide argument in UTF-8 (the narrow one has lost every
// character outside the ANSI code page); elsewhere it is argv[index] itself.
// The text lives until the agent exits.
const char* path_argument(int argc, char** argv, int index);

// Opens a file for reading only, sharing it so that the game can replace or
// delete it while it is open; on Windows a path too long for the plain form
// is opened in the long form. Returns NO_HANDLE when it cannot be opened.
Handle open_file(const char* path);

// Reads at most size bytes. Returns false on failure; *got is 0 at the end.
bool read_file(Handle file, void* data, uint32_t size, uint32_t* got);

void close_file(Handle file);

// ---------------------------------------------------------------------------
// Time and identity.

void sleep_ms(uint32_t ms);

// Seconds since the Unix epoch.
int64_t now_seconds();

// Milliseconds on a clock that only moves forward, for deadlines.
int64_t monotonic_ms();

// This program's own process id.
uint32_t own_process_id();

// ---------------------------------------------------------------------------
// Under Wine on a Linux host, Discord may listen only on the Linux side,
// where no Windows program reaches it. The Windows agent then starts the
// Linux agent shipped beside it, which follows a lock file that the Windows
// agent holds for its whole run. The file's byte 0 is the Windows agent's:
// the Linux agent lives as long as that lock is held. Byte 1 is the Linux
// agent's, locked for its whole run, so that the Windows agent can tell
// whether it still lives.

// The Windows agent's side of the hand-off: the lock file it holds.
struct NativeAgent {
  Handle lock_file = NO_HANDLE;  // opened by the first start, held until the agent exits
  Handle copy = NO_HANDLE;       // the Linux agent's executable copy, when it needs one; likewise
};

enum class HandOffResult {
  STARTED,      // the Linux agent was started
  FAILED,       // this time it could not be (no Linux agent beside the exe, a failed start)
  UNSUPPORTED,  // not Wine on a Linux host: there never is a Linux side
};

// Starts the Linux agent "brellvik-presence" shipped beside this program,
// giving it client_id, the lock file and the status file as Linux paths;
// one the installer left without its execute bit is started from a copy,
// one for the whole run, which goes when this agent ends.
HandOffResult start_native_agent(NativeAgent* agent, const char* client_id, const char* status_path);

// True while a Linux agent holds its lock on byte 1 of agent's lock file.
bool native_agent_alive(const NativeAgent& agent);

// The Linux agent's side: opens the lock file at path, makes it private to
// the user, locks byte 1 for the rest of the run, and returns a handle that
// waits and writes treat like a process, which "ends" once no one else holds
// a write lock on byte 0 any more (a read lock, which anyone may take, does
// not count). Returns NO_HANDLE when the file is missing, when no one holds
// a write lock on byte 0 (so that the agent never outlives what it follows),
// and when another Linux agent already holds byte 1. Only where the agent
// can follow a lock (Linux).
Handle follow_lock(const char* path);

// Closes every descriptor beyond the standard three that the agent was
// started with: a starter under Wine hands on some of its own.
void close_inherited_descriptors();

// ---------------------------------------------------------------------------
// Only the doctor and the stand-in call these.

// The folder the user's desktop names for key ("XDG_DESKTOP_DIR",
// "XDG_DOWNLOAD_DIR") in user-dirs.dirs ($XDG_CONFIG_HOME, else
// ~/.config), as xdg-user-dirs writes it ("$HOME/Desktop", or an absolute
// path), into folder. Returns false when it names none, or one that is not
// a folder; always on Windows, which keeps its known folders otherwise.
bool user_dirs_folder(const char* key, char* folder, size_t capacity);

// ---------------------------------------------------------------------------
// Only the doctor calls these.

// Makes the console show the UTF-8 text a console program prints.
void use_utf8_console();

constexpr size_t LANGUAGE_CODE_CAPACITY = 16;

// The language the user reads, as its code ("pl", or a locale's name such as
// "pl_PL.UTF-8" that starts with it), into code (LANGUAGE_CODE_CAPACITY);
// empty when the system does not say. On Windows the user's interface
// language; elsewhere LC_ALL, else LC_MESSAGES, else LANG, as the C library
// orders them.
void user_language(char* code);

// True under Wine on a Linux host, where Discord may listen on the Linux
// side and a Linux program beside this one can be started.
bool linux_host_under_wine();

enum class NativeDoctorRun {
  FINISHED,     // the Linux doctor ran to its end; its exit code is known
  MISSING,      // no Linux doctor beside this program
  FAILED,       // it could not be started, or ended without an exit code
  UNSUPPORTED,  // not Wine on a Linux host
};

constexpr size_t NATIVE_PLACE_CAPACITY = 1024;

// Under Wine on a Linux host: runs the Linux doctor "brellvik-presence-doctor"
// shipped beside this program, in this console, with client_id, the status
// file's Linux path (when status_path is not null), hold_seconds and the
// language code this doctor speaks in, and
// waits for it to end. *exit_code receives its exit code; where (capacity
// NATIVE_PLACE_CAPACITY) receives the Windows path it was looked for at.
// The Linux doctor's report, already shown in the console, is handed back
// into report (capacity bytes, always terminated).
NativeDoctorRun run_native_doctor(const char* client_id, const char* status_path, uint32_t hold_seconds,
                                  const char* language, int* exit_code, char* where, char* report,
                                  size_t capacity);

// The Linux doctor's side: opens the file the Windows doctor named and locks
// its byte 1 while the doctor runs (trying again for a moment when the lock
// is in the way). Returns NO_HANDLE only when the file cannot be opened.
Handle open_exit_code_file(const char* path);

// Hands the Linux doctor's result back through the file: its exit code, as
// a decimal line at the start, and the length bytes of its report from byte
// EXIT_CODE_FILE_REPORT_AT on, written first, so that a code found in the
// file always comes with the whole report.
constexpr uint32_t EXIT_CODE_FILE_REPORT_AT = 16;
void write_exit_code(Handle file, int exit_code, const char* report, size_t length);

// Where an agent stands, as the doctor reaches it from here: its view of
// the files and processes (inside a launcher's sandbox or a container, one
// of its own, which the doctor reaches through the agent's /proc entry on
// Linux), its working folder, and its environment, whose runtime folder is
// where it looks for Discord. Every call that takes a view takes null for
// the doctor's own (a client id given on its command line). Whatever is
// read through another view is that view's: no link in it leads out of it.
struct AgentView;

enum class ViewKind {
  OWN,      // the agent sees the files and processes the doctor sees
  OTHER,    // it runs in a view of its own, which the doctor can look into
  REFUSED,  // it runs in a view of its own, which cannot be looked into from here
};

struct AgentProcess;

// Opens the view of the agent found running. Never null; closed by close_agent_view.
AgentView* open_agent_view(const AgentProcess& agent);
void close_agent_view(AgentView* view);
ViewKind view_kind(const AgentView* view);

// The path the doctor opens to read the file the agent reads at path (a
// relative one from the agent's working folder), into out. Returns false
// when no such file can be reached from here.
bool path_seen_by(const AgentView* view, const char* path, char* out, size_t capacity);

// The agent's working folder as the agent names it, which it reads the
// relative path from, into folder. Returns false when path needs none (it is
// absolute as the agent's system takes it) or the folder cannot be told.
bool working_folder_of(const AgentView* view, const char* path, char* folder, size_t capacity);

// The process the agent knows as pid, as the doctor knows it, into *here.
// Returns false when it cannot be found from here.
bool process_seen_by(const AgentView* view, uint32_t pid, uint32_t* here);

// Where the agent looks for Discord, as list_endpoint_folders and
// open_endpoint do, from where it stands.
void list_endpoint_folders_seen_by(const AgentView* view, EndpointFolders* folders);
Handle open_endpoint_seen_by(const AgentView* view, const EndpointFolder& folder, int index,
                             EndpointLook* look);

// True when the agent runs inside the container Proton runs a game in (the
// Steam Linux Runtime), which sees only the Discord sockets that existed
// when the game started.
bool in_game_container(const AgentView* view);

// True when the socket at place was bound into the agent's container from
// outside when the game started (a mount point of its own).
bool endpoint_bound_from_outside(const AgentView* view, const char* place);

// The sandbox this program runs in, as a launcher installed from Flathub or
// as a Snap makes one for the games it starts: it sees only the places of
// Discord's that the sandbox lets in.
enum class SandboxKind { NONE, FLATPAK, SNAP };

constexpr size_t SANDBOX_NAME_CAPACITY = 256;
constexpr size_t SANDBOX_FILESYSTEMS_CAPACITY = 8192;

struct Sandbox {
  SandboxKind kind;
  char name[SANDBOX_NAME_CAPACITY];  // a Flatpak's app id, or a Snap's name
  // A Flatpak's filesystems= of its [Context], as its /.flatpak-info lists
  // them: entries separated by ;, each with an optional :ro, :rw or :create.
  char filesystems[SANDBOX_FILESYSTEMS_CAPACITY];
};

// Tells which sandbox the agent runs in: a Flatpak's (its /.flatpak-info),
// or a strictly confined Snap's, whose runtime folder is named
// snap.<name> (a Snap with the user's own runtime folder reaches Discord as
// any program does). NONE elsewhere, and always on Windows.
void find_sandbox(const AgentView* view, Sandbox* sandbox);

// The agents that run for this player now: processes of the agent's program
// (brellvik-presence.exe on Windows; on Linux brellvik-presence, or the copy
// a Windows agent under Wine starts it from) of the same user on Linux and
// in the same session on Windows, in no particular order.
constexpr int MOST_AGENT_PROCESSES = 8;
constexpr size_t AGENT_COMMAND_LINE_CAPACITY = 16384;

enum class CommandLineForm {
  ARGUMENTS,     // the arguments, each ended by a NUL, as Linux keeps them
  WINDOWS_LINE,  // one line, to be split by the C runtime's rules
  UNREADABLE,    // the process runs, but its command line could not be read
};

constexpr size_t AGENT_FOLDER_CAPACITY = 4096;

struct AgentProcess {
  uint32_t pid;
  CommandLineForm form;
  bool cut;  // the command line was longer than the capacity, and is cut
  // The Windows agent under Wine, as the Linux doctor finds it: its command
  // line's paths are Windows paths of its Wine prefix.
  bool under_wine;
  // UTF-8, as long as it was read or the capacity allows, always ended by
  // a NUL beyond the last argument's.
  char command_line[AGENT_COMMAND_LINE_CAPACITY];
  // Its working folder where the platform reads it with the command line
  // (Windows: from its parameters); empty when it could not.
  char working_folder[AGENT_FOLDER_CAPACITY];
};

// Under Wine, seen from Linux: the Linux path of a Windows path (C:\..., Z:\...,
// their long forms) as Wine process pid's prefix maps its drives, into
// path. Returns false when it cannot be told (a relative path, a share).
bool linux_path_under_wine(uint32_t pid, const char* windows_path, char* path, size_t capacity);

// Whether two paths name the same file: the same file where it is there,
// else the same name in the same folder.
bool same_file(const char* a, const char* b);

// Whether a file is there at path, and whether it may be run.
bool file_there(const char* path, bool* runnable);

// Fills found with at most most of them, and returns how many run.
int find_agent_processes(AgentProcess* found, int most);

// The file name of the program process pid runs, without its folder, into
// name. Returns false when it cannot be told.
bool process_program_name(uint32_t pid, char* name, size_t capacity);

// The path where the agent's program belongs, beside this doctor, into path.
// Returns true when a file is there.
bool agent_program_beside(char* path, size_t capacity);

// The path of a file of this name where a player finds it without help:
// on the desktop (on Windows the Desktop known folder, wherever it is kept,
// OneDrive included; on Linux the desktop folder the user's user-dirs.dirs
// names), else in the home folder. Returns false when there is no such
// place.
bool report_place(const char* name, char* path, size_t capacity);

// Writes the report into the file at path, replacing it, with its lines
// ended as the platform's text files end them. Returns false when it could
// not be written whole.
bool write_report(const char* path, const char* report, size_t length);

// True when the player can be asked to press a key: this program has a
// console window of its own (it was started by a double click, not from a
// console) and reads its input from it. Never on Linux.
bool console_of_its_own();

enum class KeyPressed { CLOSE, COPY };

// Waits for Enter (CLOSE) or C (COPY) in the console.
KeyPressed wait_for_close_or_copy();

// Puts the report on the clipboard as text. Returns false when it could not.
bool copy_to_clipboard(const char* report, size_t length);
