// Starting, watching and ending the real programs of an end-to-end test.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

struct Child {
  intptr_t handle = -1;  // a Windows process handle or a POSIX pid
  uint32_t pid = 0;
  bool running = false;
  int exit_code = -1;
};

// Every text here is UTF-8, paths and arguments included; on Windows they
// are handed on as UTF-16, so no character is lost to the ANSI code page.
struct SpawnOptions {
  std::string folder;       // working folder; empty: this one
  std::string output_path;  // standard output and error go here; empty: inherited
  std::vector<std::pair<std::string, std::string>> environment;  // added to this one's
  int user_id = -1;       // POSIX: runs as this user and group id; -1: as this one
  bool no_input = false;  // standard input from NUL (/dev/null); otherwise inherited
};

// Starts argv[0] with the arguments after it, exactly as given (no shell).
Child spawn_process(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Waits up to timeout_ms for the child to end. Returns true when it has
// ended; its exit code is then in child->exit_code.
bool wait_for_exit(Child* child, int timeout_ms);

// Ends the child at once, as a crash or a task manager would, and reaps it.
void kill_process(Child* child);

// The folder this test program lives in, with a trailing separator.
std::string program_folder();

// The file name of a program built beside this one.
std::string sibling_program(const std::string& name);

// Puts from in the place of to in one step, as a game client should write
// its status file, so that no reader ever sees half a file.
bool replace_file(const std::string& from, const std::string& to);

// Opens a file as fopen does, by a UTF-8 path.
FILE* open_file_utf8(const std::string& path, const char* mode);

// Makes a folder, by a UTF-8 path. Returns false when it could not.
bool make_folder_utf8(const std::string& path);

// Makes a pipe that nothing ever reads, in folder where a pipe needs one,
// and returns its name for SpawnOptions::output_path: whoever writes to it
// is held up once its small buffer is full. It lasts as long as this
// program.
std::string unread_pipe(const std::string& folder);

// Keeps the programs a test starts apart from every other test's, as a
// player's are from another user's: on POSIX a user id of the test's own
// (root only), which folder is given to, into *user_id; on Windows every
// test has its suite's Wine to itself, and *user_id is -1 (as this one).
// Returns false where that cannot be had.
bool user_of_its_own(const std::string& folder, int* user_id);

// True while an agent holds the one-per-game lock for this game pid.
bool instance_lock_taken(uint32_t game_pid);

uint32_t current_pid();

// Where a stand-in Discord serves index: the socket discord-ipc-N in folder
// on POSIX, the pipe \\.\pipe\discord-ipc-N on Windows.
std::string endpoint_place(const std::string& folder, int index);

void pause_ms(int ms);
int64_t wall_seconds();
int64_t wall_ms();  // a clock for intervals, in milliseconds
