// Starting, watching and ending the real programs of an end-to-end test.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct Child {
  intptr_t handle = -1;  // a Windows process handle or a POSIX pid
  uint32_t pid = 0;
  bool running = false;
  int exit_code = -1;
};

struct SpawnOptions {
  std::string folder;       // working folder; empty: this one
  std::string output_path;  // standard output and error go here; empty: inherited
  std::vector<std::pair<std::string, std::string>> environment;  // added to this one's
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

uint32_t current_pid();

void pause_ms(int ms);
int64_t wall_seconds();
