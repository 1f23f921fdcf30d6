// How the stand-in serves, the same on every platform: many clients at
// once, and more than it serves; a view that nobody reads, and clients that
// try to write into the terminal through it; every connection's end told
// exactly once. What only one platform has stands in serving_posix_test.cpp
// and serving_win32_test.cpp.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_harness.h"
#include "raw_client.h"
#include "standin/event_words.h"

namespace {

const std::string HANDSHAKE = R"({"v":1,"client_id":"7"})";

std::string set_activity(const std::string& activity, const std::string& nonce) {
  return R"({"cmd":"SET_ACTIVITY","args":{"pid":5,"activity":)" + activity + R"(},"nonce":")" + nonce +
         R"("})";
}

class Serving : public EndToEnd {
 protected:
  // Starts the stand-in with its readable view going to output, and waits
  // until it listens.
  void start_showing(const std::string& output, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {sibling_program("brellvik-discord-stand-in"),
                                     "--index",
                                     "0",
                                     "--events",
                                     path("events.txt"),
                                     "--page",
                                     path("cards.html")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    SpawnOptions options = in_runtime_folder();
    options.output_path = output;
    peer_ = spawn_process(argv, options);
    ASSERT_TRUE(peer_.running);
    ASSERT_TRUE(wait_until([&] { return count_events(event_word::LISTENING) > 0; }, 10000));
  }

  // A client that has shaken hands.
  std::unique_ptr<RawClient> shaken_hands(const std::string& handshake = HANDSHAKE) {
    auto client = std::make_unique<RawClient>();
    EXPECT_TRUE(client->connect_to(endpoint(0)));
    client->send_frame(0, handshake);
    EXPECT_NE(client->receive().find(R"("evt":"READY")"), std::string::npos);
    return client;
  }

  std::string read_bytes(const std::string& name) const { return file_bytes(path(name)); }
};

}  // namespace

// Whatever a client sends, the view shows it without a single control
// character (C0, DEL, C1): no colour, no new window title, no cleared
// screen on the developer's terminal; and cut at a readable length. The
// events file keeps what Discord would store exactly.
TEST_F(Serving, TheViewHoldsNoControlCharacterOfAClient) {
  start_showing(path("view.txt"));
  auto client = shaken_hands(R"({"v":1,"client_id":"7\u001b[31m"})");
  const std::string activity = R"({"name":"Game\u001b[2J","details":"\u001b]0;pwned\u0007 ok","state":")"
                               "\xC2\x9B"
                               R"(31mred)"
                               "\x7F"
                               R"(","buttons":[{"label":"Go\u0007","url":"https://b.example/\u001b"}]})";
  client->send_frame(1, set_activity(activity, "n\u009b1"));
  EXPECT_NE(client->receive().find(R"("evt":null)"), std::string::npos);
  const std::string long_command = "NO\\u001bSUCH" + std::string(5000, 'x');
  client->send_frame(1, R"({"cmd":")" + long_command + R"(","nonce":"2","args":{}})");
  EXPECT_NE(client->receive().find("4002"), std::string::npos);
  ASSERT_TRUE(
      wait_until([&] { return read_bytes("view.txt").find("NO\\x1BSUCH") != std::string::npos; }, 5000))
      << read_bytes("view.txt");

  const std::string view = read_bytes("view.txt");
  for (size_t at = 0; at < view.size(); ++at) {
    const auto byte = static_cast<unsigned char>(view[at]);
    const bool line_end = byte == '\n' || (byte == '\r' && at + 1 < view.size() && view[at + 1] == '\n');
    EXPECT_FALSE((byte < 0x20 && !line_end) || byte == 0x7F) << "byte " << at << " is " << int{byte};
    EXPECT_FALSE(byte == 0xC2 && at + 1 < view.size() && static_cast<unsigned char>(view[at + 1]) < 0xA0)
        << "a C1 control at byte " << at;
  }
  for (const char* shown : {"\\x1B]0;pwned\\x07 ok", "\\xC2\\x9B31mred\\x7F", "Game\\x1B[2J", "7\\x1B[31m"}) {
    EXPECT_NE(view.find(shown), std::string::npos) << shown << "\n" << view;
  }
  EXPECT_NE(view.find("more bytes)"), std::string::npos) << "a long value is not cut";
  // What Discord would keep, exactly as sent.
  EXPECT_NE(read_bytes("events.txt").find(activity), std::string::npos);
}

