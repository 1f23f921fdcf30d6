// The real agent against the stand-in Discord peer. Ticks are the shipped
// 3 s, so each scenario is kept to a few ticks.
#include <filesystem>
#include <map>
#include <string>

#include "agent/agent.h"
#include "agent/tick.h"
#include "brellvik_presence.h"
#include "e2e_harness.h"
#include "expected_wire.h"

namespace {

// The first tick comes after a 3 s wait; a slow start (Wine) adds to it.
constexpr int FIRST_TICK_MS = 10000;
constexpr int NEXT_TICK_MS = 6000;

const char STATUS[] = "Exploring the mines\nLevel 12 \"Warrior\"\n1765580000\n";

}  // namespace

TEST_F(EndToEnd, ExitCodesAndSilence) {
  start_game();
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int expected;
  } cases[] = {
      {"no arguments", {}, 1},
      {"two arguments", {"42", std::to_string(game_.pid)}, 1},
      {"pid of letters", {"42", "abc", status_path_}, 2},
      // Above Linux's largest pid, and never one that Windows hands out.
      {"pid of no process", {"42", "4194304", status_path_}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Child agent = start_agent(c.arguments);
    ASSERT_TRUE(wait_for_exit(&agent, 5000));
    EXPECT_EQ(agent.exit_code, c.expected);
  }
  expect_agent_printed_nothing();
}

TEST_F(EndToEnd, SecondAgentForTheSameGameExitsAtOnceAndTheFirstEndsWithTheGame) {
  start_game();
  start_agent_for_game();
  ASSERT_TRUE(wait_until([&] { return instance_lock_taken(game_.pid); }, 5000));
  Child second = start_agent({"42", std::to_string(game_.pid), status_path_});
  ASSERT_TRUE(wait_for_exit(&second, 2000));
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_FALSE(wait_for_exit(&agent_, 500));
  end_game_and_expect_agent_exit();
}

TEST_F(EndToEnd, FirstPublicationIsExactAndTheGameEndClosesThePipe) {
  start_peer();
  start_game();
  write_status(STATUS);
  // A client id with a wildcard, started where a file would match it: the
  // id must arrive unexpanded.
  std::filesystem::create_directories(path("cwd"));
  FILE* decoy = fopen(path("cwd/1abc").c_str(), "wb");
  ASSERT_NE(decoy, nullptr);
  fclose(decoy);
  agent_ = start_agent({"1*", std::to_string(game_.pid), status_path_}, path("cwd"));
  ASSERT_TRUE(wait_for_frames(2, FIRST_TICK_MS));

  const std::string expected = std::string(
                                   "\x00\x00\x00\x00\x18\x00\x00\x00"
                                   R"({"v":1,"client_id":"1*"})",
                                   32) +
                               expected_frame(1, expected_activity(1, game_.pid, "Exploring the mines",
                                                                   R"(Level 12 \"Warrior\")", "1765580000"));
  EXPECT_EQ(recorded(1), expected);

  end_game_and_expect_agent_exit();
  EXPECT_TRUE(wait_until([&] { return count_events("eof 1") == 1; }, 2000));
  EXPECT_EQ(recorded(1), expected);
  EXPECT_EQ(bad_frames(), 0u);
}

TEST_F(EndToEnd, PeerOnlyOnIndex1) {
  start_peer({}, 1);
  start_game();
  write_status(STATUS);
  start_agent_for_game();
  ASSERT_TRUE(wait_for_frames(2, FIRST_TICK_MS));
  EXPECT_EQ(frames()[0].payload, R"({"v":1,"client_id":"42"})");
  EXPECT_EQ(frames()[1].payload,
            expected_activity(1, game_.pid, "Exploring the mines", R"(Level 12 \"Warrior\")", "1765580000"));
}

TEST_F(EndToEnd, ChangeIsPublishedOnTheNextTick) {
  start_peer();
  start_game();
  write_status(STATUS);
  start_agent_for_game();
  ASSERT_TRUE(wait_for_frames(2, FIRST_TICK_MS));
  write_status("Fighting\nBoss \xC5\x82\n1765580100\r\n");
  ASSERT_TRUE(wait_for_frames(3, NEXT_TICK_MS));
  EXPECT_EQ(frames()[2].payload, expected_activity(2, game_.pid, "Fighting", "Boss \xC5\x82", "1765580100"));
  end_game_and_expect_agent_exit();
}

