// What Discord accepts in a SET_ACTIVITY command, checked the way its RPC
// server does (members in any order, the documented optional ones allowed,
// every text counted in UTF-16 units as JavaScript counts it), refused in its
// own wording, and what it answers when it accepts.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "json.h"

namespace discord_rules_detail {

// UTF-16 units of a UTF-8 text as JavaScript decodes it: 2 for a character
// above U+FFFF, 1 for any other, and 1 (a U+FFFD) for each ill-formed part,
// which is the longest start of a valid sequence there, or one byte.
inline size_t utf16_units(const std::string& text) {
  size_t units = 0;
  for (size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    size_t needed = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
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

inline std::string quoted(const std::string& name) { return "\"" + name + "\""; }

inline std::string child(const std::string& name, const std::string& inner) {
  return "child " + quoted(name) + " fails because [" + inner + "]";
}

enum class Kind { STRING, NUMBER, BOOLEAN, OBJECT, ARRAY };

struct Field {
  const char* name;
  Kind kind;
  size_t least;  // strings: units; arrays: items
  size_t most;
};

// The error of one value against its field, in Joi's words, or "".
inline std::string check_value(const Field& field, const JsonValue& value);

// Checks every member of an object against its fields; unknown members are
// not allowed. Returns the first error, or "".
inline std::string check_object(const JsonValue& object, const std::vector<Field>& fields,
                                const std::vector<std::vector<Field>>& nested = {}) {
  for (const JsonMember& member : object.members) {
    const Field* field = nullptr;
    size_t index = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (member.first == fields[i].name) field = &fields[i], index = i;
    }
    if (field == nullptr) return quoted(member.first) + " is not allowed";
    std::string error = check_value(*field, member.second);
    if (error.empty() && field->kind == Kind::OBJECT && index < nested.size()) {
      error = check_object(member.second, nested[index]);
    }
    if (!error.empty()) return child(member.first, error);
  }
  return "";
}

inline std::string check_value(const Field& field, const JsonValue& value) {
  const std::string name = quoted(field.name);
  switch (field.kind) {
    case Kind::STRING: {
      if (value.kind != JsonValue::STRING) return name + " must be a string";
      size_t units = utf16_units(value.text);
      if (units < field.least) {
        if (units == 0) return name + " is not allowed to be empty";
        return name + " length must be at least " + std::to_string(field.least) + " characters long";
      }
      if (units > field.most) {
        return name + " length must be less than or equal to " + std::to_string(field.most) +
               " characters long";
      }
      return "";
    }
    case Kind::NUMBER: return value.kind == JsonValue::NUMBER ? "" : name + " must be a number";
    case Kind::BOOLEAN: return value.kind == JsonValue::BOOLEAN ? "" : name + " must be a boolean";
    case Kind::OBJECT: return value.kind == JsonValue::OBJECT ? "" : name + " must be an object";
    case Kind::ARRAY:
      if (value.kind != JsonValue::ARRAY) return name + " must be an array";
      if (value.items.size() < field.least) {
        return name + " must contain at least " + std::to_string(field.least) + " items";
      }
      if (value.items.size() > field.most) {
        return name + " must contain less than or equal to " + std::to_string(field.most) + " items";
      }
      return "";
  }
  return "";
}

}  // namespace discord_rules_detail

// Checks the args of a SET_ACTIVITY command. Returns "" when Discord takes
// it, or the message Discord answers with.
inline std::string check_set_activity_args(const JsonValue* args) {
  using namespace discord_rules_detail;
  if (args == nullptr || args->kind != JsonValue::OBJECT) return "\"args\" must be an object";
  const JsonValue* pid = args->find("pid");
  if (pid == nullptr) return child("pid", "\"pid\" is required");
  if (pid->kind != JsonValue::NUMBER) return child("pid", "\"pid\" must be a number");
  const JsonValue* activity = args->find("activity");
  if (activity == nullptr || activity->kind == JsonValue::NUL) return "";
  if (activity->kind != JsonValue::OBJECT) return child("activity", "\"activity\" must be an object");

  const std::vector<Field> fields = {
      {"state", Kind::STRING, 2, 128}, {"details", Kind::STRING, 2, 128}, {"timestamps", Kind::OBJECT, 0, 0},
      {"assets", Kind::OBJECT, 0, 0},  {"party", Kind::OBJECT, 0, 0},     {"secrets", Kind::OBJECT, 0, 0},
      {"buttons", Kind::ARRAY, 1, 2},  {"instance", Kind::BOOLEAN, 0, 0}, {"type", Kind::NUMBER, 0, 0},
  };
  const std::vector<std::vector<Field>> nested = {
      {},
      {},
      {{"start", Kind::NUMBER, 0, 0}, {"end", Kind::NUMBER, 0, 0}},
      {{"large_image", Kind::STRING, 1, 313},
       {"large_text", Kind::STRING, 2, 128},
       {"small_image", Kind::STRING, 1, 313},
       {"small_text", Kind::STRING, 2, 128}},
      {{"id", Kind::STRING, 2, 128}, {"size", Kind::ARRAY, 2, 2}},
      {{"join", Kind::STRING, 2, 128}, {"spectate", Kind::STRING, 2, 128}, {"match", Kind::STRING, 2, 128}},
  };
  std::string error = check_object(*activity, fields, nested);
  if (error.empty()) {
    if (const JsonValue* buttons = activity->find("buttons")) {
      const std::vector<Field> button = {{"label", Kind::STRING, 1, 32}, {"url", Kind::STRING, 1, 512}};
      for (size_t i = 0; i < buttons->items.size() && error.empty(); ++i) {
        const JsonValue& item = buttons->items[i];
        std::string inner =
            item.kind == JsonValue::OBJECT ? check_object(item, button) : "\"0\" must be an object";
        for (const Field& f : button) {
          if (inner.empty() && item.find(f.name) == nullptr)
            inner = child(f.name, quoted(f.name) + " is required");
        }
        if (!inner.empty()) {
          error = child("buttons",
                        "\"buttons\" at position " + std::to_string(i) + " fails because [" + inner + "]");
        }
      }
    }
  }
  return error.empty() ? "" : child("activity", error);
}

// Writes a value back as compact JSON.
inline std::string json_text(const JsonValue& value) {
  switch (value.kind) {
    case JsonValue::NUL: return "null";
    case JsonValue::BOOLEAN: return value.boolean ? "true" : "false";
    case JsonValue::NUMBER: return value.text;
    case JsonValue::STRING: {
      std::string out = "\"";
      for (unsigned char c : value.text) {
        if (c == '"' || c == '\\') {
          out += '\\';
          out += static_cast<char>(c);
        } else if (c < 0x20) {
          char escape[8];
          snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else {
          out += static_cast<char>(c);
        }
      }
      return out + "\"";
    }
    case JsonValue::ARRAY: {
      std::string out = "[";
      for (size_t i = 0; i < value.items.size(); ++i) {
        if (i > 0) out += ',';
        out += json_text(value.items[i]);
      }
      return out + "]";
    }
    case JsonValue::OBJECT: {
      std::string out = "{";
      for (size_t i = 0; i < value.members.size(); ++i) {
        JsonValue name;
        name.kind = JsonValue::STRING;
        name.text = value.members[i].first;
        if (i > 0) out += ',';
        out += json_text(name);
        out += ':';
        out += json_text(value.members[i].second);
      }
      return out + "}";
    }
  }
  return "null";
}

// The activity as Discord echoes it when it accepts one: the members it was
// given, buttons shown by their labels with the addresses in metadata, and
// the application's name, id and the activity's type added. null for a clear.
inline std::string accepted_activity(const JsonValue* activity, const std::string& application_id) {
  if (activity == nullptr || activity->kind == JsonValue::NUL) return "null";
  std::string out = "{";
  std::string urls;
  bool has_type = false;
  for (const JsonMember& member : activity->members) {
    JsonValue name;
    name.kind = JsonValue::STRING;
    name.text = member.first;
    if (member.first == "buttons") {
      std::string labels;
      for (const JsonValue& button : member.second.items) {
        if (!labels.empty()) labels += ',';
        labels += json_text(*button.find("label"));
        if (!urls.empty()) urls += ',';
        urls += json_text(*button.find("url"));
      }
      out += json_text(name) + ":[" + labels + "],";
      continue;
    }
    has_type |= member.first == "type";
    out += json_text(name) + ":" + json_text(member.second) + ",";
  }
  if (!urls.empty()) out += "\"metadata\":{\"button_urls\":[" + urls + "]},";
  JsonValue id;
  id.kind = JsonValue::STRING;
  id.text = application_id;
  out += "\"name\":\"Stand-in application\",\"application_id\":" + json_text(id);
  if (!has_type) out += ",\"type\":0";
  return out + "}";
}
