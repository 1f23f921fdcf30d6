// A long run of the Windows agent under Wine, built with every duration 50
// times shorter (a tick of 60 ms), against the Windows stand-in Discord on
// its pipe, which misbehaves in every way it knows and is killed and
// restarted now and then, while the game rewrites its status file in place,
// replaces it and deletes it. The agent must publish again after every
// restart within one reconnect cycle, end with the game, and leak nothing:
// neither a Windows handle (counted in the system's handle table, since Wine
// answers GetProcessHandleCount with 0 and a leaked pipe or event handle
// opens no Unix descriptor), nor a Unix descriptor, nor memory.
//
// It runs on Linux and drives Wine, in a Wine prefix of its own, so that its
// pipes meet no other test's. The Windows build's folder and the Wine
// wrapper come in BRELLVIK_WINDOWS_BUILD and BRELLVIK_WINE_RUN.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/process.h"
#include "proc_figures.h"
#include "standin/event_words.h"

namespace {

constexpr int TICK_MS = 60;
constexpr int RECONNECT_CYCLE_MS = 5 * TICK_MS;
constexpr long MIN_PUBLICATIONS = 1000;  // each takes a tick of its own
constexpr int STAND_IN_RESTART_EVERY_MS = 8000;
constexpr int WARM_UP_MS = 15000;
constexpr int RUN_LIMIT_MS = 300000;
// Measured with no stand-in running, after the agent has closed its end.
constexpr int SETTLE_MS = 1000;
constexpr int HANDLE_MARGIN = 2;
constexpr int DESCRIPTOR_MARGIN = 2;
constexpr long PEAK_GROWTH_LIMIT_KB = 256;
// The agent notices a restarted Discord at its next attempt, at most a
// reconnect cycle after the new one listens, and publishes in that tick; the
// test sees both by reading files every few milliseconds, on a machine that
// may be busy. A missed attempt would take a whole cycle more.
constexpr int SEEN_SLACK_MS = TICK_MS + 200;
static_assert(RECONNECT_CYCLE_MS + SEEN_SLACK_MS < 2 * RECONNECT_CYCLE_MS);

std::string environment(const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? value : "";
}

std::string windows_path(std::string linux_path) {
  std::replace(linux_path.begin(), linux_path.end(), '/', '\\');
  return "Z:" + linux_path;
}

std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return lines;
  std::string line;
  for (int c; (c = fgetc(file)) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    lines.push_back(line);
    line.clear();
  }
  fclose(file);
  return lines;
}

// True once the process has ended: gone, or a zombie that nobody has reaped
// yet (the game that started the agent is its parent, and it was killed).
bool process_ended(uint32_t pid) {
  FILE* file = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (file == nullptr) return true;
  char state = 0;
  const bool read = fscanf(file, "%*d (%*[^)]) %c", &state) == 1;
  fclose(file);
  return read && (state == 'Z' || state == 'X');
}

// The Unix process of a Windows program of this test, found by its command line.
uint32_t unix_pid_of(const std::string& program, const std::string& marker) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    FILE* file = fopen((entry.path() / "cmdline").c_str(), "rb");
    if (file == nullptr) continue;
    std::string line;
    for (int c; (c = fgetc(file)) != EOF;) line += c == 0 ? ' ' : static_cast<char>(c);
    fclose(file);
    if (line.find(program) != std::string::npos && line.find(marker) != std::string::npos &&
        line.find("brellvik-test-game") == std::string::npos) {
      return static_cast<uint32_t>(std::stoul(name));
    }
  }
  return 0;
}

struct Measure {
  int handles = -1;
  int descriptors = -1;
  long peak_kb = -1;
};

class WineSoak : public testing::Test {
 protected:
  void SetUp() override {
    windows_build_ = environment("BRELLVIK_WINDOWS_BUILD");
    wine_run_ = environment("BRELLVIK_WINE_RUN");
    if (windows_build_.empty() || wine_run_.empty()) GTEST_SKIP() << "no Windows build given";
    marker_ = "brellvik-wine-soak-" + std::to_string(current_pid());
    folder_ = "/tmp/" + marker_;
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    status_path_ = folder_ + "/status.txt";
  }

  void TearDown() override {
    kill_process(&stand_in_);
    kill_process(&game_);
    if (!HasFailure()) std::filesystem::remove_all(folder_);
  }

