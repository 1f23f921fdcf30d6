// The stand-in Discord against raw clients, as any Discord client speaks to
// it: what it answers to each command and to every documented member of an
// activity, Discord's words byte for byte; that it serves every client at
// once, whatever one of them does; and that it marks updates beyond
// Discord's rate.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_harness.h"
#include "raw_client.h"
#include "standin/event_words.h"

namespace {

// Adds one helper to EndToEnd; each test starts its own peer with start_peer before calling it,
// since the helper connects to endpoint 0 at once.
class StandIn : public EndToEnd {
 protected:
  // A client that has shaken hands as application id.
  std::unique_ptr<RawClient> connected_client(const std::string& id = "7") {
    // Held by unique_ptr so a test can keep several clients in a vector, as
    // WritesThePageOfProfileCardsWhole does with one per image key.
    auto client = std::make_unique<RawClient>();
    EXPECT_TRUE(client->connect_to(endpoint(0)));
    // Opcode 0 is the handshake; the id sent here comes back as application_id in SET_ACTIVITY
    // echoes, which is why TakesDiscordsWholeActivity expects "7" with the default id.
    client->send_frame(0, R"({"v":1,"client_id":")" + id + R"("})");
    // EXPECT rather than ASSERT: fatal assertions need a void function, so a failed handshake is
    // only recorded, and the client is still handed back for the test to go on with.
    EXPECT_NE(client->receive().find(R"("evt":"READY","nonce":null})"), std::string::npos);
    return client;
  }
};

// Reads the file whole; false when it cannot be opened.
bool read_text(const std::string& file, std::string* text) {
  // Cleared first, so a file that cannot be opened leaves an empty string, which text_of returns
  // and the waits below keep polling on.
  text->clear();
  // Binary mode keeps Windows from translating line ends, so the "});\n" tail check below sees the
  // bytes exactly as written.
  FILE* f = fopen(file.c_str(), "rb");
  if (f == nullptr) return false;
  char chunk[65536];
  // Reads 64 KiB at a time until fread returns 0, at end of file or on a read error; in both cases
  // whatever was read so far is kept.
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) text->append(chunk, n);
  fclose(f);
  return true;
}

// A file that is missing and one that is empty both come back as "", so waits cannot tell them
// apart and simply retry.
std::string text_of(const std::string& file) {
  std::string text;
  read_text(file, &text);
  return text;
}

// "wb" writes the bytes unchanged; a failed ASSERT in this void helper returns only from
// write_text, not from the test, which then runs on without the file.
void write_text(const std::string& file, const std::string& text) {
  FILE* f = fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr) << file;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

