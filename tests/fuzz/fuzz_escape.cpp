// Arbitrary texts through the escaper and the handshake: the output stays in
// its buffer, is valid JSON inside quotes, and decodes back to the input up
// to the cut; the handshake holds any client id whole.
#include <cstdint>
#include <cstring>
#include <string>

#include "standin/agent_shape.h"
#include "base/escape.h"
#include "fuzz_check.h"
#include "ipc/connect.h"
#include "standin/json.h"

namespace {

// The length of the well-formed UTF-8 character at text[at], or 0: Unicode's
// table of well-formed byte sequences, row by row, so that it shares nothing
// with the agent's own decoder.
size_t well_formed_length(const std::string& text, size_t at) {
  struct Row {
    unsigned char lead_low, lead_high, second_low, second_high;
    size_t length;
  };
  static const Row ROWS[] = {
      {0x00, 0x7F, 0x00, 0x00, 1}, {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
      {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
      {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
  };
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  for (const Row& row : ROWS) {
    if (byte(0) < row.lead_low || byte(0) > row.lead_high) continue;
    if (at + row.length > text.size()) return 0;
    if (row.length >= 2 && (byte(1) < row.second_low || byte(1) > row.second_high)) return 0;
    for (size_t i = 2; i < row.length; ++i) {
      if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return row.length;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Inputs are NUL-terminated texts of at most a status line.
  std::string input(reinterpret_cast<const char*>(data), std::min(size, LINE_CAPACITY - 1));
  input = input.substr(0, input.find('\0'));

  char escaped[ESCAPED_CAPACITY + 16];
  memset(escaped, 0x55, sizeof escaped);
  escape_json_string(input.c_str(), escaped);
  size_t length = strnlen(escaped, sizeof escaped);
  FUZZ_CHECK(length <= ESCAPED_CAPACITY - 2);
  FUZZ_CHECK(static_cast<unsigned char>(escaped[ESCAPED_CAPACITY]) == 0x55);

  JsonValue decoded;
  FUZZ_CHECK(JsonReader::parse("\"" + std::string(escaped) + "\"", &decoded));
  FUZZ_CHECK(input.compare(0, decoded.text.size(), decoded.text) == 0);
  // Only an input that needs more room than the buffer gives is cut.
  if (decoded.text.size() < input.size()) {
    FUZZ_CHECK(length > ESCAPED_CAPACITY - 8);
    // The cut falls between whole characters: walking the input character by
    // character (any byte that starts none is one step) lands on it.
    size_t at = 0;
    while (at < decoded.text.size()) {
      size_t length = well_formed_length(input, at);
      at += length != 0 ? length : 1;
    }
    FUZZ_CHECK(at == decoded.text.size());
  }

  std::string client_id = input.substr(0, NAME_CAPACITY - 1);
  char handshake[HANDSHAKE_CAPACITY + 16];
  memset(handshake, 0x55, sizeof handshake);
  format_handshake(client_id.c_str(), handshake);
  FUZZ_CHECK(strnlen(handshake, HANDSHAKE_CAPACITY) < HANDSHAKE_CAPACITY);
  FUZZ_CHECK(static_cast<unsigned char>(handshake[HANDSHAKE_CAPACITY]) == 0x55);
  JsonValue message;
  std::string why;
  FUZZ_CHECK(JsonReader::parse(handshake, &message, &why));
  FUZZ_CHECK(is_handshake(message, &why));
  FUZZ_CHECK(message.find("client_id")->text == client_id);
  return 0;
}
