// What Discord takes from a local client and what it answers, as the
// stand-in checks and answers it: the whole activity object of SET_ACTIVITY
// (members in any order, each with the type and the limits Discord
// documents, texts counted in UTF-16 units as JavaScript counts them),
// refused in the words of Discord's validator, and echoed as Discord echoes
// an accepted activity; the events a client may subscribe to without
// OAuth2, and the commands that need it. Nothing is refused that Discord is
// not known to refuse.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "standin/json.h"

namespace rules_detail {

// UTF-16 units of a UTF-8 text as JavaScript decodes it: 2 for a character
// above U+FFFF, 1 for any other, and 1 (a U+FFFD) for each ill-formed part,
// which is the longest start of a valid sequence there, or one byte.
inline size_t utf16_units(const std::string& text) {
  size_t units = 0;
  for (size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    size_t needed = b < 0x80                 ? 1
                    : b >= 0xC2 && b <= 0xDF ? 2
                    : b >= 0xE0 && b <= 0xEF ? 3
                    : b >= 0xF0 && b <= 0xF4 ? 4
                                             : 0;
    unsigned char low = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
    unsigned char high = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
    size_t taken = 1;
    while (taken < needed && i + taken < text.size()) {
      auto c = static_cast<unsigned char>(text[i + taken]);
      if (c < low || c > high) break;
      low = 0x80;
      high = 0xBF;
      ++taken;
    }
    units += taken == needed && needed == 4 ? 2 : 1;
    i += taken;
  }
  return units;
}

inline std::string quoted(const std::string& name) {
  std::string out = "\"";
  out += name;
  out += '"';
  return out;
}

// Joi's wording for a member that fails: child "name" fails because [inner].
inline std::string child(const std::string& name, const std::string& inner) {
  std::string out = "child ";
  out += quoted(name);
  out += " fails because [";
  out += inner;
  out += ']';
  return out;
}

enum class Kind { STRING, INTEGER, BOOLEAN, OBJECT, ARRAY };

struct Field {
  const char* name;
  Kind kind;
  size_t least = 0;  // strings: UTF-16 units (0: any, but never empty); arrays: items
  size_t most = 0;   // 0: no limit
  bool nullable = false;
  std::vector<int64_t> allowed = {};  // integers: the only values taken; empty: any
  std::vector<Field> members = {};    // objects: their members; arrays: the one field of every item
};

inline bool is_integer(const JsonValue& value) {
  if (value.kind != JsonValue::NUMBER) return false;
  // JavaScript's Number.isInteger: 1.0 and 1e3 are integers too.
  const double number = strtod(value.text.c_str(), nullptr);
  return std::isfinite(number) && std::floor(number) == number;
}

inline std::string check_object(const JsonValue& object, const std::vector<Field>& fields);

// The refusal of one value against its field, in Joi's words, or "".
inline std::string check_value(const Field& field, const JsonValue& value) {
  const std::string name = quoted(field.name);
  if (value.kind == JsonValue::NUL && field.nullable) return "";
  switch (field.kind) {
    case Kind::STRING: {
      if (value.kind != JsonValue::STRING) return name + " must be a string";
      const size_t units = utf16_units(value.text);
      if (units == 0) return name + " is not allowed to be empty";
      if (units < field.least) {
        return name + " length must be at least " + std::to_string(field.least) + " characters long";
      }
      if (field.most != 0 && units > field.most) {
        return name + " length must be less than or equal to " + std::to_string(field.most) +
               " characters long";
      }
      return "";
    }
    case Kind::INTEGER: {
      if (value.kind != JsonValue::NUMBER) return name + " must be a number";
      if (!is_integer(value)) return name + " must be an integer";
      if (field.allowed.empty()) return "";
      const auto number = static_cast<int64_t>(strtod(value.text.c_str(), nullptr));
      std::string list;
      for (int64_t allowed : field.allowed) {
        if (allowed == number) return "";
        if (!list.empty()) list += ", ";
        list += std::to_string(allowed);
      }
      return name + " must be one of [" + list + "]";
    }
    case Kind::BOOLEAN: return value.kind == JsonValue::BOOLEAN ? "" : name + " must be a boolean";
    case Kind::OBJECT:
      if (value.kind != JsonValue::OBJECT) return name + " must be an object";
      return check_object(value, field.members);
    case Kind::ARRAY: {
      if (value.kind != JsonValue::ARRAY) return name + " must be an array";
      const size_t count = value.items.size();
      if (field.least != 0 && field.least == field.most && count != field.least) {
        return name + " must contain " + std::to_string(field.least) + " items";
      }
      if (count < field.least)
        return name + " must contain at least " + std::to_string(field.least) + " items";
      if (field.most != 0 && count > field.most) {
        return name + " must contain less than or equal to " + std::to_string(field.most) + " items";
      }
      for (size_t i = 0; i < count; ++i) {
        Field item = field.members.at(0);
        const std::string position = std::to_string(i);
        item.name = position.c_str();
        const std::string inner = check_value(item, value.items[i]);
        if (!inner.empty()) return name + " at position " + position + " fails because [" + inner + "]";
      }
      return "";
    }
  }
  return "";
}

// Checks every member of an object against its fields; a member that no
// field names is not allowed. Returns the first refusal, or "".
inline std::string check_object(const JsonValue& object, const std::vector<Field>& fields) {
  for (const JsonMember& member : object.members) {
    const Field* field = nullptr;
    for (const Field& candidate : fields) {
      if (member.first == candidate.name) field = &candidate;
    }
    if (field == nullptr) return quoted(member.first) + " is not allowed";
    const std::string error = check_value(*field, member.second);
    if (!error.empty()) return child(member.first, error);
  }
  return "";
}

// The activity object that SET_ACTIVITY takes, as Discord documents it.
inline const std::vector<Field>& activity_fields() {
  static const std::vector<Field> fields = {
      {"name", Kind::STRING, 2, 128},
      {"type", Kind::INTEGER, 0, 0, false, {0, 2, 3, 5}},
      {"status_display_type", Kind::INTEGER, 0, 0, true, {0, 1, 2}},
      {"created_at", Kind::INTEGER},
      {"details", Kind::STRING, 2, 128},
      {"details_url", Kind::STRING},
      {"state", Kind::STRING, 2, 128},
      {"state_url", Kind::STRING},
      {"timestamps", Kind::OBJECT, 0, 0, false, {}, {{"start", Kind::INTEGER}, {"end", Kind::INTEGER}}},
      {"assets",
       Kind::OBJECT,
       0,
       0,
       false,
       {},
       {{"large_image", Kind::STRING},
        {"large_text", Kind::STRING, 2, 128},
        {"large_url", Kind::STRING},
        {"small_image", Kind::STRING},
        {"small_text", Kind::STRING, 2, 128},
        {"small_url", Kind::STRING}}},
      {"party",
       Kind::OBJECT,
       0,
       0,
       false,
       {},
       {{"id", Kind::STRING}, {"size", Kind::ARRAY, 2, 2, false, {}, {{"", Kind::INTEGER}}}}},
      {"secrets",
       Kind::OBJECT,
       0,
       0,
       false,
       {},
       {{"join", Kind::STRING}, {"spectate", Kind::STRING}, {"match", Kind::STRING}}},
      {"instance", Kind::BOOLEAN},
      {"flags", Kind::INTEGER},
      {"buttons",
       Kind::ARRAY,
       0,
       2,
       false,
       {},
       {{"",
         Kind::OBJECT,
         0,
         0,
         false,
         {},
         {{"label", Kind::STRING, 1, 32}, {"url", Kind::STRING, 1, 512}}}}},
  };
  return fields;
}

}  // namespace rules_detail

