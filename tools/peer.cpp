// The stand-in Discord peer: serves Discord's IPC endpoint the way the
// Discord client does, records every byte it receives, answers as Discord
// answers (READY, SET_ACTIVITY checked against Discord's rules and refused in
// its words, PING, CLOSE, unknown commands), and shows readably what Discord
// would show. It can also misbehave on purpose (refuse, hang up, stop
// reading, flood), and stand in for the game process itself.
//
//   brellvik-peer serve [--index N] [--folder DIR] [--buffer BYTES]
//                       [--events FILE] [--record PREFIX] [--show] [--agent-shape]
//                       [--ready-delay MS] [--no-answer] [--refuse-client ID ...]
//                       [--refuse-activity MESSAGE]
//                       [--refuse | --close-after-handshake | --stop-reading-after N
//                        | --flood BYTES | --chaos SEED]
//
// --agent-shape also holds every SET_ACTIVITY to the exact shape the agent
// writes, for the project's own tests; an event line "frame ... ok" then
// means both that Discord took the frame and that it has that shape.
//   brellvik-peer game [--start PROGRAM ARG...]
//       sleeps until killed: a stand-in game process; it may first start a
//       program as a game client starts the agent, with {pid} in its
//       arguments standing for the game's own pid
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "activity_check.h"
#include "discord_rules.h"
#include "json.h"
#include "peer_io.h"

