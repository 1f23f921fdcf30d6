// The Windows agent's entry, in place of the MinGW runtime's start-up code,
// which is most of a program this small: the agent needs nothing of it but
// the argument vector. msvcrt splits the command line by its usual rules,
// without expanding * and ?, so that a status path or client id holding them
// arrives exactly as given; exit() then ends the process with the agent's
// exit code. The agent has no static constructors to run.
#include <cstdlib>

#include "agent/agent.h"

extern "C" {
struct MainArgsStartup {
  int new_mode;
};
int __getmainargs(int* argc, char*** argv, char*** env, int expand_wildcards, MainArgsStartup* startup);

[[noreturn]] void agent_start() {
  int argc = 0;
  char** argv = nullptr;
  char** env = nullptr;
  MainArgsStartup startup{0};
  if (__getmainargs(&argc, &argv, &env, 0, &startup) < 0) exit(EXIT_USAGE);
  exit(run_agent(argc, argv));
}
}
