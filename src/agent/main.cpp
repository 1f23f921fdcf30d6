// The program's entry: all it has to say is its exit code.
#include "agent/agent.h"

int main(int argc, char** argv) { return run_agent(argc, argv); }
