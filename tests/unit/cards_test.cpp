// The stand-in's profile cards and the addresses on their page: what the
// page is given to draw, byte for byte, how long a gone client's card
// stays, and which addresses a client's image key can lead to.
#include "standin/cards.h"

#include <gtest/gtest.h>

#include <string>

#include "standin/addresses.h"

namespace {

JsonValue parsed(const std::string& text) {
  JsonValue value;
  std::string why;
  EXPECT_TRUE(JsonReader::parse(text, &value, &why)) << why;
  return value;
}

}  // namespace

TEST(Addresses, FileAddressesAndAddressesFromThePage) {
  struct Case {
    const char* folder;
    const char* file;
    const char* from_page;
    const char* whole;
  } cases[] = {
      {"/tmp/run", "/tmp/run/assets/forest.png", "assets/forest.png", "file:///tmp/run/assets/forest.png"},
      {"/tmp/run", "/home/dev/art/a b#?%.png", "../../home/dev/art/a%20b%23%3F%25.png",
       "file:///home/dev/art/a%20b%23%3F%25.png"},
      {"/", "/art/x.png", "art/x.png", "file:///art/x.png"},
      {"/tmp/run/deep", "/tmp/run/x.png", "../x.png", "file:///tmp/run/x.png"},
      {"/tmp/gra",
       "/tmp/gra/\xC5\x82\xC3\xB3"
       "d\xC5\xBA.png",
       "%C5%82%C3%B3d%C5%BA.png", "file:///tmp/gra/%C5%82%C3%B3d%C5%BA.png"},
      // A name with a colon must not read as an address of its own.
      {"/tmp", "/tmp/c:x.png", "c%3Ax.png", "file:///tmp/c%3Ax.png"},
      {"C:/Users/dev/AppData/Local/Temp", "C:/Games/Art/x.png", "../../../../../Games/Art/x.png",
       "file:///C:/Games/Art/x.png"},
      // Another drive has no way there but its whole address.
      {"C:/Temp", "D:/Art/x y.png", "file:///D:/Art/x%20y.png", "file:///D:/Art/x%20y.png"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(address_from(c.folder, c.file), c.from_page) << c.folder << " " << c.file;
    EXPECT_EQ(file_address(c.file), c.whole) << c.file;
  }
}

TEST(Addresses, OnlyAPlainKeyNamesAFileAndOnlyHttpsOrMediaProxyKeysAreAddresses) {
  struct Case {
    const char* key;
    bool plain;
    const char* address;
  } cases[] = {
      {"forest_map", true, ""},
      {"Map-1.v2", true, ""},
      {"", false, ""},
      {".hidden", false, ""},
      {"../outside", false, ""},
      {"a/b", false, ""},
      {"a\\b", false, ""},
      {"C:x", false, ""},
      {"%2e%2e", false, ""},
      {"https://example.com/a.png", false, "https://example.com/a.png"},
      {"http://example.com/a.png", false, ""},
      {"https://", false, ""},
      {"mp:external/abc/x.png", false, "https://media.discordapp.net/external/abc/x.png"},
      {"mp:", false, ""},
      {"javascript:alert(1)", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_plain_asset_key(c.key), c.plain) << c.key;
    EXPECT_EQ(image_address_of_key(c.key), c.address) << c.key;
  }
  EXPECT_TRUE(is_plain_asset_key(std::string(256, 'k')));
  EXPECT_FALSE(is_plain_asset_key(std::string(257, 'k')));
}

// What the page is given, exactly: a client's texts stay JSON strings, with
// quotes, backslashes and control characters escaped, whatever they hold.
TEST(ProfileCards, GiveThePageEveryCardAsJson) {
  ProfileCards cards;
  card_shook_hands(&cards, 2, "42", 1000);
  card_activity(
      &cards, 2,
      parsed(R"({"details":"<b>\"x\"</b>\\","assets":{"large_image":"forest","small_image":"flag"}})"),
      "Stand-in application", 1500);
  const JsonValue refused = parsed(R"({"state":"\u0007"})");
  card_refused(&cards, 2, "child \"activity\" fails", &refused, 2000);
  card_beyond_rate(&cards, 2, 2500);
  card_shook_hands(&cards, 3, "7\n", 3000);
  card_ended(&cards, 3, 4000);
  EXPECT_EQ(cards.cards[2].large_image, "forest");
  EXPECT_EQ(cards.cards[2].small_image, "flag");
  EXPECT_EQ(cards_json(cards, 5000, 1797000000000),
            "[{\"connection\":2,\"client_id\":\"42\",\"state\":\"shown\",\"revision\":4,"
            "\"changed_at\":1796999997500,\"updates\":1,\"name\":\"Stand-in application\","
            "\"activity\":{\"details\":\"<b>\\\"x\\\"</b>\\\\\",\"assets\":{\"large_image\":\"forest\","
            "\"small_image\":\"flag\"}},\"refused\":{\"message\":\"child \\\"activity\\\" fails\","
            "\"sent\":\"{\\\"state\\\":\\\"\\\\u0007\\\"}\",\"at\":1796999997000},\"beyond_rate\":1,"
            "\"beyond_rate_at\":1796999997500},"
            "{\"connection\":3,\"client_id\":\"7\\u000a\",\"state\":\"ended\",\"revision\":2,"
            "\"changed_at\":1796999999000,\"updates\":0,\"name\":\"\",\"activity\":null,\"refused\":null,"
            "\"beyond_rate\":0}]");
}