// The view goes to a pipe that nobody reads: once it is full, the view's
// lines are dropped, and no client waits for it.
TEST_F(Serving, AViewThatNobodyReadsHoldsUpNoClient) {
  start_showing(unread_pipe(folder_));
  auto talker = shaken_hands();
  // Each activity is a dozen lines of the view: far more than the pipe holds.
  for (int i = 1; i <= 300; ++i) {
    const std::string n = std::to_string(i);
    talker->send_frame(1, set_activity(R"({"details":"Round )" + n + R"(","state":"Level 12"})", n));
    ASSERT_NE(talker->receive(2000).find(R"("nonce":")" + n + R"("})"), std::string::npos)
        << "activity " << n;
  }
  auto newcomer = std::make_unique<RawClient>();
  ASSERT_TRUE(newcomer->connect_to(endpoint(0)));
  newcomer->send_frame(0, HANDSHAKE);
  EXPECT_NE(newcomer->receive(2000).find(R"("evt":"READY")"), std::string::npos)
      << "a new client waited for the view";
}

// Every connection's end is told once, in the one word that says how it
// ended, whoever ended it.
TEST_F(Serving, EveryConnectionEndsExactlyOnce) {
  start_peer({"--connection", "3", "--close-after-handshake"});
  struct Case {
    const char* name;
    std::string after_handshake;  // sent, then the client hangs up; "wait": it waits for the stand-in
    const char* end;
  } cases[] = {
      {"hangs up", "", event_word::EOF_AT_FRAME},
      {"says CLOSE", expected_frame(2, R"({"code":1000})"), event_word::EOF_AT_FRAME},
      {"closed by the stand-in after the handshake", "wait", event_word::CLOSED},
      {"hangs up within a header", std::string("\x01\x00\x00", 3), event_word::EOF_MID_HEADER},
      {"hangs up within a frame", expected_frame(1, R"({"cmd":"PING"})").substr(0, 12),
       event_word::EOF_MID_FRAME},
      {"sends a frame too long", std::string("\x01\x00\x00\x00\x70\x11\x01\x00", 8),
       event_word::EOF_AT_FRAME},
  };
  int connection = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++connection;
    auto client = shaken_hands();
    if (c.after_handshake == "wait") {
      EXPECT_EQ(client->receive(), "eof");
    } else if (!c.after_handshake.empty()) {
      client->send_bytes(c.after_handshake);
    }
    client->receive(200);
    client.reset();
    const std::string end = std::string(c.end) + " " + std::to_string(connection);
    EXPECT_TRUE(wait_until([&] { return count_events(end) == 1; }, 3000)) << end;
  }
  pause_ms(300);
  for (int n = 1; n <= connection; ++n) {
    size_t ends = 0;
    for (const char* word : event_word::ENDS)
      ends += count_events(std::string(word) + " " + std::to_string(n));
    EXPECT_EQ(ends, 1u) << "connection " << n;
  }
}

// Beyond the 256 clients it serves at once, a client is told so, in a CLOSE
// frame as Discord's own refusals come, and let go; once one goes, the next
// is served.
TEST_F(Serving, BeyondItsConnectionsAClientIsToldSo) {
  start_peer();
  std::vector<std::unique_ptr<RawClient>> served;
  for (int i = 0; i < 256; ++i) {
    served.push_back(shaken_hands());
    if (HasFailure()) return;
  }
  RawClient refused;
  ASSERT_TRUE(refused.connect_to(endpoint(0)));
  EXPECT_EQ(refused.receive(),
            R"(2 {"code":4002,"message":"Too many connections: the stand-in serves 256 at once"})");
  EXPECT_EQ(refused.receive(), "eof");
  EXPECT_EQ(count_events(event_word::REFUSED_TOO_MANY), 1u);
  served.front().reset();
  ASSERT_TRUE(
      wait_until([&] { return count_events(std::string(event_word::EOF_AT_FRAME) + " 1") == 1; }, 3000));
  shaken_hands();
}

