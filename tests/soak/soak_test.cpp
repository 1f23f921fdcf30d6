// A long run of the real agent, built with ticks 150 times shorter (20 ms),
// against a stand-in Discord that misbehaves in every way it knows and is
// killed and restarted now and then, while the game rewrites its status file
// in place (so the agent reads half-written files) and sometimes deletes it.
// Afterwards nothing may have leaked and the last status must be shown.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "e2e/e2e_harness.h"
#include "proc_figures.h"
#include "standin/agent_shape.h"
#include "standin/event_words.h"
#include "standin/json.h"

namespace {

constexpr int MIN_PUBLICATIONS = 2000;  // each takes a tick of its own
constexpr int PEER_RESTART_EVERY_MS = 7000;
constexpr int RUN_LIMIT_MS = 240000;
constexpr int WARM_UP_MS = 10000;
constexpr long RSS_GROWTH_LIMIT_KB = 64;

// Writes in place, in two steps, so that the agent can read half a file.
void write_in_place(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  size_t half = text.size() / 2;
  ssize_t ignored = write(fd, text.data(), half);
  pause_ms(1);
  ignored = write(fd, text.data() + half, text.size() - half);
  (void)ignored;
  close(fd);
}

struct Shown {
  long long nonce = 0;
  std::string details, state, start;
};

Shown last_shown(const std::vector<ReceivedFrame>& frames) {
  Shown shown;
  for (const ReceivedFrame& frame : frames) {
    JsonValue message;
    if (frame.opcode != 1 || !JsonReader::parse(frame.payload, &message)) continue;
    const JsonValue& activity = *message.find("args")->find("activity");
    shown.nonce = std::stoll(message.find("nonce")->text);
    shown.details = activity.find("details")->text;
    shown.state = activity.find("state")->text;
    shown.start = activity.find("timestamps")->find("start")->text;
  }
  return shown;
}

class Soak : public EndToEnd {};

}  // namespace

TEST_F(Soak, FaultsAreSurvivedAndNothingLeaks) {
  agent_program_ = "brellvik-presence-soak";
  start_game();
  start_agent_for_game();
  // With no Discord yet, the agent holds only what it keeps for the whole run:
  // once it has its lock, it has all of that.
  ASSERT_TRUE(wait_until([&] { return instance_lock_taken(game_.pid); }, 5000));
  const int starting_descriptors = open_descriptors(agent_.pid);

  start_peer({"--chaos", "1"});
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    for (int i = 0; writing; ++i) {
      if (i % 97 == 0) {
        std::remove(status_path_.c_str());
      } else {
        write_in_place(status_path_, "Round " + std::to_string(i) + "\nLevel \"" + std::to_string(i % 50) +
                                         "\"\t\xC5\x82\n" + std::to_string(1765580000 + i) + "\n");
      }
      pause_ms(10);
    }
  });

  long warm_rss_kb = -1, peak_rss_kb = -1;
  int elapsed_ms = 0;
  for (int since_restart = 0; elapsed_ms < RUN_LIMIT_MS; elapsed_ms += 1000, since_restart += 1000) {
    pause_ms(1000);
    long rss = status_kb(agent_.pid, "VmRSS");
    if (elapsed_ms >= WARM_UP_MS && warm_rss_kb < 0) warm_rss_kb = rss;
    if (warm_rss_kb >= 0) peak_rss_kb = std::max(peak_rss_kb, rss);
    if (since_restart >= PEER_RESTART_EVERY_MS) {
      kill_process(&peer_);
      start_peer({"--chaos", std::to_string(elapsed_ms)});
      since_restart = 0;
    }
    if (elapsed_ms >= 2 * WARM_UP_MS && last_shown(frames()).nonce >= MIN_PUBLICATIONS) break;
  }
  writing = false;
  writer.join();
  ASSERT_GE(last_shown(frames()).nonce, MIN_PUBLICATIONS) << "too few publications in the time allowed";
  printf(
      "soak: %d s, %lld publications, %zu connections; peer closed %zu, closed mid-frame %zu, stopped "
      "reading %zu, flooded %zu, refused %zu times; resident %ld kB after warm-up, %ld kB at most\n",
      elapsed_ms / 1000, last_shown(frames()).nonce, count_events("connected"),
      count_events(event_word::CLOSED), count_events(event_word::CLOSED_MID_FRAME),
      count_events(event_word::STOPPED_READING), count_events(event_word::FLOODED),
      count_events(event_word::REFUSING), warm_rss_kb, peak_rss_kb);

  // The last status, written whole, must end up shown.
  const std::string final_status = "Final round\nLevel 99\n1765590000\n";
  write_in_place(status_path_, final_status);
  EXPECT_TRUE(wait_until(
      [&] {
        Shown shown = last_shown(frames());
        return shown.details == "Final round" && shown.state == "Level 99" && shown.start == "1765590000";
      },
      15000))
      << "the last status was not shown";

  EXPECT_EQ(bad_frames(), 0u);
  for (const std::string& line : events()) {
    EXPECT_EQ(line.find(" bad "), std::string::npos) << line;
  }
  EXPECT_LE(peak_rss_kb - warm_rss_kb, RSS_GROWTH_LIMIT_KB)
      << "resident memory grew from " << warm_rss_kb << " kB to " << peak_rss_kb << " kB";

  // Without a peer the agent finds the loss and closes its end.
  kill_process(&peer_);
  EXPECT_TRUE(wait_until([&] { return open_descriptors(agent_.pid) == starting_descriptors; }, 2000))
      << open_descriptors(agent_.pid) << " descriptors open, " << starting_descriptors << " at the start";
  end_game_and_expect_agent_exit();
}