// steady_clock never goes backward, so the difference of two calls is a valid duration even if the
// wall clock changes; the epoch itself carries no meaning.
int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Every case is sent on one connection, in table order; the CLOSE with code 1000 ends that
// connection, so it must stay last or the cases after it would meet a closed pipe.
TEST_F(StandIn, AnswersEachCommandAsDiscordDoes) {
  start_peer();
  auto client = connected_client();
  struct Case {
    // From the cases: opcode 1 carries commands, 3 is a ping answered with opcode 4 and the same
    // payload, and 2 is a close.
    uint32_t opcode;
    std::string payload;
    std::string expected;  // the answer: opcode, then payload
  } cases[] = {
      {3, R"({"ping":1})", R"(4 {"ping":1})"},
      {1, R"({"cmd":"SUBSCRIBE","evt":"ACTIVITY_JOIN","nonce":"s1","args":{}})",
       R"(1 {"cmd":"SUBSCRIBE","data":{"evt":"ACTIVITY_JOIN"},"evt":null,"nonce":"s1"})"},
      {1, R"({"cmd":"SUBSCRIBE","evt":"ACTIVITY_SPECTATE","nonce":"s2","args":{}})",
       R"(1 {"cmd":"SUBSCRIBE","data":{"evt":"ACTIVITY_SPECTATE"},"evt":null,"nonce":"s2"})"},
      {1, R"({"nonce":"s3","args":{},"evt":"ACTIVITY_JOIN_REQUEST","cmd":"SUBSCRIBE"})",
       R"(1 {"cmd":"SUBSCRIBE","data":{"evt":"ACTIVITY_JOIN_REQUEST"},"evt":null,"nonce":"s3"})"},
      {1, R"({"cmd":"UNSUBSCRIBE","evt":"ACTIVITY_JOIN","nonce":"s4","args":{}})",
       R"(1 {"cmd":"UNSUBSCRIBE","data":{"evt":"ACTIVITY_JOIN"},"evt":null,"nonce":"s4"})"},
      {1, R"({"cmd":"SUBSCRIBE","evt":"GUILD_STATUS","nonce":"s5","args":{"guild_id":"1"}})",
       R"(1 {"cmd":"SUBSCRIBE","data":{"code":4006,"message":"Not authenticated or invalid scope"},"evt":"ERROR","nonce":"s5"})"},
      {1, R"({"cmd":"SUBSCRIBE","evt":"NO_SUCH_EVENT","nonce":"s6","args":{}})",
       R"(1 {"cmd":"SUBSCRIBE","data":{"code":4004,"message":"Invalid event: NO_SUCH_EVENT"},"evt":"ERROR","nonce":"s6"})"},
      {1, R"({"cmd":"SEND_ACTIVITY_JOIN_INVITE","nonce":"j1","args":{"user_id":"53908232506183680"}})",
       R"(1 {"cmd":"SEND_ACTIVITY_JOIN_INVITE","data":null,"evt":null,"nonce":"j1"})"},
      {1, R"({"cmd":"CLOSE_ACTIVITY_REQUEST","nonce":"j2","args":{}})",
       R"(1 {"cmd":"CLOSE_ACTIVITY_REQUEST","data":{"code":4000,"message":"child \"user_id\" fails because [\"user_id\" is required]"},"evt":"ERROR","nonce":"j2"})"},
      {1, R"({"cmd":"GET_GUILDS","nonce":"n1","args":{}})",
       R"(1 {"cmd":"GET_GUILDS","data":{"code":4006,"message":"Not authenticated or invalid scope"},"evt":"ERROR","nonce":"n1"})"},
      {1, R"({"cmd":"AUTHORIZE","nonce":"n2","args":{"client_id":"7","scopes":["rpc"]}})",
       R"(1 {"cmd":"AUTHORIZE","data":{"code":5000,"message":"OAuth2 Error"},"evt":"ERROR","nonce":"n2"})"},
      {1, R"({"cmd":"NO_SUCH_COMMAND","nonce":"n3","args":{}})",
       R"(1 {"cmd":"NO_SUCH_COMMAND","data":{"code":4002,"message":"Invalid command: NO_SUCH_COMMAND"},"evt":"ERROR","nonce":"n3"})"},
      {1, R"({"cmd":"SET_ACTIVITY","nonce":"n4","args":{"pid":5}})",
       R"(1 {"cmd":"SET_ACTIVITY","data":null,"evt":null,"nonce":"n4"})"},
      {1, R"({"cmd":"SET_ACTIVITY",)",
       R"(1 {"cmd":null,"data":{"code":4000,"message":"Invalid Payload"},"evt":"ERROR","nonce":null})"},
      {2, R"({"code":1000})", "eof"},
  };
  // SCOPED_TRACE tags any failure with the payload that caused it, since several cases share a
  // command name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    client->send_frame(c.opcode, c.payload);
    // A whole-string comparison, so key order and escaping count: the s3 request lists its members
    // in a different order, yet its answer must come back in the fixed order cmd, data, evt,
    // nonce.
    EXPECT_EQ(client->receive(), c.expected);
  }
}

