// The stage of an end-to-end test: the real agent, the stand-in Discord peer
// and a stand-in game process, in a private folder that also serves as the
// agent's runtime folder on POSIX.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "process.h"

struct ReceivedFrame {
  int connection;
  int opcode;
  std::string payload;
};

class EndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    // Short: a socket path must fit in about a hundred bytes.
    static int serial = 0;
    folder_ = (std::filesystem::temp_directory_path() /
               ("brellvik-" + std::to_string(current_pid()) + "-" + std::to_string(++serial)))
                  .string();
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    status_path_ = path("status.txt");
  }

  void TearDown() override {
    kill_process(&agent_);
    kill_process(&game_);
    kill_process(&peer_);
    kill_process(&other_peer_);
    for (Child& child : others_) kill_process(&child);
    if (!agent_output_checked_) expect_agent_printed_nothing();
    std::error_code ignored;
    if (!HasFailure()) std::filesystem::remove_all(folder_, ignored);
  }

  // A file in the test's folder, by a UTF-8 name, as a UTF-8 path: a plain
  // string would take the ANSI code page on Windows.
  std::string path(const std::string& name) const {
    const std::u8string full = (std::filesystem::path(folder_) / fs_path(name)).u8string();
    return std::string(full.begin(), full.end());
  }

  static std::filesystem::path fs_path(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
  }

  // Every byte of the file at a UTF-8 path; empty when it cannot be read.
  static std::string file_bytes(const std::string& utf8_path) {
    std::string bytes;
    if (FILE* file = open_file_utf8(utf8_path, "rb")) {
      for (int c; (c = fgetc(file)) != EOF;) bytes += static_cast<char>(c);
      fclose(file);
    }
    return bytes;
  }

  // Where the stand-in serves index: a socket in the runtime folder, or a pipe.
  std::string endpoint(int index = 0) const { return endpoint_place(folder_, index); }

  // The runtime folder the agent and the peer look in on POSIX; run as the
  // test's player.
  SpawnOptions in_runtime_folder() const {
    SpawnOptions options;
    options.environment = {{"XDG_RUNTIME_DIR", folder_}};
    options.user_id = player_user_;
    return options;
  }

  // From here on, every program the test starts runs as a player of its
  // own, whose processes are the test's alone: what a doctor finds running
  // for the player is then this test's. Returns false where that cannot be
  // had (on POSIX, without root).
  bool play_as_a_user_of_its_own() { return user_of_its_own(folder_, &player_user_); }

  // Starts the peer and waits until it takes connections (or refuses them).
  // A peer with its own events file records its frames under that name too.
  void start_peer(const std::vector<std::string>& extra = {}, int index = 0, Child* peer = nullptr,
                  const std::string& events_name = "events.txt", const SpawnOptions& spawn = {}) {
    std::vector<std::string> argv = {sibling_program("brellvik-discord-stand-in"),
                                     "--quiet",
                                     "--index",
                                     std::to_string(index),
                                     "--events",
                                     path(events_name),
                                     "--record",
                                     path(events_name == "events.txt" ? "frames" : events_name + "-frames"),
                                     "--agent-shape",
                                     "--page",
                                     path(events_name + "-cards.html")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    size_t ready_before = count_events("listening", events_name) + count_events("refusing", events_name);
    SpawnOptions options = in_runtime_folder();
    if (spawn.user_id >= 0) options.user_id = spawn.user_id;
    Child* child = peer != nullptr ? peer : &peer_;
    *child = spawn_process(argv, options);
    ASSERT_TRUE(child->running);
    ASSERT_TRUE(wait_until(
        [&] {
          return count_events("listening", events_name) + count_events("refusing", events_name) >
                 ready_before;
        },
        10000))
        << "the peer did not start";
  }

  void start_game(Child* game = nullptr) {
    SpawnOptions options;
    options.user_id = player_user_;
    Child& started = game != nullptr ? *game : game_;
    started = spawn_process({sibling_program("brellvik-test-game")}, options);
    ASSERT_TRUE(started.running);
  }

  Child start_agent(const std::vector<std::string>& arguments, const std::string& folder = {}) {
    std::vector<std::string> argv = {sibling_program(agent_program_)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    SpawnOptions options = in_runtime_folder();
    options.folder = folder;
    options.output_path = path("agent-output.txt");
    return spawn_process(argv, options);
  }

  // The usual agent: client id 42 for the stand-in game and the status file.
  void start_agent_for_game() {
    agent_ = start_agent({"42", std::to_string(game_.pid), status_path_});
    ASSERT_TRUE(agent_.running);
  }

  void write_status(const std::string& bytes) {
    std::string temporary = status_path_ + ".new";
    FILE* file = open_file_utf8(temporary, "wb");
    ASSERT_NE(file, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
    ASSERT_TRUE(replace_file(temporary, status_path_));
  }

  std::vector<std::string> events(const std::string& name = "events.txt") const {
    std::vector<std::string> lines;
    FILE* file = fopen(path(name).c_str(), "rb");
    if (file == nullptr) return lines;
    std::string line;
    for (int c; (c = fgetc(file)) != EOF;) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += static_cast<char>(c);
      }
    }
    fclose(file);
    return lines;
  }

  // Events of the stand-in's that are `event`: a word of event_words.h, or
  // a word and a connection's number ("closed 1"), whole words only.
  size_t count_events(const std::string& event, const std::string& name = "events.txt") const {
    size_t n = 0;
    for (const std::string& line : events(name)) {
      n += line.compare(0, event.size(), event) == 0 &&
           (line.size() == event.size() || line[event.size()] == ' ');
    }
    return n;
  }

  // Frames the peer received whole and found well formed.
  std::vector<ReceivedFrame> frames(const std::string& name = "events.txt") const {
    std::vector<ReceivedFrame> out;
    for (const std::string& line : events(name)) {
      int connection = 0, opcode = 0, consumed = 0;
      unsigned length = 0;
      if (sscanf(line.c_str(), "frame %d %d %u ok %n", &connection, &opcode, &length, &consumed) == 3 &&
          consumed > 0) {
        out.push_back({connection, opcode, line.substr(static_cast<size_t>(consumed))});
      }
    }
    return out;
  }

  size_t bad_frames() const {
    size_t n = 0;
    for (const std::string& line : events())
      n += line.rfind("frame ", 0) == 0 && line.find(" bad ") != std::string::npos;
    return n;
  }

  // Every byte the peer received on a connection.
  std::string recorded(int connection) const {
    return file_bytes(path("frames-" + std::to_string(connection) + ".bin"));
  }

  static bool wait_until(const std::function<bool()>& condition, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 50) {
      if (condition()) return true;
      pause_ms(50);
    }
    return condition();
  }

  bool wait_for_frames(size_t count, int timeout_ms) {
    return wait_until([&] { return frames().size() >= count; }, timeout_ms);
  }

  // Ends the game and expects the agent to follow at once with exit code 0.
  void end_game_and_expect_agent_exit() {
    kill_process(&game_);
    EXPECT_TRUE(wait_for_exit(&agent_, 2000)) << "the agent outlived the game";
    EXPECT_EQ(agent_.exit_code, 0);
  }

  struct DoctorRun {
    int exit_code;
    std::string report;  // what it printed, both streams
  };

  // Runs the doctor to its end with the arguments after its name, in the
  // runtime folder, with the variables given added to the environment. Its
  // input is NUL, as when a script runs it: it must never wait for a key.
  // On POSIX the report it saves lands in the test's folder, its home.
  DoctorRun run_doctor(const std::vector<std::string>& arguments,
                       const std::vector<std::pair<std::string, std::string>>& environment = {},
                       const std::string& program = {}) {
    static int run = 0;
    std::vector<std::string> argv = {program.empty() ? sibling_program("brellvik-presence-doctor") : program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    SpawnOptions options = in_runtime_folder();
    options.environment.push_back({"HOME", folder_});
    options.environment.push_back({"XDG_CONFIG_HOME", path("config")});
    // A variable given replaces the one set above.
    for (const auto& variable : environment) {
      std::erase_if(options.environment, [&](const auto& set) { return set.first == variable.first; });
      options.environment.push_back(variable);
    }
    options.no_input = true;
    options.output_path = path("doctor-" + std::to_string(++run) + ".txt");
    Child doctor = spawn_process(argv, options);
    DoctorRun result{-1, ""};
    if (!wait_for_exit(&doctor, 20000)) {
      kill_process(&doctor);
      ADD_FAILURE() << "the doctor did not end";
    }
    result.exit_code = doctor.exit_code;
    result.report = file_bytes(options.output_path);
    return result;
  }

  void expect_agent_printed_nothing() {
    agent_output_checked_ = true;
    FILE* file = fopen(path("agent-output.txt").c_str(), "rb");
    if (file == nullptr) return;
    fseek(file, 0, SEEK_END);
    long size = ftell(file);
    fclose(file);
    EXPECT_EQ(size, 0) << "the agent printed something";
  }

  // The report file the doctor says it saved, as it reads there; empty when
  // it names none.
  static std::string saved_report(const std::string& report) {
    const std::string saved_in = "This report is saved in ";
    const size_t at = report.find(saved_in);
    if (at == std::string::npos) return "";
    const size_t end = report.find_first_of("\r\n", at);
    return file_bytes(report.substr(at + saved_in.size(), end - at - saved_in.size()));
  }

  std::string agent_program_ = "brellvik-presence";
  int player_user_ = -1;  // the user the test's programs run as; -1: as this one
  std::string folder_;
  std::string status_path_;
  Child peer_, game_, agent_;
  Child other_peer_;           // a second stand-in, where a test needs one
  std::vector<Child> others_;  // more programs a test starts, ended with it
  bool agent_output_checked_ = false;
};
