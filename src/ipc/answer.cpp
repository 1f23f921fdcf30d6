// Reading Discord's answers. Frames are read header first, then payload, and
// only as many bytes as the header announced, so the reader never takes the
// start of the next frame; a payload longer than the kept part is read on
// into a scratch buffer and dropped.
#include "ipc/answer.h"

#include <cstring>

#include "base/text.h"

namespace {

constexpr uint32_t SKIP_CHUNK_BYTES = 512;
constexpr size_t JSON_NAME_CAPACITY = 64;

// Reads exactly size bytes into data. Returns FRAME when they all arrived.
AnswerResult read_exactly(AnswerWait* wait, unsigned char* data, uint32_t size) {
  uint32_t have = 0;
  while (have < size) {
    int64_t left_ms = wait->deadline_ms - monotonic_ms();
    if (left_ms <= 0) return AnswerResult::TIMED_OUT;
    if (wait->budget_bytes == 0) return AnswerResult::UNREADABLE;
    uint32_t want = size - have < wait->budget_bytes ? size - have : wait->budget_bytes;
    uint32_t got = 0;
    switch (
        read_within(wait->endpoint, wait->process, data + have, want, static_cast<uint32_t>(left_ms), &got)) {
      case ReadResult::GOT_BYTES: break;
      case ReadResult::END_OF_STREAM: return AnswerResult::END_OF_STREAM;
      case ReadResult::TIMED_OUT: return AnswerResult::TIMED_OUT;
      case ReadResult::PROCESS_ENDED: return AnswerResult::GAME_ENDED;
      case ReadResult::FAILED: return AnswerResult::UNREADABLE;
    }
    // A platform that reports more than it was asked for must not move the
    // count past the buffer.
    if (got == 0 || got > want) return AnswerResult::UNREADABLE;
    have += got;
    wait->budget_bytes -= got;
  }
  return AnswerResult::FRAME;
}

// JSON scanning over a NUL-terminated text. Every step checks for the NUL,
// so a text that breaks off anywhere ends the scan instead of running past.
const char* skip_space(const char* p) {
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  return p;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Skips the string at p (at its opening quote); returns the byte after its
// closing quote, or nullptr when it is not a whole string.
const char* skip_string(const char* p) {
  if (*p != '"') return nullptr;
  for (++p;; ++p) {
    if (*p == '\0') return nullptr;
    if (*p == '"') return p + 1;
    if (*p == '\\' && *++p == '\0') return nullptr;
  }
}

// Reads the string at p (at its opening quote) into out, decoded; returns
// the byte after its closing quote, or nullptr when it is not a whole string.
const char* read_string(const char* p, BoundedText* out) {
  if (*p != '"') return nullptr;
  ++p;
  for (;;) {
    char c = *p++;
    if (c == '\0') return nullptr;
    if (c == '"') return p;
    if (c != '\\') {
      if (out != nullptr) put_byte(*out, static_cast<unsigned char>(c));
      continue;
    }
    char e = *p++;
    const char* simple = strchr("\"\\/bfnrt", e);
    if (e != '\0' && simple != nullptr) {
      static const char DECODED[] = "\"\\/\b\f\n\r\t";
      if (out != nullptr) put_byte(*out, static_cast<unsigned char>(DECODED[simple - "\"\\/bfnrt"]));
      continue;
    }
    if (e != 'u') return nullptr;
    uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
      int digit = hex_digit(*p);
      if (digit < 0) return nullptr;
      code = code * 16 + static_cast<uint32_t>(digit);
      ++p;
    }
    if (out == nullptr) continue;
    // Good enough for showing a name: each \u escape becomes one character;
    // a surrogate half is written as it stands, as three bytes.
    if (code < 0x80) {
      put_byte(*out, static_cast<unsigned char>(code));
    } else if (code < 0x800) {
      put_byte(*out, static_cast<unsigned char>(0xC0 | (code >> 6)));
      put_byte(*out, static_cast<unsigned char>(0x80 | (code & 0x3F)));
    } else {
      put_byte(*out, static_cast<unsigned char>(0xE0 | (code >> 12)));
      put_byte(*out, static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F)));
      put_byte(*out, static_cast<unsigned char>(0x80 | (code & 0x3F)));
    }
  }
}

// Skips the value at p; returns the byte after it, or nullptr. Nesting is
// counted, not recursed into, so no depth of brackets can exhaust the stack.
const char* skip_value(const char* p) {
  p = skip_space(p);
  int depth = 0;
  do {
    p = skip_space(p);
    if (*p == '"') {
      p = skip_string(p);
      if (p == nullptr) return nullptr;
    } else if (*p == '{' || *p == '[') {
      ++depth;
      ++p;
    } else if (*p == '}' || *p == ']') {
      if (depth == 0) return nullptr;
      --depth;
      ++p;
    } else if (*p == ',' || *p == ':') {
      if (depth == 0) return nullptr;
      ++p;
    } else if (*p == '\0') {
      return nullptr;
    } else {
      // A number or a literal: everything up to the next delimiter.
      const char* begin = p;
      while (*p != '\0' && strchr(",:{}[]\" \t\r\n", *p) == nullptr) ++p;
      if (p == begin) return nullptr;
    }
  } while (depth > 0);
  return p;
}