// Every member of Discord's activity object, taken and echoed as Discord
// echoes it, or refused in Discord's words; nothing refused that Discord
// takes.
TEST_F(StandIn, TakesDiscordsWholeActivity) {
  start_peer();
  auto client = connected_client();
  // Sends each documented member once; the echo differs only in that buttons come back as their
  // labels, with the urls moved to metadata.button_urls in the same order, and application_id "7"
  // appended last.
  const std::string EVERY_MEMBER =
      R"({"name":"Brellvik","type":2,"status_display_type":1,"created_at":1765580000000,"details":"Exploring",)"
      R"("details_url":"https://brellvik.example/map","state":"Level 12","state_url":"https://brellvik.example/level",)"
      R"("timestamps":{"start":1765580000,"end":1765590000},"assets":{"large_image":"logo","large_text":"Brellvik",)"
      R"("large_url":"https://brellvik.example","small_image":"sword","small_text":"Warrior",)"
      R"("small_url":"https://brellvik.example/warrior"},"party":{"id":"party-1","size":[2,4]},)"
      R"("secrets":{"join":"j1","spectate":"s1","match":"m1"},"instance":true,"flags":1,)"
      R"("buttons":[{"label":"Join","url":"https://brellvik.example/join"},{"label":"Watch","url":"https://brellvik.example/watch"}]})";
  const std::string EVERY_MEMBER_ECHOED =
      R"({"name":"Brellvik","type":2,"status_display_type":1,"created_at":1765580000000,"details":"Exploring",)"
      R"("details_url":"https://brellvik.example/map","state":"Level 12","state_url":"https://brellvik.example/level",)"
      R"("timestamps":{"start":1765580000,"end":1765590000},"assets":{"large_image":"logo","large_text":"Brellvik",)"
      R"("large_url":"https://brellvik.example","small_image":"sword","small_text":"Warrior",)"
      R"("small_url":"https://brellvik.example/warrior"},"party":{"id":"party-1","size":[2,4]},)"
      R"("secrets":{"join":"j1","spectate":"s1","match":"m1"},"instance":true,"flags":1,"buttons":["Join","Watch"],)"
      R"("metadata":{"button_urls":["https://brellvik.example/join","https://brellvik.example/watch"]},)"
      R"("application_id":"7"})";
  // Wraps a reason in the 4000 refusal of the activity member; nested members add their own
  // brackets, e.g. an end given as text becomes child "timestamps" fails because [child "end"
  // fails because [...]].
  auto refused = [](const std::string& why) {
    return R"({"code":4000,"message":"child \"activity\" fails because [)" + why + R"(]"})";
  };
  struct Case {
    const char* name;
    std::string activity;
    // An answer whose data starts with {"code": is treated as a refusal by the loop below, so an
    // echo must never begin that way.
    std::string data;  // the answer's data: the echo, or the refusal
  } cases[] = {
      {"every member at once", EVERY_MEMBER, EVERY_MEMBER_ECHOED},
      {"as discord-rpc sends it: created_at and instance",
       R"({"state":"In a party","created_at":1765580000123,"instance":false})",
       R"({"state":"In a party","created_at":1765580000123,"instance":false,"name":"Stand-in application","application_id":"7","type":0})"},
      {"watching, and no status display type", R"({"type":3,"status_display_type":null,"details":"A film"})",
       R"({"type":3,"status_display_type":null,"details":"A film","name":"Stand-in application","application_id":"7"})"},
      {"competing", R"({"type":5})", R"({"type":5,"name":"Stand-in application","application_id":"7"})"},
      {"a name given twice keeps its last value", R"({"details":"A","details":"Two"})",
       R"({"details":"Two","name":"Stand-in application","application_id":"7","type":0})"},
      {"an emoji counts two units", R"({"details":"\ud83d\ude00"})",
       "{\"details\":\"\xF0\x9F\x98\x80\",\"name\":\"Stand-in "
       "application\",\"application_id\":\"7\",\"type\":0}"},
      {"type 1, Streaming, is not for SET_ACTIVITY", R"({"type":1})",
       refused(R"(child \"type\" fails because [\"type\" must be one of [0, 2, 3, 5]])")},
      {"a type as text", R"({"type":"0"})",
       refused(R"(child \"type\" fails because [\"type\" must be a number])")},
      {"a type with a fraction", R"({"type":2.5})",
       refused(R"(child \"type\" fails because [\"type\" must be an integer])")},
      {"a status display type of 3", R"({"status_display_type":3})",
       refused(
           R"(child \"status_display_type\" fails because [\"status_display_type\" must be one of [0, 1, 2]])")},
      {"created_at as text", R"({"created_at":"now"})",
       refused(R"(child \"created_at\" fails because [\"created_at\" must be a number])")},
      {"details of one character", R"({"details":"A"})",
       refused(R"(child \"details\" fails because [\"details\" length must be at least 2 characters long])")},
      {"details of 129 characters", R"({"details":")" + std::string(129, 'x') + R"("})",
       refused(
           R"(child \"details\" fails because [\"details\" length must be less than or equal to 128 characters long])")},
      {"an empty state", R"({"state":""})",
       refused(R"(child \"state\" fails because [\"state\" is not allowed to be empty])")},
      {"a details address that is no text", R"({"details_url":5})",
       refused(R"(child \"details_url\" fails because [\"details_url\" must be a string])")},
      {"an end as text", R"({"timestamps":{"end":"soon"}})",
       refused(
           R"(child \"timestamps\" fails because [child \"end\" fails because [\"end\" must be a number]])")},
      {"a small image text of one character", R"({"assets":{"small_text":"x"}})",
       refused(
           R"(child \"assets\" fails because [child \"small_text\" fails because [\"small_text\" length must be at least 2 characters long]])")},
      {"a party size of one number", R"({"party":{"size":[1]}})",
       refused(
           R"(child \"party\" fails because [child \"size\" fails because [\"size\" must contain 2 items]])")},
      {"a party size holding text", R"({"party":{"size":[1,"4"]}})",
       refused(
           R"(child \"party\" fails because [child \"size\" fails because [\"size\" at position 1 fails because [\"1\" must be a number]]])")},
      {"a secret that is no text", R"({"secrets":{"join":5}})",
       refused(
           R"(child \"secrets\" fails because [child \"join\" fails because [\"join\" must be a string]])")},
      {"instance as text", R"({"instance":"yes"})",
       refused(R"(child \"instance\" fails because [\"instance\" must be a boolean])")},
      {"a button label of 33 characters",
       R"({"buttons":[{"label":")" + std::string(33, 'x') + R"(","url":"https://b.example"}]})",
       refused(
           R"(child \"buttons\" fails because [\"buttons\" at position 0 fails because [child \"label\" fails because [\"label\" length must be less than or equal to 32 characters long]]])")},
      {"a button without its address", R"({"buttons":[{"label":"Join"}]})",
       refused(
           R"(child \"buttons\" fails because [\"buttons\" at position 0 fails because [child \"url\" fails because [\"url\" is required]]])")},
      {"a member Discord does not know", R"({"details":"Exploring","colour":"red"})",
       refused(R"(\"colour\" is not allowed)")},
  };
  // Nonces count up from 1 to give each case its own; the 24 cases run "1" to "24", so an answer
  // can only match its own request.
  int nonce = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(++nonce);
    // The activity is spliced in raw, so cases can send what a JSON builder never would, such as a
    // key given twice.
    client->send_frame(1, R"({"cmd":"SET_ACTIVITY","args":{"pid":5,"activity":)" + c.activity +
                              R"(},"nonce":")" + n + R"("})");
    // rfind at position 0 only tests whether data begins with {"code":, a prefix check.
    const bool refusal = c.data.rfind(R"({"code":)", 0) == 0;
    // A refusal's evt is "ERROR" and a success's is null; the rest of the envelope is the same in
    // both cases.
    EXPECT_EQ(client->receive(), R"(1 {"cmd":"SET_ACTIVITY","data":)" + c.data + R"(,"evt":)" +
                                     (refusal ? R"("ERROR")" : "null") + R"(,"nonce":")" + n + R"("})");
  }
}

