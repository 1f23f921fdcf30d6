// The exact shape of the two messages the agent sends, and the limits past
// which Discord refuses an activity: the stand-in's test-only --agent-shape
// holds every message to it, and the tests check the agent's output with it.
#pragma once

#include <string>
#include <vector>

#include "standin/json.h"
#include "standin/rules.h"

namespace agent_shape_detail {

// The names must match in count and in order, so {"client_id","v"} fails where {"v","client_id"}
// passes.
inline bool members_are(const JsonValue& object, const std::vector<std::string>& names, std::string* why,
                        const char* where) {
  bool ok = object.kind == JsonValue::OBJECT && object.members.size() == names.size();
  for (size_t i = 0; ok && i < names.size(); ++i) ok = object.members[i].first == names[i];
  if (!ok) *why = std::string(where) + " has other members or another order";
  return ok;
}

// Accepts only digits, with one leading '-' when allow_sign; "" and "-" fail because no digit
// follows, and "+1", "1.0" and "1e3" fail on their other characters.
inline bool is_integer(const std::string& text, bool allow_sign) {
  size_t i = allow_sign && !text.empty() && text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// Characters as Discord counts them: UTF-16 units, not bytes.
inline size_t characters(const std::string& text) { return rules_detail::utf16_units(text); }

// Appends a line to limits rather than failing, counting UTF-16 units, so a character outside the
// Basic Multilingual Plane counts as 2.
inline void check_length(const std::string& what, const std::string& text, size_t least, size_t most,
                         std::vector<std::string>* limits) {
  size_t count = characters(text);
  if (count < least || count > most) {
    limits->push_back(what + " has " + std::to_string(count) + " characters; Discord takes " +
                      std::to_string(least) + " to " + std::to_string(most));
  }
}

}  // namespace agent_shape_detail

// {"v":1,"client_id":"..."} and nothing else.
inline bool is_handshake(const JsonValue& message, std::string* why) {
  using namespace agent_shape_detail;
  if (!members_are(message, {"v", "client_id"}, why, "the handshake")) return false;
  // The number's text is compared, so only the literal 1 passes; 1.0 or 1e0 do not.
  if (message.members[0].second.kind != JsonValue::NUMBER || message.members[0].second.text != "1") {
    *why = "the handshake's version is not the number 1";
    return false;
  }
  if (message.members[1].second.kind != JsonValue::STRING) {
    *why = "the client id is not a string";
    return false;
  }
  return true;
}

// The SET_ACTIVITY command in the agent's exact shape. Limits Discord
// enforces are reported in *limits without failing the check.
inline bool matches_agent_shape(const JsonValue& message, std::string* why,
                                std::vector<std::string>* limits) {
  using namespace agent_shape_detail;
  // Each step sets *why and returns at once, so only the first difference from the shape is
  // reported.
  if (!members_are(message, {"cmd", "nonce", "args"}, why, "the command")) return false;
  const JsonValue& cmd = message.members[0].second;
  const JsonValue& nonce = message.members[1].second;
  const JsonValue& args = message.members[2].second;
  if (cmd.kind != JsonValue::STRING || cmd.text != "SET_ACTIVITY")
    return *why = "cmd is not SET_ACTIVITY", false;
  if (nonce.kind != JsonValue::STRING || !is_integer(nonce.text, true)) return *why = "bad nonce", false;
  if (!members_are(args, {"pid", "activity"}, why, "args")) return false;
  const JsonValue& pid = args.members[0].second;
  // The pid must fit 32 unsigned bits: at most 10 digits keeps stoull from overflowing, and the
  // bound then refuses 4294967296, which also has 10 digits.
  if (pid.kind != JsonValue::NUMBER || !is_integer(pid.text, false) || pid.text.size() > 10 ||
      std::stoull(pid.text) > 4294967295ull) {
    return *why = "bad pid", false;
  }
  const JsonValue& activity = args.members[1].second;
  if (!members_are(activity, {"details", "state", "timestamps", "assets", "buttons"}, why, "activity")) {
    return false;
  }
  const JsonValue& details = activity.members[0].second;
  const JsonValue& state = activity.members[1].second;
  if (details.kind != JsonValue::STRING || state.kind != JsonValue::STRING) {
    return *why = "details or state is not a string", false;
  }
  const JsonValue& timestamps = activity.members[2].second;
  if (!members_are(timestamps, {"start"}, why, "timestamps")) return false;
  const JsonValue& start = timestamps.members[0].second;
  if (start.kind != JsonValue::NUMBER || !is_integer(start.text, true)) return *why = "bad start", false;
  const JsonValue& assets = activity.members[3].second;
  // Only the names of the assets members are checked here; large_text reaches the length check
  // below by its text.
  if (!members_are(assets, {"large_image", "large_text"}, why, "assets")) return false;
  const JsonValue& buttons = activity.members[4].second;
  // Exactly two buttons, each with a string label and url in that order.
  if (buttons.kind != JsonValue::ARRAY || buttons.items.size() != 2) return *why = "not two buttons", false;
  for (const JsonValue& button : buttons.items) {
    if (!members_are(button, {"label", "url"}, why, "a button")) return false;
    if (button.members[0].second.kind != JsonValue::STRING ||
        button.members[1].second.kind != JsonValue::STRING) {
      return *why = "a button's label or url is not a string", false;
    }
  }

  // Limits are measured only after the whole shape has passed, and each text out of range adds one
  // line while true is still returned.
  check_length("details", details.text, 2, 128, limits);
  check_length("state", state.text, 2, 128, limits);
  check_length("large image text", assets.members[1].second.text, 2, 128, limits);
  for (const JsonValue& button : buttons.items) {
    check_length("button label", button.members[0].second.text, 1, 32, limits);
    check_length("button url", button.members[1].second.text, 1, 512, limits);
  }
  return true;
}