// The refusal Discord answers a SET_ACTIVITY with these args with (code
// 4000), in its words, or "" when Discord takes it.
inline std::string refusal_of_set_activity(const JsonValue* args) {
  using namespace rules_detail;
  if (args == nullptr || args->kind != JsonValue::OBJECT) return "\"args\" must be an object";
  const JsonValue* pid = args->find("pid");
  if (pid == nullptr) return child("pid", "\"pid\" is required");
  if (pid->kind != JsonValue::NUMBER) return child("pid", "\"pid\" must be a number");
  if (!is_integer(*pid)) return child("pid", "\"pid\" must be an integer");
  const JsonValue* activity = args->find("activity");
  if (activity == nullptr || activity->kind == JsonValue::NUL) return "";
  if (activity->kind != JsonValue::OBJECT) return child("activity", "\"activity\" must be an object");
  std::string error = check_object(*activity, activity_fields());
  if (error.empty()) {
    // A button must have both its label and its address.
    if (const JsonValue* buttons = activity->find("buttons")) {
      for (size_t i = 0; i < buttons->items.size() && error.empty(); ++i) {
        for (const char* name : {"label", "url"}) {
          if (buttons->items[i].find(name) != nullptr) continue;
          error = child("buttons", "\"buttons\" at position " + std::to_string(i) + " fails because [" +
                                       child(name, quoted(name) + " is required") + "]");
          break;
        }
      }
    }
  }
  return error.empty() ? "" : child("activity", error);
}