// Every client at once, each with its own handshake, READY, nonces and
// activity, while one client sends without pause, one stops reading what it
// is sent, and one hangs halfway through a frame: none of them holds up
// another.
TEST_F(StandIn, ServesEveryClientAtOnce) {
  start_peer();
  // Sends frames without pause, and takes its answers as they come, until
  // the test ends, however it ends.
  std::atomic<bool> flooding{true};
  // Its destructor clears the flag and joins the thread, so an ASSERT that returns early still
  // stops the flooder; destroying a thread that is still joinable would call std::terminate.
  struct StopsWhenDone {
    std::atomic<bool>* flag;
    std::thread* thread;
    ~StopsWhenDone() {
      *flag = false;
      if (thread->joinable()) thread->join();
    }
  };
  // Connects as "100" and sends SET_ACTIVITY as fast as send_frame allows, until flooding turns
  // false or a send fails.
  std::thread flooder([&] {
    auto client = connected_client("100");
    for (int i = 0; flooding; ++i) {
      const std::string details = "Flood " + std::to_string(i);
      if (!client->send_frame(1, R"({"cmd":"SET_ACTIVITY","args":{"pid":1,"activity":{"details":")" +
                                     details + R"("}},"nonce":")" + std::to_string(i) + R"("})")) {
        break;
      }
      // Its answers are dropped unchecked: the flooder exists only to add load.
      client->discard_waiting();
    }
  });
  // Declared after flooder, so it is destroyed first and joins the thread before the std::thread
  // object itself goes away.
  const StopsWhenDone stops{&flooding, &flooder};
  // Asks for 12 MB of answers and never reads them: the stand-in stops
  // reading its requests once about a megabyte of answers waits for it.
  auto sulker = connected_client("101");
  std::string pings;
  for (int i = 0; i < 200; ++i) pings += expected_frame(3, std::string(60000, 'p'));
  const size_t taken = sulker->send_some(pings.data(), pings.size(), 500);
  EXPECT_GT(taken, size_t{1} << 20) << "the stand-in stopped reading too soon";
  EXPECT_LT(taken, pings.size()) << "the stand-in read everything, however much piled up";
  // Stops halfway through a frame's header.
  auto hanger = connected_client("102");
  // Built with an explicit length of 3 because of the embedded zero bytes, at which a plain C
  // string would stop.
  ASSERT_TRUE(hanger->send_bytes(std::string("\x01\x00\x00", 3)));

  // Shared by both rounds of clients, and it includes the handshakes, so the final check covers
  // every timed answer.
  int64_t slowest_us = 0;
  // First 2 clients, then 10; the ten come after the two have finished, so they are served
  // alongside the flooder, sulker and hanger but not alongside the two.
  for (int count : {2, 10}) {
    SCOPED_TRACE(std::to_string(count) + " clients");
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < count; ++i) {
      clients.push_back(std::make_unique<RawClient>());
      // Connected without a handshake, so that ask can time the handshake too.
      ASSERT_TRUE(clients.back()->connect_to(endpoint(0)));
    }
    // Every answer is timed from its request to its arrival.
    auto ask = [&](int i, uint32_t opcode, const std::string& payload) {
      const int64_t sent_us = now_us();
      EXPECT_TRUE(clients[i]->send_frame(opcode, payload));
      std::string answer = clients[i]->receive();
      slowest_us = std::max(slowest_us, now_us() - sent_us);
      return answer;
    };
    for (int i = 0; i < count; ++i) {
      // Each client's id is its index, so the application_id in every later echo shows which
      // handshake the answer belongs to.
      EXPECT_NE(ask(i, 0, R"({"v":1,"client_id":")" + std::to_string(i) + R"("})").find(R"("evt":"READY")"),
                std::string::npos);
    }
    // Rounds interleave the clients and use the round number as the nonce; an answer carrying
    // another client's details, id or nonce fails the exact comparison.
    for (int round = 1; round <= 3; ++round) {
      for (int i = 0; i < count; ++i) {
        const std::string id = std::to_string(i), n = std::to_string(round);
        const std::string details = "Player " + id + " round " + n;
        EXPECT_EQ(ask(i, 1,
                      R"({"cmd":"SET_ACTIVITY","args":{"pid":)" + id + R"(,"activity":{"details":")" +
                          details + R"("}},"nonce":")" + n + R"("})"),
                  R"(1 {"cmd":"SET_ACTIVITY","data":{"details":")" + details +
                      R"(","name":"Stand-in application","application_id":")" + id +
                      R"(","type":0},"evt":null,"nonce":")" + n + R"("})");
      }
    }
    // SET_ACTIVITY without an activity clears it and is answered with data null.
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(ask(i, 1, R"({"cmd":"SET_ACTIVITY","args":{"pid":1},"nonce":"clear"})"),
                R"(1 {"cmd":"SET_ACTIVITY","data":null,"evt":null,"nonce":"clear"})");
    }
  }
  // Stopped and joined before the checks; joinable() is then false, so the guard's destructor does
  // not join a second time.
  flooding = false;
  if (flooder.joinable()) flooder.join();
  printf("stand-in: the slowest answer to a well-behaved client took %.1f ms\n", slowest_us / 1000.0);
  // Blocked behind a client, an answer would take seconds, or forever.
  EXPECT_LT(slowest_us, 1000000);
  // 15 is the flooder, sulker and hanger plus 2 and 10 clients, each of which connected once.
  EXPECT_GE(count_events("connected"), 15u);
}

