// The kit, the game's half, held against the agent's own code: the texts it
// writes are what the agent's fitting leaves as they are, its command line
// splits back by the agent's own splitter of Windows command lines, and its
// results are what a game needs to go on. The kit's source is built into
// this test whole, so that its internals can be looked at too.
#define BRELLVIK_PRESENCE_QUOTING
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "activity/fit.h"
#include "agent/options.h"
#include "base/text.h"
#include "brellvik_presence.c"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

std::string fitted(const char* text) {
  char out[BRELLVIK_LINE_BYTES + 1];
  brellvik_fit(text, out);
  return out;
}

std::string agent_fit(const std::string& text) {
  char out[LINE_CAPACITY];
  fit_status_text(text.c_str(), out);
  return out;
}

std::string file_bytes(const std::filesystem::path& path) {
  std::string bytes;
  if (FILE* file = fopen(path.string().c_str(), "rb")) {
    for (int c; (c = fgetc(file)) != EOF;) bytes += static_cast<char>(c);
    fclose(file);
  }
  return bytes;
}

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

const std::string SMILE = "\xF0\x9F\x98\x80";  // two UTF-16 units
const std::string L_STROKE = "\xC5\x82";       // one unit, two bytes

class Kit : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("brellvik-kit-" + std::to_string(static_cast<unsigned long>(
                                     std::chrono::steady_clock::now().time_since_epoch().count())));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!HasFailure()) std::filesystem::remove_all(folder_, ignored);
  }
  std::string path(const std::string& name) const { return (folder_ / name).string(); }
  std::filesystem::path folder_;
};

}  // namespace

// Every text goes into the status file on one line, as Discord takes it and
// as the agent would fit it: the agent's own fitting leaves what the kit
// wrote as it is, and where nothing needed cleaning, it makes the same of
// the text as the kit did.
TEST(KitTexts, CleanedAndFittedAsTheAgentFitsThem) {
  struct Case {
    const char* name;
    std::string text, expected;
    bool cleaned;  // control characters made spaces
  } cases[] = {
      {"a line break", "Exploring\nthe Old Mines", "Exploring the Old Mines", true},
      {"CR LF and a tab", "A\r\nB\tC", "A  B C", true},
      {"DEL and C1's next line",
       "a\x7F"
       "b\xC2\x85"
       "c",
       "a b c", true},
      {"a control character alone, padded as one character is", "\x01", "  ", true},
      {"Polish letters", "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85",
       "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85", false},
      {"one character", "A", "A ", false},
      {"one Polish letter", L_STROKE, L_STROKE + " ", false},
      {"an emoji that does not fit at the cut", std::string(127, 'x') + SMILE, std::string(127, 'x'), false},
      {"an emoji that just fits", std::string(126, 'x') + SMILE + "y", std::string(126, 'x') + SMILE, false},
      {"300 bytes", std::string(300, 'x'), std::string(128, 'x'), false},
      {"more bytes than a line takes", repeat(L_STROKE, 200), repeat(L_STROKE, 127), false},
      {"bytes that are not UTF-8, kept and counted as the agent counts them",
       "a\xFF"
       "b\xC5"
       "c",
       "a\xFF"
       "b\xC5"
       "c",
       false},
      {"a character its end cuts short", "ab\xC5", "ab", false},
      {"empty", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string kit = fitted(c.text.c_str());
    EXPECT_EQ(kit, c.expected);
    EXPECT_LE(kit.size(), 254u);
    EXPECT_EQ(agent_fit(kit), kit) << "the agent would fit it again";
    if (!c.cleaned) EXPECT_EQ(kit, agent_fit(c.text.substr(0, 254)));
  }
  EXPECT_EQ(fitted(nullptr), "");
}

// The command line the kit starts the agent with splits back, by the agent's
// own splitter of Windows command lines, into exactly its words, whatever
// the folders are named.
TEST(KitQuoting, SplitsBackIntoItsWords) {
  const std::vector<std::string> words = {
      "C:\\Games\\Brellvik\\status.txt",
      "C:\\Program Files (x86)\\Brellvik\\status.txt",
      "C:\\Users\\Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87\\g\xC4\x99\xC5\x9Bl\xC4\x85 ja\xC5\xBA\xC5\x84\\stan "
      "gry.txt",
      "C:\\a folder\\",
      "C:\\two\\\\",
      "C:\\100% done\\it's.txt",
      "",
      "\"quoted\"",
      "back\\\\\"slash",
      "tab\there",
      "trailing space ",
      "123456789012345678",
  };
  for (const std::string& word : words) {
    SCOPED_TRACE(word);
    char line[1024] = "";
    size_t length = 0;
    ASSERT_TRUE(
        brellvik_put_program(line, sizeof line, &length, "C:\\Games\\Brellvik (x86)\\brellvik-presence.exe"));
    ASSERT_TRUE(brellvik_put_argument(line, sizeof line, &length, "42"));
    ASSERT_TRUE(brellvik_put_argument(line, sizeof line, &length, word.c_str()));
    char* argv[4];
    ASSERT_EQ(split_windows_command_line(line, argv, 4), 3) << line;
    EXPECT_STREQ(argv[0], "C:\\Games\\Brellvik (x86)\\brellvik-presence.exe");
    EXPECT_STREQ(argv[1], "42");
    EXPECT_EQ(argv[2], word);
  }
  // What does not fit is refused whole, never cut.
  char small[16] = "";
  size_t length = 0;
  EXPECT_FALSE(brellvik_put_argument(small, sizeof small, &length, "a rather long argument"));
}

// Whatever a game passes, a clear result: a presence only with arguments
// that can be used, and never one half made.
TEST_F(Kit, ArgumentsThatCannotBeUsedAreSaidSo) {
  const std::string status = path("status.txt");
  // Where an agent would be started, none is: these must never get that far.
  const std::string no_agent = path("no-agent");
  const std::string folder = folder_.string();
  struct Case {
    const char* name;
    const char* client_id;
    std::string status_path;
    const char* agent_path;
  } cases[] = {
      {"no client id", nullptr, status, no_agent.c_str()},
      {"an empty client id", "", status, no_agent.c_str()},
      {"a client id that is not digits", "12a4", status, no_agent.c_str()},
      {"a client id longer than the agent takes",
       "1234567890123456789012345678901234567890123456789012345678901234", status, no_agent.c_str()},
      {"an empty status path", "42", "", no_agent.c_str()},
      {"a status path in a folder that is not there", "42", path("nowhere/status.txt"), no_agent.c_str()},
      {"a status path that names a folder", "42", folder + "/", no_agent.c_str()},
      {"a status path that is not UTF-8", "42",
       folder + "/st\xFF"
                "atus.txt",
       no_agent.c_str()},
      {"an empty agent path", "42", status, ""},
      {"an agent path that is not UTF-8", "42", status, "agent\xC5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrellvikPresence* presence = reinterpret_cast<BrellvikPresence*>(&presence);
    EXPECT_EQ(brellvik_presence_start(c.client_id, c.status_path.c_str(), c.agent_path, &presence),
              BRELLVIK_INVALID_ARGUMENT);
    EXPECT_EQ(presence, nullptr);
  }
  EXPECT_EQ(brellvik_presence_start("42", status.c_str(), nullptr, nullptr), BRELLVIK_INVALID_ARGUMENT);
  EXPECT_EQ(brellvik_presence_set(nullptr, "a", "b", 0), BRELLVIK_INVALID_ARGUMENT);
  brellvik_presence_free(nullptr);
  for (int result = BRELLVIK_OK; result <= BRELLVIK_OUT_OF_MEMORY; ++result)
    EXPECT_STRNE(brellvik_result_text(static_cast<BrellvikResult>(result)), "an unknown result");
}

// Without its agent the game goes on: the presence is there, and keeps the
// status file, whole, three lines, so that the doctor can say why nothing
// shows; the same status again writes nothing, and nothing is left beside it.
TEST_F(Kit, WithoutItsAgentTheGameGoesOnAndTheStatusIsKept) {
  const std::string status = path("status.txt");
  BrellvikPresence* presence = nullptr;
  EXPECT_EQ(
      brellvik_presence_start("123456789012345678", status.c_str(), path("no-agent-here").c_str(), &presence),
      BRELLVIK_AGENT_MISSING);
  ASSERT_NE(presence, nullptr);
  EXPECT_FALSE(std::filesystem::exists(status)) << "written before any status was set";
  EXPECT_EQ(brellvik_presence_set(presence, "Exploring\nthe Old Mines", "Level 12", 1765580000), BRELLVIK_OK);
  EXPECT_EQ(file_bytes(status), "Exploring the Old Mines\nLevel 12\n1765580000\n");
  EXPECT_EQ(brellvik_presence_set(presence, "Exploring the Old Mines", "Level 12", 1765580000),
            BRELLVIK_UNCHANGED);
  EXPECT_EQ(brellvik_presence_set(presence, "Fighting", nullptr, 0), BRELLVIK_OK);
  EXPECT_EQ(file_bytes(status), "Fighting\n\n0\n");
  EXPECT_EQ(brellvik_presence_set(presence, "Fighting", "", -1), BRELLVIK_INVALID_ARGUMENT);
  EXPECT_EQ(file_bytes(status), "Fighting\n\n0\n");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder_))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"status.txt"}) << "something was left beside it";
  brellvik_presence_free(presence);
}

