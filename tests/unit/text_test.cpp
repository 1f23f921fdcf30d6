// The bounded text builder and the JSON escaper.
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

#include "activity/fit.h"
#include "base/escape.h"
#include "base/utf8.h"
#include "base/visible.h"

namespace {

// Pre-filled with 'Z' so that bytes the escaper left unwritten stand out in a failed comparison.
std::string escaped(const std::string& input) {
  char output[ESCAPED_CAPACITY];
  memset(output, 'Z', sizeof output);
  escape_json_string(input.c_str(), output);
  return output;
}

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

}  // namespace

// The 8-byte buffer holds 7 characters and the terminator: "abcde" and "4294967295" make 15, so
// the buffer keeps "abcde42" while length still counts all 15.
TEST(BoundedText, CutsAtCapacityAndCountsTheFullLength) {
  char buffer[8];
  BoundedText out = text_out(buffer, sizeof buffer);
  put_text(out, "abcde");
  put_unsigned(out, 4294967295u);
  EXPECT_STREQ(buffer, "abcde42");
  EXPECT_EQ(out.length, 15u);
}

// INT64_MIN is here because its magnitude does not fit in int64_t; UINT64_MAX checks the full
// unsigned width.
TEST(BoundedText, FormatsIntegersAtTheirBounds) {
  char buffer[64];
  BoundedText out = text_out(buffer, sizeof buffer);
  put_signed(out, INT64_MIN);
  put_text(out, " ");
  put_signed(out, INT64_MAX);
  put_text(out, " ");
  put_signed(out, 0);
  put_text(out, " ");
  put_unsigned(out, UINT64_MAX);
  EXPECT_STREQ(buffer, "-9223372036854775808 9223372036854775807 0 18446744073709551615");
}

TEST(EscapeJsonString, Cases) {
  const std::string tabs98 = repeat("\t", 98);
  const std::string escapes98 = repeat("\\u0009", 98);
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"empty", "", ""},
      {"quote", "a\"b", "a\\\"b"},
      {"backslash", "\\", "\\\\"},
      {"tab in lowercase hex", "\t", "\\u0009"},
      {"0x1f in lowercase hex", "\x1f", "\\u001f"},
      {"line ends", "\r\n", "\\u000d\\u000a"},
      {"solidus, DEL and high bytes pass", "/\x7f\xff", "/\x7f\xff"},
      {"UTF-8 passes", "\xC5\x82", "\xC5\x82"},
      {"255 quotes all fit", repeat("\"", 255), repeat("\\\"", 255)},
      {"255 control bytes stop after 99", repeat("\x01", 255), repeat("\\u0001", 99)},
      {"98 tabs, 10 letters", tabs98 + "abcdefghij", escapes98 + "abcde"},
      {"98 tabs, 4 letters, tab: longest output", tabs98 + "abcd\tmore", escapes98 + "abcd\\u0009"},
      {"a character at the cut is written whole", tabs98 + "abcd\xC5\x82", escapes98 + "abcd\xC5\x82"},
      {"a 4-byte character at the cut is written whole", tabs98 + "abcd\xF0\x9F\x98\x80z",
       escapes98 + "abcd\xF0\x9F\x98\x80"},
      {"bytes that are not UTF-8 pass one by one", tabs98 + "abcd\xC5\xC5\x82", escapes98 + "abcd\xC5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escaped(c.input), c.expected);
  }
  // 98 tabs give 588 bytes and four letters 592, and the tab then started adds 6 for the longest
  // output, 598; 99 escapes of 0x01 give 594, and 592 plus a two-byte character give 594 too.
  EXPECT_EQ(escaped(tabs98 + "abcd\tmore").size(), 598u);
  EXPECT_EQ(escaped(repeat("\x01", 255)).size(), 594u);
  EXPECT_EQ(escaped(tabs98 + "abcd\xC5\x82").size(), 594u);
}

// fit_status_text returns the input's length in UTF-16 units and copies whole characters up to 128
// units; a result of one unit gets a trailing space, while an empty one stays empty.
TEST(FitStatusText, KeepsWholeCharactersUpTo128Units) {
  const std::string l = "\xC5\x82";             // one unit in two bytes
  const std::string euro = "\xE2\x82\xAC";      // one unit in three bytes
  const std::string grin = "\xF0\x9F\x98\x80";  // two units in four bytes
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
    size_t units;
  } cases[] = {
      {"empty stays empty", "", "", 0},
      {"one letter gets a space", "A", "A ", 1},
      {"one 3-byte character gets a space", euro, euro + " ", 1},
      {"one byte that is not UTF-8 gets a space", "\xFF", "\xFF ", 1},
      {"two letters unchanged", "ab", "ab", 2},
      {"one 4-byte character is two units", grin, grin, 2},
      {"200 letters", repeat("x", 200), repeat("x", 128), 200},
      {"10 letters and 122 two-byte characters", repeat("x", 10) + repeat(l, 122),
       repeat("x", 10) + repeat(l, 118), 132},
      {"60 letters and 40 emoji", repeat("x", 60) + repeat(grin, 40), repeat("x", 60) + repeat(grin, 34),
       140},
      {"a 4-byte character that would cross 128 is dropped whole", repeat("x", 127) + grin, repeat("x", 127),
       129},
      {"a 4-byte character that ends at 128 is kept", repeat("x", 126) + grin, repeat("x", 126) + grin, 128},
      {"bytes that are not UTF-8 count one each", repeat("\x80", 130), repeat("\x80", 128), 130},
      {"a character cut short at the end is dropped", "ab\xE2\x82", "ab", 2},
      {"a text of one letter and a cut character gets a space", "a\xF0\x9F\x98", "a ", 1},
      {"a lead byte inside the text is not cut short",
       "a\xC5"
       "b",
       "a\xC5"
       "b",
       3},
      {"a surrogate's encoding is three bytes that are not UTF-8", "\xED\xA0\x80", "\xED\xA0\x80", 3},
      {"a character broken off inside the text is one unit",
       "\xE4\xAD"
       "x",
       "\xE4\xAD"
       "x",
       2},
      {"a broken character and a cut one is one unit, and gets a space", "\xE4\xAD\xF4\x80\xAD", "\xE4\xAD ",
       1},
      {"broken characters are never split at the limit",
       repeat("x", 127) + "\xE4\xAD\xE4\xAD"
                          "y",
       repeat("x", 127) + "\xE4\xAD", 130},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Pre-filled with 'Z' so that a byte or terminator left unwritten shows in the result.
    char output[LINE_CAPACITY];
    memset(output, 'Z', sizeof output);
    // In the emoji case 60 letters and 34 emoji make 128 units, so the 35th emoji is left out
    // while the return value still counts all 60 + 80 = 140.
    EXPECT_EQ(fit_status_text(c.input.c_str(), output), c.units);
    EXPECT_EQ(std::string(output), c.expected);
  }
}

