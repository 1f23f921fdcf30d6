// Any bytes a client sends the stand-in, as frames, cut into reads of any
// size: its JSON reader, Discord's rules and every command's answer must
// hold up. Every answer is a whole frame, and every reply to a command
// carries that command's nonce; the profile cards it keeps for its page
// stay JSON.
#include <cstdint>
#include <deque>
#include <string>

#include "fuzz_check.h"
#include "ipc/wire.h"
#include "standin/cards.h"
#include "standin/frames.h"
#include "standin/json.h"
#include "standin/rules.h"

namespace {

// The frames in bytes, from the start; *whole is false when bytes end
// within one.
std::deque<std::pair<int32_t, std::string>> frames_of(const std::string& bytes, bool* whole) {
  std::deque<std::pair<int32_t, std::string>> frames;
  size_t at = 0;
  while (bytes.size() - at >= FRAME_HEADER_BYTES) {
    const auto* header = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    const uint32_t length = get_le32(header + 4);
    if (length > MOST_PAYLOAD_BYTES || bytes.size() - at - FRAME_HEADER_BYTES < length) break;
    frames.emplace_back(static_cast<int32_t>(get_le32(header)),
                        bytes.substr(at + FRAME_HEADER_BYTES, length));
    at += FRAME_HEADER_BYTES + length;
  }
  *whole = at == bytes.size();
  return frames;
}

// The nonce a reply to this request must carry, as JSON.
std::string nonce_of(const std::string& payload) {
  JsonValue message;
  if (!JsonReader::parse(payload, &message) || message.kind != JsonValue::OBJECT) return "null";
  const JsonValue* nonce = message.find("nonce");
  return nonce != nullptr ? json_text(*nonce) : "null";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte sizes the reads, the second says how strict the stand-in is.
  const size_t read_bytes = 1 + data[0] % 64;
  SessionContext context;
  context.agent_shape = (data[1] & 1) != 0;
  ProfileCards cards;
  context.cards = &cards;
  const std::string sent(reinterpret_cast<const char*>(data) + 2, size - 2);

  Session session = start_session(1, MisbehaviourPlan{});
  std::string answers;
  int64_t now_ms = 0;
  for (size_t at = 0; at < sent.size() && session.end == SessionEnd::NONE; at += read_bytes) {
    const size_t chunk = sent.size() - at < read_bytes ? sent.size() - at : read_bytes;
    session_received(&session, context, sent.data() + at, chunk, now_ms);
    now_ms += 1000;
    answers += session.outgoing;
    session.outgoing.clear();
  }

  // The page's cards stay JSON, whatever the client sent: they are read as
  // a script, where anything else could be code.
  card_ended(&cards, 1, now_ms);
  JsonValue drawn;
  FUZZ_CHECK(JsonReader::parse(cards_json(cards, now_ms, 1797000000000), &drawn) &&
             drawn.kind == JsonValue::ARRAY);

  bool whole = false;
  std::deque<std::pair<int32_t, std::string>> replies = frames_of(answers, &whole);
  FUZZ_CHECK(whole);
  // The requests that were taken: as many frames as the session took.
  bool ignored = false;
  std::deque<std::pair<int32_t, std::string>> requests = frames_of(sent, &ignored);
  requests.resize(static_cast<size_t>(session.frames));
  if (requests.empty()) return 0;
  // The handshake's answer: READY, or CLOSE and the end.
  FUZZ_CHECK(!replies.empty());
  FUZZ_CHECK(replies.front().first == OP_FRAME || replies.front().first == OP_CLOSE);
  if (replies.front().first == OP_FRAME) FUZZ_CHECK(nonce_of(replies.front().second) == "null");
  replies.pop_front();
  requests.pop_front();
  for (const auto& [opcode, payload] : requests) {
    if (opcode == OP_PING) {
      FUZZ_CHECK(!replies.empty() && replies.front().first == OP_PONG && replies.front().second == payload);
      replies.pop_front();
    } else if (opcode == OP_FRAME) {
      FUZZ_CHECK(!replies.empty() && replies.front().first == OP_FRAME);
      FUZZ_CHECK(nonce_of(replies.front().second) == nonce_of(payload));
      replies.pop_front();
    }
  }
  FUZZ_CHECK(replies.empty());
  return 0;
}
