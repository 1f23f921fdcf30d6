// A small strict JSON reader for the stand-in Discord and the tests: it
// accepts only what RFC 8259 allows, and keeps member order and the exact
// text of numbers; and the compact writer of what it read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Declared ahead because JsonValue holds a vector of JsonMember; std::vector accepts an incomplete
// element type from C++17 on.
struct JsonMember;

// One parsed value as a tagged record: kind says which field holds it, boolean for BOOLEAN, text
// for STRING and NUMBER, items for ARRAY, members for OBJECT; the others stay empty.
struct JsonValue {
  enum Kind { NUL, BOOLEAN, NUMBER, STRING, ARRAY, OBJECT } kind = NUL;
  bool boolean = false;
  std::string text;  // a string's decoded bytes, or a number as written
  std::vector<JsonValue> items;
  // Kept in the order names first appear in the text, and json_text writes them back in that
  // order.
  std::vector<JsonMember> members;

  // The member of that name, or nullptr.
  const JsonValue* find(const std::string& name) const;
};

struct JsonMember {
  std::string first;
  JsonValue second;
};

// Scans members in order with an exact byte comparison; the reader merges repeated names, so a
// parsed object has at most one match.
inline const JsonValue* JsonValue::find(const std::string& name) const {
  for (const JsonMember& member : members) {
    if (member.first == name) return &member.second;
  }
  return nullptr;
}

// Recursive descent over a borrowed text: each private step starts at at_, moves it past what it
// took, and reports failure through fail(), which keeps the first reason.
class JsonReader {
 public:
  // Parses the whole of text into *out. Returns false, with a reason, when
  // text is not one complete JSON value.
  static bool parse(const std::string& text, JsonValue* out, std::string* error = nullptr) {
    JsonReader reader(text);
    bool ok = reader.value(out, 0);
    reader.space();
    // Only whitespace may follow the value: for "1 2" the value ends at byte 1, space() moves to
    // byte 2, and the reason is "text after the value at byte 2".
    if (ok && reader.at_ != text.size()) ok = reader.fail("text after the value");
    if (!ok && error != nullptr) *error = reader.error_;
    return ok;
  }

 private:
  // text_ is a reference, so the text must outlive the reader; parse() keeps that by making the
  // reader a local.
  explicit JsonReader(const std::string& text) : text_(text) {}

  // value() refuses any depth above this, the top value being depth 0, so recursion stays bounded
  // however deep the input nests.
  static constexpr int MAX_DEPTH = 64;

  const std::string& text_;
  size_t at_ = 0;
  std::string error_;

