// A Discord client driven a line at a time, for tests written in another
// language (the browser test) that must speak to the stand-in from this
// platform, as a game would: a Windows program under Wine reaches the
// Windows stand-in's pipe, which nothing outside Wine can.
//
//   brellvik-test-line-client ENDPOINT
//
// Reads commands on standard input, and prints a line for each:
//   frame OPCODE JSON  sends a frame and prints the answer, "OPCODE PAYLOAD"
//   send OPCODE JSON   sends a frame and prints "sent"
//   close              hangs up and ends
// It prints "connected" first (or "not connected" and ends with 1), and
// hangs up at the end of its input.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "standin/raw_client.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: brellvik-test-line-client ENDPOINT\n", stderr);
    return 2;
  }
  RawClient client;
  if (!client.connect_to(argv[1])) {
    puts("not connected");
    return 1;
  }
  puts("connected");
  fflush(stdout);
  static char line[1 << 16];
  while (fgets(line, sizeof line, stdin) != nullptr) {
    std::string command(line);
    while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.pop_back();
    if (command == "close") break;
    const bool answer = command.rfind("frame ", 0) == 0;
    if (!answer && command.rfind("send ", 0) != 0) {
      printf("unknown command\n");
      fflush(stdout);
      continue;
    }
    const char* rest = command.c_str() + (answer ? 6 : 5);
    char* json = nullptr;
    const unsigned long opcode = strtoul(rest, &json, 10);
    if (*json == ' ') ++json;
    if (!client.send_frame(static_cast<uint32_t>(opcode), json)) {
      puts("eof");
      return 1;
    }
    printf("%s\n", answer ? client.receive().c_str() : "sent");
    fflush(stdout);
  }
  client.disconnect();
  return 0;
}
