// The status file reader: slots of 255 bytes, cut at the first CR or LF.
#include "status/status.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/fake.h"
#include "temp_files.h"

namespace {

// The fallback start passed to the reader: the cases show it used when the file has no third line,
// or when that line parses to 0.
constexpr int64_t AGENT_START = 1000;

}  // namespace

// As the cases show, each slot takes the file's next line, up to 255 bytes or through its LF,
// whichever comes first, and keeps the text before the first CR, LF or NUL; details, state and
// start come from the first three slots.
TEST(StatusFile, Slots) {
  const std::string a253(253, 'a');
  // 254 bytes plus the CR make 255, so the CR ends the first slot and its LF is read as an empty
  // state; with a bare LF the whole line fits.
  const std::string b254(254, 'b');
  const std::string c255(255, 'c');
  // 255 d's fill the first slot, so the 45 e's are read as the state and "77" as the start.
  const std::string d300 = std::string(255, 'd') + std::string(45, 'e');
  struct Case {
    const char* name;
    std::string bytes;
    std::string details;
    std::string state;
    int64_t start;
  } cases[] = {
      {"three CR LF lines", a253 + "\r\n" + a253 + "\r\n1765000000\r\n", a253, a253, 1765000000},
      {"no start line", "Exploring\nLevel 12\n", "Exploring", "Level 12", AGENT_START},
      {"one line only", "Exploring", "Exploring", "", AGENT_START},
      {"empty file", "", "", "", AGENT_START},
      {"start with spaces, digits, letters", "d\ns\n   42abc\n", "d", "s", 42},
      {"start 0", "d\ns\n0\n", "d", "s", AGENT_START},
      {"start of letters", "d\ns\nsoon\n", "d", "s", AGENT_START},
      {"negative start", "d\ns\n-5\n", "d", "s", -5},
      {"start with plus and tab", "d\ns\n\t+7\n", "d", "s", 7},
      {"start above the range", "d\ns\n99999999999999999999\n", "d", "s", INT64_MAX},
      {"start below the range", "d\ns\n-99999999999999999999\n", "d", "s", INT64_MIN},
      {"last line without line end", "d\ns\n123", "d", "s", 123},
      {"lines 4 and 5 never read", "d\ns\n9\nfour\nfive\n", "d", "s", 9},
      {"300-byte line spills into the state", d300 + "\n77\nstate\n", std::string(255, 'd'),
       std::string(45, 'e'), 77},
      {"254 bytes with CR LF leaves the state empty", b254 + "\r\n55\nstate\n", b254, "", 55},
      {"254 bytes with LF reads as written", b254 + "\ns\n66\n", b254, "s", 66},
      {"255 bytes with LF leaves the state empty", c255 + "\n88\n", c255, "", 88},
      {"bare CR ends the first line and drops the rest", "d\rs\r12\r", "d", "", AGENT_START},
      {"embedded NUL ends its slot", std::string("de\0tails\nstate\n5\n", 17), "de", "state", 5},
      {"byte-order mark kept",
       "\xEF\xBB\xBF"
       "d\ns\n",
       "\xEF\xBB\xBF"
       "d",
       "s", AGENT_START},
      {"spaces kept", "   \n\tstate \n", "   ", "\tstate ", AGENT_START},
      {"CR LF inside the limit", "d\r\ns\r\n3\r\n", "d", "s", 3},
  };
  TempFolder folder;
  const std::string path = folder.file("status.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, c.bytes);
    // A fresh snapshot for each case, so no field can keep a value from the case before.
    StatusSnapshot snapshot;
    read_status_file(path.c_str(), AGENT_START, &snapshot);
    EXPECT_EQ(snapshot.details, c.details);
    EXPECT_EQ(snapshot.state, c.state);
    EXPECT_EQ(snapshot.start, c.start);
  }
}

TEST(StatusFile, MissingFileGivesEmptyTextsAndTheAgentStart) {
  TempFolder folder;
  StatusSnapshot snapshot;
  // Every byte is set to 'x' first, so the checks prove the reader wrote each field even though
  // the file could not be opened.
  memset(&snapshot, 'x', sizeof snapshot);
  read_status_file(folder.file("absent.txt").c_str(), AGENT_START, &snapshot);
  EXPECT_STREQ(snapshot.details, "");
  EXPECT_STREQ(snapshot.state, "");
  EXPECT_EQ(snapshot.start, AGENT_START);
}

// parse_start_seconds skips leading whitespace, takes an optional sign and the digits after it,
// stops at the first other character, clamps to the int64_t range, and gives 0 when there are no
// digits.
TEST(StatusFile, StartConversion) {
  struct Case {
    const char* text;
    int64_t expected;
  } cases[] = {
      {"", 0},
      {"abc", 0},
      {"-", 0},
      {" \t\v\f-12x", -12},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775809", INT64_MIN},
      {"+0042", 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_start_seconds(c.text), c.expected);
  }
}

// A read that fails after some bytes came: the slots those bytes filled
// whole are used, a slot the failure cut off is not.
TEST(StatusFile, ReadErrorKeepsOnlyWholeSlots) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string state;
    int64_t start;
  } cases[] = {
      {"the last line had its line end", "d\ns\n12\n", "s", 12},
      {"the last line was still open", "d\ns\n12", "s", AGENT_START},
      {"the second line was still open", "d\ns", "", AGENT_START},
  };
  TempFolder folder;
  const std::string path = folder.file("status.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, c.bytes);
    fake_reset();
    // The first read takes every byte; the one that would find the end fails.
    fake_fail(FakeOp::READ_FILE, 2);
    StatusSnapshot snapshot;
    read_status_file(path.c_str(), AGENT_START, &snapshot);
    // In every case the first line's end arrived before the failure, so the details are always
    // kept.
    EXPECT_STREQ(snapshot.details, "d");
    EXPECT_EQ(snapshot.state, c.state);
    EXPECT_EQ(snapshot.start, c.start);
    // The file is closed even after a failed read.
    EXPECT_TRUE(fake().open_files.empty());
  }
}