// A game that changes its status faster than every tick would go beyond
// Discord's documented rate of 5 updates in 20 s, which Discord answers by
// dropping updates silently. The agent holds them back instead: the
// stand-in, which marks every update beyond that rate, never marks one.
TEST_F(EndToEnd, StatusChangingOnEveryTickStaysWithinDiscordsRate) {
  start_peer();
  start_game();
  write_status("Round 0\nLevel 1\n1765580000\n");
  start_agent_for_game();
  ASSERT_TRUE(wait_for_frames(2, FIRST_TICK_MS));
  // Nine ticks, each of which sees a new status.
  for (int round = 1; round <= 18; ++round) {
    write_status("Round " + std::to_string(round) + "\nLevel 1\n1765580000\n");
    pause_ms(1500);
  }
  EXPECT_EQ(count_events("beyond-rate"), 0u) << "an update went beyond Discord's rate";
  EXPECT_GE(frames().size(), 1u + 6u) << "updates stopped instead of being held back";
  end_game_and_expect_agent_exit();
}

class Fallbacks : public EndToEnd, public testing::WithParamInterface<bool> {};

TEST_P(Fallbacks, MissingOrEmptyStatusFileShowsTheFallbacksAndTheAgentStart) {
  start_peer();
  start_game();
  if (GetParam()) write_status("");
  int64_t before = wall_seconds();
  start_agent_for_game();
  ASSERT_TRUE(wait_for_frames(2, FIRST_TICK_MS));
  const std::string payload = frames()[1].payload;
  const std::string key = R"("timestamps":{"start":)";
  size_t at = payload.find(key);
  ASSERT_NE(at, std::string::npos);
  int64_t start = std::stoll(payload.substr(at + key.size()));
  EXPECT_GE(start, before);
  EXPECT_LE(start, before + 5);
  EXPECT_EQ(payload, expected_activity(1, game_.pid, "In menu", "Brellvik", std::to_string(start)));
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, Fallbacks, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "EmptyFile" : "MissingFile"; });

TEST_F(EndToEnd, PeerThatHangsUpAfterTheHandshakeDoesNotHurtTheAgent) {
  start_peer({"--close-after-handshake"});
  start_game();
  write_status(STATUS);
  start_agent_for_game();
  ASSERT_TRUE(wait_until([&] { return count_events("closed 1") == 1; }, FIRST_TICK_MS));
  EXPECT_FALSE(wait_for_exit(&agent_, NEXT_TICK_MS)) << "the agent ended with the peer";
  end_game_and_expect_agent_exit();
}

TEST_F(EndToEnd, DiscordRestartIsSurvivedAndTheActivityShownAgain) {
  start_peer();
  start_game();
  write_status(STATUS);
  start_agent_for_game();
  ASSERT_TRUE(wait_for_frames(2, FIRST_TICK_MS));
  kill_process(&peer_);
  start_peer();
  // The loss shows at the next tick; the next attempt comes when the tick
  // counter reaches 5, four ticks after the first connection.
  ASSERT_TRUE(wait_for_frames(4, 5 * NEXT_TICK_MS));
  std::vector<ReceivedFrame> received = frames();
  EXPECT_EQ(received[2].opcode, 0);
  EXPECT_EQ(received[3].payload,
            expected_activity(2, game_.pid, "Exploring the mines", R"(Level 12 \"Warrior\")", "1765580000"));
  end_game_and_expect_agent_exit();
}

TEST_F(EndToEnd, PeerThatStopsReadingCannotKeepTheAgentPastTheGame) {
  // On Windows the stand-in's pipe buffer is smaller than one frame, so the
  // first unread activity already blocks; on Linux a few fill the socket.
  start_peer({"--stop-reading-after", "1", "--buffer", "1024"});
  start_game();
  // The longest frames there are: every status byte becomes a six-byte escape.
  const std::string filler(254, '\x01');
  write_status(filler + "a\n" + filler + "\n1\n");
  start_agent_for_game();
  ASSERT_TRUE(wait_until([&] { return count_events("stopped-reading 1") == 1; }, FIRST_TICK_MS));
  for (char c = 'b'; c < 'h'; ++c) {
    write_status(filler + c + "\n" + filler + "\n1\n");
    pause_ms(3000);
  }
  kill_process(&game_);
  EXPECT_TRUE(wait_for_exit(&agent_, 3000)) << "the agent outlived the game";
  EXPECT_EQ(agent_.exit_code, 0);
}

