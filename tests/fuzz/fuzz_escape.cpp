// Arbitrary texts through the escaper and the handshake: the output stays in
// its buffer, is valid JSON inside quotes, and decodes back to the input up
// to the cut; the handshake holds any client id whole.
#include <cstdint>
#include <cstring>
#include <string>

#include "activity_check.h"
#include "base/escape.h"
#include "base/utf8.h"
#include "fuzz_check.h"
#include "ipc/connect.h"
#include "json.h"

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
      Utf8Step step = utf8_step(input.c_str() + at);
      at += step.well_formed ? step.bytes : 1;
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
  FUZZ_CHECK(check_handshake(message, &why));
  FUZZ_CHECK(message.find("client_id")->text == client_id);
  return 0;
}