  bool fail(const char* why) {
    // Only the first reason is kept, so an enclosing step that fails after an inner one, as
    // object() after string(), does not hide where the input went wrong.
    if (error_.empty()) error_ = std::string(why) + " at byte " + std::to_string(at_);
    return false;
  }
  bool more() const { return at_ < text_.size(); }
  // Past the end this gives '\0', which no case below matches, so running out of text fails like
  // any unexpected byte.
  char peek() const { return more() ? text_[at_] : '\0'; }
  void space() {
    while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) at_++;
  }
  // "tru" at the end of text fails here; "trueish" passes and fails later, as text after the value
  // or as a missing separator.
  bool literal(const char* word) {
    for (const char* p = word; *p != '\0'; ++p, ++at_) {
      if (!more() || text_[at_] != *p) return fail("bad literal");
    }
    return true;
  }

  bool value(JsonValue* out, int depth) {
    if (depth > MAX_DEPTH) return fail("nesting too deep");
    space();
    switch (peek()) {
      case '{': return object(out, depth);
      case '[': return array(out, depth);
      case '"': out->kind = JsonValue::STRING; return string(&out->text);
      case 't':
        out->kind = JsonValue::BOOLEAN;
        out->boolean = true;
        return literal("true");
      case 'f':
        out->kind = JsonValue::BOOLEAN;
        out->boolean = false;
        return literal("false");
      case 'n': out->kind = JsonValue::NUL; return literal("null");
      // Anything else, the end of text included, is tried as a number, and number() gives
      // "expected a value" when it cannot start one.
      default: out->kind = JsonValue::NUMBER; return number(&out->text);
    }
  }

  bool object(JsonValue* out, int depth) {
    out->kind = JsonValue::OBJECT;
    at_++;
    space();
    if (peek() == '}') return ++at_, true;
    for (;;) {
      space();
      std::string name;
      // A failing string() has already set its own reason, which fail() then leaves in place.
      if (peek() != '"' || !string(&name)) return fail("expected a member name");
      space();
      if (peek() != ':') return fail("expected ':'");
      at_++;
      JsonValue member;
      if (!value(&member, depth + 1)) return false;
      // As JavaScript's JSON.parse, which Discord uses: a name given twice
      // keeps its first place and takes its last value.
      bool seen = false;
      // {"a":1,"b":2,"a":3} gives a:3 then b:2. The search is linear, so an object with n members
      // costs up to n squared comparisons.
      for (JsonMember& earlier : out->members) {
        if (earlier.first != name) continue;
        earlier.second = std::move(member);
        seen = true;
        break;
      }
      if (!seen) out->members.push_back(JsonMember{std::move(name), std::move(member)});
      space();
      // A trailing comma fails on the next pass: in {"a":1,} the '}' is not a member name.
      if (peek() == ',') {
        at_++;
        continue;
      }
      if (peek() == '}') return ++at_, true;
      return fail("expected ',' or '}'");
    }
  }

  bool array(JsonValue* out, int depth) {
    out->kind = JsonValue::ARRAY;
    at_++;
    space();
    if (peek() == ']') return ++at_, true;
    for (;;) {
      JsonValue item;
      // In [1,] the ']' reaches number() and fails as "expected a value".
      if (!value(&item, depth + 1)) return false;
      out->items.push_back(std::move(item));
      space();
      if (peek() == ',') {
        at_++;
        continue;
      }
      if (peek() == ']') return ++at_, true;
      return fail("expected ',' or ']'");
    }
  }

  // Takes exactly four hex digits of either case, most significant first; a short or bad one fails
  // with at_ on the offending byte.
  bool hex4(uint32_t* out) {
    *out = 0;
    for (int i = 0; i < 4; ++i, ++at_) {
      char c = peek();
      int digit = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
      if (digit < 0) return fail("bad \\u escape");
      *out = *out * 16 + static_cast<uint32_t>(digit);
    }
    return true;
  }

  // Encodes a code point as one to four UTF-8 bytes by its range: 0xE9 becomes 0xC3 0xA9.
  static void put_utf8(std::string* out, uint32_t code) {
    if (code < 0x80) {
      out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (code >> 6)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (code >> 12)));
      out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (code >> 18)));
      out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  // Strings are taken as bytes: the agent passes the game's bytes through,
  // so invalid UTF-8 is the game's to answer for, not a JSON error.
  bool string(std::string* out) {
    at_++;
    for (;;) {
      if (!more()) return fail("unterminated string");
      auto c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return true;
      // Only bytes below 0x20 are refused, as RFC 8259 requires; bytes from 0x80 on are copied as
      // they are.
      if (c < 0x20) return fail("raw control byte in a string");
      if (c != '\\') {
        out->push_back(static_cast<char>(c));
        continue;
      }
      // A backslash at the end of text reads '\0' here and fails as a bad escape.
      char e = peek();
      at_++;
      switch (e) {
        case '"': out->push_back('"'); break;
        case '\\': out->push_back('\\'); break;
        case '/': out->push_back('/'); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          uint32_t code = 0;
          if (!hex4(&code)) return false;
          if (code >= 0xD800 && code < 0xDC00 && peek() == '\\' && at_ + 1 < text_.size() &&
              text_[at_ + 1] == 'u') {
            at_ += 2;
            uint32_t low = 0;
            if (!hex4(&low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("bad surrogate pair");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          put_utf8(out, code);
          break;
        }
        default: return fail("bad escape");
      }
    }
  }

  bool digits() {
    size_t start = at_;
    while (more() && peek() >= '0' && peek() <= '9') at_++;
    return at_ > start;
  }

  // No leading '+' and no leading zeros ("01" stops after the 0 and fails in the caller); a '.' or
  // exponent needs digits after it. The text is kept as written, so "1.50" stays "1.50" with no
  // size limit.
  bool number(std::string* out) {
    size_t start = at_;
    if (peek() == '-') at_++;
    if (peek() == '0') {
      at_++;
    } else if (!digits()) {
      return fail("expected a value");
    }
    if (peek() == '.') {
      at_++;
      if (!digits()) return fail("bad fraction");
    }
    if (peek() == 'e' || peek() == 'E') {
      at_++;
      if (peek() == '+' || peek() == '-') at_++;
      if (!digits()) return fail("bad exponent");
    }
    *out = text_.substr(start, at_ - start);
    return true;
  }
};

inline JsonValue json_string(const std::string& text) {
  JsonValue value;
  value.kind = JsonValue::STRING;
  value.text = text;
  return value;
}

// Writes a value back as compact JSON.
inline std::string json_text(const JsonValue& value);

// A text as a JSON string, quoted and escaped.
inline std::string json_quoted(const std::string& text) { return json_text(json_string(text)); }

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
      out += '"';
      return out;
    }
    case JsonValue::ARRAY: {
      std::string out = "[";
      for (size_t i = 0; i < value.items.size(); ++i) {
        if (i > 0) out += ',';
        out += json_text(value.items[i]);
      }
      out += ']';
      return out;
    }
    case JsonValue::OBJECT: {
      std::string out = "{";
      for (size_t i = 0; i < value.members.size(); ++i) {
        if (i > 0) out += ',';
        out += json_quoted(value.members[i].first);
        out += ':';
        out += json_text(value.members[i].second);
      }
      out += '}';
      return out;
    }
  }
  return "null";
}