TEST_F(EndToEnd, ActivityWaitsForALateReady) {
  start_peer({"--ready-delay", "1500"});
  start_game();
  write_status(STATUS);
  start_agent_for_game();
  ASSERT_TRUE(wait_for_frames(2, FIRST_TICK_MS + 1500));
  EXPECT_EQ(count_events("ready 1"), 1u);
  EXPECT_EQ(count_events("early-bytes"), 0u) << "the activity went out before READY";
  EXPECT_EQ(frames()[1].payload,
            expected_activity(1, game_.pid, "Exploring the mines", R"(Level 12 \"Warrior\")", "1765580000"));
  end_game_and_expect_agent_exit();
}

TEST_F(EndToEnd, PeerThatNeverAnswersGetsTheActivityAfterTheTimeOut) {
  start_peer({"--no-answer"});
  start_game();
  write_status(STATUS);
  start_agent_for_game();
  ASSERT_TRUE(wait_for_frames(1, FIRST_TICK_MS));
  const int64_t handshake_at = wall_ms();
  ASSERT_TRUE(wait_for_frames(2, 6000));
  EXPECT_GE(wall_ms() - handshake_at, 2500) << "the activity did not wait for READY";
  end_game_and_expect_agent_exit();
}

TEST_F(EndToEnd, RefusedClientIdGetsNoActivityAndANewHandshakeFiveTicksLater) {
  start_peer({"--refuse-client", "42"});
  start_game();
  write_status(STATUS);
  start_agent_for_game();
  ASSERT_TRUE(wait_until([&] { return count_events("refused-client 1") == 1; }, FIRST_TICK_MS));
  const int64_t refused_at = wall_ms();
  // Between two ticks the agent waits a whole tick: the next attempt, five
  // ticks on, comes no sooner than five waits, less the test's own polling,
  // which a busy machine may hold up (still far from the four waits of an
  // attempt a tick too soon). A busy machine can only make the attempt
  // later, but not as late as the attempt after it, five ticks further on.
  constexpr int64_t CADENCE_MS = int64_t{RECONNECT_EVERY} * TICK_WAIT_MS;
  constexpr int64_t POLLING_MS = 500;
  static_assert(CADENCE_MS - POLLING_MS > (RECONNECT_EVERY - 1) * int64_t{TICK_WAIT_MS});
  ASSERT_TRUE(wait_until([&] { return count_events("refused-client 2") == 1; }, 2 * CADENCE_MS));
  const int64_t again_ms = wall_ms() - refused_at;
  EXPECT_GE(again_ms, CADENCE_MS - POLLING_MS);
  EXPECT_LT(again_ms, 2 * CADENCE_MS);
  for (const ReceivedFrame& frame : frames()) EXPECT_EQ(frame.opcode, 0) << frame.payload;
  end_game_and_expect_agent_exit();
}

// Discord serves every local client at once, each with its own activity:
// two games, each with its own agent, shown side by side.
TEST_F(EndToEnd, TwoGamesAtOnceEachShown) {
  start_peer();
  start_game();
  write_status("Exploring\nLevel 12\n1765580000\n");
  const std::string second_status = path("second.txt");
  FILE* file = open_file_utf8(second_status, "wb");
  ASSERT_NE(file, nullptr);
  fputs("Fighting\nLevel 40\n1765580100\n", file);
  fclose(file);
  others_.push_back(spawn_process({sibling_program("brellvik-test-game")}));
  const uint32_t second_game = others_[0].pid;
  start_agent_for_game();
  others_.push_back(start_agent({"43", std::to_string(second_game), second_status}));
  ASSERT_TRUE(wait_for_frames(4, FIRST_TICK_MS));
  std::map<std::string, std::string> shown;  // client id: its activity
  std::map<int, std::string> client_of;      // connection: its client id
  for (const ReceivedFrame& frame : frames()) {
    if (frame.opcode == 0)
      client_of[frame.connection] = frame.payload.substr(frame.payload.find("client_id"));
    if (frame.opcode == 1) shown[client_of[frame.connection]] = frame.payload;
  }
  EXPECT_EQ(shown[R"(client_id":"42"})"],
            expected_activity(1, game_.pid, "Exploring", "Level 12", "1765580000"));
  EXPECT_EQ(shown[R"(client_id":"43"})"],
            expected_activity(1, second_game, "Fighting", "Level 40", "1765580100"));
  kill_process(&others_[0]);
  EXPECT_TRUE(wait_for_exit(&others_[1], 2000)) << "the second agent outlived its game";
  end_game_and_expect_agent_exit();
}