// Each step as JavaScript's UTF-8 decoder takes it: a whole character, or
// one replacement character for the longest start of one that breaks off,
// or for a byte that starts none.
TEST(Utf8Step, StepsAndUnitsAsJavaScriptDecodes) {
  // Each step reports the bytes taken, the UTF-16 units they decode to, whether they form a valid
  // character, and whether the terminating NUL cut them short; C0 and F8 begin no character, ED
  // may not be followed by A0 and F4 not by 90, so each of those takes one byte.
  struct Case {
    const char* name;
    const char* text;
    size_t bytes, units;
    bool well_formed, cut_short;
  } cases[] = {
      {"ASCII", "a", 1, 1, true, false},
      {"two bytes", "\xC5\x82x", 2, 1, true, false},
      {"three bytes", "\xE2\x82\xAC", 3, 1, true, false},
      {"four bytes: a surrogate pair", "\xF0\x9F\x98\x80", 4, 2, true, false},
      {"a continuation byte alone",
       "\x82"
       "a",
       1, 1, false, false},
      {"a lead byte of no character",
       "\xF8"
       "a",
       1, 1, false, false},
      {"an overlong form", "\xC0\x80", 1, 1, false, false},
      {"a surrogate", "\xED\xA0\x80", 1, 1, false, false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 1, 1, false, false},
      {"a character that breaks off",
       "\xE2\x82"
       "a",
       2, 1, false, false},
      {"a character cut short by the end", "\xE2\x82", 2, 1, false, true},
      {"four bytes cut short by the end", "\xF0\x9F\x98", 3, 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In the case of a character that breaks off, E2 82 takes two bytes as one replacement unit
    // and stops before the "a", which is not a continuation byte.
    Utf8Step step = utf8_step(c.text);
    EXPECT_EQ(step.bytes, c.bytes);
    EXPECT_EQ(step.units, c.units);
    EXPECT_EQ(step.well_formed, c.well_formed);
    EXPECT_EQ(step.cut_short, c.cut_short);
  }
}

// What a terminal is shown of a text from outside: nothing of it can reach
// the terminal as a control character.
TEST(PutVisible, ShowsEveryControlCharacterAndStrayByteAsHex) {
  // put_visible returns how many input bytes it left out, and with most_bytes 0 every text here is
  // shown whole; control bytes, DEL, C1 controls (C2 80 to C2 9F) and bytes that are not UTF-8 are
  // written as \xHH.
  struct Case {
    const char* name;
    std::string text;
    size_t most_bytes;
    std::string shown;
    size_t left_out;
  } cases[] = {
      {"plain text and letters outside ASCII", "Gra \xC5\x82 \xD0\xB6 \xF0\x9F\x98\x80", 0,
       "Gra \xC5\x82 \xD0\xB6 \xF0\x9F\x98\x80", 0},
      {"an escape sequence that retitles a window", "\x1B]0;pwned\x07", 0, "\\x1B]0;pwned\\x07", 0},
      {"a colour, a bell, a tab, a line end", "\x1B[31mred\a\t\r\n", 0, "\\x1B[31mred\\x07\\x09\\x0D\\x0A",
       0},
      {"DEL",
       "a\x7F"
       "b",
       0, "a\\x7Fb", 0},
      {"C1: a one-character CSI and NEL",
       "\xC2\x9B"
       "31m\xC2\x85",
       0, "\\xC2\\x9B31m\\xC2\\x85", 0},
      {"the first character past C1 is shown", "\xC2\xA0", 0, "\xC2\xA0", 0},
      {"an embedded NUL", std::string("a\0b", 3), 0, "a\\x00b", 0},
      {"bytes that are not UTF-8", "\xFF\xE2\x82", 0, "\\xFF\\xE2\\x82", 0},
      {"cut at a whole character",
       "ab\xC5\x82"
       "cd",
       3, "ab", 4},
      {"cut after it",
       "ab\xC5\x82"
       "cd",
       4, "ab\xC5\x82", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[128];
    BoundedText out = text_out(buffer, sizeof buffer);
    // With a limit of 3 the two-byte character would end at byte 4, so only "ab" is shown and 4 of
    // the 6 bytes are left out; a limit of 4 takes it whole and leaves out 2.
    EXPECT_EQ(put_visible(out, c.text.c_str(), c.text.size(), c.most_bytes), c.left_out);
    EXPECT_EQ(std::string(buffer), c.shown);
  }
}
