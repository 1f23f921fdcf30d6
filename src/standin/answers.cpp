// Discord's answers, command by command.
#include "standin/answers.h"

#include <algorithm>
#include <vector>

#include "ipc/wire.h"
#include "standin/agent_shape.h"
#include "standin/event_words.h"
#include "standin/json.h"
#include "standin/rules.h"

namespace {

// Largest payload flood puts in one frame; a larger total is split across several frames.
constexpr uint32_t FLOOD_FRAME_BYTES = 16384;

// The fixed READY dispatch with a made-up user, sent once a handshake is accepted (at once, or
// after the plan's delay).
const char READY[] =
    "{\"cmd\":\"DISPATCH\",\"data\":{\"v\":1,\"config\":{\"cdn_host\":\"cdn.discordapp.com\","
    "\"api_endpoint\":\"//discord.com/api\",\"environment\":\"production\"},\"user\":{\"id\":"
    "\"100000000000000001\",\"username\":\"stand-in\",\"discriminator\":\"0\",\"global_name\":"
    "\"Stand-in Player\",\"avatar\":null,\"bot\":false}},\"evt\":\"READY\",\"nonce\":null}";
// Sent under OP_CLOSE, both for a malformed handshake and for a refused client id.
const char INVALID_CLIENT_ID[] = R"({"code":4000,"message":"Invalid Client ID"})";
const char INVALID_PAYLOAD[] =
    R"({"cmd":null,"data":{"code":4000,"message":"Invalid Payload"},"evt":"ERROR","nonce":null})";
const char NOT_AUTHENTICATED[] = "Not authenticated or invalid scope";

// Writes the opcode and the payload length as little-endian 32-bit words ahead of the payload, and
// appends the result to session->outgoing; nothing is written to the connection here.
void reply(Session* session, const std::string& json, int32_t opcode = OP_FRAME) {
  unsigned char header[FRAME_HEADER_BYTES];
  put_le32(header, static_cast<uint32_t>(opcode));
  put_le32(header + 4, static_cast<uint32_t>(json.size()));
  session->outgoing.append(reinterpret_cast<const char*>(header), FRAME_HEADER_BYTES);
  session->outgoing += json;
}

// cmd_json and nonce_json are already JSON text and go in as they are; only message is quoted.
std::string error_reply(const std::string& cmd_json, int code, const std::string& message,
                        const std::string& nonce_json) {
  return "{\"cmd\":" + cmd_json + ",\"data\":{\"code\":" + std::to_string(code) +
         ",\"message\":" + json_quoted(message) + "},\"evt\":\"ERROR\",\"nonce\":" + nonce_json + "}";
}

// "<opcode> <length>": how a frame's event line starts, after its number.
std::string frame_head(int32_t opcode, const std::string& payload) {
  // Opcode 1 with a 17-byte payload gives "1 17".
  return std::to_string(opcode) + " " + std::to_string(payload.size());
}

// Marks an update beyond Discord's documented rate; Discord's own answer to
// one is not documented, so it is taken all the same.
void count_update(Session* session, const SessionContext& context, int64_t now_ms) {
  // Only the last RATE_UPDATES + 1 updates can tell whether this one is
  // beyond the rate: a client that sends many keeps no more than those.
  std::copy(session->updates_ms + 1, session->updates_ms + RATE_UPDATES + 1, session->updates_ms);
  // The array holds the last RATE_UPDATES + 1 times, oldest first, with the newest written at the
  // end after the shift.
  session->updates_ms[RATE_UPDATES] = now_ms;
  const int64_t oldest_ms = session->updates_ms[0];
  // The update is beyond the rate only when the one RATE_UPDATES places back came within
  // RATE_WINDOW_MS; NO_UPDATE_MS in that slot means not enough updates have arrived yet.
  if (oldest_ms == NO_UPDATE_MS || oldest_ms <= now_ms - RATE_WINDOW_MS) return;
  log_event(context.events, event_word::BEYOND_RATE, session->connection);
  show_beyond_rate(context.view, session->connection);
  card_beyond_rate(context.cards, session->connection, now_ms);
}

bool answer_set_activity(Session* session, const SessionContext& context, const std::string& head,
                         const std::string& payload, const JsonValue& message, const std::string& nonce_json,
                         int64_t now_ms) {
  const JsonValue* args = message.find("args");
  // The rules' refusal comes first, then the plan's forced one; the agent-shape check runs only
  // when neither refuses and --agent-shape is on, and its limit lines are dropped.
  std::string refusal = refusal_of_set_activity(args);
  if (refusal.empty()) refusal = session->plan.refuse_activity;
  std::string shape_problem;
  std::vector<std::string> unused;
  if (refusal.empty() && context.agent_shape && !matches_agent_shape(message, &shape_problem, &unused)) {
    shape_problem = "not the agent's shape: " + shape_problem;
  }
  // A refusal outranks a shape problem in the log; a shape problem is only logged, and the
  // activity is still accepted below.
  const std::string verdict = !refusal.empty()         ? " bad " + refusal
                              : !shape_problem.empty() ? " bad " + shape_problem
                                                       : " ok " + payload;
  log_event(context.events, event_word::FRAME, session->connection, head + verdict);
  const bool silent = session->plan.no_answer;
  if (!refusal.empty()) {
    const std::string answer = error_reply("\"SET_ACTIVITY\"", 4000, refusal, nonce_json);
    show_activity_refused(context.view, session->connection, refusal);
    // The card gets the activity member when args is an object, and otherwise args itself, which
    // may be null or not an object.
    const JsonValue* sent =
        args != nullptr && args->kind == JsonValue::OBJECT ? args->find("activity") : args;
    card_refused(context.cards, session->connection, refusal, sent, now_ms);
    // With no_answer the refusal is still logged, shown and carded, but nothing is queued.
    if (silent) return true;
    show_answer(context.view, answer);
    reply(session, answer);
    return true;
  }
  const JsonValue* activity = args->find("activity");
  // A missing or null activity clears the client's activity.
  const bool clear = activity == nullptr || activity->kind == JsonValue::NUL;
  if (clear) {
    show_cleared(context.view, session->connection);
    card_cleared(context.cards, session->connection, now_ms);
  } else {
    show_activity(context.view, session->connection, session->client_id, *args, nonce_json);
    const JsonValue* name = activity->find("name");
    // Without a string name, the card shows STAND_IN_APPLICATION.
    card_activity(context.cards, session->connection, *activity,
                  name != nullptr && name->kind == JsonValue::STRING ? name->text : STAND_IN_APPLICATION,
                  now_ms);
  }
  session->has_activity = !clear;
  // Clears count toward the rate as well as updates.
  count_update(session, context, now_ms);
  if (silent) return true;
  // The accepted activity is echoed back under the same nonce.
  const std::string answer =
      "{\"cmd\":\"SET_ACTIVITY\",\"data\":" + accepted_activity(activity, session->client_id) +
      ",\"evt\":null,\"nonce\":" + nonce_json + "}";
  show_answer(context.view, answer);
  reply(session, answer);
  return true;
}

// The answer to a command other than SET_ACTIVITY.
std::string answer_command(Session* session, const SessionContext& context, const JsonValue& message,
                           const std::string& cmd, const std::string& cmd_json,
                           const std::string& nonce_json) {
  // An activity event is echoed back as accepted; an event that needs OAuth2 gets 4006; any other
  // gets 4004, naming the event or "null" when it is missing or not a string.
  if (cmd == "SUBSCRIBE" || cmd == "UNSUBSCRIBE") {
    const JsonValue* evt_value = message.find("evt");
    const std::string evt =
        evt_value != nullptr && evt_value->kind == JsonValue::STRING ? evt_value->text : "";
    if (is_activity_event(evt)) {
      show_subscription(context.view, session->connection, cmd == "SUBSCRIBE", evt);
      return "{\"cmd\":" + cmd_json + ",\"data\":{\"evt\":" + json_text(*evt_value) +
             "},\"evt\":null,\"nonce\":" + nonce_json + "}";
    }
    if (needs_oauth2_event(evt)) return error_reply(cmd_json, 4006, NOT_AUTHENTICATED, nonce_json);
    return error_reply(cmd_json, 4004, "Invalid event: " + (evt.empty() ? std::string("null") : evt),
                       nonce_json);
  }
  // user_id must be present and a string; otherwise the answer is 4000 with the matching message,
  // and when it is valid the data is null.
  if (cmd == "SEND_ACTIVITY_JOIN_INVITE" || cmd == "CLOSE_ACTIVITY_REQUEST") {
    const JsonValue* args = message.find("args");
    const JsonValue* user_id = args != nullptr ? args->find("user_id") : nullptr;
    if (user_id == nullptr) {
      return error_reply(cmd_json, 4000, R"(child "user_id" fails because ["user_id" is required])",
                         nonce_json);
    }
    if (user_id->kind != JsonValue::STRING) {
      return error_reply(cmd_json, 4000, R"(child "user_id" fails because ["user_id" must be a string])",
                         nonce_json);
    }
    return "{\"cmd\":" + cmd_json + ",\"data\":null,\"evt\":null,\"nonce\":" + nonce_json + "}";
  }
  // The stand-in has no user to ask, and so no authorization to give.
  if (cmd == "AUTHORIZE") return error_reply(cmd_json, 5000, "OAuth2 Error", nonce_json);
  // The order matters: AUTHORIZE and AUTHENTICATE have their own errors before the general OAuth2
  // check, and anything left is an invalid command.
  if (cmd == "AUTHENTICATE") return error_reply(cmd_json, 4009, "Invalid token", nonce_json);
  if (needs_oauth2_command(cmd)) return error_reply(cmd_json, 4006, NOT_AUTHENTICATED, nonce_json);
  return error_reply(cmd_json, 4002, "Invalid command: " + cmd, nonce_json);
}

}  // namespace