TEST_F(EndToEnd, TextsArriveFittedToDiscordsLimits) {
  start_peer();
  start_game();
  write_status("A\n" + std::string(200, 'x') + "\n1765580000\n");
  start_agent_for_game();
  ASSERT_TRUE(wait_for_frames(2, FIRST_TICK_MS));
  EXPECT_EQ(frames()[1].payload, expected_activity(1, game_.pid, "A ", std::string(128, 'x'), "1765580000"));
  end_game_and_expect_agent_exit();
}

// The doctor against the stand-in, one outcome each: its exit code and the
// few words of its report that name the outcome.
TEST_F(EndToEnd, DoctorNamesEachOutcome) {
  struct Case {
    const char* name;
    std::vector<std::string> peer;  // the stand-in's options; "none": no Discord at all
    std::string status;
    int expected_code;
    std::vector<std::string> words;
    std::vector<std::string> options = {};
  } cases[] = {
      {"shown, with a fallback and a fitted text",
       {},
       "\nA\n1765580000\n",
       0,
       {"READY", "signed in as \"stand-in\"", "empty, so Discord shows \"In menu\"", "a space is added",
        "Discord took it", "never shows the activity's buttons on your own profile", "Activity Privacy",
        "Closed the connection"}},
      {"a line that spills",
       {},
       std::string(300, 'x') + "\nLevel 12\n1765580000\n",
       0,
       {"line 1 is longer than 254 bytes", "spills into the next line", "cut to"}},
      {"no Discord", {"none"}, "", 3, {"No Discord"}},
      {"client id refused", {"--refuse-client", "42"}, "", 4, {"CLOSE 4000", "does not know this client id"}},
      {"a hang-up before any answer",
       {"--hang-up-at-handshake"},
       "",
       4,
       {"Discord hung up without answering"}},
      {"activity refused",
       {"--refuse-activity", "child \"activity\" fails because [\"x\" is not allowed]"},
       "",
       5,
       {"Discord refused it: ERROR 4000", "[\"x\" is not allowed]"}},
      {"no answer", {"--no-answer"}, "", 6, {"No READY within 3 s"}},
      // Above Linux's largest pid, and never one that Windows hands out.
      {"a game that cannot be waited on",
       {},
       "",
       2,
       {"cannot wait on process 4194304", "exit code 2"},
       {"--game", "4194304"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kill_process(&peer_);
    std::vector<std::string> peer = c.peer;
    if (peer.empty() || peer[0] != "none") start_peer(peer);
    std::vector<std::string> arguments = {"42", "--hold", "0", "--language", "en"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    if (!c.status.empty()) {
      write_status(c.status);
      arguments.push_back(status_path_);
    }
    const DoctorRun doctor = run_doctor(arguments);
    EXPECT_EQ(doctor.exit_code, c.expected_code);
    for (const std::string& word : c.words)
      EXPECT_NE(doctor.report.find(word), std::string::npos) << word << "\n" << doctor.report;
  }
}

namespace {

// The steps a report went through: the numbers its steps' lines start with.
std::string steps_of(const std::string& report) {
  std::string steps;
  for (size_t at = 0; at < report.size(); at = report.find('\n', at) + 1) {
    if (at + 1 < report.size() && report[at] >= '0' && report[at] <= '9' && report[at + 1] == '.')
      steps += report.substr(at, 2) + " ";
    if (report.find('\n', at) == std::string::npos) break;
  }
  return steps;
}

// True when any of the phrases, separated by |, is in the report.
bool says_any(const std::string& report, const std::string& phrases) {
  for (size_t at = 0;; at = phrases.find('|', at) + 1) {
    const size_t end = phrases.find('|', at);
    if (report.find(phrases.substr(at, end - at)) != std::string::npos) return true;
    if (end == std::string::npos) return false;
  }
}

// Phrases only the English report has, whatever the outcome.
const char ENGLISH_ONLY[] =
    "Handshake as application|Status file|Keeping it shown|Discord took it|No Discord|Discord refused it|"
    "does not know this client id|nothing there";

}  // namespace

// The doctor in the player's language: for each outcome, the same steps and
// the same exit code in English and in Polish, the Polish report in Polish,
// and Discord's own words quoted as Discord sent them. (How each system
// names its user's language is tested apart: on Linux by the end-to-end
// tests there, on Windows by the Wine scenarios.)
TEST_F(EndToEnd, DoctorSpeaksEnglishAndPolishAlike) {
  const std::string refusal = "child \"activity\" fails because [\"x\" is not allowed]";
  struct Case {
    const char* name;
    std::vector<std::string> peer;  // "none": no Discord at all
    int expected_code;
    std::string english, polish;  // phrases that name the outcome; | separates alternatives
  } cases[] = {
      {"shown", {}, 0, "Discord took it", "Discord ją przyjął"},
      // Under Wine on Linux, the Windows doctor asks for the Linux doctor,
      // which the test build does not put beside it.
      {"no Discord",
       {"none"},
       3,
       "No Discord found|The Linux doctor is missing",
       "Nie znaleziono Discorda|Brakuje linuksowego doktora"},
      {"client id refused",
       {"--refuse-client", "42"},
       4,
       "does not know this client id",
       "nie zna tego identyfikatora klienta"},
      {"activity refused", {"--refuse-activity", refusal}, 5, "Discord refused it", "Discord ją odrzucił"},
  };
  write_status("Exploring\nLevel 12\n1765580000\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kill_process(&peer_);
    if (c.peer.empty() || c.peer[0] != "none") start_peer(c.peer);
    const DoctorRun english = run_doctor({"42", status_path_, "--hold", "0", "--language", "en"});
    const DoctorRun polish = run_doctor({"42", status_path_, "--hold", "0", "--language", "pl"});
    EXPECT_EQ(english.exit_code, c.expected_code) << english.report;
    EXPECT_EQ(polish.exit_code, c.expected_code) << polish.report;
    EXPECT_EQ(steps_of(polish.report), steps_of(english.report)) << english.report << polish.report;
    EXPECT_TRUE(says_any(english.report, c.english)) << english.report;
    EXPECT_TRUE(says_any(polish.report, c.polish)) << polish.report;
    EXPECT_FALSE(says_any(polish.report, ENGLISH_ONLY)) << polish.report;
    if (c.expected_code == 5) {
      const std::string quoted = "\"" + refusal + "\"";
      EXPECT_NE(polish.report.find(quoted), std::string::npos) << polish.report;
      EXPECT_NE(english.report.find(quoted), std::string::npos) << english.report;
    }
  }
  EXPECT_EQ(run_doctor({"42", "--language", "xx"}).exit_code, 1);
}

namespace {

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

// A player double-clicks the doctor: no client id, no status file. It finds
// the agent that runs for the game, and takes both from its command line,
// read from the running process (on Windows through its PEB under Wine),
// with a status path that Windows quoting must carry whole. It never waits
// for a key with its input from NUL, and saves the report it showed.
TEST_F(EndToEnd, DoctorWithoutAClientIdReadsTheRunningAgent) {
  if (!play_as_a_user_of_its_own())
    GTEST_SKIP() << "needs root, to keep this test's agents from other tests'";
  start_peer();
  start_game();
  // Windows allows no double quote in a file's name: there the path is
  // only read back, and names no file.
  const std::string status = path("Stan \"gry\" (ł, it's) 100%.txt");
  status_path_ = status;
  if (FILE* file = open_file_utf8(status, "wb")) {
    fputs("Exploring\nLevel 12\n1765580000\n", file);
    fclose(file);
  }
  agent_ = start_agent({"123456789012345678", std::to_string(game_.pid), status});
  ASSERT_TRUE(agent_.running);
  ASSERT_TRUE(wait_for_frames(2, FIRST_TICK_MS));

  const DoctorRun doctor = run_doctor({"--hold", "0", "--language", "en"});
  EXPECT_EQ(doctor.exit_code, 0) << doctor.report;
  for (const std::string& words : std::vector<std::string>{
           "0. The agent",
           "It runs (process " + std::to_string(agent_.pid) + ") for the game brellvik-test-game",
           "(process " + std::to_string(game_.pid) + ").", "The game: the agent can wait on process",
           "2. Handshake as application 123456789012345678", "3. Status file " + status, "Discord took it"}) {
    EXPECT_NE(doctor.report.find(words), std::string::npos) << words << "\n" << doctor.report;
  }
  size_t handshakes = 0;
  for (const ReceivedFrame& frame : frames())
    handshakes += frame.opcode == 0 && frame.payload == R"({"v":1,"client_id":"123456789012345678"})";
  EXPECT_EQ(handshakes, 2u) << "the doctor did not shake hands as the agent's application";
  EXPECT_EQ(saved_report(doctor.report), doctor.report) << "the report saved is not the one shown";
  end_game_and_expect_agent_exit();
}

// A game that starts its agent with a status path relative to its own
// working folder: a doctor double-clicked elsewhere reads the file from
// the agent's working folder (on Windows, from the agent's process
// parameters), as the agent does.
TEST_F(EndToEnd, DoctorReadsARelativeStatusPathFromTheAgentsWorkingFolder) {
  if (!play_as_a_user_of_its_own())
    GTEST_SKIP() << "needs root, to keep this test's agents from other tests'";
  start_peer();
  start_game();
  const std::string game_folder = path("game folder");
  ASSERT_TRUE(make_folder_utf8(game_folder));
  if (FILE* file = open_file_utf8(path("game folder/status.txt"), "wb")) {
    fputs("Exploring the mines\nLevel 12\n1765580000\n", file);
    fclose(file);
  }
  agent_ = start_agent({"42", std::to_string(game_.pid), "status.txt"}, game_folder);
  ASSERT_TRUE(agent_.running);
  ASSERT_TRUE(wait_for_frames(2, FIRST_TICK_MS));
  EXPECT_EQ(frames()[1].payload,
            expected_activity(1, game_.pid, "Exploring the mines", "Level 12", "1765580000"));

  const DoctorRun doctor = run_doctor({"--hold", "0", "--language", "en"});
  EXPECT_EQ(doctor.exit_code, 0) << doctor.report;
  for (const std::string& words :
       {std::string("3. Status file status.txt"), std::string("(a path from the agent's working folder, "),
        std::string("details \"Exploring the mines\"")}) {
    EXPECT_NE(doctor.report.find(words), std::string::npos) << words << "\n" << doctor.report;
  }
  end_game_and_expect_agent_exit();
}

// Two games, each with its agent: one report for each, in the order of the
// agents' pids.
TEST_F(EndToEnd, DoctorReportsOnEveryRunningAgent) {
  if (!play_as_a_user_of_its_own())
    GTEST_SKIP() << "needs root, to keep this test's agents from other tests'";
  start_peer();
  start_game();
  others_.emplace_back();
  start_game(&others_.back());
  write_status("Exploring\nLevel 12\n1765580000\n");
  const std::string second_status = path("second.txt");
  agent_ = start_agent({"1111", std::to_string(game_.pid), status_path_});
  others_.push_back(start_agent({"2222", std::to_string(others_[0].pid), second_status}));
  ASSERT_TRUE(wait_for_frames(4, FIRST_TICK_MS));

  const DoctorRun doctor = run_doctor({"--hold", "0", "--language", "en"});
  EXPECT_EQ(doctor.exit_code, 0) << doctor.report;
  const bool first_is_first = agent_.pid < others_[1].pid;
  const size_t first = doctor.report.find("Agent 1 of 2"), second = doctor.report.find("Agent 2 of 2");
  ASSERT_NE(first, std::string::npos) << doctor.report;
  ASSERT_NE(second, std::string::npos) << doctor.report;
  const std::string reports[2] = {doctor.report.substr(first, second - first), doctor.report.substr(second)};
  const std::string& of_first = reports[first_is_first ? 0 : 1];
  const std::string& of_second = reports[first_is_first ? 1 : 0];
  EXPECT_NE(of_first.find("It runs (process " + std::to_string(agent_.pid) + ")"), std::string::npos)
      << of_first;
  EXPECT_NE(of_first.find("Handshake as application 1111"), std::string::npos) << of_first;
  EXPECT_NE(of_first.find("Status file " + status_path_), std::string::npos) << of_first;
  EXPECT_NE(of_second.find("It runs (process " + std::to_string(others_[1].pid) + ")"), std::string::npos)
      << of_second;
  EXPECT_NE(of_second.find("Handshake as application 2222"), std::string::npos) << of_second;
  EXPECT_NE(of_second.find("Status file " + second_status), std::string::npos) << of_second;
  EXPECT_EQ(count_of(doctor.report, "Discord took it"), 2u) << doctor.report;
  EXPECT_EQ(saved_report(doctor.report), doctor.report);
}

// No agent runs for the player: the doctor says so at once, with what to
// check in the order a player checks it, whether the agent's program is
// where the game keeps it or missing (an antivirus's quarantine), and exits 7.
TEST_F(EndToEnd, DoctorWithNoAgentRunningSaysWhatToCheck) {
  if (!play_as_a_user_of_its_own())
    GTEST_SKIP() << "needs root, to keep this test's agents from other tests'";
  start_peer();
  // A doctor alone in a folder of its own, without the agent beside it.
  const std::string alone = path("alone");
  ASSERT_TRUE(make_folder_utf8(alone));
  const std::string doctor_name = sibling_program("brellvik-presence-doctor");
  const std::string lone_doctor = alone + doctor_name.substr(program_folder().size() - 1);
  std::filesystem::copy_file(fs_path(doctor_name), fs_path(lone_doctor));
  const std::string agent_there = sibling_program("brellvik-presence");
  const std::string agent_missing = alone + agent_there.substr(program_folder().size() - 1);
  struct Case {
    const char* name;
    std::string doctor;
    std::string about_the_agent;
  } cases[] = {
      {"the agent beside the doctor", doctor_name, "2. The agent is in its place: " + agent_there},
      {"the agent missing", lone_doctor, "2. The agent is missing: " + agent_missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DoctorRun doctor = run_doctor({"--language", "en"}, {}, c.doctor);
    EXPECT_EQ(doctor.exit_code, 7) << doctor.report;
    const size_t running = doctor.report.find("The agent is not running");
    const size_t game = doctor.report.find("1. Is the game running?");
    const size_t program = doctor.report.find(c.about_the_agent);
    const size_t started = doctor.report.find("3. The game did not start it");
    EXPECT_TRUE(running < game && game < program && program < started) << doctor.report;
    EXPECT_EQ(doctor.report.find("1. Discord"), std::string::npos) << "went on without an agent";
    EXPECT_EQ(saved_report(doctor.report), doctor.report);
  }
  EXPECT_EQ(count_events("connected"), 0u) << "the doctor reached for Discord without an agent";
}

TEST_F(EndToEnd, DoctorHelp) {
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    SpawnOptions options;
    options.output_path = path(std::string("help") + help + ".txt");
    options.no_input = true;
    options.environment = {{"HOME", folder_}};
    Child doctor =
        spawn_process({sibling_program("brellvik-presence-doctor"), help, "--language", "en"}, options);
    ASSERT_TRUE(wait_for_exit(&doctor, 10000));
    EXPECT_EQ(doctor.exit_code, 0);
    const std::string said = file_bytes(options.output_path);
    EXPECT_EQ(said.rfind("usage: brellvik-presence-doctor", 0), 0u) << said;
    EXPECT_EQ(said.find("This report is saved"), std::string::npos) << said;
  }
}

TEST_F(EndToEnd, DoctorUsage) {
  for (std::vector<std::string> arguments :
       {std::vector<std::string>{"--unknown"}, {"42", "a", "b"}, {"42", "--hold", "x"}}) {
    std::vector<std::string> argv = {sibling_program("brellvik-presence-doctor")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    SpawnOptions options;
    options.output_path = path("usage.txt");
    options.no_input = true;
    Child doctor = spawn_process(argv, options);
    ASSERT_TRUE(wait_for_exit(&doctor, 10000));
    EXPECT_EQ(doctor.exit_code, 1);
  }
}

// The kit's example game, as an integrator starts from it: it starts the
// agent beside itself with a status file in its working folder, given as a
// relative path, and shows a status whose details hold a line break. The
// agent publishes it on one line, from the game's start; when the game ends,
// the agent does.
TEST_F(EndToEnd, TheKitsExampleGameShowsItsStatusOnOneLine) {
  start_peer();
  const std::string game_folder = path("game folder \xC5\x82");
  ASSERT_TRUE(make_folder_utf8(game_folder));
  SpawnOptions options = in_runtime_folder();
  options.folder = game_folder;
  options.output_path = path("game-output.txt");
  options.no_input = true;
  const int64_t before = wall_seconds();
  game_ = spawn_process({sibling_program("brellvik-example-game"), "42"}, options);
  ASSERT_TRUE(game_.running);
  ASSERT_TRUE(wait_for_frames(2, FIRST_TICK_MS)) << file_bytes(path("game-output.txt"));
  const std::string payload = frames()[1].payload;
  const std::string key = R"("timestamps":{"start":)";
  const size_t at = payload.find(key);
  ASSERT_NE(at, std::string::npos) << payload;
  const int64_t start = std::stoll(payload.substr(at + key.size()));
  EXPECT_GE(start, before);
  EXPECT_LE(start, wall_seconds());
  EXPECT_EQ(payload, expected_activity(1, game_.pid, "Exploring the Old Mines", "Level 12 Warrior",
                                       std::to_string(start)));
  EXPECT_EQ(file_bytes(path("game folder \xC5\x82/status.txt")),
            "Exploring the Old Mines\nLevel 12 Warrior\n" + std::to_string(start) + "\n");
  std::string said = file_bytes(path("game-output.txt"));
  std::erase(said, '\r');  // a Windows console program's text lines
  EXPECT_EQ(said, "presence: done\nstatus: done\n");
  kill_process(&game_);
  EXPECT_TRUE(wait_until([&] { return count_events("eof 1") == 1; }, 3000)) << "the agent outlived the game";
}

// Without its agent (not shipped, or quarantined), the example game goes on,
// says why no presence will show, and keeps its status file.
TEST_F(EndToEnd, TheKitsExampleGameGoesOnWithoutItsAgent) {
  const std::string alone = path("alone");
  ASSERT_TRUE(make_folder_utf8(alone));
  const std::string game = sibling_program("brellvik-example-game");
  const std::string copy = alone + game.substr(program_folder().size() - 1);
  std::filesystem::copy_file(fs_path(game), fs_path(copy));
  SpawnOptions options = in_runtime_folder();
  options.folder = alone;
  options.output_path = path("game-output.txt");
  options.no_input = true;
  game_ = spawn_process({copy, "42"}, options);
  ASSERT_TRUE(game_.running);
  ASSERT_TRUE(wait_until(
      [&] { return file_bytes(path("game-output.txt")).find("status: done") != std::string::npos; },
      FIRST_TICK_MS));
  EXPECT_EQ(file_bytes(path("game-output.txt")).rfind("presence: the agent program is not there", 0), 0u)
      << file_bytes(path("game-output.txt"));
  EXPECT_FALSE(wait_for_exit(&game_, 500)) << "the game ended";
  EXPECT_EQ(file_bytes(path("alone/status.txt")).rfind("Exploring the Old Mines\nLevel 12 Warrior\n", 0), 0u);
}

// A game that replaces its status file through the kit ten times a second,
// while the agent reads it every tick (of 60 ms here): on Windows, and under
// Wine, whose ReplaceFileW leaves the name missing for a moment, the agent
// never takes that moment for a file gone and shows the fallback texts.
TEST_F(EndToEnd, TheAgentNeverShowsTheFallbacksWhileTheKitReplacesTheFile) {
  agent_program_ = "brellvik-presence-fast";
  start_peer();
  start_game();
  BrellvikPresence* presence = nullptr;
  ASSERT_EQ(brellvik_presence_start("42", status_path_.c_str(), path("no-agent").c_str(), &presence),
            BRELLVIK_AGENT_MISSING);
  ASSERT_EQ(brellvik_presence_set(presence, "Round 0", "Level 1", 1765580000), BRELLVIK_OK);
  start_agent_for_game();
  ASSERT_TRUE(wait_for_frames(2, FIRST_TICK_MS));
  int failed = 0;
  for (int round = 1; round <= 50; ++round) {
    failed += brellvik_presence_set(presence, ("Round " + std::to_string(round)).c_str(), "Level 1",
                                    1765580000) != BRELLVIK_OK;
    pause_ms(100);
  }
  EXPECT_EQ(failed, 0);
  size_t fallbacks = 0, shown = 0;
  for (const ReceivedFrame& frame : frames()) {
    if (frame.opcode != 1) continue;
    ++shown;
    fallbacks += frame.payload.find(R"("details":"In menu")") != std::string::npos;
  }
  EXPECT_EQ(fallbacks, 0u) << "of " << shown << " publications";
  EXPECT_GE(shown, 10u);
  brellvik_presence_free(presence);
  end_game_and_expect_agent_exit();
}
