// The stand-in's command line: where it listens, where its output goes, and
// the misbehaviour the project's tests ask of it. It only reads options; it
// acts on none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int NO_INDEX = -1;

struct StandInOptions {
  int index = NO_INDEX;       // --index; NO_INDEX: the first free one, as Discord takes
  std::string folder;         // POSIX: where the socket lives; empty: Discord's runtime folder
  uint32_t buffer_bytes = 0;  // Windows: each pipe instance's buffer sizes; 0: 64 KiB
  bool help = false;          // --help, -h: the usage, and nothing else
  bool show = true;           // the readable view on standard output
  std::string page_path;      // the page of profile cards; empty: in the temporary folder
  std::string assets_folder;  // the application's art assets as image files; empty: none
  std::string events_path;    // test-only: a line per event
  std::string record_prefix;  // test-only: every byte each connection sent
  bool agent_shape = false;   // test-only: hold every message to the agent's exact shape
  // Test-only misbehaviour, for every connection or for one.
  int only_connection = 0;  // 0: every connection
  bool refuse = false;
  bool close_after_handshake = false;
  int stop_reading_after = -1;
  uint32_t flood_bytes = 0;
  bool chaos = false;
  unsigned chaos_seed = 0;
  int ready_delay_ms = 0;
  bool no_answer = false;
  bool hang_up_at_handshake = false;
  std::string refuse_activity;  // refuses every SET_ACTIVITY with this message
  std::vector<std::string> refused_clients;
};

// Fills options from the command line. Returns false, having said why on
// standard error, for an option it does not know or a value it cannot take.
bool parse_stand_in_options(int argc, char** argv, StandInOptions* options);

extern const char STAND_IN_USAGE[];
