// End-to-end cases that exist only where Discord's endpoint is a socket in a
// runtime folder.
#include <unistd.h>

#include "e2e_harness.h"

TEST_F(EndToEnd, PeerInTheFlatpakSubfolder) {
  const std::string flatpak = path("app/com.discordapp.Discord");
  std::filesystem::create_directories(flatpak);
  start_peer({"--folder", flatpak});
  start_game();
  write_status("d\ns\n5\n");
  start_agent_for_game();
  ASSERT_TRUE(wait_for_frames(2, 10000));
  EXPECT_EQ(frames()[0].payload, R"({"v":1,"client_id":"42"})");
  end_game_and_expect_agent_exit();
}

// On a shared /tmp anyone can create discord-ipc-0 first; the agent must not
// tell such a listener anything and goes on to the player's own Discord.
TEST_F(EndToEnd, SocketOfAnotherUserGetsNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a stand-in as another user";
  constexpr int NOBODY = 65534;
  std::filesystem::permissions(folder_, std::filesystem::perms::all);
  SpawnOptions as_nobody;
  as_nobody.user_id = NOBODY;
  start_peer({}, 0, &other_peer_, "stranger.txt", as_nobody);
  start_peer({}, 1);
  start_game();
  write_status("Exploring\nLevel 12\n5\n");
  start_agent_for_game();
  ASSERT_TRUE(wait_for_frames(2, 10000));
  EXPECT_EQ(frames()[0].payload, R"({"v":1,"client_id":"42"})");
  EXPECT_GE(count_events("connected", "stranger.txt"), 1u);
  EXPECT_TRUE(frames("stranger.txt").empty());
  end_game_and_expect_agent_exit();
}
