// brellvik-discord-stand-in: a local Discord for trying a game's presence
// without a Discord account, and for the project's tests. It serves Discord's
// IPC endpoint as the Discord client does, to every local client at once:
// the handshake and READY, SET_ACTIVITY checked against Discord's documented
// rules and refused in Discord's words, SUBSCRIBE and UNSUBSCRIBE of the
// activity events, PING, CLOSE, and the refusal of commands that need
// OAuth2; every answer carries its request's nonce. It shows readably what
// each client's Discord profile would show, as it changes.
//
//   brellvik-discord-stand-in [--index N] [--folder DIR] [--quiet]
//
// Test-only options, for the project's own tests: --events FILE (a line per
// event), --record PREFIX (every byte each connection sent), --agent-shape
// (also hold every SET_ACTIVITY to the agent's exact shape), --buffer BYTES
// (Windows pipe buffers), and misbehaviour: --ready-delay MS, --no-answer,
// --hang-up-at-handshake, --refuse-client ID, --refuse-activity MESSAGE,
// --refuse, --close-after-handshake, --stop-reading-after N, --flood BYTES,
// --chaos SEED. Each applies to every connection, or, with --connection N,
// to that one only.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "ipc/wire.h"
#include "standin/agent_shape.h"
#include "standin/json.h"
#include "standin/rules.h"
#include "standin/transport.h"

