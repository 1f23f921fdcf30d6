// Runs the whole agent on the fake platform: a scripted Discord, a game that
// lives a given number of ticks, and a real status file in a private folder.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/agent.h"
#include "platform/fake.h"
#include "temp_files.h"

constexpr int64_t FAKE_EPOCH_SECONDS = 1700000000;

class AgentTest : public testing::Test {
 protected:
  void SetUp() override {
    fake_reset();
    fake().clock_base_seconds = FAKE_EPOCH_SECONDS;
    status_path_ = folder_.file("status.txt");
  }

  int run(const std::vector<std::string>& arguments) {
    std::vector<std::string> words = {"brellvik-presence"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return run_agent(static_cast<int>(words.size()), argv.data());
  }

  // The usual command line: client id 42, game pid 4242, the private status file.
  int run_for_ticks(int ticks) {
    fake().ticks_before_end = ticks;
    return run({"42", "4242", status_path_});
  }

  void write_status(const std::string& bytes) { write_file(status_path_, bytes); }

  TempFolder folder_;
  std::string status_path_;
};

// The calls of the whole run, one per line, as "tick op arg".
inline std::string call_log(const std::vector<FakeCall>& calls) {
  std::string out;
  for (const FakeCall& call : calls) {
    out += std::to_string(call.tick) + " " + fake_op_name(call.op) + " " + std::to_string(call.arg) +
           (call.failed ? " failed" : "") + "\n";
  }
  return out;
}
