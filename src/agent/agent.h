// The agent's entry logic and lifetime loop.
#pragma once

#include <cstdint>

#include "platform/platform.h"

constexpr uint32_t TICK_WAIT_MS = scaled_ms(3000);

constexpr int EXIT_DONE = 0;        // the game ended, or another agent serves it
constexpr int EXIT_USAGE = 1;       // fewer than three arguments
constexpr int EXIT_NO_PROCESS = 2;  // the watched process (or lock) cannot be waited on

// Runs the agent for the whole life of the watched process and returns the
// exit code. argv holds the program name and then the arguments.
int run_agent(int argc, char** argv);
