// The readable view's lines.
#include "standin/view.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/visible.h"
#include "platform/platform.h"
#include "standin/rules.h"

namespace {

// Labels stand in a column this wide; a longer one is followed by a space.
constexpr size_t LABEL_COLUMN = 14;

// Escapes text through put_visible into a scratch buffer and reports through left_out how many
// bytes put_visible did not write, which shown turns into a visible count.
std::string visible_text(const std::string& text, size_t most_bytes, size_t* left_out) {
  // Each byte may be written as \xNN, four bytes, so four times the input plus one byte for a
  // terminator is always enough room.
  std::string out(4 * text.size() + 1, '\0');
  BoundedText put = text_out(out.data(), out.size());
  *left_out = put_visible(put, text.c_str(), text.size(), most_bytes);
  // Keeps put.length bytes, but never the buffer's last byte, which is the room left for the
  // terminator.
  out.resize(put.length < out.size() ? put.length : out.size() - 1);
  return out;
}

// An empty value shows no line at all, so every optional member that is absent or empty is
// skipped. The label is indented four spaces and padded to LABEL_COLUMN: "details" (7 bytes) gets
// 7 spaces, and a 16-byte label gets one.
void show_line(const View& view, const char* label, const std::string& value) {
  if (value.empty()) return;
  const size_t length = strlen(label);
  view_line(view, "    " + std::string(label) +
                      std::string(length < LABEL_COLUMN ? LABEL_COLUMN - length : 1, ' ') + value);
}

// Hours are not wrapped at a day: 3725 seconds gives "01:02:05 elapsed", and 100 hours gives
// "100:00:00".
std::string clock_text(int64_t seconds, const char* suffix) {
  char text[64];
  snprintf(text, sizeof text, "%02lld:%02lld:%02lld %s", static_cast<long long>(seconds / 3600),
           static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60), suffix);
  return text;
}

// Discord documents milliseconds, and games send seconds: it takes both.
int64_t as_seconds(int64_t time) { return time > 100000000000LL ? time / 1000 : time; }

// A start later than now is shown as a countdown, "starts in 30 s", instead of a negative clock.
std::string elapsed_since(int64_t start) {
  const int64_t seconds = now_seconds() - as_seconds(start);
  if (seconds < 0) return "starts in " + std::to_string(-seconds) + " s";
  return clock_text(seconds, "elapsed");
}

// Once the end has passed there is nothing left to count, so only "ended" is shown.
std::string remaining_until(int64_t end) {
  const int64_t seconds = as_seconds(end) - now_seconds();
  return seconds < 0 ? "ended" : clock_text(seconds, "left");
}

// An absent type, a non-numeric one, 0 and every code not listed all show as "playing".
const char* type_verb(const JsonValue* type) {
  switch (type != nullptr ? strtoll(type->text.c_str(), nullptr, 10) : 0) {
    case 2: return "listening to";
    case 3: return "watching";
    case 5: return "competing in";
    default: return "playing";
  }
}

// A member as the view shows it: a string's text, anything else as JSON.
std::string value_of(const JsonValue* object, const char* name) {
  // A null object or a missing member gives an empty string, which show_line then leaves out;
  // numbers, arrays and objects are written back as JSON and cut like any other value.
  const JsonValue* value = object != nullptr ? object->find(name) : nullptr;
  if (value == nullptr) return "";
  return shown(value->kind == JsonValue::STRING ? value->text : json_text(*value));
}

std::string connection_text(int connection) { return "connection " + std::to_string(connection); }

}  // namespace

// When put_visible left bytes out, the mark and their count are appended, so a 300-byte value cut
// at 200 ends with "(100 more bytes)".
std::string shown(const std::string& value, size_t most_bytes) {
  size_t left_out = 0;
  std::string out = visible_text(value, most_bytes, &left_out);
  if (left_out > 0) out += "\xE2\x80\xA6 (" + std::to_string(left_out) + " more bytes)";
  return out;
}

// Runs the whole line through visible_text again with most_bytes 0, so labels and fixed text pass
// the same escaping as the values already shown inside them. A null output, as under --quiet,
// drops every line here.
void view_line(const View& view, const std::string& line) {
  if (view.output == nullptr) return;
  size_t left_out = 0;
  put_line(view.output, visible_text(line, 0, &left_out));
}

void show_listening(const View& view, const std::string& where) {
  view_line(view, "[discord] stand-in Discord listening on " + shown(where) +
                      ": point your game at it as at Discord; this shows what each profile would show");
}

void show_handshake(const View& view, int connection, const std::string& client_id) {
  view_line(view,
            "[discord] " + connection_text(connection) + ": handshake from application " + shown(client_id));
}

void show_ready(const View& view) { view_line(view, "[discord] answered: READY, signed in as \"stand-in\""); }

void show_client_refused(const View& view) {
  view_line(view, "[discord] answered: CLOSE 4000 \"Invalid Client ID\", and hung up");
}