#ifndef _WIN32
// The agent is started with its three arguments, the status path made
// absolute from the game's working folder; its standard streams lead
// nowhere, and no other descriptor of the game's is open in it.
TEST_F(Kit, StartsTheAgentWithNothingOfTheGamesOpen) {
  const std::string record = path("record.txt");
  const std::string agent = path("recording agent");
  FILE* script = fopen(agent.c_str(), "wb");
  ASSERT_NE(script, nullptr);
  fprintf(script,
          "#!/bin/sh\n"
          "{ for a in \"$0\" \"$@\"; do printf '%%s\\n' \"$a\"; done; ls -l /proc/$$/fd/; } >\"%s.tmp\"\n"
          "mv \"%s.tmp\" \"%s\"\n",
          record.c_str(), record.c_str(), record.c_str());
  fclose(script);
  std::filesystem::permissions(agent, std::filesystem::perms::owner_all);
  // A descriptor of the game's own, which a careless start would pass on.
  const int secret = open(path("game-secret.txt").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(secret, 0);
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(folder_);
  BrellvikPresence* presence = nullptr;
  const BrellvikResult result = brellvik_presence_start("42", "status.txt", agent.c_str(), &presence);
  std::filesystem::current_path(previous);
  EXPECT_EQ(result, BRELLVIK_OK);
  for (int waited = 0; waited < 10000 && !std::filesystem::exists(record); waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string said = file_bytes(record);
  const std::string status = std::filesystem::canonical(folder_).string() + "/status.txt";
  EXPECT_EQ(said.rfind(agent + "\n42\n" + std::to_string(getpid()) + "\n" + status + "\n", 0), 0u) << said;
  EXPECT_EQ(said.find("game-secret"), std::string::npos) << said;
  // (Its standard output is the record while the script writes it.)
  for (const char* stream : {" 0 -> /dev/null", " 2 -> /dev/null"})
    EXPECT_NE(said.find(stream), std::string::npos) << stream << "\n" << said;
  close(secret);
  brellvik_presence_free(presence);
}
#endif