  Child run_windows(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& output = "/dev/null") {
    std::vector<std::string> argv = {wine_run_, windows_build_ + "/" + program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    SpawnOptions options;
    options.output_path = output;
    return spawn_process(argv, options);
  }

  std::string events_path(int instance) const {
    return folder_ + "/events-" + std::to_string(instance) + ".txt";
  }

  // Starts the next stand-in, chaotic from its second connection on: the
  // seed makes every first connection a well-behaved one, so that the time
  // to the first publication after a restart is the agent's alone.
  void start_stand_in() {
    ++instance_;
    const unsigned seed = 5 + 6 * static_cast<unsigned>(instance_);
    stand_in_ = run_windows("brellvik-discord-stand-in.exe",
                            {"--quiet", "--events", windows_path(events_path(instance_)), "--page",
                             windows_path(events_path(instance_) + "-cards.html"), "--agent-shape", "--chaos",
                             std::to_string(seed)});
    ASSERT_TRUE(wait_for(20000, [&] { return !read_lines(events_path(instance_)).empty(); }))
        << "the stand-in did not start";
    listening_ms_.push_back(wall_ms());
  }

  void stop_stand_in() { kill_process(&stand_in_); }

  template <typename Condition>
  static bool wait_for(int timeout_ms, Condition condition) {
    for (int waited = 0; waited < timeout_ms; waited += 10) {
      if (condition()) return true;
      pause_ms(10);
    }
    return condition();
  }

  // Publications the stand-in took whole: "frame N 1 LENGTH ok PAYLOAD".
  static bool is_publication(const std::string& line) {
    int connection = 0, opcode = 0;
    unsigned length = 0;
    char ok[3] = {};
    return sscanf(line.c_str(), "frame %d %d %u %2s", &connection, &opcode, &length, ok) == 4 &&
           opcode == 1 && std::string(ok) == "ok";
  }

  // The highest nonce the stand-ins took: one for every publication.
  long publications() {
    // Stand-ins that were stopped have said all they will.
    while (static_cast<int>(most_nonce_of_.size()) < instance_ - 1) {
      most_nonce_of_.push_back(most_nonce(static_cast<int>(most_nonce_of_.size()) + 1));
    }
    long most = most_nonce(instance_);
    for (long earlier : most_nonce_of_) most = std::max(most, earlier);
    return most;
  }

  long most_nonce(int instance) const {
    long most = 0;
    for (const std::string& line : read_lines(events_path(instance))) {
      if (!is_publication(line)) continue;
      size_t at = line.find("\"nonce\":\"");
      if (at != std::string::npos) most = std::max(most, std::atol(line.c_str() + at + 9));
    }
    return most;
  }

  bool published_on(int instance) const {
    for (const std::string& line : read_lines(events_path(instance))) {
      if (is_publication(line)) return true;
    }
    return false;
  }

  Measure measure(uint32_t agent) {
    Measure m;
    const std::string output = folder_ + "/handles.txt";
    Child counter = run_windows("brellvik-handles.exe", {"brellvik-presence-fast.exe"}, output);
    if (!wait_for_exit(&counter, 30000)) return m;
    for (const std::string& line : read_lines(output)) {
      unsigned long windows_pid = 0;
      int handles = 0;
      if (sscanf(line.c_str(), "%lu %d", &windows_pid, &handles) == 2) m.handles = handles;
    }
    m.descriptors = open_descriptors(agent);
    m.peak_kb = status_kb(agent, "VmHWM");
    return m;
  }

  void write_in_place(const std::string& text) {
    int fd = open(status_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    const size_t half = text.size() / 2;
    ssize_t ignored = write(fd, text.data(), half);
    pause_ms(1);
    ignored = write(fd, text.data() + half, text.size() - half);
    (void)ignored;
    close(fd);
  }

  void replace_whole(const std::string& text) {
    const std::string temporary = status_path_ + ".new";
    FILE* file = fopen(temporary.c_str(), "wb");
    if (file == nullptr) return;
    fputs(text.c_str(), file);
    fclose(file);
    rename(temporary.c_str(), status_path_.c_str());
  }

  std::string windows_build_, wine_run_, marker_, folder_, status_path_;
  Child stand_in_, game_;
  int instance_ = 0;
  std::vector<int64_t> listening_ms_;  // when each stand-in took connections
  std::vector<long> most_nonce_of_;    // of the stand-ins stopped so far
};

}  // namespace

TEST_F(WineSoak, RestartsAndFaultsAreSurvivedAndNothingLeaks) {
  replace_whole("Round 0\nLevel 0\n1765580000\n");
  game_ = run_windows("brellvik-test-game.exe",
                      {"--start", windows_path(windows_build_) + "\\brellvik-presence-fast.exe", "42",
                       "{pid}", windows_path(status_path_)});
  uint32_t agent = 0;
  // The first program in a new Wine prefix waits for the prefix to be made.
  ASSERT_TRUE(wait_for(90000, [&] {
    return (agent = unix_pid_of("brellvik-presence-fast.exe", marker_)) != 0;
  })) << "the agent did not start";
  start_stand_in();

  std::atomic<bool> writing{true};
  std::thread writer([&] {
    for (int i = 1; writing; ++i) {
      const std::string text = "Round " + std::to_string(i) + "\nLevel \"" + std::to_string(i % 50) +
                               "\"\t\xC5\x82\n" + std::to_string(1765580000 + i) + "\n";
      if (i % 97 == 0) {
        std::remove(status_path_.c_str());
      } else if (i % 7 == 0) {
        replace_whole(text);
      } else {
        write_in_place(text);
      }
      pause_ms(10);
    }
  });

  Measure warm;
  std::vector<int64_t> republished_ms;  // after each start, the time to the first publication
  int awaited = instance_;              // the stand-in whose first publication is awaited; 0: none
  int missed = 0;                       // stand-ins that got none before the next restart
  const int64_t started_ms = wall_ms();
  int64_t last_restart_ms = started_ms;
  int64_t next_count_ms = started_ms;
  auto restart = [&] {
    missed += awaited != 0;
    stop_stand_in();
    start_stand_in();
    awaited = instance_;
    last_restart_ms = wall_ms();
  };
  while (wall_ms() - started_ms < RUN_LIMIT_MS) {
    pause_ms(10);
    const int64_t now_ms = wall_ms();
    if (awaited != 0 && published_on(awaited)) {
      republished_ms.push_back(now_ms - listening_ms_[static_cast<size_t>(awaited - 1)]);
      awaited = 0;
    }
    if (warm.handles < 0 && now_ms - started_ms >= WARM_UP_MS) {
      // Measured with no Discord, once the agent has closed its end.
      missed += awaited != 0;
      stop_stand_in();
      pause_ms(SETTLE_MS);
      warm = measure(agent);
      awaited = 0;
      restart();
      continue;
    }
    if (now_ms - last_restart_ms >= STAND_IN_RESTART_EVERY_MS) restart();
    if (now_ms >= next_count_ms) {
      next_count_ms = now_ms + 1000;
      if (warm.handles >= 0 && publications() >= MIN_PUBLICATIONS) break;
    }
  }
  writing = false;
  writer.join();
  ASSERT_GE(publications(), MIN_PUBLICATIONS) << "too few publications in the time allowed";

  // The last status, written whole, must end up shown.
  replace_whole("Final round\nLevel 99\n1765590000\n");
  EXPECT_TRUE(wait_for(15000, [&] {
    for (const std::string& line : read_lines(events_path(instance_))) {
      if (is_publication(line) &&
          line.find(R"("details":"Final round","state":"Level 99")") != std::string::npos) {
        return true;
      }
    }
    return false;
  })) << "the last status was not shown";

  stop_stand_in();
  pause_ms(SETTLE_MS);
  const Measure end = measure(agent);

  size_t bad = 0, connections = 0, misbehaved = 0;
  for (int instance = 1; instance <= instance_; ++instance) {
    for (const std::string& line : read_lines(events_path(instance))) {
      bad += line.find(" bad ") != std::string::npos;
      const std::string word = line.substr(0, line.find(' '));
      connections += word == event_word::CONNECTED;
      misbehaved += word == event_word::CLOSED || word == event_word::CLOSED_MID_FRAME ||
                    word == event_word::STOPPED_READING || word == event_word::FLOODED ||
                    word == event_word::REFUSING;
      if (line.find(" bad ") != std::string::npos) ADD_FAILURE() << line;
    }
  }
  const int64_t slowest_ms =
      republished_ms.empty() ? -1 : *std::max_element(republished_ms.begin(), republished_ms.end());
  printf(
      "wine soak: %lld s, %ld publications, %d stand-ins, %zu connections, %zu misbehaving turns; "
      "republished after a restart within %lld ms at most (%zu restarts); handles %d then %d, "
      "descriptors %d then %d, peak memory %ld kB then %ld kB\n",
      static_cast<long long>((wall_ms() - started_ms) / 1000), publications(), instance_, connections,
      misbehaved, static_cast<long long>(slowest_ms), republished_ms.size(), warm.handles, end.handles,
      warm.descriptors, end.descriptors, warm.peak_kb, end.peak_kb);
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(missed, 0) << "a restarted stand-in got no publication before the next restart";
  EXPECT_LE(slowest_ms, RECONNECT_CYCLE_MS + SEEN_SLACK_MS)
      << "a restart was not survived within a reconnect cycle";
  ASSERT_GE(warm.handles, 0) << "the handles could not be counted";
  EXPECT_LE(std::abs(end.handles - warm.handles), HANDLE_MARGIN);
  EXPECT_LE(std::abs(end.descriptors - warm.descriptors), DESCRIPTOR_MARGIN);
  EXPECT_LE(end.peak_kb - warm.peak_kb, PEAK_GROWTH_LIMIT_KB);

  // The game ends: so does the agent, within moments.
  const int64_t game_ended_ms = wall_ms();
  kill_process(&game_);
  const bool agent_ended = wait_for(10000, [&] { return process_ended(agent); });
  printf("wine soak: the agent ended %lld ms after the game\n",
         static_cast<long long>(wall_ms() - game_ended_ms));
  EXPECT_TRUE(agent_ended) << "the agent outlived the game";
  EXPECT_LE(wall_ms() - game_ended_ms, 1500) << "the agent outlived the game";
}