// Queues bytes of payload as DISPATCH frames of at most FLOOD_FRAME_BYTES each, for testing how a
// client copes with a burst.
void flood(Session* session, uint32_t bytes) {
  const std::string head = "{\"cmd\":\"DISPATCH\",\"evt\":\"FLOOD\",\"data\":\"";
  while (bytes > 0) {
    const uint32_t chunk = bytes < FLOOD_FRAME_BYTES ? bytes : FLOOD_FRAME_BYTES;
    // The filler makes each payload exactly chunk bytes: for 20000 bytes the frames are 16384 and
    // 3616. A remainder too small to hold the frame's fixed text still gets one 'x', so that last
    // frame runs longer than chunk.
    const uint32_t filler = chunk > head.size() + 2 ? chunk - static_cast<uint32_t>(head.size()) - 2 : 1;
    reply(session, head + std::string(filler, 'x') + "\"}");
    bytes -= chunk;
  }
}

// Returns false after a CLOSE frame or an unknown opcode, and true otherwise, including for frames
// that get an error answer.
bool answer_frame(Session* session, const SessionContext& context, int32_t opcode, const std::string& payload,
                  int64_t now_ms) {
  const std::string head = frame_head(opcode, payload);
  const int connection = session->connection;
  const bool silent = session->plan.no_answer;
  if (opcode == OP_CLOSE) {
    log_event(context.events, event_word::FRAME, connection, head + " ok " + payload);
    log_event(context.events, event_word::CLIENT_CLOSED, connection);
    return false;
  }
  if (opcode == OP_PING) {
    log_event(context.events, event_word::FRAME, connection, head + " ok " + payload);
    // The PONG carries the PING's payload back unchanged.
    if (!silent) reply(session, payload, OP_PONG);
    return true;
  }
  if (opcode != OP_FRAME) {
    log_event(context.events, event_word::FRAME, connection, head + " bad opcode");
    return false;
  }
  JsonValue message;
  std::string why;
  // Text that does not parse, or that parses to something other than an object, gets
  // INVALID_PAYLOAD, and the session is kept.
  if (!JsonReader::parse(payload, &message, &why) || message.kind != JsonValue::OBJECT) {
    log_event(context.events, event_word::FRAME, connection, head + " bad " + why);
    if (!silent) reply(session, INVALID_PAYLOAD);
    return true;
  }
  const JsonValue* cmd_value = message.find("cmd");
  const JsonValue* nonce = message.find("nonce");
  const std::string nonce_json = nonce != nullptr ? json_text(*nonce) : "null";
  const std::string cmd_json = cmd_value != nullptr ? json_text(*cmd_value) : "null";
  // A cmd that is not a string stands as its JSON text: 5 gives "5" and a missing cmd gives
  // "null", so the answer reads "Invalid command: null".
  const std::string cmd =
      cmd_value != nullptr && cmd_value->kind == JsonValue::STRING ? cmd_value->text : cmd_json;
  if (cmd == "SET_ACTIVITY") {
    return answer_set_activity(session, context, head, payload, message, nonce_json, now_ms);
  }
  const std::string answer = answer_command(session, context, message, cmd, cmd_json, nonce_json);
  // Whether the command was refused is read back from the built answer, since every error_reply
  // carries "evt":"ERROR".
  const bool refused = answer.find("\"evt\":\"ERROR\"") != std::string::npos;
  log_event(context.events, event_word::FRAME, connection,
            head + (refused ? " bad " + answer : " ok " + payload));
  show_command(context.view, connection, cmd, answer);
  if (!silent) reply(session, answer);
  return true;
}