// Makes *frame hold no frame.
void clear_frame(AnswerFrame* frame) {
  frame->opcode = NO_OPCODE;
  frame->length_bytes = 0;
  frame->text[0] = '\0';
}

// Reads the next frame into *frame; on failure *frame holds a part of it.
AnswerResult read_frame(AnswerWait* wait, AnswerFrame* frame) {
  unsigned char header[FRAME_HEADER_BYTES];
  AnswerResult result = read_exactly(wait, header, FRAME_HEADER_BYTES);
  if (result != AnswerResult::FRAME) return result;
  frame->opcode = static_cast<int32_t>(get_le32(header));
  frame->length_bytes = get_le32(header + 4);
  frame->text[0] = '\0';
  // The length is signed on the wire; a negative one can start no payload.
  if (frame->length_bytes > 0x7FFFFFFFu) return AnswerResult::UNREADABLE;

  uint32_t kept = frame->length_bytes < ANSWER_CAPACITY - 1 ? frame->length_bytes : ANSWER_CAPACITY - 1;
  auto* text = reinterpret_cast<unsigned char*>(frame->text);
  result = read_exactly(wait, text, kept);
  if (result != AnswerResult::FRAME) return result;
  frame->text[kept] = '\0';
  for (uint32_t left = frame->length_bytes - kept; left > 0;) {
    unsigned char scratch[SKIP_CHUNK_BYTES];
    uint32_t chunk = left < SKIP_CHUNK_BYTES ? left : SKIP_CHUNK_BYTES;
    result = read_exactly(wait, scratch, chunk);
    if (result != AnswerResult::FRAME) return result;
    left -= chunk;
  }
  return AnswerResult::FRAME;
}

}  // namespace

AnswerWait answer_wait(Handle endpoint, Handle process, uint32_t timeout_ms) {
  return AnswerWait{endpoint, process, monotonic_ms() + timeout_ms, ANSWER_LIMIT_BYTES};
}

AnswerResult read_answer(AnswerWait* wait, AnswerFrame* frame) {
  AnswerResult result = read_frame(wait, frame);
  // A frame that broke off is no frame: nothing of it may be taken for one.
  if (result != AnswerResult::FRAME) clear_frame(frame);
  return result;
}

ReadyResult await_ready(Handle endpoint, Handle process, AnswerFrame* last_frame) {
  AnswerFrame local;
  AnswerFrame* frame = last_frame != nullptr ? last_frame : &local;
  clear_frame(frame);
  AnswerWait wait = answer_wait(endpoint, process, READY_TIMEOUT_MS);
  for (;;) {
    switch (read_answer(&wait, frame)) {
      case AnswerResult::FRAME: break;
      case AnswerResult::END_OF_STREAM: return ReadyResult::REFUSED;
      case AnswerResult::GAME_ENDED: return ReadyResult::GAME_ENDED;
      case AnswerResult::TIMED_OUT:
      case AnswerResult::UNREADABLE: return ReadyResult::NO_READY;
    }
    if (frame->opcode == OP_CLOSE) return ReadyResult::REFUSED;
    if (frame->opcode == OP_FRAME && answer_event_is(*frame, "READY")) return ReadyResult::READY;
  }
}

bool json_member(const char* json, const char* const* path, size_t depth, char* output, size_t capacity) {
  BoundedText out = text_out(output, capacity);
  const char* p = skip_space(json);
  for (size_t level = 0; level < depth; ++level) {
    if (*p != '{') return false;
    p = skip_space(p + 1);
    for (;;) {
      char name[JSON_NAME_CAPACITY];
      BoundedText name_out = text_out(name, sizeof name);
      p = read_string(p, &name_out);
      if (p == nullptr) return false;
      p = skip_space(p);
      if (*p != ':') return false;
      p = skip_space(p + 1);
      if (name_out.length < sizeof name && strcmp(name, path[level]) == 0) break;
      p = skip_value(p);
      if (p == nullptr) return false;
      p = skip_space(p);
      if (*p != ',') return false;
      p = skip_space(p + 1);
    }
  }
  if (*p == '"') return read_string(p, &out) != nullptr;
  const char* end = skip_value(p);
  if (end == nullptr) return false;
  for (; p < end; ++p) put_byte(out, static_cast<unsigned char>(*p));
  return true;
}

bool answer_event_is(const AnswerFrame& frame, const char* evt) {
  // Only the top level is walked, and names and values are compared as
  // written: Discord writes "evt" and its values without escapes.
  const char* p = skip_space(frame.text);
  if (*p != '{') return false;
  p = skip_space(p + 1);
  while (*p == '"') {
    const char* name = p + 1;
    p = skip_string(p);
    if (p == nullptr) return false;
    const bool is_evt = p - name == 4 && memcmp(name, "evt", 3) == 0;
    p = skip_space(p);
    if (*p != ':') return false;
    const char* value = skip_space(p + 1);
    p = skip_value(value);
    if (p == nullptr) return false;
    if (is_evt) {
      const size_t length = strlen(evt);
      return static_cast<size_t>(p - value) == length + 2 && value[0] == '"' &&
             memcmp(value + 1, evt, length) == 0;
    }
    p = skip_space(p);
    if (*p != ',') return false;
    p = skip_space(p + 1);
  }
  return false;
}
