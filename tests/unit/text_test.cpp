// The bounded text builder and the JSON escaper.
#include "activity/text.h"

#include <gtest/gtest.h>

#include <string>

#include "activity/escape.h"

namespace {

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

TEST(TextOut, CutsAtCapacityAndCountsTheFullLength) {
  char buffer[8];
  TextOut out = text_out(buffer, sizeof buffer);
  put_text(out, "abcde");
  put_unsigned(out, 4294967295u);
  EXPECT_STREQ(buffer, "abcde42");
  EXPECT_EQ(out.length, 15u);
}

TEST(TextOut, FormatsIntegersAtTheirBounds) {
  char buffer[64];
  TextOut out = text_out(buffer, sizeof buffer);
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
      {"cut inside a character", tabs98 + "abcd\xC5\x82", escapes98 + "abcd\xC5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escaped(c.input), c.expected);
  }
  EXPECT_EQ(escaped(tabs98 + "abcd\tmore").size(), 598u);
  EXPECT_EQ(escaped(repeat("\x01", 255)).size(), 594u);
}