namespace {

constexpr uint32_t MAX_PAYLOAD_BYTES = 65536;

// In chaos, connections take these in turn. The connection after one that
// stopped reading is often already given up by the agent, so the turn that
// follows it is one whose effect does not depend on the connection.
enum class Behaviour { NORMAL, FLOOD, CLOSE_AFTER_HANDSHAKE, CLOSE_MID_FRAME, STOP_READING, REFUSE };

struct Options {
  PeerEndpoint endpoint;
  std::string events_path;
  std::string record_prefix;
  bool show = false;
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

FILE* events = nullptr;

void event(const std::string& line) {
  if (events == nullptr) return;
  fputs(line.c_str(), events);
  fputc('\n', events);
  fflush(events);
}

// One line of the readable view, printed at once so that it interleaves
// properly with the demo's own lines.
void show(const std::string& line) {
  fputs(line.c_str(), stdout);
  fputc('\n', stdout);
  fflush(stdout);
}

void record(const Options& options, int connection, const std::string& bytes) {
  if (options.record_prefix.empty()) return;
  std::string path = options.record_prefix + "-" + std::to_string(connection) + ".bin";
  if (FILE* file = fopen(path.c_str(), "ab")) {
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
  }
}

// Reads exactly size bytes. Returns how many arrived before the client went.
size_t read_exact(char* data, size_t size) {
  size_t got = 0;
  while (got < size) {
    long n = peer_read(data + got, size - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

uint32_t le32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

bool send_reply(const std::string& json, uint32_t op = 1) {
  std::string frame(8, '\0');
  auto length = static_cast<uint32_t>(json.size());
  for (int i = 0; i < 4; ++i) {
    frame[i] = static_cast<char>(op >> (8 * i));
    frame[4 + i] = static_cast<char>(length >> (8 * i));
  }
  frame += json;
  return peer_write(frame.data(), frame.size());
}

const char READY[] =
    "{\"cmd\":\"DISPATCH\",\"data\":{\"v\":1,\"config\":{\"cdn_host\":\"cdn.discordapp.com\","
    "\"api_endpoint\":\"//discord.com/api\",\"environment\":\"production\"},\"user\":{\"id\":"
    "\"100000000000000001\",\"username\":\"stand-in\",\"discriminator\":\"0\",\"global_name\":"
    "\"Stand-in Player\",\"avatar\":null,\"bot\":false}},\"evt\":\"READY\",\"nonce\":null}";

constexpr uint32_t OP_HANDSHAKE = 0;
constexpr uint32_t OP_FRAME = 1;
constexpr uint32_t OP_CLOSE = 2;
constexpr uint32_t OP_PING = 3;
constexpr uint32_t OP_PONG = 4;

// Floods the client with replies, in frames of at most 16 KiB.
void flood(uint32_t bytes) {
  const std::string head = "{\"cmd\":\"DISPATCH\",\"evt\":\"FLOOD\",\"data\":\"";
  while (bytes > 0) {
    uint32_t chunk = bytes < 16384 ? bytes : 16384;
    uint32_t filler = chunk > head.size() + 2 ? chunk - static_cast<uint32_t>(head.size()) - 2 : 1;
    if (!send_reply(head + std::string(filler, 'x') + "\"}")) return;
    bytes -= chunk;
  }
}

std::string format_elapsed(int64_t start) {
  int64_t seconds = peer_now_seconds() - start;
  if (seconds < 0) return "starts in the future (" + std::to_string(start) + ")";
  char text[64];
  snprintf(text, sizeof text, "%02lld:%02lld:%02lld elapsed", static_cast<long long>(seconds / 3600),
           static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

void show_activity(int connection, const JsonValue& message) {
  const JsonValue* args = message.find("args");
  const JsonValue* activity = args != nullptr ? args->find("activity") : nullptr;
  const JsonValue* nonce = message.find("nonce");
  std::string header = "connection " + std::to_string(connection) + ", nonce " +
                       (nonce != nullptr ? nonce->text : std::string("?"));
  if (activity == nullptr || activity->kind != JsonValue::OBJECT) {
    show("\n[discord] activity cleared (" + header + "): the profile shows nothing");
    return;
  }
  show("\n[discord] activity received (" + header + "): the profile now shows");
  auto text_of = [](const JsonValue* object, const char* name) {
    const JsonValue* v = object != nullptr ? object->find(name) : nullptr;
    return v != nullptr ? v->text : std::string("(missing)");
  };
  const JsonValue* pid = args->find("pid");
  show("    playing       Brellvik" + (pid != nullptr ? " (game pid " + pid->text + ")" : std::string()));
  show("    details       " + text_of(activity, "details"));
  show("    state         " + text_of(activity, "state"));
  const JsonValue* timestamps = activity->find("timestamps");
  const JsonValue* start = timestamps != nullptr ? timestamps->find("start") : nullptr;
  if (start != nullptr) {
    show("    time          " + format_elapsed(strtoll(start->text.c_str(), nullptr, 10)) + " (start " +
         start->text + ")");
  }
  const JsonValue* assets = activity->find("assets");
  show("    large image   key \"" + text_of(assets, "large_image") + "\", hover text \"" +
       text_of(assets, "large_text") + "\"");
  if (const JsonValue* buttons = activity->find("buttons")) {
    for (const JsonValue& button : buttons->items) {
      show("    button        [ " + text_of(&button, "label") + " ] -> " + text_of(&button, "url"));
    }
  }
}

// Answers one frame after the handshake as Discord would. Returns false when
// the connection should end.
bool answer_frame(const Options& options, int connection, const std::string& client_id, uint32_t opcode,
                  const std::string& payload) {
  const std::string line = "frame " + std::to_string(connection) + " " + std::to_string(opcode) + " " +
                           std::to_string(payload.size());
  if (opcode == OP_CLOSE) {
    event(line + " ok " + payload);
    event("client-closed " + std::to_string(connection));
    return false;
  }
  if (opcode == OP_PING) {
    event(line + " ok " + payload);
    return options.no_answer || send_reply(payload, OP_PONG);
  }
  if (opcode != OP_FRAME) {
    event(line + " bad opcode");
    return false;
  }
  JsonValue message;
  std::string why;
  if (!JsonReader::parse(payload, &message, &why) || message.kind != JsonValue::OBJECT) {
    event(line + " bad " + why);
    return options.no_answer ||
           send_reply(
               R"({"cmd":null,"data":{"code":4000,"message":"Invalid Payload"},"evt":"ERROR","nonce":null})");
  }
  const JsonValue* cmd = message.find("cmd");
  const JsonValue* nonce = message.find("nonce");
  const std::string nonce_json = nonce != nullptr ? json_text(*nonce) : "null";
  const std::string cmd_json = cmd != nullptr ? json_text(*cmd) : "null";
  std::string refusal;
  int code = 4000;
  if (cmd == nullptr || cmd->kind != JsonValue::STRING || cmd->text != "SET_ACTIVITY") {
    code = 4002;
    refusal = "Invalid command: " + (cmd != nullptr && cmd->kind == JsonValue::STRING ? cmd->text : cmd_json);
  } else {
    refusal = check_set_activity_args(message.find("args"));
    if (refusal.empty()) refusal = options.refuse_activity;
  }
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
  if (options.no_answer) return true;

  std::string answer;
  if (!refusal.empty()) {
    JsonValue text;
    text.kind = JsonValue::STRING;
    text.text = refusal;
    answer = "{\"cmd\":" + cmd_json + ",\"data\":{\"code\":" + std::to_string(code) +
             ",\"message\":" + json_text(text) + "},\"evt\":\"ERROR\",\"nonce\":" + nonce_json + "}";
    if (options.show) show("\n[discord] refused (connection " + std::to_string(connection) + "): " + refusal);
  } else {
    const JsonValue* activity = message.find("args")->find("activity");
    if (options.show) show_activity(connection, message);
    answer = "{\"cmd\":\"SET_ACTIVITY\",\"data\":" + accepted_activity(activity, client_id) +
             ",\"evt\":null,\"nonce\":" + nonce_json + "}";
  }
  if (options.show) show("[discord] answered: " + answer);
  return send_reply(answer);
}

// Takes the handshake: refuses a client id on the list, otherwise answers
// READY. Returns false when the connection should end.
bool answer_handshake(const Options& options, int connection, uint32_t opcode, const std::string& payload,
                      std::string* client_id) {
  JsonValue message;
  std::string why;
  bool ok =
      JsonReader::parse(payload, &message, &why) && opcode == OP_HANDSHAKE && check_handshake(message, &why);
  std::string line = "frame " + std::to_string(connection) + " " + std::to_string(opcode) + " " +
                     std::to_string(payload.size());
  event(ok ? line + " ok " + payload : line + " bad " + why);
  if (!ok) {
    send_reply(R"({"code":4000,"message":"Invalid Client ID"})", OP_CLOSE);
    return false;
  }
  *client_id = message.find("client_id")->text;
  if (options.hang_up_at_handshake) {
    event("hung-up " + std::to_string(connection));
    return false;
  }
  if (options.show) {
    show("[discord] connection " + std::to_string(connection) + ": handshake from application " + *client_id);
  }
  for (const std::string& refused : options.refused_clients) {
    if (*client_id != refused) continue;
    // As Discord does for an application it does not know: CLOSE, then hang up.
    send_reply(R"({"code":4000,"message":"Invalid Client ID"})", OP_CLOSE);
    event("refused-client " + std::to_string(connection));
    if (options.show) show("[discord] answered: CLOSE 4000 \"Invalid Client ID\", and hung up");
    return false;
  }
  if (options.no_answer) return true;
  if (options.ready_delay_ms > 0) {
    peer_sleep_ms(options.ready_delay_ms);
    // A client that did not wait for READY has written its next frame by now.
    uint32_t early = peer_waiting_bytes();
    if (early != 0) event("early-bytes " + std::to_string(connection) + " " + std::to_string(early));
  }
  event("ready " + std::to_string(connection));
  if (options.show) show("[discord] answered: READY, signed in as \"stand-in\"");
  return send_reply(READY);
}

Behaviour chaos_behaviour(const Options& options, int connection) {
  if (!options.chaos) return Behaviour::NORMAL;
  return static_cast<Behaviour>((static_cast<unsigned>(connection) + options.chaos_seed) % 6);
}

// Serves one client until it goes or the behaviour ends the connection.
void serve(const Options& options, int connection, Behaviour behaviour) {
  const std::string tag = " " + std::to_string(connection);
  // In chaos, a normal connection ends by itself after a while, so that
  // every behaviour comes round again and again.
  const int chaos_frame_limit = options.chaos ? 10 + connection % 41 : -1;
  std::string client_id;
  for (int frames = 0;; ++frames) {
    if ((options.stop_reading_after >= 0 && frames >= options.stop_reading_after)) {
      event("stopped-reading" + tag);
      peer_sleep_forever();
    }
    if (behaviour == Behaviour::STOP_READING && frames == 1) {
      event("stopped-reading" + tag);
      peer_sleep_ms(500);
      event("closed" + tag);
      return;
    }
    if (frames == chaos_frame_limit) {
      event("closed" + tag);
      return;
    }
    char header[8];
    size_t got = read_exact(header, sizeof header);
    if (got < sizeof header) {
      event(got == 0 ? "eof" + tag : "eof-mid-header" + tag);
      return;
    }
    uint32_t opcode = le32(header);
    uint32_t length = le32(header + 4);
    if (length > MAX_PAYLOAD_BYTES) {
      event("frame" + tag + " " + std::to_string(opcode) + " " + std::to_string(length) + " bad too long");
      return;
    }
    std::string payload(length, '\0');
    if (behaviour == Behaviour::CLOSE_MID_FRAME && frames == 1) {
      read_exact(payload.data(), length / 2);
      event("closed-mid-frame" + tag);
      return;
    }
    got = read_exact(payload.data(), length);
    record(options, connection, std::string(header, sizeof header) + payload.substr(0, got));
    if (got < length) {
      event("eof-mid-frame" + tag);
      return;
    }
    bool go_on = frames == 0 ? answer_handshake(options, connection, opcode, payload, &client_id)
                             : answer_frame(options, connection, client_id, opcode, payload);
    if (!go_on) {
      event("eof" + tag);
      return;
    }
    if (frames == 0 && (options.flood_bytes != 0 || behaviour == Behaviour::FLOOD)) {
      flood(options.flood_bytes != 0 ? options.flood_bytes : 1100000);
      event("flooded" + tag);
    }
    if (frames == 0 && (options.close_after_handshake || behaviour == Behaviour::CLOSE_AFTER_HANDSHAKE)) {
      event("closed" + tag);
      return;
    }
  }
}

bool parse_options(int argc, char** argv, Options* options) {
  for (int i = 2; i < argc; ++i) {
    std::string flag = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    if (flag == "--index") {
      options->endpoint.index = atoi(value());
    } else if (flag == "--folder") {
      options->endpoint.folder = value();
    } else if (flag == "--buffer") {
      options->endpoint.buffer_bytes = static_cast<uint32_t>(strtoul(value(), nullptr, 10));
    } else if (flag == "--events") {
      options->events_path = value();
    } else if (flag == "--record") {
      options->record_prefix = value();
    } else if (flag == "--show") {
      options->show = true;
    } else if (flag == "--refuse") {
      options->refuse = true;
    } else if (flag == "--close-after-handshake") {
      options->close_after_handshake = true;
    } else if (flag == "--stop-reading-after") {
      options->stop_reading_after = atoi(value());
    } else if (flag == "--flood") {
      options->flood_bytes = static_cast<uint32_t>(strtoul(value(), nullptr, 10));
    } else if (flag == "--ready-delay") {
      options->ready_delay_ms = atoi(value());
    } else if (flag == "--refuse-activity") {
      options->refuse_activity = value();
    } else if (flag == "--agent-shape") {
      options->agent_shape = true;
    } else if (flag == "--hang-up-at-handshake") {
      options->hang_up_at_handshake = true;
    } else if (flag == "--no-answer") {
      options->no_answer = true;
    } else if (flag == "--refuse-client") {
      options->refused_clients.push_back(value());
    } else if (flag == "--chaos") {
      options->chaos = true;
      options->chaos_seed = static_cast<unsigned>(strtoul(value(), nullptr, 10));
    } else {
      fprintf(stderr, "brellvik-peer: unknown option %s\n", flag.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "game") {
    if (argc > 3 && std::string(argv[2]) == "--start") {
      std::vector<std::string> program;
      for (int i = 3; i < argc; ++i) {
        std::string argument = argv[i];
        program.push_back(argument == "{pid}" ? std::to_string(peer_own_pid()) : argument);
      }
      if (!peer_start(program)) return 1;
    }
    peer_sleep_forever();
  }
  Options options;
  if (mode != "serve" || !parse_options(argc, argv, &options)) {
    fprintf(stderr, "usage: brellvik-peer serve [options] | brellvik-peer game\n");
    return 2;
  }
  if (!options.events_path.empty()) events = fopen(options.events_path.c_str(), "ab");

  if (options.refuse) {
    if (!peer_refuse(&options.endpoint)) return 1;
    event("refusing " + options.endpoint.where);
    peer_sleep_forever();
  }
  if (!peer_listen(&options.endpoint)) {
    fprintf(stderr, "brellvik-peer: cannot listen on discord-ipc-%d\n", options.endpoint.index);
    return 1;
  }
  event("listening " + options.endpoint.where);
  if (options.show) show("[discord] stand-in Discord listening on " + options.endpoint.where);
  for (int connection = 1;; ++connection) {
    if (!peer_accept(&options.endpoint)) return 1;
    event("connected " + std::to_string(connection));
    Behaviour behaviour = chaos_behaviour(options, connection);
    serve(options, connection, behaviour);
    peer_disconnect(&options.endpoint);
    if (options.show) show("[discord] connection " + std::to_string(connection) + " ended");
    if (behaviour == Behaviour::REFUSE) {
      // Refuses every connection for a while, as a Discord that is starting up.
      peer_unlisten(&options.endpoint);
      peer_refuse(&options.endpoint);
      event("refusing " + options.endpoint.where);
      peer_sleep_ms(400);
      peer_unlisten(&options.endpoint);
      if (!peer_listen(&options.endpoint)) return 1;
      event("listening " + options.endpoint.where);
    }
  }
}