// Six updates in a row on one connection: the first five draw no mark and the sixth exactly one
// "beyond-rate 1" event, so five are allowed here.
TEST_F(StandIn, MarksUpdatesBeyondDiscordsRate) {
  start_peer();
  auto client = connected_client();
  for (int i = 1; i <= 6; ++i) {
    const std::string n = std::to_string(i);
    client->send_frame(1, R"({"cmd":"SET_ACTIVITY","args":{"pid":5,"activity":{"state":"Round )" + n +
                              R"("}},"nonce":")" + n + R"("})");
    // Taken all the same: what Discord does with it is not documented.
    EXPECT_NE(client->receive().find(R"("evt":null)"), std::string::npos);
    // Counted after every update, so a mark that comes too early, or twice, fails at the update
    // that caused it.
    EXPECT_EQ(count_events("beyond-rate 1"), i <= 5 ? 0u : 1u) << "after update " << i;
  }
}

// The page of profile cards: one self-contained page, and the cards beside
// it, which are only ever seen whole while a client changes its activity as
// fast as it can, and end on its last one; each image key leads to a file
// in the assets folder, to its own https address, or to nothing, never
// outside the assets folder.
TEST_F(StandIn, WritesThePageOfProfileCardsWhole) {
  // outside.png lies beside the assets folder, so "../outside" names a file that really exists and
  // must still map to null.
  std::filesystem::create_directories(path("assets"));
  write_text(path("assets/forest.png"), "not really a PNG");
  write_text(path("outside.png"), "outside the assets folder");
  start_peer({"--page", path("cards.html"), "--assets", path("assets")});

  // The page is written first, then the cards, then the heartbeat.
  ASSERT_TRUE(wait_until([&] { return !text_of(path("cards.html.beat.js")).empty(); }, 5000));
  const std::string page = text_of(path("cards.html"));
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(page.find("<style>"), std::string::npos);
  EXPECT_NE(page.find("window.brellvikStandIn"), std::string::npos);
  // Neither a script nor a stylesheet may come from another file: the page must stand alone.
  EXPECT_EQ(page.find("<script src="), std::string::npos) << "the page is not self-contained";
  EXPECT_EQ(page.find("<link"), std::string::npos) << "the page is not self-contained";

  // The cards live in the page's path with ".js" added; the wait above uses the heartbeat file,
  // ".beat.js".
  const std::string cards_path = path("cards.html.js");
  // One client per pair: "forest" is in assets, "FOREST" must find the same file despite its case,
  // "../outside" must not escape, https addresses pass as they are, "mp:external/abc" maps to
  // Discord's media host, and "never_uploaded" has no file.
  const std::pair<const char*, const char*> keys[] = {{"forest", "../outside"},
                                                      {"FOREST", "https://example.com/a.png"},
                                                      {"mp:external/abc", "never_uploaded"}};
  std::vector<std::unique_ptr<RawClient>> clients;
  for (const auto& [large, small] : keys) {
    clients.push_back(connected_client());
    clients.back()->send_frame(1,
                               R"({"cmd":"SET_ACTIVITY","nonce":"k","args":{"pid":1,"activity":{"assets":{)"
                               R"("large_image":")" +
                                   std::string(large) + R"(","small_image":")" + small + R"("}}}})");
    EXPECT_NE(clients.back()->receive().find(R"("evt":null)"), std::string::npos);
  }
  // All six keys from three clients appear in one map in byte order ('.' < 'F' < 'f' < 'h' < 'm' <
  // 'n'), so every client's images are gathered together.
  const std::string images =
      R"("images":{"../outside":null,"FOREST":"assets/forest.png","forest":"assets/forest.png",)"
      R"("https://example.com/a.png":"https://example.com/a.png",)"
      R"("mp:external/abc":"https://media.discordapp.net/external/abc","never_uploaded":null})";
  EXPECT_TRUE(wait_until([&] { return text_of(cards_path).find(images) != std::string::npos; }, 5000))
      << text_of(cards_path);

  std::atomic<bool> done{false};
  std::atomic<int> whole_reads{0};
  std::string broken;
  std::thread reader([&] {
    while (!done) {
      std::string text;
      if (!read_text(cards_path, &text)) continue;  // Windows: held for a moment while it is replaced
      // The size > 4 test keeps size() - 4 from wrapping around, which would make compare throw
      // out_of_range on a short read.
      const bool whole = text.rfind("brellvikStandIn({", 0) == 0 && text.size() > 4 &&
                         text.compare(text.size() - 4, 4, "});\n") == 0;
      if (whole) {
        ++whole_reads;
      } else if (broken.empty()) {
        broken = text;
      }
      // As a browser reads it: often, but not holding it open all the time,
      // which under Wine would keep every replacement out.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // Forty updates from clients[0], each waiting for its answer, while the reader polls the file.
  for (int i = 1; i <= 40; ++i) {
    clients[0]->send_frame(
        1, R"({"cmd":"SET_ACTIVITY","nonce":"u","args":{"pid":1,"activity":{"details":"Update )" +
               std::to_string(i) + R"("}}})");
    EXPECT_NE(clients[0]->receive().find(R"("evt":null)"), std::string::npos);
  }
  // The reader goes on until the last update is in place, so that it reads
  // while the stand-in replaces the file however slowly the machine runs it.
  EXPECT_TRUE(wait_until(
      [&] { return text_of(cards_path).find(R"("details":"Update 40")") != std::string::npos; }, 5000));
  // Joined before broken is read, which makes the reader's writes to broken visible to this
  // thread.
  done = true;
  reader.join();
  EXPECT_EQ(broken, "");
  EXPECT_GT(whole_reads.load(), 0);
  // clients[0] sent 1 update for its images plus 40 more, 41 in all; with five allowed, 41 - 5 =
  // 36 are marked.
  EXPECT_NE(text_of(cards_path).find(R"("beyond_rate":36)"), std::string::npos);
}
