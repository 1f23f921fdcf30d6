// The profile cards: for every client, what its Discord profile would show
// and what a developer must see beside it (a connection that only shook
// hands, an activity cleared or gone with its connection, the last activity
// Discord refused, updates beyond Discord's rate), kept for the page that
// draws them. Cards of connections that ended stay a while, greyed, then
// go. It decides nothing and writes nothing: the page does.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "standin/json.h"

// How long the card of an ended connection stays, and how many such cards
// stay at most.
constexpr int64_t ENDED_CARD_KEPT_MS = 120000;
constexpr size_t ENDED_CARDS_KEPT = 32;
// What a refused activity shows of what was sent, in bytes.
constexpr size_t REFUSED_SHOWN_BYTES = 2000;

enum class CardState {
  SHOOK_HANDS,  // no activity yet
  SHOWN,
  CLEARED,  // the client cleared its activity
  ENDED,    // its connection ended
};

struct ProfileCard {
  std::string client_id;
  CardState state = CardState::SHOOK_HANDS;
  std::string activity_json;             // the last accepted activity, as sent; empty: none yet
  std::string name;                      // the application's name as Discord keeps it
  std::string large_image, small_image;  // its image keys
  int updates = 0;                       // activities accepted
  std::string refusal;                   // Discord's message for the last refused one
  std::string refused_json;              // what that one sent, cut
  int64_t refused_ms = 0;
  int beyond_rate = 0;  // updates beyond Discord's rate
  int64_t beyond_rate_ms = 0;
  int64_t changed_ms = 0;  // monotonic
  unsigned revision = 0;   // changes whenever anything on the card does
};

struct ProfileCards {
  std::map<int, ProfileCard> cards;  // by connection
  bool changed = false;              // since the page last took them
};

// Each of these leaves cards alone when it is null (no page).
void card_shook_hands(ProfileCards* cards, int connection, const std::string& client_id, int64_t now_ms);
// An accepted activity (an object) and the application's name Discord gives it.
void card_activity(ProfileCards* cards, int connection, const JsonValue& activity, const std::string& name,
                   int64_t now_ms);
void card_cleared(ProfileCards* cards, int connection, int64_t now_ms);
// sent: the activity (or whatever stood in its place) that was refused; may be null.
void card_refused(ProfileCards* cards, int connection, const std::string& message, const JsonValue* sent,
                  int64_t now_ms);
void card_beyond_rate(ProfileCards* cards, int connection, int64_t now_ms);
void card_ended(ProfileCards* cards, int connection, int64_t now_ms);

// Lets ended cards go once they have stayed long enough, or when too many
// stay. Returns when the next one is due to go (INT64_MAX: none).
int64_t forget_ended_cards(ProfileCards* cards, int64_t now_ms);

// The cards as a JSON array, times as milliseconds since the epoch: now_ms
// (monotonic) is wall_ms on the wall clock.
std::string cards_json(const ProfileCards& cards, int64_t now_ms, int64_t wall_ms);
