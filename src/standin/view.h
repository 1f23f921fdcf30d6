// The readable view: what each client's Discord profile would show, as it
// changes, and what the stand-in answers, a line at a time to the output
// queue. Everything a client sent is shown with its control characters
// written visibly and cut at a readable length; what Discord would store
// stays exact in the events file. It decides nothing.
#pragma once

#include <string>

#include "standin/json.h"
#include "standin/output.h"

// A value a client sent is shown up to this many bytes, then marked as cut;
// an answer, which holds such values, up to its own.
constexpr size_t READABLE_VALUE_BYTES = 200;
constexpr size_t READABLE_ANSWER_BYTES = 1000;

struct View {
  LineOutput* output = nullptr;  // null: nothing is shown (--quiet)
};

// A client's value as the view shows it: control characters as \xNN, and
// cut at READABLE_VALUE_BYTES with a mark that says how much was left out.
std::string shown(const std::string& value, size_t most_bytes = READABLE_VALUE_BYTES);

// One line; anything in it that would reach the terminal as a control
// character is shown as \xNN.
void view_line(const View& view, const std::string& line);

void show_listening(const View& view, const std::string& where);
void show_handshake(const View& view, int connection, const std::string& client_id);
void show_ready(const View& view);
void show_client_refused(const View& view);
// The profile a SET_ACTIVITY gives the client: args is its whole "args".
void show_activity(const View& view, int connection, const std::string& client_id, const JsonValue& args,
                   const std::string& nonce_json);
void show_cleared(const View& view, int connection);
void show_activity_refused(const View& view, int connection, const std::string& refusal);
void show_answer(const View& view, const std::string& answer);
void show_command(const View& view, int connection, const std::string& cmd, const std::string& answer);
void show_subscription(const View& view, int connection, bool subscribed, const std::string& evt);
void show_beyond_rate(const View& view, int connection);
void show_ended(const View& view, int connection, bool had_activity);
void show_too_many(const View& view, int connection);
void show_dropped(const View& view, int connection);