TEST(ProfileCards, ClearedKeepsTheLastActivityAndARefusalIsCutAtACharacter) {
  ProfileCards cards;
  card_activity(&cards, 1, parsed(R"({"details":"Lobby"})"), "Game", 0);
  card_cleared(&cards, 1, 10);
  EXPECT_EQ(cards.cards[1].state, CardState::CLEARED);
  EXPECT_EQ(cards.cards[1].activity_json, R"({"details":"Lobby"})");
  EXPECT_EQ(cards.cards[1].updates, 2);

  // Three-byte characters, so that the cut falls inside one unless it is made
  // at a character's end.
  std::string long_state;
  for (int i = 0; i < 1000; ++i) long_state += "\xE2\x82\xAC";
  const JsonValue sent = parsed(R"({"state":")" + long_state + R"("})");
  card_refused(&cards, 1, "too long", &sent, 20);
  const std::string& shown = cards.cards[1].refused_json;
  const std::string kept = shown.substr(0, shown.find(" … ("));
  EXPECT_LE(kept.size(), REFUSED_SHOWN_BYTES);
  EXPECT_EQ((kept.size() - 10) % 3, 0u) << "cut inside a character";  // after {"state":"
  EXPECT_NE(shown.find("more bytes)"), std::string::npos);
  card_refused(&cards, 1, "no activity", nullptr, 30);
  EXPECT_EQ(cards.cards[1].refused_json, "(no activity)");
}

TEST(ProfileCards, AGoneClientsCardStaysAWhileAndOnlySoMany) {
  ProfileCards cards;
  card_shook_hands(&cards, 1, "live", 0);
  for (int connection = 2; connection < 2 + static_cast<int>(ENDED_CARDS_KEPT) + 3; ++connection) {
    card_shook_hands(&cards, connection, "gone", connection);
    card_ended(&cards, connection, connection * 10);
  }
  card_ended(&cards, 999, 0);  // never shook hands: no card
  EXPECT_EQ(cards.cards.count(999), 0u);

  // The oldest go first when too many stay.
  const int64_t next = forget_ended_cards(&cards, 100);
  EXPECT_EQ(cards.cards.size(), 1 + ENDED_CARDS_KEPT);
  EXPECT_EQ(cards.cards.count(2), 0u);
  EXPECT_EQ(cards.cards.count(4), 0u);
  EXPECT_EQ(cards.cards.count(5), 1u);
  EXPECT_EQ(next, 50 + ENDED_CARD_KEPT_MS);

  // Then each after its time; a live client's card never.
  EXPECT_EQ(forget_ended_cards(&cards, 50 + ENDED_CARD_KEPT_MS), 60 + ENDED_CARD_KEPT_MS);
  EXPECT_EQ(cards.cards.count(5), 0u);
  EXPECT_EQ(forget_ended_cards(&cards, INT64_MAX / 2), INT64_MAX);
  ASSERT_EQ(cards.cards.size(), 1u);
  EXPECT_EQ(cards.cards.begin()->second.client_id, "live");
}