// Reads the "activity" member of args and follows it without a null check, so args has to hold
// one. Lines come out in a fixed order: the verb line with name, application and pid, then
// details, state, times, images, party, secrets and the rest.
void show_activity(const View& view, int connection, const std::string& client_id, const JsonValue& args,
                   const std::string& nonce_json) {
  const JsonValue* activity = args.find("activity");
  // A blank line sets each profile apart from the connection lines around it.
  view_line(view, "");
  view_line(view, "[discord] activity (" + connection_text(connection) + ", nonce " + shown(nonce_json) +
                      "): the profile now shows");
  const JsonValue* name = activity->find("name");
  // Without a "name", the STAND_IN_APPLICATION text stands in its place.
  show_line(view, type_verb(activity->find("type")),
            (name != nullptr ? shown(name->text) : std::string(STAND_IN_APPLICATION)) + " (application " +
                shown(client_id) + ", game pid " + value_of(&args, "pid") + ")");
  show_line(view, "details", value_of(activity, "details"));
  show_line(view, "  link", value_of(activity, "details_url"));
  show_line(view, "state", value_of(activity, "state"));
  show_line(view, "  link", value_of(activity, "state_url"));
  // Start and end are parsed with strtoll and passed through as_seconds, so values given in
  // milliseconds or in seconds both give the same clock.
  if (const JsonValue* timestamps = activity->find("timestamps")) {
    if (const JsonValue* start = timestamps->find("start")) {
      show_line(
          view, "time",
          elapsed_since(strtoll(start->text.c_str(), nullptr, 10)) + " (start " + shown(start->text) + ")");
    }
    if (const JsonValue* end = timestamps->find("end")) {
      show_line(view, "end",
                remaining_until(strtoll(end->text.c_str(), nullptr, 10)) + " (end " + shown(end->text) + ")");
    }
  }
  if (const JsonValue* assets = activity->find("assets")) {
    // Shows the large image first, then the small one. An image with no key, no hover text and no
    // link is skipped entirely.
    for (const char* size : {"large", "small"}) {
      const std::string key = value_of(assets, (std::string(size) + "_image").c_str());
      const std::string text = value_of(assets, (std::string(size) + "_text").c_str());
      const std::string url = value_of(assets, (std::string(size) + "_url").c_str());
      if (key.empty() && text.empty() && url.empty()) continue;
      show_line(view, (std::string(size) + " image").c_str(),
                "key \"" + key + "\", hover text \"" + text + "\"" + (url.empty() ? "" : ", link " + url));
    }
  }
  if (const JsonValue* party = activity->find("party")) {
    const JsonValue* size = party->find("size");
    std::string line = "id \"" + value_of(party, "id") + "\"";
    // The count is shown only when "size" has exactly two items, as in "2 of 4". Any other size
    // shows the id alone.
    if (size != nullptr && size->items.size() == 2)
      line += ", " + shown(size->items[0].text) + " of " + shown(size->items[1].text);
    show_line(view, "party", line);
  }
  if (const JsonValue* secrets = activity->find("secrets")) {
    std::string names;
    // Only the names of the secrets are listed, joined with commas; their values are not shown in
    // the view.
    for (const JsonMember& member : secrets->members)
      names += (names.empty() ? "" : ", ") + shown(member.first);
    show_line(view, "secrets", names + " (Ask to Join and Spectate)");
  }
  show_line(view, "instance", value_of(activity, "instance"));
  show_line(view, "display", value_of(activity, "status_display_type"));
  show_line(view, "flags", value_of(activity, "flags"));
  show_line(view, "created at", value_of(activity, "created_at"));
  if (const JsonValue* buttons = activity->find("buttons")) {
    // Each button gets its own line, "[ label ] -> url", in the order the array gives.
    for (const JsonValue& button : buttons->items) {
      show_line(view, "button", "[ " + value_of(&button, "label") + " ] -> " + value_of(&button, "url"));
    }
  }
}

// Sets the clearing apart with a blank line, as show_activity does for a new profile.
void show_cleared(const View& view, int connection) {
  view_line(view, "");
  view_line(view, "[discord] " + connection_text(connection) +
                      ": activity cleared: the profile shows nothing of it");
}

void show_activity_refused(const View& view, int connection, const std::string& refusal) {
  view_line(view, "");
  view_line(view, "[discord] refused (" + connection_text(connection) + "): " + shown(refusal));
}

void show_answer(const View& view, const std::string& answer) {
  // Answers are cut at READABLE_ANSWER_BYTES rather than the default length, because an answer
  // holds client values of its own.
  view_line(view, "[discord] answered: " + shown(answer, READABLE_ANSWER_BYTES));
}

void show_command(const View& view, int connection, const std::string& cmd, const std::string& answer) {
  // The command name is cut at the default length and the answer at READABLE_ANSWER_BYTES.
  view_line(view, "[discord] " + connection_text(connection) + " asked " + shown(cmd) +
                      ", answered: " + shown(answer, READABLE_ANSWER_BYTES));
}

void show_subscription(const View& view, int connection, bool subscribed, const std::string& evt) {
  view_line(view, "[discord] " + connection_text(connection) + ": " +
                      (subscribed ? "subscribed to " : "unsubscribed from ") + shown(evt));
}

void show_beyond_rate(const View& view, int connection) {
  view_line(view,
            "[discord] " + connection_text(connection) +
                ": more than 5 updates in 20 s, beyond Discord's documented rate: Discord may drop updates, "
                "or leave the profile empty for a while. Change the status less often.");
}

// The note about the activity is added only when the connection had one.
void show_ended(const View& view, int connection, bool had_activity) {
  view_line(view, "[discord] " + connection_text(connection) + " ended" +
                      (had_activity ? ": its activity ends with it" : ""));
}

void show_too_many(const View& view, int connection) {
  view_line(view, "[discord] " + connection_text(connection) +
                      " refused: the stand-in serves 256 connections at once, as many as it keeps");
}

void show_dropped(const View& view, int connection) {
  view_line(view, "[discord] " + connection_text(connection) +
                      " let go: it read too little of its answers, and those waiting for all clients "
                      "together came to more than the 64 MiB the stand-in keeps");
}
