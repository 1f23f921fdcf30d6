// End-to-end cases that exist only on Windows, where the command line and
// file names are UTF-16 and the C runtime's narrow view of them is not.
#include "e2e_harness.h"
#include "expected_wire.h"

// "gra\u0142 \u0416 \u65e5\u672c": Polish, Cyrillic and Japanese letters, none of them in
// code page 1252, which Wine uses for narrow arguments here.
TEST_F(EndToEnd, StatusFileInAFolderNamedOutsideTheAnsiCodePage) {
  const std::string folder = folder_ + "\\gra\xC5\x82 \xD0\x96 \xE6\x97\xA5\xE6\x9C\xAC";
  ASSERT_TRUE(make_folder_utf8(folder));
  status_path_ = folder + "\\status.txt";
  start_peer();
  start_game();
  write_status("Exploring\nLevel 12\n1765580000\n");
  start_agent_for_game();
  ASSERT_TRUE(wait_for_frames(2, 10000));
  EXPECT_EQ(frames()[1].payload, expected_activity(1, game_.pid, "Exploring", "Level 12", "1765580000"));
  end_game_and_expect_agent_exit();
}
