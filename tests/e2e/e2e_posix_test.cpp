// End-to-end cases that exist only where Discord's endpoint is a socket in a
// runtime folder.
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