// The name Discord gives an activity that names none: its application's, and
// the stand-in's application is this one.
inline const char STAND_IN_APPLICATION[] = "Stand-in application";

// The activity as Discord echoes it when it takes one: the members it was
// given, the buttons by their labels with their addresses under
// metadata.button_urls, and the application's name (when the activity
// names none), id and the activity's type (0, Playing, when it gives none).
// "null" for a clear.
inline std::string accepted_activity(const JsonValue* activity, const std::string& application_id) {
  if (activity == nullptr || activity->kind == JsonValue::NUL) return "null";
  std::string out = "{";
  std::string labels, urls;
  for (const JsonMember& member : activity->members) {
    if (member.first == "buttons") {
      for (const JsonValue& button : member.second.items) {
        if (!labels.empty()) labels += ',';
        labels += json_text(*button.find("label"));
        if (!urls.empty()) urls += ',';
        urls += json_text(*button.find("url"));
      }
      out += "\"buttons\":[";
      out += labels;
      out += "],";
      continue;
    }
    out += rules_detail::quoted(member.first);
    out += ':';
    out += json_text(member.second);
    out += ',';
  }
  if (!urls.empty()) {
    out += "\"metadata\":{\"button_urls\":[";
    out += urls;
    out += "]},";
  }
  if (activity->find("name") == nullptr) out += "\"name\":" + json_quoted(STAND_IN_APPLICATION) + ",";
  out += "\"application_id\":";
  out += json_quoted(application_id);
  if (activity->find("type") == nullptr) out += ",\"type\":0";
  out += '}';
  return out;
}

// The events of an activity that a local client may subscribe to without
// OAuth2.
inline bool is_activity_event(const std::string& evt) {
  return evt == "ACTIVITY_JOIN" || evt == "ACTIVITY_SPECTATE" || evt == "ACTIVITY_JOIN_REQUEST";
}

// Discord's events that need an OAuth2 authorization first.
inline bool needs_oauth2_event(const std::string& evt) {
  static const char* const EVENTS[] = {
      "GUILD_STATUS",         "GUILD_CREATE",          "CHANNEL_CREATE",
      "VOICE_CHANNEL_SELECT", "VOICE_STATE_CREATE",    "VOICE_STATE_UPDATE",
      "VOICE_STATE_DELETE",   "VOICE_SETTINGS_UPDATE", "VOICE_CONNECTION_STATUS",
      "SPEAKING_START",       "SPEAKING_STOP",         "MESSAGE_CREATE",
      "MESSAGE_UPDATE",       "MESSAGE_DELETE",        "NOTIFICATION_CREATE",
      "ACTIVITY_INVITE",      "CURRENT_USER_UPDATE",   "RELATIONSHIP_UPDATE",
      "ENTITLEMENT_CREATE",   "ENTITLEMENT_DELETE"};
  for (const char* known : EVENTS) {
    if (evt == known) return true;
  }
  return false;
}

// Discord's commands that need an OAuth2 authorization first.
inline bool needs_oauth2_command(const std::string& cmd) {
  static const char* const COMMANDS[] = {"GET_GUILD",
                                         "GET_GUILDS",
                                         "GET_CHANNEL",
                                         "GET_CHANNELS",
                                         "CREATE_CHANNEL_INVITE",
                                         "GET_RELATIONSHIPS",
                                         "GET_USER",
                                         "SET_USER_VOICE_SETTINGS",
                                         "SELECT_VOICE_CHANNEL",
                                         "GET_SELECTED_VOICE_CHANNEL",
                                         "SELECT_TEXT_CHANNEL",
                                         "GET_VOICE_SETTINGS",
                                         "SET_VOICE_SETTINGS",
                                         "SET_CERTIFIED_DEVICES",
                                         "CAPTURE_SHORTCUT",
                                         "GET_ENTITLEMENTS",
                                         "GET_SKUS",
                                         "SEND_TO_ACTIVITY_CHANNEL"};
  for (const char* known : COMMANDS) {
    if (cmd == known) return true;
  }
  return false;
}