// Fifty clients at once: thirty that take their answers, retrying while the
// endpoint is busy, and twenty that connect and go at once. Every one that
// waits for its answers gets them.
TEST_F(Serving, FiftyClientsAtOnce) {
  start_peer();
  std::atomic<int> answered{0};
  auto connect_retrying = [&](RawClient* client) {
    for (int tries = 0; tries < 1000; ++tries) {
      if (client->connect_to(endpoint(0))) return true;
      pause_ms(10);
    }
    return false;
  };
  std::vector<std::thread> clients;
  for (int i = 0; i < 50; ++i) {
    clients.emplace_back([&, i] {
      RawClient client;
      if (!connect_retrying(&client) || i >= 30) return;
      client.send_frame(0, R"({"v":1,"client_id":")" + std::to_string(i) + R"("})");
      if (client.receive(10000).find(R"("evt":"READY")") == std::string::npos) return;
      const std::string nonce = "n" + std::to_string(i);
      client.send_frame(1, set_activity(R"({"details":"Player )" + std::to_string(i) + R"("})", nonce));
      if (client.receive(10000).find(R"("nonce":")" + nonce + R"("})") != std::string::npos) answered++;
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(answered, 30);
}

// A refusing stand-in (a Discord that is starting up) turns every client
// away: as busy or refused, or, for one that came in the very moment it
// took its endpoint, by hanging up; none connects and then hears nothing.
// On Windows no instance it gave up still takes a client, and the instance
// that keeps the name is its own client's before anyone else can open it.
TEST_F(Serving, ARefusingStandInTurnsEveryClientAway) {
  std::vector<std::string> argv = {sibling_program("brellvik-discord-stand-in"),
                                   "--quiet",
                                   "--index",
                                   "0",
                                   "--refuse",
                                   "--events",
                                   path("events.txt"),
                                   "--page",
                                   path("cards.html")};
  SpawnOptions options = in_runtime_folder();
  options.output_path = path("out.txt");
  std::atomic<bool> refusing{false};
  std::atomic<int> connected{0}, heard_nothing{0};
  auto knock = [&] {
    RawClient client;
    if (!client.connect_to(endpoint(0))) return false;
    connected++;
    if (client.receive(3000) != "eof") heard_nothing++;
    return true;
  };
  // Clients that knock from before the stand-in starts until it refuses,
  // so that some come while it takes its endpoint.
  std::vector<std::thread> early;
  for (int t = 0; t < 4; ++t) {
    early.emplace_back([&] {
      while (!refusing) {
        if (!knock()) pause_ms(1);
      }
    });
  }
  peer_ = spawn_process(argv, options);
  const bool refused = wait_until([&] { return count_events(event_word::REFUSING) == 1; }, 10000);
  refusing = true;
  for (std::thread& client : early) client.join();
  ASSERT_TRUE(refused);
  EXPECT_EQ(heard_nothing.load(), 0) << "a client connected at start-up and heard nothing";
  connected = 0;
  // A pipe's client tries a busy pipe again and again for a while before
  // it gives up: a few clients, each trying many times.
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&] {
      for (int i = 0; i < 2; ++i) knock();
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(connected.load(), 0);
  EXPECT_EQ(heard_nothing.load(), 0);
  EXPECT_EQ(count_events(event_word::CONNECTED), 0u);
}

// --help and -h say how to use it, and end with 0; an unknown option is a
// usage error.
TEST_F(Serving, HelpIsNoUsageError) {
  struct Case {
    std::vector<std::string> arguments;
    int expected_code;
    std::string words;
  } cases[] = {
      {{"--help"}, 0, "usage: brellvik-discord-stand-in"},
      {{"-h"}, 0, "--page FILE"},
      {{"--unknown"}, 2, "unknown option --unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    std::vector<std::string> argv = {sibling_program("brellvik-discord-stand-in")};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    SpawnOptions options;
    options.output_path = path("help" + c.arguments[0] + ".txt");
    Child child = spawn_process(argv, options);
    ASSERT_TRUE(wait_for_exit(&child, 10000));
    EXPECT_EQ(child.exit_code, c.expected_code);
    EXPECT_NE(read_bytes("help" + c.arguments[0] + ".txt").find(c.words), std::string::npos);
  }
}