namespace {

constexpr uint32_t MAX_PAYLOAD_BYTES = 65536;
// Discord's documented rate for activity updates: this many per window, per client.
constexpr size_t RATE_UPDATES = 5;
constexpr int64_t RATE_WINDOW_MS = 20000;
constexpr int64_t STOPPED_READING_MS = 500;
constexpr int64_t REFUSING_MS = 400;
constexpr uint32_t CHAOS_FLOOD_BYTES = 1100000;

const char READY[] =
    "{\"cmd\":\"DISPATCH\",\"data\":{\"v\":1,\"config\":{\"cdn_host\":\"cdn.discordapp.com\","
    "\"api_endpoint\":\"//discord.com/api\",\"environment\":\"production\"},\"user\":{\"id\":"
    "\"100000000000000001\",\"username\":\"stand-in\",\"discriminator\":\"0\",\"global_name\":"
    "\"Stand-in Player\",\"avatar\":null,\"bot\":false}},\"evt\":\"READY\",\"nonce\":null}";
const char INVALID_CLIENT_ID[] = R"({"code":4000,"message":"Invalid Client ID"})";

// In chaos, connections take these in turn. The connection after one that
// stopped reading is often already given up by the agent, so the turn that
// follows it is one whose effect does not depend on the connection.
enum class Behaviour { NORMAL, FLOOD, CLOSE_AFTER_HANDSHAKE, CLOSE_MID_FRAME, STOP_READING, REFUSE };

struct Options {
  Endpoint endpoint;
  std::string events_path;
  std::string record_prefix;
  bool show = true;
  int only_connection = 0;  // misbehaviour applies to this connection alone; 0: to all
  bool refuse = false;
  bool close_after_handshake = false;
  int stop_reading_after = -1;
  uint32_t flood_bytes = 0;
  bool chaos = false;
  unsigned chaos_seed = 0;
  int ready_delay_ms = 0;
  bool no_answer = false;
  bool hang_up_at_handshake = false;
  bool agent_shape = false;
  std::string refuse_activity;  // refuses every SET_ACTIVITY with this message
  std::vector<std::string> refused_clients;
};

// One client, from its connection to its end.
struct Client {
  int connection = 0;
  Behaviour behaviour = Behaviour::NORMAL;
  bool misbehaves = false;  // the misbehaviour options apply to it
  int frame_limit = -1;     // in chaos, a normal connection ends after this many frames
  std::string inbox;        // bytes received, not yet taken as frames
  int frames = 0;           // frames taken, the handshake first
  std::string client_id;
  int64_t ready_at_ms = -1;      // READY held back until then
  int64_t close_at_ms = -1;      // closed then
  bool stopped_reading = false;  // takes no more frames
  bool has_activity = false;
  std::deque<int64_t> updates_ms;  // the last activity updates, for the rate
};

Options options;
FILE* events = nullptr;
std::map<int, Client> clients;
int64_t listen_again_at_ms = -1;  // refusing until then

void event(const std::string& line) {
  if (events == nullptr) return;
  fputs(line.c_str(), events);
  fputc('\n', events);
  fflush(events);
}

// One line of the readable view, printed at once so that it interleaves
// properly with whatever else writes to the same console.
void show(const std::string& line) {
  if (!options.show) return;
  fputs(line.c_str(), stdout);
  fputc('\n', stdout);
  fflush(stdout);
}

void record(int connection, const char* data, size_t size) {
  if (options.record_prefix.empty()) return;
  const std::string path = options.record_prefix + "-" + std::to_string(connection) + ".bin";
  if (FILE* file = fopen(path.c_str(), "ab")) {
    fwrite(data, 1, size, file);
    fclose(file);
  }
}

std::string frame_of(const std::string& json, int32_t opcode) {
  std::string frame(FRAME_HEADER_BYTES, '\0');
  put_le32(reinterpret_cast<unsigned char*>(frame.data()), static_cast<uint32_t>(opcode));
  put_le32(reinterpret_cast<unsigned char*>(frame.data()) + 4, static_cast<uint32_t>(json.size()));
  return frame + json;
}

void reply(const Client& client, const std::string& json, int32_t opcode = OP_FRAME) {
  connection_send(client.connection, frame_of(json, opcode));
}

std::string error_reply(const std::string& cmd_json, int code, const std::string& message,
                        const std::string& nonce_json) {
  return "{\"cmd\":" + cmd_json + ",\"data\":{\"code\":" + std::to_string(code) +
         ",\"message\":" + json_text(json_string(message)) + "},\"evt\":\"ERROR\",\"nonce\":" + nonce_json +
         "}";
}

std::string tag(const Client& client) {
  std::string out = " ";
  out += std::to_string(client.connection);
  return out;
}

// Floods the client with events, in frames of at most 16 KiB.
void flood(const Client& client, uint32_t bytes) {
  const std::string head = "{\"cmd\":\"DISPATCH\",\"evt\":\"FLOOD\",\"data\":\"";
  while (bytes > 0) {
    uint32_t chunk = bytes < 16384 ? bytes : 16384;
    uint32_t filler = chunk > head.size() + 2 ? chunk - static_cast<uint32_t>(head.size()) - 2 : 1;
    reply(client, head + std::string(filler, 'x') + "\"}");
    bytes -= chunk;
  }
}

// ---------------------------------------------------------------------------
// The readable view: what each client's Discord profile shows.

std::string elapsed_since(int64_t start) {
  // Discord documents milliseconds, and games send seconds: it takes both.
  if (start > 100000000000LL) start /= 1000;
  int64_t seconds = wall_seconds() - start;
  char text[64];
  if (seconds < 0) {
    snprintf(text, sizeof text, "starts in %lld s", static_cast<long long>(-seconds));
  } else {
    snprintf(text, sizeof text, "%02lld:%02lld:%02lld elapsed", static_cast<long long>(seconds / 3600),
             static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  }
  return text;
}

std::string remaining_until(int64_t end) {
  if (end > 100000000000LL) end /= 1000;
  int64_t seconds = end - wall_seconds();
  if (seconds < 0) return "ended";
  char text[64];
  snprintf(text, sizeof text, "%02lld:%02lld:%02lld left", static_cast<long long>(seconds / 3600),
           static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

const char* type_verb(const JsonValue* type) {
  const long long value = type != nullptr ? strtoll(type->text.c_str(), nullptr, 10) : 0;
  switch (value) {
    case 2: return "listening to";
    case 3: return "watching";
    case 5: return "competing in";
    default: return "playing";
  }
}

std::string text_of(const JsonValue* object, const char* name) {
  const JsonValue* value = object != nullptr ? object->find(name) : nullptr;
  return value == nullptr                   ? std::string()
         : value->kind == JsonValue::STRING ? value->text
                                            : json_text(*value);
}

void show_line(const char* label, const std::string& value) {
  if (!value.empty()) show("    " + std::string(label) + std::string(14 - strlen(label), ' ') + value);
}

void show_activity(const Client& client, const JsonValue& args, const std::string& nonce) {
  const JsonValue* activity = args.find("activity");
  const std::string header = "connection " + std::to_string(client.connection) + ", nonce " + nonce;
  show("\n[discord] activity (" + header + "): the profile now shows");
  const JsonValue* name = activity->find("name");
  show_line(type_verb(activity->find("type")), (name != nullptr ? name->text : "Stand-in application") +
                                                   " (application " + client.client_id + ", game pid " +
                                                   text_of(&args, "pid") + ")");
  show_line("details", text_of(activity, "details"));
  show_line("  link", text_of(activity, "details_url"));
  show_line("state", text_of(activity, "state"));
  show_line("  link", text_of(activity, "state_url"));
  if (const JsonValue* timestamps = activity->find("timestamps")) {
    const JsonValue* start = timestamps->find("start");
    const JsonValue* end = timestamps->find("end");
    if (start != nullptr) {
      show_line("time",
                elapsed_since(strtoll(start->text.c_str(), nullptr, 10)) + " (start " + start->text + ")");
    }
    if (end != nullptr) {
      show_line("end", remaining_until(strtoll(end->text.c_str(), nullptr, 10)) + " (end " + end->text + ")");
    }
  }
  if (const JsonValue* assets = activity->find("assets")) {
    for (const char* size : {"large", "small"}) {
      const std::string key = text_of(assets, (std::string(size) + "_image").c_str());
      const std::string text = text_of(assets, (std::string(size) + "_text").c_str());
      const std::string url = text_of(assets, (std::string(size) + "_url").c_str());
      if (key.empty() && text.empty() && url.empty()) continue;
      show_line((std::string(size) + " image").c_str(),
                "key \"" + key + "\", hover text \"" + text + "\"" + (url.empty() ? "" : ", link " + url));
    }
  }
  if (const JsonValue* party = activity->find("party")) {
    const JsonValue* size = party->find("size");
    std::string line = "id \"" + text_of(party, "id") + "\"";
    if (size != nullptr && size->items.size() == 2)
      line += ", " + size->items[0].text + " of " + size->items[1].text;
    show_line("party", line);
  }
  if (const JsonValue* secrets = activity->find("secrets")) {
    std::string names;
    for (const JsonMember& member : secrets->members) names += (names.empty() ? "" : ", ") + member.first;
    show_line("secrets", names + " (Ask to Join and Spectate)");
  }
  show_line("instance", text_of(activity, "instance"));
  show_line("display", text_of(activity, "status_display_type"));
  show_line("flags", text_of(activity, "flags"));
  show_line("created at", text_of(activity, "created_at"));
  if (const JsonValue* buttons = activity->find("buttons")) {
    for (const JsonValue& button : buttons->items) {
      show_line("button", "[ " + text_of(&button, "label") + " ] -> " + text_of(&button, "url"));
    }
  }
}

// Marks an update beyond Discord's documented rate; Discord's own answer to
// one is not documented, so it is taken all the same.
void count_update(Client& client) {
  const int64_t now_ms = monotonic_now_ms();
  client.updates_ms.push_back(now_ms);
  while (!client.updates_ms.empty() && client.updates_ms.front() <= now_ms - RATE_WINDOW_MS) {
    client.updates_ms.pop_front();
  }
  if (client.updates_ms.size() <= RATE_UPDATES) return;
  event("beyond-rate" + tag(client));
  show("[discord] connection " + std::to_string(client.connection) + ": " +
       std::to_string(client.updates_ms.size()) + " updates in 20 s, beyond Discord's documented rate of " +
       std::to_string(RATE_UPDATES) +
       ": Discord may drop updates, or leave the profile empty for a while. Change the status less often.");
}

// ---------------------------------------------------------------------------
// Answers.

bool answer_set_activity(Client& client, const std::string& line, const std::string& payload,
                         const JsonValue& message, const std::string& nonce_json) {
  const JsonValue* args = message.find("args");
  std::string refusal = check_set_activity_args(args);
  if (refusal.empty() && client.misbehaves) refusal = options.refuse_activity;
  std::string shape_problem;
  std::vector<std::string> unused;
  if (refusal.empty() && options.agent_shape && !check_set_activity(message, &shape_problem, &unused)) {
    shape_problem = "not the agent's shape: " + shape_problem;
  }
  if (!refusal.empty()) {
    event(line + " bad " + refusal);
  } else {
    event(shape_problem.empty() ? line + " ok " + payload : line + " bad " + shape_problem);
  }
  if (!refusal.empty()) {
    show("\n[discord] refused (connection " + std::to_string(client.connection) + "): " + refusal);
    if (!(client.misbehaves && options.no_answer)) {
      const std::string answer = error_reply("\"SET_ACTIVITY\"", 4000, refusal, nonce_json);
      show("[discord] answered: " + answer);
      reply(client, answer);
    }
    return true;
  }
  const JsonValue* activity = args->find("activity");
  const bool clear = activity == nullptr || activity->kind == JsonValue::NUL;
  if (clear) {
    show("\n[discord] connection " + std::to_string(client.connection) +
         ": activity cleared: the profile shows nothing of it");
  } else {
    show_activity(client, *args, nonce_json);
  }
  client.has_activity = !clear;
  count_update(client);
  if (!(client.misbehaves && options.no_answer)) {
    const std::string answer =
        "{\"cmd\":\"SET_ACTIVITY\",\"data\":" + accepted_activity(activity, client.client_id) +
        ",\"evt\":null,\"nonce\":" + nonce_json + "}";
    show("[discord] answered: " + answer);
    reply(client, answer);
  }
  return true;
}

// Answers one command after the handshake. Returns false when the
// connection should end.
bool answer_frame(Client& client, int32_t opcode, const std::string& payload) {
  const std::string line =
      "frame" + tag(client) + " " + std::to_string(opcode) + " " + std::to_string(payload.size());
  const bool silent = client.misbehaves && options.no_answer;
  if (opcode == OP_CLOSE) {
    event(line + " ok " + payload);
    event("client-closed" + tag(client));
    return false;
  }
  if (opcode == OP_PING) {
    event(line + " ok " + payload);
    if (!silent) reply(client, payload, OP_PONG);
    return true;
  }
  if (opcode != OP_FRAME) {
    event(line + " bad opcode");
    return false;
  }
  JsonValue message;
  std::string why;
  if (!JsonReader::parse(payload, &message, &why) || message.kind != JsonValue::OBJECT) {
    event(line + " bad " + why);
    if (!silent)
      reply(client,
            R"({"cmd":null,"data":{"code":4000,"message":"Invalid Payload"},"evt":"ERROR","nonce":null})");
    return true;
  }
  const JsonValue* cmd_value = message.find("cmd");
  const JsonValue* nonce = message.find("nonce");
  const std::string nonce_json = nonce != nullptr ? json_text(*nonce) : "null";
  const std::string cmd_json = cmd_value != nullptr ? json_text(*cmd_value) : "null";
  const std::string cmd =
      cmd_value != nullptr && cmd_value->kind == JsonValue::STRING ? cmd_value->text : cmd_json;
  if (cmd == "SET_ACTIVITY") return answer_set_activity(client, line, payload, message, nonce_json);

  std::string answer;
  if (cmd == "SUBSCRIBE" || cmd == "UNSUBSCRIBE") {
    const JsonValue* evt_value = message.find("evt");
    const std::string evt =
        evt_value != nullptr && evt_value->kind == JsonValue::STRING ? evt_value->text : "";
    if (is_activity_event(evt)) {
      answer = "{\"cmd\":" + cmd_json + ",\"data\":{\"evt\":" + json_text(*evt_value) +
               "},\"evt\":null,\"nonce\":" + nonce_json + "}";
      show("[discord] connection " + std::to_string(client.connection) + ": " +
           (cmd == "SUBSCRIBE" ? "subscribed to " : "unsubscribed from ") + evt);
    } else if (is_authorized_event(evt)) {
      answer = error_reply(cmd_json, 4006, "Not authenticated or invalid scope", nonce_json);
    } else {
      answer = error_reply(cmd_json, 4004, "Invalid event: " + (evt.empty() ? std::string("null") : evt),
                           nonce_json);
    }
  } else if (cmd == "SEND_ACTIVITY_JOIN_INVITE" || cmd == "CLOSE_ACTIVITY_REQUEST") {
    const JsonValue* args = message.find("args");
    const JsonValue* user_id = args != nullptr ? args->find("user_id") : nullptr;
    if (user_id == nullptr) {
      answer =
          error_reply(cmd_json, 4000, R"(child "user_id" fails because ["user_id" is required])", nonce_json);
    } else if (user_id->kind != JsonValue::STRING) {
      answer = error_reply(cmd_json, 4000, R"(child "user_id" fails because ["user_id" must be a string])",
                           nonce_json);
    } else {
      answer = "{\"cmd\":" + cmd_json + ",\"data\":null,\"evt\":null,\"nonce\":" + nonce_json + "}";
    }
  } else if (cmd == "AUTHORIZE") {
    // The stand-in has no user to ask, and so no authorization to give.
    answer = error_reply(cmd_json, 5000, "OAuth2 Error", nonce_json);
  } else if (cmd == "AUTHENTICATE") {
    answer = error_reply(cmd_json, 4009, "Invalid token", nonce_json);
  } else if (is_authorized_command(cmd)) {
    answer = error_reply(cmd_json, 4006, "Not authenticated or invalid scope", nonce_json);
  } else {
    answer = error_reply(cmd_json, 4002, "Invalid command: " + cmd, nonce_json);
  }
  const bool refused = answer.find("\"evt\":\"ERROR\"") != std::string::npos;
  event(line + (refused ? " bad " + answer : " ok " + payload));
  show("[discord] connection " + std::to_string(client.connection) + " asked " + cmd +
       ", answered: " + answer);
  if (!silent) reply(client, answer);
  return true;
}

void send_ready(Client& client) {
  client.ready_at_ms = -1;
  // A client that did not wait for READY has written its next frame by now.
  if (client.misbehaves && options.ready_delay_ms > 0 && !client.inbox.empty()) {
    event("early-bytes" + tag(client) + " " + std::to_string(client.inbox.size()));
  }
  event("ready" + tag(client));
  show("[discord] answered: READY, signed in as \"stand-in\"");
  reply(client, READY);
}

// Takes the handshake: refuses a client id on the list, otherwise answers
// READY. Returns false when the connection should end.
bool answer_handshake(Client& client, int32_t opcode, const std::string& payload) {
  JsonValue message;
  std::string why;
  const bool ok =
      JsonReader::parse(payload, &message, &why) && opcode == OP_HANDSHAKE && check_handshake(message, &why);
  const std::string line =
      "frame" + tag(client) + " " + std::to_string(opcode) + " " + std::to_string(payload.size());
  event(ok ? line + " ok " + payload : line + " bad " + why);
  if (!ok) {
    reply(client, INVALID_CLIENT_ID, OP_CLOSE);
    return false;
  }
  client.client_id = message.find("client_id")->text;
  show("[discord] connection " + std::to_string(client.connection) + ": handshake from application " +
       client.client_id);
  if (client.misbehaves && options.hang_up_at_handshake) {
    event("hung-up" + tag(client));
    return false;
  }
  for (const std::string& refused : options.refused_clients) {
    if (client.client_id != refused || !client.misbehaves) continue;
    // As Discord does for an application it does not know: CLOSE, then hang up.
    reply(client, INVALID_CLIENT_ID, OP_CLOSE);
    event("refused-client" + tag(client));
    show("[discord] answered: CLOSE 4000 \"Invalid Client ID\", and hung up");
    return false;
  }
  if (client.misbehaves && options.no_answer) return true;
  if (client.misbehaves && options.ready_delay_ms > 0) {
    client.ready_at_ms = monotonic_now_ms() + options.ready_delay_ms;
    return true;
  }
  send_ready(client);
  return true;
}

// ---------------------------------------------------------------------------
// Connections.

void end_client(int connection, const char* why) {
  auto found = clients.find(connection);
  if (found == clients.end()) return;
  Client& client = found->second;
  event(std::string(why) + tag(client));
  show("[discord] connection " + std::to_string(connection) + " ended" +
       (client.has_activity ? ": its activity ends with it" : ""));
  const bool refuse_after = client.behaviour == Behaviour::REFUSE;
  clients.erase(found);
  if (refuse_after) {
    // Refuses every connection for a while, as a Discord that is starting up.
    endpoint_refuse(&options.endpoint);
    event("refusing " + options.endpoint.where);
    listen_again_at_ms = monotonic_now_ms() + REFUSING_MS;
  }
}

void close_client(Client& client, const char* why, bool after_sending) {
  const int connection = client.connection;
  connection_close(connection, after_sending);
  end_client(connection, why);
}

// Takes the client's whole frames, one at a time, as long as it is read.
void take_frames(Client& client) {
  const bool stop_reading = client.misbehaves && options.stop_reading_after >= 0;
  while (!client.stopped_reading && client.ready_at_ms < 0) {
    if (stop_reading && client.frames >= options.stop_reading_after) {
      event("stopped-reading" + tag(client));
      client.stopped_reading = true;
      connection_pause(client.connection, true);
      return;
    }
    if (client.behaviour == Behaviour::STOP_READING && client.frames == 1) {
      event("stopped-reading" + tag(client));
      client.stopped_reading = true;
      connection_pause(client.connection, true);
      client.close_at_ms = monotonic_now_ms() + STOPPED_READING_MS;
      return;
    }
    if (client.frames == client.frame_limit) {
      close_client(client, "closed", false);
      return;
    }
    if (client.inbox.size() < FRAME_HEADER_BYTES) return;
    const auto* header = reinterpret_cast<const unsigned char*>(client.inbox.data());
    const auto opcode = static_cast<int32_t>(get_le32(header));
    const uint32_t length = get_le32(header + 4);
    if (length > MAX_PAYLOAD_BYTES) {
      event("frame" + tag(client) + " " + std::to_string(opcode) + " " + std::to_string(length) +
            " bad too long");
      close_client(client, "eof", false);
      return;
    }
    if (client.behaviour == Behaviour::CLOSE_MID_FRAME && client.frames == 1) {
      close_client(client, "closed-mid-frame", false);
      return;
    }
    if (client.inbox.size() < FRAME_HEADER_BYTES + length) return;
    const std::string payload = client.inbox.substr(FRAME_HEADER_BYTES, length);
    client.inbox.erase(0, FRAME_HEADER_BYTES + length);
    const bool handshake = client.frames++ == 0;
    if (!(handshake ? answer_handshake(client, opcode, payload) : answer_frame(client, opcode, payload))) {
      close_client(client, "eof", true);
      return;
    }
    if (!handshake) continue;
    const uint32_t flood_bytes = client.misbehaves && options.flood_bytes != 0 ? options.flood_bytes
                                 : client.behaviour == Behaviour::FLOOD        ? CHAOS_FLOOD_BYTES
                                                                               : 0;
    if (flood_bytes != 0) {
      flood(client, flood_bytes);
      event("flooded" + tag(client));
    }
    if ((client.misbehaves && options.close_after_handshake) ||
        client.behaviour == Behaviour::CLOSE_AFTER_HANDSHAKE) {
      close_client(client, "closed", true);
      return;
    }
  }
}

class StandIn final : public ConnectionHandler {
 public:
  void connected(int connection) override {
    Client& client = clients[connection];
    client.connection = connection;
    client.misbehaves = options.only_connection == 0 || options.only_connection == connection;
    if (options.chaos) {
      client.behaviour = static_cast<Behaviour>((static_cast<unsigned>(connection) + options.chaos_seed) % 6);
      // A normal connection ends by itself after a while, so that every
      // behaviour comes round again and again.
      client.frame_limit = 10 + connection % 41;
    }
    event("connected" + tag(client));
  }

  void received(int connection, const char* data, size_t size) override {
    auto found = clients.find(connection);
    if (found == clients.end()) return;
    record(connection, data, size);
    found->second.inbox.append(data, size);
    take_frames(found->second);
  }

  void ended(int connection) override {
    auto found = clients.find(connection);
    if (found == clients.end()) return;
    const size_t left = found->second.inbox.size();
    end_client(connection, left == 0                   ? "eof"
                           : left < FRAME_HEADER_BYTES ? "eof-mid-header"
                                                       : "eof-mid-frame");
  }

  int64_t next_deadline_ms() override {
    int64_t next = listen_again_at_ms >= 0 ? listen_again_at_ms : INT64_MAX;
    for (const auto& [connection, client] : clients) {
      if (client.ready_at_ms >= 0 && client.ready_at_ms < next) next = client.ready_at_ms;
      if (client.close_at_ms >= 0 && client.close_at_ms < next) next = client.close_at_ms;
    }
    return next;
  }

  void time_passed(int64_t now_ms) override {
    if (listen_again_at_ms >= 0 && now_ms >= listen_again_at_ms) {
      listen_again_at_ms = -1;
      if (!endpoint_listen(&options.endpoint)) exit(1);
      event("listening " + options.endpoint.where);
    }
    std::vector<int> due;
    for (const auto& [connection, client] : clients) {
      if ((client.ready_at_ms >= 0 && now_ms >= client.ready_at_ms) ||
          (client.close_at_ms >= 0 && now_ms >= client.close_at_ms)) {
        due.push_back(connection);
      }
    }
    for (int connection : due) {
      auto found = clients.find(connection);
      if (found == clients.end()) continue;
      Client& client = found->second;
      if (client.close_at_ms >= 0 && now_ms >= client.close_at_ms) {
        close_client(client, "closed", false);
        continue;
      }
      send_ready(client);
      take_frames(client);
    }
  }
};

bool parse_options(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    if (flag == "--index") {
      options.endpoint.index = atoi(value());
    } else if (flag == "--folder") {
      options.endpoint.folder = value();
    } else if (flag == "--quiet") {
      options.show = false;
    } else if (flag == "--show") {
      options.show = true;
    } else if (flag == "--buffer") {
      options.endpoint.buffer_bytes = static_cast<uint32_t>(strtoul(value(), nullptr, 10));
    } else if (flag == "--events") {
      options.events_path = value();
    } else if (flag == "--record") {
      options.record_prefix = value();
    } else if (flag == "--connection") {
      options.only_connection = atoi(value());
    } else if (flag == "--refuse") {
      options.refuse = true;
    } else if (flag == "--close-after-handshake") {
      options.close_after_handshake = true;
    } else if (flag == "--stop-reading-after") {
      options.stop_reading_after = atoi(value());
    } else if (flag == "--flood") {
      options.flood_bytes = static_cast<uint32_t>(strtoul(value(), nullptr, 10));
    } else if (flag == "--ready-delay") {
      options.ready_delay_ms = atoi(value());
    } else if (flag == "--refuse-activity") {
      options.refuse_activity = value();
    } else if (flag == "--agent-shape") {
      options.agent_shape = true;
    } else if (flag == "--no-answer") {
      options.no_answer = true;
    } else if (flag == "--hang-up-at-handshake") {
      options.hang_up_at_handshake = true;
    } else if (flag == "--refuse-client") {
      options.refused_clients.push_back(value());
    } else if (flag == "--chaos") {
      options.chaos = true;
      options.chaos_seed = static_cast<unsigned>(strtoul(value(), nullptr, 10));
    } else {
      fprintf(stderr, "brellvik-discord-stand-in: unknown option %s\n", flag.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!parse_options(argc, argv)) {
    fprintf(stderr, "usage: brellvik-discord-stand-in [--index N] [--folder DIR] [--quiet]\n");
    return 2;
  }
  if (!options.events_path.empty()) events = fopen(options.events_path.c_str(), "ab");
  StandIn stand_in;
  if (options.refuse) {
    if (!endpoint_refuse(&options.endpoint)) return 1;
    event("refusing " + options.endpoint.where);
    run_loop(&stand_in);
  }
  if (!endpoint_listen(&options.endpoint)) {
    fprintf(stderr, "brellvik-discord-stand-in: cannot listen on discord-ipc-%d\n", options.endpoint.index);
    return 1;
  }
  event("listening " + options.endpoint.where);
  show("[discord] stand-in Discord listening on " + options.endpoint.where +
       ": point your game at it as at Discord; this shows what each profile would show");
  run_loop(&stand_in);
}
