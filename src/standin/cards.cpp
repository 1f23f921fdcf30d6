// The profile cards, as the stand-in's answers change them.
#include "standin/cards.h"

#include <algorithm>
#include <vector>

#include "base/utf8.h"

namespace {

// Every change to a card goes through here: operator[] makes a default card the first time a
// connection is named, and the change time, the revision and the cards' changed flag move together
// so the page sees something new.
ProfileCard* touch(ProfileCards* cards, int connection, int64_t now_ms) {
  ProfileCard* card = &cards->cards[connection];
  card->changed_ms = now_ms;
  ++card->revision;
  cards->changed = true;
  return card;
}

// The text cut at a character's end after at most most_bytes, marked.
std::string cut(const std::string& text, size_t most_bytes) {
  // Steps over whole UTF-8 characters and stops before the one that would pass most_bytes, so no
  // character is split; the marker comes after and is not counted. For example 2005 bytes with a
  // two-byte character at 1999 stops at 1999 and adds " … (6 more bytes)".
  if (text.size() <= most_bytes) return text;
  size_t at = 0;
  while (at < text.size()) {
    const size_t step = utf8_step(text.c_str() + at).bytes;
    if (at + step > most_bytes) break;
    at += step;
  }
  return text.substr(0, at) + " … (" + std::to_string(text.size() - at) + " more bytes)";
}

// Empty when there are no assets, no such key, or the key is not a string.
std::string image_key(const JsonValue& activity, const char* which) {
  const JsonValue* assets = activity.find("assets");
  const JsonValue* key = assets != nullptr ? assets->find(which) : nullptr;
  return key != nullptr && key->kind == JsonValue::STRING ? key->text : std::string();
}

const char* state_word(CardState state) {
  switch (state) {
    case CardState::SHOOK_HANDS: return "shook-hands";
    case CardState::SHOWN: return "shown";
    case CardState::CLEARED: return "cleared";
    case CardState::ENDED: return "ended";
  }
  // Reached only for a value outside the four states.
  return "ended";
}

}  // namespace

void card_shook_hands(ProfileCards* cards, int connection, const std::string& client_id, int64_t now_ms) {
  if (cards == nullptr) return;
  ProfileCard* card = touch(cards, connection, now_ms);
  card->client_id = client_id;
  card->state = CardState::SHOOK_HANDS;
}

void card_activity(ProfileCards* cards, int connection, const JsonValue& activity, const std::string& name,
                   int64_t now_ms) {
  if (cards == nullptr) return;
  ProfileCard* card = touch(cards, connection, now_ms);
  card->state = CardState::SHOWN;
  card->activity_json = json_text(activity);
  card->name = name;
  card->large_image = image_key(activity, "large_image");
  card->small_image = image_key(activity, "small_image");
  ++card->updates;
}

void card_cleared(ProfileCards* cards, int connection, int64_t now_ms) {
  if (cards == nullptr) return;
  ProfileCard* card = touch(cards, connection, now_ms);
  card->state = CardState::CLEARED;
  ++card->updates;
}

void card_refused(ProfileCards* cards, int connection, const std::string& message, const JsonValue* sent,
                  int64_t now_ms) {
  if (cards == nullptr) return;
  ProfileCard* card = touch(cards, connection, now_ms);
  card->refusal = message;
  card->refused_json = sent != nullptr ? cut(json_text(*sent), REFUSED_SHOWN_BYTES) : "(no activity)";
  card->refused_ms = now_ms;
}

void card_beyond_rate(ProfileCards* cards, int connection, int64_t now_ms) {
  if (cards == nullptr) return;
  ProfileCard* card = touch(cards, connection, now_ms);
  ++card->beyond_rate;
  card->beyond_rate_ms = now_ms;
}

void card_ended(ProfileCards* cards, int connection, int64_t now_ms) {
  if (cards == nullptr) return;
  // The lookup comes first because touch would otherwise make a new card for a connection that has
  // none.
  auto found = cards->cards.find(connection);
  if (found == cards->cards.end()) return;  // it never shook hands
  touch(cards, connection, now_ms)->state = CardState::ENDED;
}

int64_t forget_ended_cards(ProfileCards* cards, int64_t now_ms) {
  std::vector<std::pair<int64_t, int>> ended;  // (ended at, connection), oldest first
  for (const auto& [connection, card] : cards->cards) {
    if (card.state == CardState::ENDED) ended.emplace_back(card.changed_ms, connection);
  }
  // Pairs sort by end time, then by connection, so the oldest go first when there are too many.
  std::sort(ended.begin(), ended.end());
  int64_t next = INT64_MAX;
  for (size_t i = 0; i < ended.size(); ++i) {
    // Counts this card and every later one: with 35 ended, the three oldest go and 32 stay,
    // whatever their age.
    const bool too_many = ended.size() - i > ENDED_CARDS_KEPT;
    const int64_t due = ended[i].first + ENDED_CARD_KEPT_MS;
    if (too_many || due <= now_ms) {
      cards->cards.erase(ended[i].second);
      cards->changed = true;
    } else if (due < next) {
      next = due;
    }
  }
  return next;
}

std::string cards_json(const ProfileCards& cards, int64_t now_ms, int64_t wall_ms) {
  // Turns a monotonic time into wall time by its distance from now: with now_ms 5000 and wall_ms
  // 100000, a change at 3000 shows as 98000.
  auto wall = [&](int64_t ms) { return std::to_string(wall_ms - (now_ms - ms)); };
  std::string out = "[";
  // The map keeps connections in order, so the array is ordered by connection number.
  for (const auto& [connection, card] : cards.cards) {
    if (out.size() > 1) out += ',';
    // activity_json is written as it stands, since it is already JSON text; an empty one becomes
    // null.
    out += "{\"connection\":" + std::to_string(connection) + ",\"client_id\":" + json_quoted(card.client_id) +
           ",\"state\":\"" + state_word(card.state) + "\",\"revision\":" + std::to_string(card.revision) +
           ",\"changed_at\":" + wall(card.changed_ms) + ",\"updates\":" + std::to_string(card.updates) +
           ",\"name\":" + json_quoted(card.name) +
           ",\"activity\":" + (card.activity_json.empty() ? std::string("null") : card.activity_json);
    out += ",\"refused\":";
    // The refused activity, once cut no longer JSON, is quoted as a string; with no refusal the
    // field is null.
    out += card.refusal.empty()
               ? std::string("null")
               : "{\"message\":" + json_quoted(card.refusal) + ",\"sent\":" + json_quoted(card.refused_json) +
                     ",\"at\":" + wall(card.refused_ms) + "}";
    out += ",\"beyond_rate\":" + std::to_string(card.beyond_rate);
    // beyond_rate_at appears only once an update has gone beyond the rate, since its time is 0
    // before.
    if (card.beyond_rate > 0) out += ",\"beyond_rate_at\":" + wall(card.beyond_rate_ms);
    out += '}';
  }
  out += ']';
  return out;
}
