// The bytes the tests expect on the wire, spelled out here rather than taken
// from the agent's own formatter. Only the two button addresses come from
// the build, since a community sets them.
#pragma once

#include <cstdint>
#include <string>

#include "activity/texts.h"

// A frame: opcode and payload length as little-endian 32-bit integers, then
// the payload.
inline std::string expected_frame(uint32_t opcode, const std::string& payload) {
  std::string header(8, '\0');
  auto length = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) {
    header[i] = static_cast<char>(opcode >> (8 * i));
    header[4 + i] = static_cast<char>(length >> (8 * i));
  }
  return header + payload;
}

// Everything from the buttons to the end of the SET_ACTIVITY text.
inline std::string expected_buttons_and_end() {
  return std::string(R"("buttons":[{"label":"Zarejestruj si)"
                     "\xC4\x99"
                     R"(","url":")") +
         REGISTER_URL +
         R"("},{"label":"Do)"
         "\xC5\x82\xC4\x85"
         R"(cz do Discorda","url":")" +
         INVITE_URL + R"("}]}}})";
}

// The SET_ACTIVITY text; details and state as they stand in the JSON.
inline std::string expected_activity(int nonce, uint32_t pid, const std::string& details,
                                     const std::string& state, const std::string& start) {
  return R"({"cmd":"SET_ACTIVITY","nonce":")" + std::to_string(nonce) + R"(","args":{"pid":)" +
         std::to_string(pid) + R"(,"activity":{"details":")" + details + R"(","state":")" + state +
         R"(","timestamps":{"start":)" + start +
         R"(},"assets":{"large_image":"logo","large_text":"Brellvik"},)" + expected_buttons_and_end();
}