void send_ready(Session* session, const SessionContext& context) {
  // -1 marks that no delayed READY is pending any more, so READY is sent once.
  session->ready_at_ms = -1;
  // A client that did not wait for READY has written its next frame by now.
  const size_t early = session->inbox.size() - session->taken;
  if (session->plan.ready_delay_ms > 0 && early > 0) {
    log_event(context.events, event_word::EARLY_BYTES, session->connection, std::to_string(early));
  }
  log_event(context.events, event_word::READY, session->connection);
  show_ready(context.view);
  reply(session, READY);
}

bool answer_handshake(Session* session, const SessionContext& context, int32_t opcode,
                      const std::string& payload, int64_t now_ms) {
  JsonValue message;
  std::string why;
  // The payload is parsed before the opcode and the shape are checked, so a message that fails to
  // parse stops the checks there.
  const bool ok =
      JsonReader::parse(payload, &message, &why) && opcode == OP_HANDSHAKE && is_handshake(message, &why);
  const std::string head = frame_head(opcode, payload);
  log_event(context.events, event_word::FRAME, session->connection,
            ok ? head + " ok " + payload : head + " bad " + why);
  if (!ok) {
    // A bad handshake gets CLOSE with the invalid-client-id error, and false ends the session.
    reply(session, INVALID_CLIENT_ID, OP_CLOSE);
    return false;
  }
  // is_handshake has checked that client_id is present and a string.
  session->client_id = message.find("client_id")->text;
  show_handshake(context.view, session->connection, session->client_id);
  // Hanging up takes effect before the refused-client check, so no CLOSE is sent.
  if (session->plan.hang_up_at_handshake) {
    log_event(context.events, event_word::HUNG_UP, session->connection);
    return false;
  }
  for (const std::string& refused : session->plan.refused_clients) {
    if (session->client_id != refused) continue;
    // As Discord does for an application it does not know: CLOSE, then hang up.
    reply(session, INVALID_CLIENT_ID, OP_CLOSE);
    log_event(context.events, event_word::REFUSED_CLIENT, session->connection);
    show_client_refused(context.view);
    return false;
  }
  // Only an accepted client gets a card.
  card_shook_hands(context.cards, session->connection, session->client_id, now_ms);
  if (session->plan.no_answer) return true;
  // With a delay, READY waits until ready_at_ms; send_ready sends it then and clears the mark.
  if (session->plan.ready_delay_ms > 0) {
    session->ready_at_ms = now_ms + session->plan.ready_delay_ms;
    return true;
  }
  send_ready(session, context);
  return true;
}
