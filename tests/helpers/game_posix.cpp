// A stand-in game for the tests: it sleeps until killed, after starting a
// program as a game client starts the agent, with {pid} in its arguments
// standing for the game's own pid.
//   brellvik-test-game [--start PROGRAM ARG...]
#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
  if (argc > 2 && strcmp(argv[1], "--start") == 0) {
    std::vector<std::string> words;
    for (int i = 2; i < argc; ++i)
      words.push_back(strcmp(argv[i], "{pid}") == 0 ? std::to_string(getpid()) : argv[i]);
    std::vector<char*> args;
    for (std::string& word : words) args.push_back(word.data());
    args.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, args[0], nullptr, nullptr, args.data(), environ) != 0) return 1;
  }
  for (;;) pause();
}
